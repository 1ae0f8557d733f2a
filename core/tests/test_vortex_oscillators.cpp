// VortexIndicator, WaveTrend, RSMK and SDO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/oscillators/vortex_oscillators.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"
#include "utils/ring_buffer.hpp"

namespace {

using tessaline::HLC;
using tessaline::Pair;
using tessaline::indicators::rsmk::RSMK;
using tessaline::indicators::sdo::SDO;
using tessaline::indicators::vortex::VortexIndicator;
using tessaline::indicators::wavetrend::WaveTrend;
using namespace tessaline::test;
using Bars = std::vector<HLC>;

static_assert(tessaline::Next<VortexIndicator, HLC>);
static_assert(tessaline::Next<WaveTrend, HLC>);
static_assert(tessaline::Next<RSMK, Pair>);
static_assert(tessaline::Next<SDO, double>);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kLn2 = std::log(2.0);

void expect_capacity_overflow(const std::function<void()>& build, const std::string& what) {
  try {
    build();
    ADD_FAILURE() << what << ": expected capacity overflow";
  } catch (const tessaline::CoreError& e) {
    EXPECT_STREQ(e.what(), "capacity overflow") << what;
  }
}

// ---- VortexIndicator --------------------------------------------------------------

const Bars kThreeBars = {{10, 8, 9}, {12, 9, 11}, {11, 7, 8}};

TEST(Vortex, Rows) {
  struct Case {
    std::uint64_t period;
    Bars bars;
    std::vector<std::pair<double, double>> want;
  };
  const Case cases[] = {
      // Movements (4, 1), (2, 5); true ranges 3, 4.
      {2, kThreeBars, {{1, 1}, {4.0 / 3.0, 1.0 / 3.0}, {6.0 / 7.0, 6.0 / 7.0}}},
      {1, kThreeBars, {{1, 1}, {4.0 / 3.0, 1.0 / 3.0}, {0.5, 1.25}}},
      {0, kThreeBars, {{1, 1}, {1, 1}, {1, 1}}},  // every window empties after its bar
      {3, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {{1, 1}, {1, 1}, {1, 1}}},  // flat: the range sum stays 0
      // Two infinite closes make two infinite true ranges: the range sum stays
      // infinite until the second has left too.
      {3,
       {{10, 8, 9}, {12, 9, kInf}, {11, 8, kInf}, {12, 10, 11}, {13, 11, 12}, {12, 10, 11}, {13, 11, 12}},
       {{1, 1}, {4.0 / 3.0, 1.0 / 3.0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {7.0 / 6.0, 5.0 / 6.0}}},
  };
  for (const Case& c : cases) {
    const auto out = run(VortexIndicator(c.period), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].plus, c.want[i].first) << c.period << " row " << i;
      EXPECT_EQ(out[i].minus, c.want[i].second) << c.period << " row " << i;
    }
  }
}

// A NaN high leaves its sums with its bar; a NaN close only makes the next
// true range high - low.
TEST(Vortex, NaNLeavesWithItsBar) {
  Bars bars = {{10, 8, 9}, {12, 9, 11}, {kNaN, 7, 8}, {11, 8, 9}, {12, 10, 11}, {13, 11, 12}};
  const auto out = run(VortexIndicator(1), bars);
  // Bar 3: plus |NaN - 9|; minus |7 - 12| = 5 over the true range 4 (the NaN
  // terms ignored). Bar 4: plus |11 - 7| = 4, minus |8 - NaN|, true range 3.
  // Then (4, 1) and (3, 1) over 3 and 2.
  expect_same_values({out[2].plus, out[3].plus, out[4].plus, out[5].plus}, {kNaN, 4.0 / 3.0, 4.0 / 3.0, 1.5});
  expect_same_values({out[2].minus, out[3].minus, out[4].minus, out[5].minus}, {1.25, kNaN, 1.0 / 3.0, 0.5});

  // An infinite low and then an infinite high: the plus movement |inf - inf|
  // is NaN, after a window of zero movements, and leaves all the same.
  const auto flat = run(VortexIndicator(2), Bars{{5, 5, 5}, {5, 5, 5}, {5, kInf, 5}, {kInf, 5, 5}, {5, 5, 5},
                                                  {6, 5, 5}, {6, 5, 5}, {6, 5, 5}});
  expect_same_values({flat[3].plus, flat[4].plus, flat[5].plus, flat[7].plus}, {kNaN, kNaN, 1.0, 1.0});

  const auto closed = run(VortexIndicator(1), Bars{{10, 8, kNaN}, {12, 9, 11}});
  EXPECT_EQ(closed[1].plus, 4.0 / 3.0);  // true range 12 - 9
  EXPECT_EQ(closed[1].minus, 1.0 / 3.0);
}

