#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "block.hpp"
#include "indicators/talib/aroon.hpp"
#include "indicators/talib/cci.hpp"
#include "indicators/talib/ultosc.hpp"
#include "indicators/talib/willr.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/running_sum.hpp"

// Every allocation in this program is counted, so a test can show that an
// indicator stops allocating once its windows have filled.
TESSALINE_TEST_COUNT_ALLOCATIONS();

using tessaline::HLC;
using tessaline::kNaN;
using tessaline::Pair;
using tessaline::indicators::incremental::aroon::AROON;
using tessaline::indicators::incremental::aroon::AroonOutput;
using tessaline::indicators::incremental::aroon::AROONOSC;
using tessaline::indicators::incremental::cci::CCI;
using tessaline::indicators::incremental::ultosc::ULTOSC;
using tessaline::indicators::incremental::willr::WILLR;
using tessaline::utils::RunningSum;
using namespace tessaline::test;

static_assert(tessaline::Next<ULTOSC, HLC> && tessaline::Next<CCI, HLC> && tessaline::Next<WILLR, HLC>);
static_assert(tessaline::Next<AROON, Pair> && tessaline::Next<AROONOSC, Pair>);

namespace {

// Whole-number bars with small steps and wicks: ties between highs and lows
// are frequent and every sum of them is exact.
std::vector<HLC> whole_bars(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> step(-2, 2), wick(0, 2), body(-1, 1);
  std::vector<HLC> bars;
  double c = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    c += step(gen);
    const double high = c + wick(gen) + 1, low = c - wick(gen) - 1;
    bars.push_back({high, low, c + body(gen)});
  }
  return bars;
}

std::vector<AroonOutput> run_aroon(AROON ind, const std::vector<HLC>& bars) {
  std::vector<AroonOutput> out;
  for (const HLC& b : bars) out.push_back(ind.next(Pair{b.high, b.low}));
  return out;
}

std::vector<double> run_aroonosc(AROONOSC ind, const std::vector<HLC>& bars) {
  std::vector<double> out;
  for (const HLC& b : bars) out.push_back(ind.next(Pair{b.high, b.low}));
  return out;
}

std::vector<HLC> from_highs_lows(const std::vector<double>& highs, const std::vector<double>& lows) {
  std::vector<HLC> bars;
  for (std::size_t i = 0; i < highs.size(); ++i) bars.push_back({highs[i], lows[i], lows[i]});
  return bars;
}

// 1-based bar of the first non-NaN value (0 when there is none).
std::size_t first_bar(const std::vector<double>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isnan(v[i])) return i + 1;
  return 0;
}

// Index (from 0) of the latest extreme among bars [from, to].
std::size_t latest_extreme(const std::vector<HLC>& bars, std::size_t from, std::size_t to, bool high) {
  std::size_t best = from;
  for (std::size_t i = from + 1; i <= to; ++i) {
    if (high ? bars[i].high >= bars[best].high : bars[i].low <= bars[best].low) best = i;
  }
  return best;
}

}  // namespace

TEST(RangeOscillators, UltoscWarmUp) {
  const auto bars = whole_bars(100, 1);
  const struct {
    std::size_t p1, p2, p3, first;
  } cases[] = {{7, 14, 28, 30}, {28, 14, 7, 30}, {3, 2, 1, 5}, {1, 5, 2, 7}, {0, 0, 0, 2}, {0, 4, 0, 6}};
  for (const auto& c : cases) EXPECT_EQ(first_bar(run(ULTOSC(c.p1, c.p2, c.p3), bars)), c.first) << c.p1 << c.p2 << c.p3;

  // All true ranges 0: every component is 0.
  const auto flat = run(ULTOSC(2, 3, 4), std::vector<HLC>(20, HLC{5, 5, 5}));
  for (std::size_t i = 5; i < flat.size(); ++i) EXPECT_EQ(flat[i], 0.0) << i + 1;
}

// The sums moved by difference equal the window sums taken afresh (exact on
// whole numbers); the weights follow the order in which the periods are given.
TEST(RangeOscillators, UltoscWindowsAndWeights) {
  const auto bars = whole_bars(300, 2);
  std::vector<double> bp, tr;  // entry k belongs to bar k + 1 (from 0)
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const double pc = bars[i - 1].close;
    const double tl = std::min(bars[i].low, pc), th = std::max(bars[i].high, pc);
    bp.push_back(bars[i].close - tl);
    tr.push_back(th - tl);
  }
  auto avg = [&](std::size_t end, std::size_t p) {  // over entries [end - p, end)
    double b = 0, t = 0;
    for (std::size_t k = end - p; k < end; ++k) b += bp[k], t += tr[k];
    return t > 0 ? b / t : 0.0;
  };
  const struct {
    std::size_t p[3];
  } cases[] = {{{7, 14, 28}}, {{28, 14, 7}}, {{5, 1, 3}}, {{4, 4, 0}}};
  for (const auto& c : cases) {
    const std::size_t maxp = std::max({c.p[0], c.p[1], c.p[2]});
    const auto got = run(ULTOSC(c.p[0], c.p[1], c.p[2]), bars);
    for (std::size_t i = maxp + 1; i < bars.size(); ++i) {
      const double want = (4.0 * avg(i, c.p[0]) + 2.0 * avg(i, c.p[1]) + avg(i, c.p[2])) * 100.0 / 7.0;
      ASSERT_TRUE(same_bits(got[i], want)) << c.p[0] << "," << c.p[1] << "," << c.p[2] << " bar " << i + 1;
    }
  }
  // Swapping the first and last period changes the weights, not just the name.
  EXPECT_NE(run(ULTOSC(7, 14, 28), bars).back(), run(ULTOSC(28, 14, 7), bars).back());
}