// Against sums over the window computed afresh each bar (rounding only differs),
// also over infinite highs: an infinity counts while its bar is in the window
// and leaves no NaN behind.
TEST(Vortex, AgainstWindowSums) {
  Bars bars = hlc_walk(1500, 5);
  for (std::size_t k = 700; k < bars.size(); k += 97) bars[k].high = kInf;
  for (const std::uint64_t period : {1u, 2u, 14u, 100u, 5000u}) {
    const auto out = run(VortexIndicator(period), bars);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      double p = 0.0, m = 0.0, t = 0.0;
      for (std::size_t k = i + 1 > period ? i + 1 - period : 0; k <= i; ++k) {
        if (k == 0) continue;
        p += std::fabs(bars[k].high - bars[k - 1].low);
        m += std::fabs(bars[k].low - bars[k - 1].high);
        t += std::fmax(bars[k].high - bars[k].low, std::fmax(std::fabs(bars[k].high - bars[k - 1].close),
                                                             std::fabs(bars[k].low - bars[k - 1].close)));
      }
      const double wp = t == 0.0 ? 1.0 : p / t, wm = t == 0.0 ? 1.0 : m / t;
      for (const auto& [got, want] : {std::pair{out[i].plus, wp}, std::pair{out[i].minus, wm}}) {
        if (std::isfinite(want)) ASSERT_NEAR(got, want, 1e-9 * (std::fabs(want) + 1.0)) << period << " " << i;
        else ASSERT_TRUE(same_value(got, want)) << period << " " << i << ": " << got << " vs " << want;
      }
    }
  }
}

// A spike or an infinity in one high, low or close: once its bar and the next
// (whose movements take it as the previous bar) have left the window, every
// row is what the walk gives, up to the sums' rounding.
TEST(Vortex, SpikeLeavesNothingBehind) {
  const Bars walk = hlc_walk(3000, 9);
  const std::size_t at = 200;
  for (const std::uint64_t period : {1u, 14u}) {
    const auto want = run(VortexIndicator(period), walk);
    for (double HLC::*field : {&HLC::high, &HLC::low, &HLC::close}) {
      for (const double spike : {1e20, -1e20, 1e300, kInf, -kInf}) {
        Bars bars = walk;
        bars[at].*field = spike;
        const auto got = run(VortexIndicator(period), bars);
        for (std::size_t i = at + 1 + period; i < bars.size(); ++i) {
          ASSERT_NEAR(got[i].plus, want[i].plus, 1e-9 * want[i].plus) << spike << " row " << i;
          ASSERT_NEAR(got[i].minus, want[i].minus, 1e-9 * want[i].minus) << spike << " row " << i;
        }
      }
    }
  }
}

// next_block against next: the same bits on every bar and the same state after
// (ten more bars by next), over random splits into blocks of a walk with a
// flat stretch (range sums of 0), spikes and infinities (an infinite low then
// an infinite high make a NaN movement).
TEST(Vortex, BlocksAreNext) {
  Bars bars = hlc_walk(4000, 21);
  for (std::size_t k = 300; k < 600; ++k) bars[k] = {50, 50, 50};
  bars[900].high = 1e300;
  bars[1300].low = -1e20;
  bars[1700].close = 1e20;
  bars[2100].low = kInf;
  bars[2101].high = kInf;
  bars[2600].close = -kInf;
  for (const std::uint64_t period : {0u, 1u, 2u, 14u, 700u}) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
      std::vector<double> want, got;
      VortexIndicator a(period), b(period);
      for (const HLC& bar : bars) {
        const auto o = a.next(bar);
        want.insert(want.end(), {o.plus, o.minus});
      }
      std::vector<double> h, l, c, vp(bars.size()), vm(bars.size());
      for (const HLC& bar : bars) h.push_back(bar.high), l.push_back(bar.low), c.push_back(bar.close);
      std::mt19937_64 rng(seed);
      for (std::size_t i = 0; i < bars.size();) {
        const std::size_t len = std::min<std::size_t>(1 + rng() % 1500, bars.size() - i);
        double* outs[2] = {vp.data() + i, vm.data() + i};
        b.next_block(h.data() + i, l.data() + i, c.data() + i, outs, len);
        i += len;
      }
      for (std::size_t i = 0; i < bars.size(); ++i) got.insert(got.end(), {vp[i], vm[i]});
      for (std::size_t k = 0; k < 10; ++k) {
        const auto oa = a.next(bars[k]), ob = b.next(bars[k]);
        want.insert(want.end(), {oa.plus, oa.minus});
        got.insert(got.end(), {ob.plus, ob.minus});
      }
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(identical_bits(got[i], want[i])) << period << " seed " << seed << " value " << i;
    }
  }
}

// ---- WaveTrend ----------------------------------------------------------------------

TEST(WaveTrend, Rows) {
  // n1 = 3 (factor 0.5): typical prices 9, 11; e = 10, d = 0.5, ci = 1 / 0.0075.
  // n2 = 1 passes ci through; n3 = 2 averages it with the first bar's 0.
  const auto out = run(WaveTrend(3, 1, 2), Bars{{10, 8, 9}, {12, 9, 12}});
  EXPECT_EQ(out[0].wt1, 0.0);
  EXPECT_EQ(out[0].wt2, 0.0);
  EXPECT_EQ(out[1].wt1, 1.0 / (0.015 * 0.5));
  EXPECT_EQ(out[1].wt2, (0.0 + 1.0 / (0.015 * 0.5)) / 2.0);
  // Any periods: the first bar is (0, 0); n3 = 0 makes every wt2 NaN.
  for (const auto& b : hlc_walk(3, 2)) {
    const auto first = WaveTrend(9, 21, 4).next(b);
    EXPECT_EQ(first.wt1, 0.0);
    EXPECT_EQ(first.wt2, 0.0);
  }
  for (const auto& r : run(WaveTrend(9, 21, 0), hlc_walk(20, 3))) EXPECT_TRUE(std::isnan(r.wt2));
  // A flat series keeps the deviation at 0: ci is 0, not NaN.
  for (const auto& r : run(WaveTrend(2, 2, 2), Bars(5, HLC{4, 4, 4}))) {
    EXPECT_EQ(r.wt1, 0.0);
    EXPECT_EQ(r.wt2, 0.0);
  }
}

// next_block against next: the same bits on every bar and the same state after
// (ten more bars by next), over random splits into blocks of a walk with a
// flat stretch (a deviation of 0), spikes (the signal's sum is then added up
// again) and, near the end, an infinite high (wt1 is NaN from there on, which
// the average steps as next does).
TEST(WaveTrend, BlocksAreNext) {
  Bars bars = hlc_walk(4000, 23);
  for (std::size_t k = 300; k < 600; ++k) bars[k] = {50, 50, 50};
  bars[900].high = 1e300;
  bars[1300].low = -1e20;
  bars[1700].close = 1e20;
  bars[3800].high = kInf;
  for (const std::uint64_t n3 : {0u, 1u, 4u, 700u}) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
      std::vector<double> want, got;
      WaveTrend a(10, 21, n3), b(10, 21, n3);
      for (const HLC& bar : bars) {
        const auto o = a.next(bar);
        want.insert(want.end(), {o.wt1, o.wt2});
      }
      std::vector<double> h, l, c, wt1(bars.size()), wt2(bars.size());
      for (const HLC& bar : bars) h.push_back(bar.high), l.push_back(bar.low), c.push_back(bar.close);
      std::mt19937_64 rng(seed);
      for (std::size_t i = 0; i < bars.size();) {
        const std::size_t len = std::min<std::size_t>(1 + rng() % 1500, bars.size() - i);
        double* outs[2] = {wt1.data() + i, wt2.data() + i};
        b.next_block(h.data() + i, l.data() + i, c.data() + i, outs, len);
        i += len;
      }
      for (std::size_t i = 0; i < bars.size(); ++i) got.insert(got.end(), {wt1[i], wt2[i]});
      for (std::size_t k = 0; k < 10; ++k) {
        const auto oa = a.next(bars[k]), ob = b.next(bars[k]);
        want.insert(want.end(), {oa.wt1, oa.wt2});
        got.insert(got.end(), {ob.wt1, ob.wt2});
      }
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(identical_bits(got[i], want[i])) << n3 << " seed " << seed << " value " << i;
    }
  }
}

// ---- RSMK -----------------------------------------------------------------------------