// The oscillator written out with a plain history: every entry kept, the
// sums set from scratch on the first value and moved by difference after,
// each a running sum that forgets an entry once it has left.
struct UltoscWithHistory {
  std::size_t p[3];
  std::vector<double> bp, tr;
  RunningSum ps[3]{}, rs[3]{};
  bool has_prev = false, initialised = false;
  double prev_close = 0;
  double next(const HLC& b) {
    if (!has_prev) {
      has_prev = true;
      prev_close = b.close;
      return kNaN;
    }
    const double tl = tessaline::fmin_nan(b.low, prev_close), th = tessaline::fmax_nan(b.high, prev_close);
    bp.push_back(b.close - tl);
    tr.push_back(th - tl);
    prev_close = b.close;
    const std::size_t n = bp.size();
    if (n - 1 < std::max({p[0], p[1], p[2]})) return kNaN;
    double a[3];
    for (int k = 0; k < 3; ++k) {
      const double* const pw = bp.data() + (n - p[k]);
      const double* const rw = tr.data() + (n - p[k]);
      if (!initialised) {
        ps[k].start(pw, p[k]);
        rs[k].start(rw, p[k]);
      } else {
        ps[k].exchange(bp[n - 1], bp[n - 1 - p[k]]);
        rs[k].exchange(tr[n - 1], tr[n - 1 - p[k]]);
        ps[k].settle(pw, p[k]);
        rs[k].settle(rw, p[k]);
      }
      a[k] = rs[k].value() > 0 ? ps[k].value() / rs[k].value() : 0.0;
    }
    initialised = true;
    return (4.0 * a[0] + 2.0 * a[1] + a[2]) * 100.0 / 7.0;
  }
};

// Bit for bit against the written-out form on real-valued random walks with
// NaN and infinite components, for several period orders (including 0).
TEST(RangeOscillators, UltoscMatchesFullHistory) {
  std::mt19937_64 rng(17);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::size_t periods[][3] = {{7, 14, 28}, {28, 14, 7}, {1, 2, 3}, {5, 5, 5}, {0, 4, 1}, {1, 1, 40}};
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<HLC> bars;
    double c = 100;
    for (int i = 0; i < 2000; ++i) {
      c += z(rng);
      HLC b{c + std::abs(z(rng)), c - std::abs(z(rng)), c + 0.3 * z(rng)};
      if (trial >= 4) {
        // Prices over many magnitudes: the window sums round, so their order shows.
        const double m = std::exp(3.0 * z(rng));
        b = HLC{m * (1 + std::abs(z(rng))), m * (1 - 0.5 * u(rng)), m * (1 + 0.2 * z(rng))};
      }
      if (trial >= 2 && trial != 4 && u(rng) < 0.01) b.low = kNaN;
      if (trial == 3 && u(rng) < 0.005) b.high = std::numeric_limits<double>::infinity();
      bars.push_back(b);
    }
    for (const auto& p : periods) {
      ULTOSC fast(p[0], p[1], p[2]);
      UltoscWithHistory ref{{p[0], p[1], p[2]}, {}, {}};
      for (std::size_t i = 0; i < bars.size(); ++i)
        ASSERT_TRUE(same_bits(fast.next(bars[i]), ref.next(bars[i]))) << p[0] << "," << p[1] << "," << p[2] << " bar " << i;
    }
  }
}