std::vector<double> rsmk_of(std::uint64_t length, std::uint64_t ema_length, const std::vector<double>& x,
                            const std::vector<double>& y) {
  RSMK r(length, ema_length);
  std::vector<double> out;
  for (std::size_t i = 0; i < x.size(); ++i) out.push_back(r.next({x[i], y[i]}));
  return out;
}

TEST(RSMK, Rows) {
  struct Case {
    std::uint64_t length, ema_length;
    std::vector<double> x, y, want;
  };
  const std::vector<double> ten(5, 10.0);
  const Case cases[] = {
      {1, 1, {10, 20, 40}, ten, {0, 100 * kLn2, 100 * kLn2}},
      // A non-positive value changes nothing, the next bar continues as without it.
      {1, 1, {10, 0, 20, 40}, ten, {0, 0, 100 * kLn2, 100 * kLn2}},
      {1, 1, {10, 20, -1, 40}, ten, {0, 100 * kLn2, 0, 100 * kLn2}},
      {1, 1, {10, 20, 40}, {10, 0, 10}, {0, 0, 100 * std::log(4.0)}},
      {0, 3, {10, 20, 40, 5}, ten, {0, 0, 0, 0}},  // each ratio against itself
      {2, 5, {7, 8, 9, 10}, {7, 8, 9, 10}, {0, 0, 0, 0}},  // the series equals its benchmark
  };
  for (const Case& c : cases) {
    const auto out = rsmk_of(c.length, c.ema_length, c.x, c.y);
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_DOUBLE_EQ(out[i], c.want[i]) << c.length << " " << c.ema_length << " row " << i;
  }
  // length 3: three zeros, then the momentum itself (the average's first value).
  const std::vector<double> x = {10, 11, 13, 17, 12}, y = {5, 6, 4, 9, 9};
  const auto out = rsmk_of(3, 7, x, y);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 0.0);
  EXPECT_EQ(out[3], 100.0 * (std::log(17.0 / 9.0) - std::log(10.0 / 5.0)));
  // A NaN value passes the positivity test and, once it leaves the window,
  // keeps the average NaN.
  const auto nan = rsmk_of(1, 1, {kNaN, 20, 40, 80}, {10, 10, 10, 10});
  EXPECT_EQ(nan[0], 0.0);
  for (std::size_t i = 1; i < nan.size(); ++i) EXPECT_TRUE(std::isnan(nan[i])) << i;
}

// ---- SDO -------------------------------------------------------------------------------

// The definition with a window of the moves scanned on every bar.
std::vector<double> sdo_by_scan(std::uint64_t lookback, std::uint64_t period, std::uint64_t ema_pds,
                                const std::vector<double>& xs) {
  tessaline::indicators::smoothing::EMA ema(ema_pds);
  tessaline::utils::RingBuffer<double> prices(period + 1), moves(lookback);
  std::vector<double> out;
  for (const double x : xs) {
    prices.push_back(x);
    if (prices.len() > period + 1) prices.pop_front();
    if (prices.len() <= period) {
      out.push_back(0.0);
      continue;
    }
    const double f = *prices.front();
    const double m = std::fabs(x - f);
    moves.push_back(m);
    if (moves.len() > lookback) moves.pop_front();
    double hi = -DBL_MAX, lo = DBL_MAX;
    for (const double v : moves) {
      if (v > hi) hi = v;
      if (v < lo) lo = v;
    }
    const double r = hi - lo > 0.0 ? (m - lo) / (hi - lo) : 0.0;
    const double s = x > f ? r : x < f ? -r : 0.0;
    out.push_back(100.0 * ema.next(s));
  }
  return out;
}

TEST(SDO, Rows) {
  // period 2: 0.0 on bars 1 and 2; bar 3 holds one move, so r = 0 whatever the direction.
  for (const double x3 : {5.0, 15.0, 10.0}) {
    const auto out = run(SDO(10, 2, 3), {10.0, 12.0, x3});
    for (const double v : out) EXPECT_EQ(v, 0.0) << x3;
  }
  // lookback 3, period 1, ema 1: moves 1, 3, 2 (down); the third lies halfway: -50.
  const auto out = run(SDO(3, 1, 1), {10.0, 11.0, 14.0, 12.0});
  EXPECT_EQ(out[2], 100.0);  // moves 1, 3: the newest is the highest, up
  EXPECT_EQ(out[3], -50.0);
  // period 0 or lookback 0: zero on every bar.
  for (const auto& o : {run(SDO(5, 0, 3), normal_walk(50, 4)), run(SDO(0, 2, 3), normal_walk(50, 4))})
    for (const double v : o) EXPECT_EQ(v, 0.0);
  // A rising series over moves that have been smaller: positive, at most 100.
  std::vector<double> rising = {10, 10.5, 10.7, 11, 12, 14, 17, 21};
  const auto up = run(SDO(4, 1, 3), rising);
  // Moves 0.5, 0.2, 0.3, 1, 2, ...: from the fourth bar each move is above the lowest.
  for (std::size_t i = 3; i < up.size(); ++i) EXPECT_TRUE(up[i] > 0.0 && up[i] <= 100.0) << i << " " << up[i];
}