// One bar of a walk near 100 with a high, low or close that dwarfs the rest
// or is infinite: its entry, and the next bar's (whose true range reaches its
// close), leave every window max(period) + 1 bars later, and from then on each
// bar is, within 1e-9 of the oscillator's span of 100, what the series
// without that bar gives; next_block gives next's bits. Moved by difference
// alone, the sums kept such an entry's rounding for good (a high of 1e20 left
// values of 0 or past 100 on every later bar) and an infinity's NaN (each
// ratio 0 ever after).
TEST(RangeOscillators, UltoscForgetsAnEntryOnceItHasLeft) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr std::size_t kAt = 200, kBars = 3000;
  const std::vector<HLC> bars = hlc_walk(kBars, 31);
  std::vector<HLC> without = bars;
  without.erase(without.begin() + kAt);
  const struct {
    const char* name;
    double HLC::*field;
  } fields[] = {{"high", &HLC::high}, {"low", &HLC::low}, {"close", &HLC::close}};
  for (const auto& p : {std::array<std::size_t, 3>{3, 5, 8}, std::array<std::size_t, 3>{7, 14, 28}}) {
    const auto want = run(ULTOSC(p[0], p[1], p[2]), without);
    const std::size_t from = kAt + std::max({p[0], p[1], p[2]}) + 2;
    for (const auto& f : fields) {
      for (const double bad : {1e20, -1e20, 1e300, kInf, -kInf}) {
        std::vector<HLC> spiked = bars;
        spiked[kAt].*f.field = bad;
        const auto got = run(ULTOSC(p[0], p[1], p[2]), spiked);
        std::vector<double> high, low, close, blocks(kBars);
        for (const HLC& b : spiked) high.push_back(b.high), low.push_back(b.low), close.push_back(b.close);
        ULTOSC in_blocks(p[0], p[1], p[2]);
        for (std::size_t i = 0; i < kBars; i += 1000)
          in_blocks.next_block(&high[i], &low[i], &close[i], &blocks[i], std::min<std::size_t>(1000, kBars - i));
        const std::string at = std::string(f.name) + " " + std::to_string(bad) + " periods " + std::to_string(p[0]);
        for (std::size_t i = 0; i < kBars; ++i) ASSERT_TRUE(same_bits(blocks[i], got[i])) << at << " bar " << i;
        for (std::size_t i = from; i < kBars; ++i) ASSERT_NEAR(got[i], want[i - 1], 1e-7) << at << " bar " << i;
      }
    }
  }
}

// Columns whose infinities the sums hold on every row (a close of +inf on 1%
// of bars, on every bar, +inf and -inf by turns; a high of +inf with a low of
// -inf, whose entries are NaN): the block form, which steps such sums a piece
// at a time, gives next's bits, with windows that fit a piece and longer ones.
TEST(RangeOscillators, UltoscBlocksOverColumnsOfInfinities) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr std::size_t kBars = 9000;
  const std::vector<HLC> walk = hlc_walk(kBars, 41);
  std::mt19937_64 rng(43);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const struct {
    const char* name;
    double share;  // of bars made bad
    int kind;      // 0 close +inf, 1 close +inf and -inf by turns, 2 high +inf and low -inf
  } columns[] = {{"close +inf on 1%", 0.01, 0}, {"close +inf", 1.0, 0}, {"close +inf/-inf", 1.0, 1},
                 {"high +inf, low -inf on 2%", 0.02, 2}};
  for (const auto& c : columns) {
    std::vector<HLC> bars = walk;
    for (std::size_t i = 0; i < kBars; ++i) {
      if (u(rng) >= c.share) continue;
      if (c.kind == 2) {
        bars[i].high = kInf, bars[i].low = -kInf;
      } else {
        bars[i].close = c.kind == 1 && i % 2 == 1 ? -kInf : kInf;
      }
    }
    std::vector<double> high, low, close;
    for (const HLC& b : bars) high.push_back(b.high), low.push_back(b.low), close.push_back(b.close);
    for (const auto& p : {std::array<std::size_t, 3>{3, 5, 8}, std::array<std::size_t, 3>{250, 500, 1000},
                          std::array<std::size_t, 3>{700, 1400, 2800}}) {
      const auto want = run(ULTOSC(p[0], p[1], p[2]), bars);
      for (std::size_t piece : {1000, 4500}) {
        ULTOSC in_blocks(p[0], p[1], p[2]);
        std::vector<double> got(kBars);
        for (std::size_t i = 0; i < kBars; i += piece)
          in_blocks.next_block(&high[i], &low[i], &close[i], &got[i], std::min(piece, kBars - i));
        for (std::size_t i = 0; i < kBars; ++i)
          ASSERT_TRUE(same_bits(got[i], want[i])) << c.name << " periods " << p[2] << " piece " << piece << " bar " << i;
      }
    }
  }
}

TEST(RangeOscillators, PeriodsBelowTwoNeverGiveAValue) {
  const auto bars = whole_bars(30, 3);
  for (std::size_t p : {0, 1}) {
    const auto cci = run(CCI(p), bars), willr = run(WILLR(p), bars), osc = run_aroonosc(AROONOSC(p), bars);
    const auto ar = run_aroon(AROON(p), bars);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      EXPECT_TRUE(std::isnan(cci[i]) && std::isnan(willr[i]) && std::isnan(osc[i])) << p << " bar " << i + 1;
      EXPECT_TRUE(std::isnan(ar[i].down) && std::isnan(ar[i].up)) << p << " bar " << i + 1;
    }
  }
}

TEST(RangeOscillators, Cci) {
  // Constant whole numbers keep the running total exact: 0 from bar timeperiod.
  for (std::size_t p : {2, 5, 14}) {
    const auto out = run(CCI(p), std::vector<HLC>(40, HLC{12, 9, 9}));
    EXPECT_EQ(first_bar(out), p);
    for (std::size_t i = p - 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0) << p << " bar " << i + 1;
  }
  // Prices in cents, then held: the running total no longer divides back to the
  // held price, yet every window of it gives 0.
  for (std::size_t p : {2, 3, 14}) {
    std::vector<HLC> held;
    for (int i = 0; i < 30; ++i) held.push_back({100.37 + 0.13 * i, 99.91 + 0.07 * i, 100.03 + 0.11 * (i % 5)});
    for (int i = 0; i < 40; ++i) held.push_back({100.37, 99.91, 100.03});
    const auto out = run(CCI(p), held);
    for (std::size_t i = 29 + p; i < out.size(); ++i) EXPECT_TRUE(same_bits(out[i], 0.0)) << p << " bar " << i + 1;
  }
  // Typical prices 1, 2, 3: mean 2, mean deviation 2/3, so (3 - 2) / (2/3 * 0.015).
  const auto small = run(CCI(3), std::vector<HLC>{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  EXPECT_NEAR(small[2], 100.0, 1e-9);

  // Against the definition computed afresh on every bar. Whole typical prices
  // keep the running total exact; the slot order of the deviation sum may still
  // move the last bits.
  auto bars = whole_bars(400, 4);
  for (HLC& b : bars) b.close -= std::fmod(b.high + b.low + b.close, 3.0);
  for (std::size_t p : {2, 3, 14, 20}) {
    const auto got = run(CCI(p), bars);
    for (std::size_t i = p - 1; i < bars.size(); ++i) {
      double sum = 0, dev = 0;
      for (std::size_t k = i + 1 - p; k <= i; ++k) sum += (bars[k].high + bars[k].low + bars[k].close) / 3;
      const double mean = sum / p;
      for (std::size_t k = i + 1 - p; k <= i; ++k) dev += std::fabs((bars[k].high + bars[k].low + bars[k].close) / 3 - mean);
      const double md = dev / p, tp = (bars[i].high + bars[i].low + bars[i].close) / 3;
      const double want = md > 0 ? (tp - mean) / (md * 0.015) : 0.0;
      ASSERT_NEAR(got[i], want, 1e-9 * (1 + std::fabs(want))) << p << " bar " << i + 1;
    }
  }
}

// The running total against the definition on every bar's window (in long
// double): the error in the mean, |got - want| x 0.015 mean deviations, within
// 2^-27 of the window's largest typical price (the total is added up again
// before its rounding may pass about 3 x 2^-29 of its magnitude). A typical
// price that dwarfs the rest (a spike of either sign among prices near 10 or
// 1e4) leaves no more than that in the total once it has left (its leftover,
// 2^-53 of the spike, once shifted every later bar: by 1e-7 of the price after
// one 1e10 among prices near 10). An infinite typical price gives 0 while the window holds it
// (the mean deviation fails the md > 0 guard), a NaN one (a NaN price, or +inf and -inf in one bar)
// and a window holding +inf and -inf NaN; the definition once they have left (the total stayed
// NaN, every later bar 0).
TEST(RangeOscillators, CciTotalLeavesNothingBehind) {
  // held(i): what bar i gives while its window holds a non-finite typical price (0 or NaN), or
  // nothing where the window holds none.
  const auto check = [](const std::vector<HLC>& bars, std::size_t p, auto held, const std::string& what) {
    const auto got = run(CCI(p), bars);
    for (std::size_t i = p - 1; i < bars.size(); ++i) {
      const std::string at = what + " p " + std::to_string(p) + " bar " + std::to_string(i);
      if (const std::optional<double> h = held(i)) {
        ASSERT_TRUE(same_bits(got[i], *h)) << at << ": " << got[i];
        continue;
      }
      std::vector<long double> tp;
      long double sum = 0, dev = 0, top = 0;
      for (std::size_t k = i + 1 - p; k <= i; ++k) {
        tp.push_back(((long double)bars[k].high + bars[k].low + bars[k].close) / 3);
        sum += tp.back();
        top = std::max(top, std::fabs(tp.back()));
      }
      const long double mean = sum / p;
      for (long double t : tp) dev += std::fabs(t - mean);
      const long double md = dev / p;
      const double want = double((tp.back() - mean) / (md * 0.015L));
      ASSERT_LE(std::fabs(got[i] - want) * 0.015 * double(md), 0x1p-27 * double(top)) << at << ": " << got[i] << " vs " << want;
    }
  };
  for (double level : {10.0, 1e4}) {
    for (double spike : {1e8, 1e10, 1e20, -1e10}) {
      for (std::size_t p : {3, 14}) {
        std::vector<HLC> bars;
        for (double c : log_walk(200, 5, level)) bars.push_back({c * 1.002, c * 0.997, c});
        bars[60] = {spike, spike, spike};
        bars[130] = {-spike, -spike, -spike};
        check(bars, p, [](std::size_t) { return std::optional<double>(); },
              "level " + std::to_string(level) + " spike " + std::to_string(spike));
      }
    }
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // (row, high, low) of the non-finite bars (0: the bar's own), and what bars 10 on give while
  // a window of 4 holds one.
  const struct {
    std::vector<std::array<double, 3>> bad;
    std::vector<double> held;
    const char* what;
  } cases[] = {
      {{{10, kNaN, 0}}, {kNaN, kNaN, kNaN, kNaN}, "NaN high"},
      {{{10, kInf, 0}}, {0, 0, 0, 0}, "+inf high"},
      {{{10, -kInf, 0}}, {0, 0, 0, 0}, "-inf high"},
      {{{10, kInf, -kInf}}, {kNaN, kNaN, kNaN, kNaN}, "+inf high, -inf low"},
      {{{10, kInf, 0}, {12, 0, -kInf}}, {0, 0, kNaN, kNaN, 0, 0}, "+inf high, -inf low two bars on"},
  };
  for (const auto& c : cases) {
    auto bars = whole_bars(60, 7);
    for (const auto& [row, high, low] : c.bad) {
      HLC& b = bars[static_cast<std::size_t>(row)];
      if (high != 0) b.high = high;
      if (low != 0) b.low = low;
    }
    const auto held = [&c](std::size_t i) {
      return i >= 10 && i - 10 < c.held.size() ? std::optional<double>(c.held[i - 10]) : std::nullopt;
    };
    check(bars, 4, held, c.what);
  }
}

// Typical prices near 2e307, whose window totals pass the largest double: the
// index does not depend on the prices' scale, so the bars times 2^1014 give the
// values of the bars as they are.
TEST(RangeOscillators, CciTotalPastTheLargestDouble) {
  std::vector<HLC> plain, huge;
  for (double c : log_walk(120, 9, 100.0)) {
    plain.push_back({c * 1.002, c * 0.997, c});
    huge.push_back({std::ldexp(c * 1.002, 1014), std::ldexp(c * 0.997, 1014), std::ldexp(c, 1014)});
  }
  for (std::size_t p : {5, 14, 30}) {
    const auto want = run(CCI(p), plain), got = run(CCI(p), huge);
    for (std::size_t i = p - 1; i < plain.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << "p " << p << " bar " << i;
  }
}

// Bars near 100 among bars near 1e307 .. 1.7e308, where the window's total
// stays finite but its sum of absolute deviations (up to twice the total's
// magnitude) does not: the index comes from the prices scaled down, within 16
// units of 2^-53 of the window's largest typical price over 0.015 times its
// mean deviation of the index computed in long double (64-bit significands,
// range to 1e4932). Such windows once gave 0.
TEST(RangeOscillators, CciDeviationsPastTheLargestDouble) {
  using tessaline::indicators::incremental::cci::typical_price;
  auto check = [](const std::vector<double>& closes, std::size_t p, const std::string& what) {
    CCI cci(p);
    std::vector<long double> tps;
    for (std::size_t i = 0; i < closes.size(); ++i) {
      const double c = closes[i];
      const double got = cci.next({c, c, c});
      tps.push_back(typical_price(c, c, c));
      if (i + 1 < p) continue;
      long double sum = 0, dev = 0, top = 0;
      for (std::size_t k = i + 1 - p; k <= i; ++k) sum += tps[k], top = std::max(top, std::fabs(tps[k]));
      const long double mean = sum / p;
      for (std::size_t k = i + 1 - p; k <= i; ++k) dev += std::fabs(tps[k] - mean);
      const long double unit = dev / p * 0.015L;
      const double want = double((tps[i] - mean) / unit);
      ASSERT_NEAR(got, want, 16 * 0x1p-53 * double(top / unit)) << what << " p " << p << " bar " << i;
    }
  };
  check({97.8, 6.0e307, 98.3, 99.8, 9.99e307}, 5, "two huge bars");
  check({98.0, 97.5, 98.2, 98.3, 1.7e308}, 5, "the largest double last");
  std::mt19937_64 rng(61);
  std::uniform_real_distribution<double> huge(1e307, 1.7e308);
  std::vector<double> mixed = log_walk(400, 62, 100.0);
  for (double& c : mixed) c = rng() % 5 == 0 ? huge(rng) : c;
  for (std::size_t p : {5, 20, 33}) check(mixed, p, "a fifth of the bars huge");
}

// Typical prices of a few units of the smallest subnormal (2^-1074): the mean
// deviation times 0.015 rounds to a subnormal or to 0 while the distance from
// the mean need not, which gave +-infinity. Bars of equal high, low and close
// keep the typical prices exact, so the index is that of the same whole
// numbers as they are.
TEST(RangeOscillators, CciSubnormalPrices) {
  std::vector<HLC> whole, tiny;
  std::mt19937 rng(11);
  for (int i = 0; i < 60; ++i) {
    const double k = static_cast<double>(1 + rng() % 6);
    whole.push_back({k, k, k});
    const double u = std::ldexp(k, -1074);
    tiny.push_back({u, u, u});
  }
  for (std::size_t p : {2, 3, 14}) {
    const auto want = run(CCI(p), whole), got = run(CCI(p), tiny);
    for (std::size_t i = p - 1; i < whole.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << "p " << p << " bar " << i;
  }
}

TEST(RangeOscillators, Willr) {
  // Close at the highest high gives -0.0, at the lowest low -100; a flat window 0.
  const auto top = run(WILLR(3), std::vector<HLC>{{5, 1, 3}, {6, 2, 3}, {4, 3, 6}});
  EXPECT_TRUE(same_bits(top[2], -0.0));
  EXPECT_EQ(run(WILLR(3), std::vector<HLC>{{5, 1, 3}, {6, 2, 3}, {4, 3, 1}})[2], -100.0);
  EXPECT_EQ(run(WILLR(2), std::vector<HLC>{{5, 5, 5}, {5, 5, 5}})[1], 0.0);

  // Against the extremes of the last timeperiod bars taken afresh.
  const auto bars = whole_bars(500, 5);
  for (std::size_t p : {2, 3, 5, 14}) {
    const auto got = run(WILLR(p), bars);
    EXPECT_EQ(first_bar(got), p);
    for (std::size_t i = p - 1; i < bars.size(); ++i) {
      const double h = bars[latest_extreme(bars, i + 1 - p, i, true)].high;
      const double l = bars[latest_extreme(bars, i + 1 - p, i, false)].low;
      const double want = h - l > 0 ? (h - bars[i].close) * (-100.0) / (h - l) : 0.0;
      ASSERT_TRUE(same_bits(got[i], want)) << p << " bar " << i + 1;
    }
  }
}

TEST(RangeOscillators, Aroon) {
  // (down, up): rising highs put up at 100, falling lows put down at 100.
  const struct {
    std::vector<double> highs, lows;
    double down, up;
  } cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 0.0, 100.0},
      {{3, 2, 1}, {3, 2, 1}, 100.0, 0.0},
      {{2, 2, 2}, {1, 1, 1}, 100.0, 100.0},  // equal extremes: the latest counts
      {{5, 5, 1}, {0, 3, 0}, 100.0, 50.0},
  };
  for (const auto& c : cases) {
    const auto out = run_aroon(AROON(2), from_highs_lows(c.highs, c.lows));
    EXPECT_TRUE(std::isnan(out[0].up) && std::isnan(out[0].down) && std::isnan(out[1].up) && std::isnan(out[1].down));
    EXPECT_EQ(out.back().down, c.down) << c.highs.back();
    EXPECT_EQ(out.back().up, c.up) << c.highs.back();
  }
  // With timeperiod 3 the window spans 4 bars; a high that leaves it forces a
  // rescan that settles on the latest of the remaining equal highs.
  const auto r = run_aroon(AROON(3), from_highs_lows({9, 4, 4, 1, 1, 1}, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r[3].up, 0.0);                // the 9 is 3 bars back
  EXPECT_EQ(r[4].up, 1.0 * (100.0 / 3));  // the later 4 (index 2) is 2 bars back
  EXPECT_EQ(r[5].up, 0.0);                // highs 4, 1, 1, 1: the 4 is 3 bars back

  // Against the latest extremes of the last timeperiod + 1 bars taken afresh.
  const auto bars = whole_bars(500, 6);
  for (std::size_t p : {2, 3, 7, 14, 25}) {
    const auto ar = run_aroon(AROON(p), bars);
    const auto osc = run_aroonosc(AROONOSC(p), bars);
    const double factor = 100.0 / static_cast<double>(p);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      if (i < p) {
        ASSERT_TRUE(std::isnan(ar[i].down) && std::isnan(ar[i].up) && std::isnan(osc[i])) << p << " bar " << i + 1;
        continue;
      }
      const double up = static_cast<double>(p - (i - latest_extreme(bars, i - p, i, true)));
      const double down = static_cast<double>(p - (i - latest_extreme(bars, i - p, i, false)));
      ASSERT_EQ(ar[i].up, up * factor) << p << " bar " << i + 1;
      ASSERT_EQ(ar[i].down, down * factor) << p << " bar " << i + 1;
      ASSERT_TRUE(same_bits(osc[i], factor * up - down * factor)) << p << " bar " << i + 1;
      ASSERT_TRUE(ar[i].down >= 0 && ar[i].down <= 100 && ar[i].up >= 0 && ar[i].up <= 100);
    }
  }
}

// The window tracker of WILLR and AROON against two rescanning trackers,
// values and bars after every push: ties, signed zeros and infinities, and NaN
// arriving in either series at any point (from then on the tracker runs the
// rescanning form itself).
template <bool Indexed>
void check_latest_hilo_against_rescan() {
  using tessaline::indicators::incremental::willr::LatestHiLo;
  using tessaline::indicators::incremental::willr::detail::ScanLatestExtreme;
  const double inf = std::numeric_limits<double>::infinity();
  const double pool[] = {-2, -1, -0.0, 0.0, 1, 2, inf, -inf, 1, 2, -2};
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t span = 1 + trial % 17;
    const std::size_t nan_at = trial % 3 == 0 ? 400 : static_cast<std::size_t>(trial * 7 % 120);
    const bool nan_in_high = trial % 2 == 0;
    LatestHiLo<Indexed> fast(span);
    ScanLatestExtreme<true> ref_hi(span);
    ScanLatestExtreme<false> ref_lo(span);
    for (std::size_t i = 0; i < 150; ++i) {
      const bool nan = i == nan_at || (i > nan_at && i % 11 == 0);
      const double h = nan && nan_in_high ? kNaN : pool[pick(rng)];
      const double l = nan && !nan_in_high ? kNaN : pool[pick(rng)];
      fast.push(h, l);
      ref_hi.push(h);
      ref_lo.push(l);
      ASSERT_TRUE(same_bits(fast.high(), ref_hi.value())) << "span " << span << " trial " << trial << " bar " << i;
      ASSERT_TRUE(same_bits(fast.low(), ref_lo.value())) << "span " << span << " trial " << trial << " bar " << i;
      if (Indexed || i >= nan_at) {
        ASSERT_EQ(fast.high_index(), ref_hi.index()) << "span " << span << " bar " << i;
        ASSERT_EQ(fast.low_index(), ref_lo.index()) << "span " << span << " bar " << i;
      }
      ASSERT_EQ(fast.full(), i + 1 >= span);
      ASSERT_EQ(fast.last(), i);
    }
  }
}

TEST(RangeOscillators, LatestHiLoMatchesRescan) {
  check_latest_hilo_against_rescan<true>();
  check_latest_hilo_against_rescan<false>();
}

// AROONOSC's block step against its row step: the same bits on every bar and
// the same state after (blocks of varying length alternate with single rows),
// with NaN now and then in either series.
TEST(RangeOscillators, AroonoscBlockStepMatchesRowStep) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 6; ++trial) {
    auto bars = whole_bars(3000, 40 + trial);
    if (trial % 2 == 1) {
      for (auto& b : bars) {
        if (u(rng) < 0.01) b.high = kNaN;
        if (u(rng) < 0.01) b.low = kNaN;
      }
    }
    std::vector<double> highs, lows;
    for (const auto& b : bars) highs.push_back(b.high), lows.push_back(b.low);
    for (std::size_t p : {0, 1, 2, 3, 14, 25, 400}) {
      const auto want = run_aroonosc(AROONOSC(p), bars);
      AROONOSC ind(p);
      std::vector<double> got(bars.size());
      std::size_t i = 0, len = 1;
      while (i < bars.size()) {
        const std::size_t m = std::min(len, bars.size() - i);
        if (len % 3 == 0) {
          for (std::size_t k = i; k < i + m; ++k) got[k] = ind.next(Pair{highs[k], lows[k]});
        } else {
          // The block step takes runs without NaN; a NaN bar goes to next,
          // as the row loop steps it.
          tessaline::block::for_each_nan_free_run(
              m, [&](std::size_t a, std::size_t b) { ind.next_block(highs.data() + i + a, lows.data() + i + a, got.data() + i + a, b - a); },
              [&](std::size_t k) { got[i + k] = ind.next(Pair{highs[i + k], lows[i + k]}); }, highs.data() + i,
              lows.data() + i);
        }
        i += m;
        len = len * 7 % 1500 + 1;
      }
      for (std::size_t k = 0; k < bars.size(); ++k)
        ASSERT_TRUE(same_bits(got[k], want[k])) << "p " << p << " trial " << trial << " bar " << k;
    }
  }
}