// The constant-time window extremes give the scan's values bit for bit: over
// jumps, repeated moves and flat stretches, and up to and after a NaN or an
// infinite price (which make the average NaN for good).
TEST(SDO, EqualsTheScan) {
  std::vector<double> xs = normal_walk(3000, 9);
  std::mt19937_64 rng(17);
  for (std::size_t i = 0; i < 300; ++i) xs[rng() % xs.size()] += (i % 2 == 0) ? 5.0 : -3.0;
  for (std::size_t k = 1000; k < 1040; ++k) xs[k] = 42.0;  // moves of 0
  for (std::size_t k = 1500; k < 1600; k += 2) xs[k + 1] = xs[k] + 1.0;  // equal moves
  std::vector<double> poisoned = xs, infinite = xs;
  poisoned[2500] = kNaN;
  infinite[2600] = kInf;
  for (const auto* series : {&xs, &poisoned, &infinite})
    for (const std::uint64_t lookback : {0u, 1u, 2u, 7u, 10u, 33u, 64u, 500u, 5000u})
      for (const std::uint64_t period : {0u, 1u, 3u, 12u}) {
        const auto got = run(SDO(lookback, period, 5), *series);
        EXPECT_FALSE(std::isnan(got[2499]));
        expect_same_bits(got, sdo_by_scan(lookback, period, 5, *series),
                         ("lookback " + std::to_string(lookback) + " period " + std::to_string(period)).c_str());
      }
}

// ---- sizes -----------------------------------------------------------------------------

TEST(VortexOscillators, CapacityOverflow) {
  const std::uint64_t big = (std::uint64_t{1} << 63) - 1, top = ~std::uint64_t{0};
  expect_capacity_overflow([&] { RSMK(big, 3); }, "RSMK length 2^63 - 1");
  expect_capacity_overflow([&] { RSMK(top, 3); }, "RSMK length 2^64 - 1");
  expect_capacity_overflow([&] { SDO(5, big, 3); }, "SDO period 2^63 - 1");
  expect_capacity_overflow([&] { SDO(5, top, 3); }, "SDO period 2^64 - 1");
  expect_capacity_overflow([&] { SDO(big, 5, 3); }, "SDO lookback 2^63 - 1");
  expect_capacity_overflow([&] { VortexIndicator{big}; }, "Vortex period 2^63 - 1");
  expect_capacity_overflow([&] { WaveTrend(5, 5, big); }, "WaveTrend n3 2^63 - 1");
}

// Storage follows the bars seen: periods of 2^40 over a short series (a window
// sized for the period would not fit in memory) give the warm-up values.
TEST(VortexOscillators, HugePeriodsOnShortSeries) {
  const std::uint64_t p = std::uint64_t{1} << 40;
  const std::vector<double> xs = log_walk(300, 3);
  const auto sdo = run(SDO(p, p, 3), xs);
  for (const double v : sdo) EXPECT_EQ(v, 0.0);
  RSMK rsmk(p, 3);
  for (const double x : xs) EXPECT_EQ(rsmk.next({x, 100.0}), 0.0);
  const Bars bars = hlc_walk(300, 8);
  const auto vortex = run(VortexIndicator(p), bars);
  const auto whole = run(VortexIndicator(300), bars);  // every bar inside the window either way
  for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(vortex[i].plus, whole[i].plus) << i;
  const auto wt = run(WaveTrend(p, p, p), bars);
  EXPECT_EQ(wt.size(), bars.size());
  // The SDO window of moves at a large lookback: the values of a scan over all moves.
  const std::vector<double> walk = normal_walk(300, 12);
  expect_same_bits(run(SDO(p, 2, 4), walk), sdo_by_scan(300, 2, 4, walk), "lookback 2^40");
}

}  // namespace