// CCI's block step against next, as the plug-in engine runs it (a NaN bar
// gives NaN and steps nothing): the same bits on every bar and the same state
// after, over blocks of varying length. Bars: a walk; the walk with a spike of
// 1e300, infinite bars, one bar of +inf and -inf (a NaN typical price), +inf
// and -inf three bars apart (a NaN total) and NaN bars; flat stretches (the index is 0); prices past 1e307 (the total is
// scaled down); bars near 100 among bars past 1e307 (the sum of deviations
// passes the largest double); a level falling 30% a bar (the total is added up again every
// few bars, so block runs fail and go again by next); subnormal prices (the
// index from the prices scaled up). Periods beyond the block's piece of 512
// bars too, and periods on both sides of a vector's width; under every vector
// target (the block's mean deviations come from a kernel).
TEST(RangeOscillators, CciBlockStepMatchesNext) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto walk = [](std::uint64_t seed) {
    std::vector<HLC> bars;
    for (double c : log_walk(3000, seed, 100.0)) bars.push_back({c * 1.002, c * 0.997, c});
    return bars;
  };
  std::vector<std::vector<HLC>> sets;
  sets.push_back(walk(51));
  auto marked = walk(52);
  marked[300] = {1e300, 1e300, 1e300};
  marked[900].high = kInf;
  marked[1500] = {kInf, -kInf, 1.0};
  marked[1600].high = kInf;
  marked[1603].low = -kInf;
  marked[1800].low = kNaN;
  marked[2100].close = -kInf;
  sets.push_back(marked);
  auto flat = whole_bars(3000, 53);
  for (std::size_t i = 1000; i < 1400; ++i) flat[i] = {5.0, 5.0, 5.0};
  sets.push_back(flat);
  std::vector<HLC> huge, falling;
  for (const auto& b : walk(54)) huge.push_back({b.high * 1e306, b.low * 1e306, b.close * 1e306});
  sets.push_back(huge);
  double level = 1e300;
  for (std::size_t i = 0; i < 3000; ++i, level *= 0.7) falling.push_back({level * 1.01, level * 0.99, level});
  sets.push_back(falling);
  std::vector<HLC> mixed;  // totals finite, sums of deviations not
  std::mt19937_64 pick(56);
  for (const auto& b : walk(56)) mixed.push_back(pick() % 5 ? b : HLC{1.7e308, 1e307, 1.2e308});
  sets.push_back(mixed);
  std::vector<HLC> tiny;
  std::mt19937 rng(55);
  for (std::size_t i = 0; i < 3000; ++i) {
    const double u = std::ldexp(static_cast<double>(1 + rng() % 6), -1074);
    tiny.push_back({u, u, u});
  }
  sets.push_back(tiny);
  tessaline::test::for_each_target([&](const std::string& target) {
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const auto& bars = sets[s];
      std::vector<double> highs, lows, closes;
      for (const auto& b : bars) highs.push_back(b.high), lows.push_back(b.low), closes.push_back(b.close);
      for (std::size_t p : {0, 1, 2, 3, 5, 9, 14, 40, 700}) {
        CCI one(p), block(p);
        std::vector<double> want(bars.size()), got(bars.size());
        for (std::size_t k = 0; k < bars.size(); ++k) {
          const auto& b = bars[k];
          want[k] = std::isnan(b.high) || std::isnan(b.low) || std::isnan(b.close) ? kNaN : one.next(b);
        }
        std::size_t i = 0, len = 1;
        while (i < bars.size()) {
          const std::size_t m = std::min(len, bars.size() - i);
          tessaline::block::run_blocks(block, got.data() + i, m, highs.data() + i, lows.data() + i, closes.data() + i);
          i += m;
          len = len * 7 % 2100 + 1;
        }
        for (std::size_t k = 0; k < bars.size(); ++k)
          ASSERT_TRUE(same_bits(got[k], want[k])) << target << " set " << s << " p " << p << " bar " << k;
        for (std::size_t k = 0; k < 50; ++k) {
          const HLC b{101.0 + k % 3, 99.0, 100.0 + k % 5};
          ASSERT_TRUE(same_bits(block.next(b), one.next(b))) << target << " set " << s << " p " << p << " after, bar " << k;
        }
      }
    }
  });
}

// Memory after a million bars equals memory after a thousand: once the windows
// have filled, no bar allocates.
TEST(RangeOscillators, BoundedMemory) {
  auto bar = [](std::uint64_t i) {
    const double x = static_cast<double>(i);
    const double c = 100.0 + 20.0 * std::sin(x * 0.02) + 0.5 * std::sin(x * 1.3);
    return HLC{c + 1.0 + 0.3 * std::sin(x * 0.7), c - 1.0 - 0.3 * std::cos(x * 0.9), c};
  };
  ULTOSC ultosc(7, 14, 28);
  CCI cci(20);
  WILLR willr(14);
  AROON aroon(25);
  AROONOSC aroonosc(14);
  std::uint64_t values = 0;
  auto step = [&](std::uint64_t i) {
    const HLC b = bar(i);
    const AroonOutput a = aroon.next(Pair{b.high, b.low});
    const double out[] = {ultosc.next(b), cci.next(b), willr.next(b), a.down, a.up, aroonosc.next(Pair{b.high, b.low})};
    for (double v : out) values += !std::isnan(v);
  };
  std::uint64_t i = 0;
  for (; i < 1000; ++i) step(i);
  const std::uint64_t before = g_allocations.load();
  for (; i < 1000000; ++i) step(i);
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_GT(values, 6 * (1000000 - 100));
}
