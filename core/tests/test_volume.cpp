#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "indicators/talib/simple.hpp"
#include "indicators/talib/ta_atr.hpp"
#include "indicators/talib/trange.hpp"
#include "indicators/talib/volume_ta.hpp"
#include "support.hpp"

using tessaline::HLC;
using tessaline::HLCV;
using tessaline::kNaN;
using tessaline::Pair;
using namespace tessaline::indicators::incremental;
using tessaline::test::same_value;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// A random walk of bars with prices far from 0 and no flat stretches.
std::vector<HLCV> random_bars(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<HLCV> bars;
  double close = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = close;
    close = open + step(rng);
    const double high = std::max(open, close) + u(rng);
    const double low = std::min(open, close) - u(rng);
    bars.push_back({high, low, close, 1000.0 + 500.0 * u(rng)});
  }
  return bars;
}

}  // namespace

TEST(OBV, AddsOnRiseSubtractsOnFall) {
  struct Case {
    std::vector<double> prices, volumes, expected;
  };
  const Case cases[] = {
      {{10, 11, 11, 9}, {5, 6, 7, 8}, {5, 11, 11, 3}},
      // A NaN price compares neither up nor down, against either neighbour.
      {{10, kNaN, 12, 13}, {5, 6, 7, 8}, {5, 5, 5, 13}},
      // The first bar returns its own volume, even a NaN price.
      {{kNaN, 1, 2}, {4, 2, 3}, {4, 4, 7}},
  };
  for (const auto& c : cases) {
    simple::OBV obv;
    for (std::size_t i = 0; i < c.prices.size(); ++i)
      EXPECT_EQ(obv.next(Pair{c.prices[i], c.volumes[i]}), c.expected[i]) << "bar " << i;
  }
}

TEST(AD, CloseLocationTimesVolume) {
  struct Case {
    HLCV bar;
    double step;  // change of the running total
  };
  const Case cases[] = {
      {{10, 8, 9.5, 100}, 50},   // clv 0.5
      {{10, 8, 8, 40}, -40},     // close at the low
      {{10, 8, 10, 40}, 40},     // close at the high
      {{9, 9, 9, 1000}, 0},      // no range
      {{8, 10, 9.5, 1000}, 0},   // high below low: no positive range
      {{kNaN, 8, 9, 1000}, 0},   // a NaN range fails the guard: clv 0
  };
  for (const auto& c : cases) {
    volume_ta::AD ad;
    EXPECT_EQ(ad.next(c.bar), c.step);
  }
  volume_ta::AD ad;
  EXPECT_EQ(ad.next({10, 8, 9.5, 100}), 50.0);
  EXPECT_EQ(ad.next({10, 8, 8, 10}), 40.0);
  EXPECT_TRUE(std::isnan(ad.next({10, 8, 9, kNaN})));
  EXPECT_TRUE(std::isnan(ad.next({10, 8, 9, 1})));  // cumulative: NaN for good
}

// Builds the oscillator from the A/D line by hand: mean seeds, then fused steps.
TEST(ADOSC, SeededAveragesOfTheAdLine) {
  const auto bars = random_bars(60, 7);
  std::vector<double> ad_line;
  volume_ta::AD ad;
  for (const auto& b : bars) ad_line.push_back(ad.next(b));

  auto seeded = [&](std::size_t period, std::size_t upto, bool fused) {
    double seed = 0.0;
    for (std::size_t i = 0; i < period; ++i) seed = ad_line[i] + seed;
    double v = seed / double(period);
    const double alpha = 2.0 / (double(period) + 1.0);
    for (std::size_t i = period; i <= upto; ++i)
      v = fused ? std::fma(alpha, ad_line[i] - v, v) : v + alpha * (ad_line[i] - v);
    return v;
  };

  volume_ta::ADOSC osc(3, 10);
  std::size_t plain_differs = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double got = osc.next(bars[i]);
    if (i < 9) {
      EXPECT_TRUE(std::isnan(got)) << "bar " << i + 1;
      continue;
    }
    const double want = seeded(3, i, true) - seeded(10, i, true);
    EXPECT_EQ(got, want) << "bar " << i + 1;
    if (want != seeded(3, i, false) - seeded(10, i, false)) ++plain_differs;
  }
  // Bar 10: slow is the plain mean of ten A/D values, fast seven steps past its seed.
  EXPECT_GT(plain_differs, 0u) << "fixture does not distinguish fused from plain steps";
}

TEST(ADOSC, WarmUpAndDegeneratePeriods) {
  struct Case {
    std::size_t fast, slow, first_bar;  // 0: never
  };
  const Case cases[] = {{3, 10, 10}, {10, 3, 10}, {1, 1, 1}, {0, 10, 0}, {3, 0, 0}, {0, 0, 0}};
  const auto bars = random_bars(30, 3);
  for (const auto& c : cases) {
    volume_ta::ADOSC osc(c.fast, c.slow);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const double v = osc.next(bars[i]);
      const bool valid = c.first_bar != 0 && i + 1 >= c.first_bar;
      EXPECT_EQ(!std::isnan(v), valid) << c.fast << "/" << c.slow << " bar " << i + 1;
    }
  }
  // A NaN volume makes the cumulative line NaN: every later output is NaN.
  volume_ta::ADOSC osc(2, 3);
  for (int i = 0; i < 5; ++i) osc.next(bars[i]);
  EXPECT_FALSE(std::isnan(osc.next(bars[5])));
  EXPECT_TRUE(std::isnan(osc.next({10, 8, 9, kNaN})));
  for (int i = 6; i < 20; ++i) EXPECT_TRUE(std::isnan(osc.next(bars[i])));
}

// next_block gives next's bits bar for bar and leaves the same state, over
// blocks of many lengths, degenerate periods, flat bars and an infinite volume
// (which turns the A/D line NaN for good).
TEST(ADOSC, NextBlockMatchesNext) {
  std::mt19937_64 rng(3);
  std::vector<double> h, l, c, v;
  double p = 100;
  for (int i = 0; i < 500; ++i) {
    p += static_cast<double>(static_cast<int>(rng() % 7) - 3) * 0.25;
    const double up = static_cast<double>(rng() % 4) * 0.5, down = i % 50 == 7 ? 0.0 : static_cast<double>(rng() % 4) * 0.5;
    h.push_back(p + up);
    l.push_back(i % 50 == 7 ? p + up : p - down);
    c.push_back(i % 50 == 7 ? p + up : p);
    v.push_back(1000.0 + static_cast<double>(rng() % 5000));
  }
  auto v_inf = v;
  v_inf[300] = HUGE_VAL;
  for (const auto& vol : {v, v_inf}) {
    for (auto [fast, slow] : {std::pair<std::size_t, std::size_t>{3, 10}, {10, 3}, {1, 1}, {0, 5}, {2, 400}}) {
      volume_ta::ADOSC a(fast, slow), b(fast, slow);
      std::vector<double> out(h.size());
      for (std::size_t i = 0, len = 1; i < h.size(); i += len, len = len % 60 + 5) {
        len = std::min(len, h.size() - i);
        b.next_block(h.data() + i, l.data() + i, c.data() + i, vol.data() + i, out.data() + i, len);
      }
      for (std::size_t i = 0; i < h.size() + 5; ++i) {
        const std::size_t k = i % h.size();
        const double want = a.next(HLCV{h[k], l[k], c[k], vol[k]});
        const double got = i < h.size() ? out[i] : b.next(HLCV{h[k], l[k], c[k], vol[k]});
        ASSERT_TRUE(tessaline::test::identical_bits(got, want)) << fast << "/" << slow << " bar " << i;
      }
    }
  }
}

TEST(MFI, FlowsAndWarmUp) {
  // high = low = close, so the typical price is the close.
  auto bar = [](double p, double v) { return HLCV{p, p, p, v}; };
  simple::MFI mfi(2);
  EXPECT_TRUE(std::isnan(mfi.next(bar(10, 1))));
  EXPECT_TRUE(std::isnan(mfi.next(bar(11, 2))));          // +22
  EXPECT_EQ(mfi.next(bar(10, 3)), 100.0 - 100.0 / (22.0 / 30.0 + 1.0));  // -30
  EXPECT_EQ(mfi.next(bar(12, 4)), 100.0 - 100.0 / (48.0 / 30.0 + 1.0));  // +48 replaces +22
  // An unchanged price adds no flow to either side; once the -30 has left,
  // the window (+48, 0) has no negative flow and gives 100.
  EXPECT_EQ(mfi.next(bar(12, 5)), 100.0);
  EXPECT_EQ(mfi.next(bar(13, 1)), 100.0);  // (0, 0), (+13, 0)
  EXPECT_EQ(mfi.next(bar(12, 1)), 100.0 - 100.0 / (13.0 / 12.0 + 1.0));  // (+13, 0), (0, -12)

  struct Case {
    std::size_t period;
    std::size_t first_bar;  // 0: never
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 3}, {5, 6}, {14, 15}};
  const auto bars = random_bars(40, 11);
  for (const auto& c : cases) {
    simple::MFI m(c.period);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const double v = m.next(bars[i]);
      const bool valid = c.first_bar != 0 && i + 1 >= c.first_bar;
      EXPECT_EQ(!std::isnan(v), valid) << "period " << c.period << " bar " << i + 1;
      if (valid) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 100.0);
      }
    }
  }
}

TEST(MFI, NonFiniteFlowSpoilsOnlyTheWindowsHoldingIt) {
  // high = low = close, so the typical price is the close; period 2.
  auto bar = [](double p, double v) { return HLCV{p, p, p, v}; };
  const double prices[] = {10, 11, 10, 12, 11, 13, 12, 14};
  for (double bad : {kNaN, kInf, -kInf}) {
    for (std::size_t at : {std::size_t{1}, std::size_t{2}}) {  // a rising and a falling bar
      simple::MFI clean(2), hit(2);
      for (std::size_t i = 0; i < std::size(prices); ++i) {
        const double want = clean.next(bar(prices[i], 1.0 + double(i)));
        const double got = hit.next(bar(prices[i], i == at ? bad : 1.0 + double(i)));
        const bool held = i >= at && i < at + 2;  // the flow of bar `at` is in the window
        if (held) {
          EXPECT_TRUE(std::isnan(got)) << bad << " at " << at << " bar " << i;
        } else if (i > at) {
          EXPECT_TRUE(same_value(got, want)) << bad << " at " << at << " bar " << i;
        }
      }
    }
  }
  // An unchanged typical price gives no flow: a NaN volume there changes nothing.
  simple::MFI clean(2), hit(2);
  const double flat[] = {10, 11, 11, 12, 10};
  for (std::size_t i = 0; i < std::size(flat); ++i)
    EXPECT_TRUE(same_value(hit.next(bar(flat[i], i == 2 ? kNaN : 1.0)), clean.next(bar(flat[i], 1.0)))) << i;
}

// Moving bars, then bars whose window holds no positive flow or none at all
// (period 3): the running sums still carry the rounding of the flows that
// left, and their ratio gave 400, -inf, -50, 200 and -7e-14 on these bars. A
// window without negative flow gives exactly 100, one with negative flow only
// exactly 0, and every value lies in [0, 100].
TEST(MFI, WindowsWithoutFlowOnASideGiveTheExactEnd) {
  struct Case {
    std::vector<double> prices;  // high = low = close
    std::vector<double> volumes;
    std::vector<double> last;  // the values of the last bars
  };
  const Case cases[] = {
      {{9.6, 10.9, 9.4, 10.8, 9.4, 9.4, 9.4, 9.4}, {2, 4, 8, 3, 1, 1, 1, 1}, {0.0, 100.0}},      // -7e-14, 400
      {{9.6, 9.7, 9.4, 9.9, 9.3, 9.3, 9.3, 9.3}, {2, 2, 4, 8, 7, 1, 1, 1}, {0.0, 100.0}},        // -3e-14, -inf
      {{11.3, 9.8, 9.9, 9.4, 11.7, 11.7, 11.7, 11.7}, {6, 7, 4, 1, 1, 1, 1, 1}, {100.0, 100.0}},  // -50
      {{9.6, 9.2, 9.6, 9.4, 10.1, 10.1, 10.1, 10.1}, {2, 7, 4, 4, 8, 1, 1, 1}, {100.0, 100.0}},   // 200
      {{9.1, 10.2, 11.2, 11.3, 11.2, 11.1, 11.0}, {6, 9, 9, 9, 1, 2, 3}, {0.0}},                 // -8.5e-14
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    simple::MFI mfi(3);
    for (std::size_t i = 0; i < c.prices.size(); ++i) {
      const double p = c.prices[i];
      const double v = mfi.next(HLCV{p, p, p, c.volumes[i]});
      if (i < 3) continue;
      EXPECT_GE(v, 0.0) << "case " << k << " bar " << i;
      EXPECT_LE(v, 100.0) << "case " << k << " bar " << i;
      const std::size_t from_end = c.prices.size() - i;
      if (from_end <= c.last.size()) {
        EXPECT_EQ(v, c.last[c.last.size() - from_end]) << "case " << k << " bar " << i;
      }
    }
  }
}

TEST(MFI, RisingPricesOnlyGive100) {
  simple::MFI mfi(3);
  std::vector<double> out;
  for (int i = 0; i < 8; ++i) out.push_back(mfi.next({10.0 + i, 9.0 + i, 9.5 + i, 0.5}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(out[i]));
  for (int i = 3; i < 8; ++i) EXPECT_EQ(out[i], 100.0);
}

// The value of the window that ends at bar t, summed from scratch: a new MFI
// fed bars t - period to t.
double mfi_from_scratch(const std::vector<HLCV>& bars, std::size_t t, std::size_t period) {
  simple::MFI fresh(period);
  double v = kNaN;
  for (std::size_t i = t - period; i <= t; ++i) v = fresh.next(bars[i]);
  return v;
}

// Every value of `bars` lies in [0, 100] and is its window's value summed from
// scratch, so no flow affects a bar after it has left the window. Within 1e-7:
// a running sum may be off by 2^-29 of itself before it is re-added, which moves
// the index by at most 25 x 2 x 2^-29.
void expect_windows_summed_from_scratch(const std::vector<HLCV>& bars, std::size_t period, const char* what) {
  simple::MFI mfi(period);
  for (std::size_t t = 0; t < bars.size(); ++t) {
    const double got = mfi.next(bars[t]);
    if (t < period) continue;
    const double want = mfi_from_scratch(bars, t, period);
    EXPECT_GE(got, 0.0) << what << ", period " << period << " bar " << t;
    EXPECT_LE(got, 100.0) << what << ", period " << period << " bar " << t;
    EXPECT_NEAR(got, want, 1e-7) << what << ", period " << period << " bar " << t;
  }
}

// Nine ordinary bars whose second has a volume of 1e300 on a rising typical
// price, period 2: once that flow left, the running sums kept its rounding in
// place of the flows beside it and gave 0, -65.05, -33.17, -31.87, -32.34 and
// -47.04 on the last six bars, where the windows' values are 52.51, 41.57,
// 31.02, 31.37, 31.61 and 27.88.
TEST(MFI, HugeFlowLeavesNoLeftover) {
  const std::vector<HLCV> bars = {
      {100.64, 99.42, 99.63, 38200},   {101.77, 99.54, 100.63, 1e300},  {101.42, 100.24, 101.05, 61200},
      {101.61, 100.41, 100.42, 55400}, {101.31, 100.19, 101.10, 39400}, {101.62, 99.34, 99.64, 88200},
      {100.68, 99.78, 100.24, 40300},  {100.37, 99.60, 99.68, 87500},   {100.74, 99.77, 100.31, 33700},
  };
  expect_windows_summed_from_scratch(bars, 2, "nine bars");
}

// Huge flows entering and leaving windows of several periods, on rising bars,
// on falling bars and on bars in a row: every value lies in [0, 100] and equals
// its window summed from scratch.
TEST(MFI, HugeFlowsEnteringAndLeavingWindows) {
  struct Case {
    const char* what;
    std::vector<double> volumes;  // for the chosen bars from bar 5 on; 0 keeps the bar's own
  };
  std::vector<double> declining;
  for (int i = 0; i < 12; ++i) declining.push_back(std::pow(10.0, 300 - 6 * i));
  const Case cases[] = {
      {"1e300 once", {1e300}},
      {"1e300 on two bars apart", {1e300, 0, 0, 1e300}},
      {"1e300 on every other bar", {1e300, 0, 1e300, 0, 1e300, 0, 1e300}},
      {"1e200 then 1e100", {1e200, 1e100}},
      {"1e15", {1e15}},
      {"1e9", {1e9}},
      {"each a millionth of the last", declining},
      // Flows near 1e308: a side's sum overflows while two are in the window.
      {"sums past the largest double", {1e306, 1e306, 1e306, 0, 1e306}},
  };
  const auto ordinary = random_bars(60, 29);
  auto tp = [&](std::size_t i) { return (ordinary[i].high + ordinary[i].low + ordinary[i].close) / 3.0; };
  for (const auto& c : cases) {
    for (int way : {1, -1, 0}) {  // rising bars, falling bars, bars in a row
      auto bars = ordinary;
      std::size_t i = 5;
      for (double volume : c.volumes) {
        while (way != 0 && (tp(i) - tp(i - 1)) * way <= 0.0) ++i;
        if (volume != 0.0) bars[i].volume = volume;
        ++i;
      }
      for (std::size_t period : {2, 3, 5, 14}) expect_windows_summed_from_scratch(bars, period, c.what);
    }
  }
}

// Flows near the largest double, whose window sums overflow on one side or
// both: the index does not depend on the volumes' scale, so volumes times 2^1005
// (flows near 5e307) give the values of the bars as they are.
TEST(MFI, FlowsSummingPastTheLargestDoubleKeepTheirRatio) {
  const auto plain = random_bars(80, 31);
  auto huge = plain;
  for (auto& b : huge) b.volume = std::ldexp(b.volume, 1005);
  for (std::size_t period : {2, 5, 14, 30}) {
    simple::MFI a(period), b(period);
    for (std::size_t t = 0; t < plain.size(); ++t) {
      const double want = a.next(plain[t]), got = b.next(huge[t]);
      if (t < period) continue;
      EXPECT_NEAR(got, want, 1e-9) << "period " << period << " bar " << t;
    }
  }
}

TEST(TaTRANGE, LargestOfThreeRanges) {
  struct Case {
    double prev_close;
    HLC bar;
    double expected;
  };
  const Case cases[] = {
      {10, {12, 9, 11}, 3},      // high - low
      {5, {12, 9, 11}, 7},       // |high - previous close|
      {15, {12, 9, 11}, 6},      // |low - previous close|
      {kNaN, {12, 9, 11}, 3},    // NaN distances are ignored
      {10, {kNaN, 9, 11}, 1},    // only |low - previous close| is a number
      {10, {kNaN, kNaN, 11}, kNaN},
      {10, {kInf, 9, 11}, kInf},
  };
  for (const auto& c : cases) {
    trange::TaTRANGE tr;
    EXPECT_TRUE(std::isnan(tr.next({c.prev_close + 1, c.prev_close - 1, c.prev_close})));
    EXPECT_TRUE(same_value(tr.next(c.bar), c.expected)) << c.prev_close;
  }
}

TEST(TaATR, SeedThenWilderSmoothing) {
  const auto bars = random_bars(80, 5);
  std::vector<double> tr;
  {
    trange::TaTRANGE t;
    for (const auto& b : bars) tr.push_back(t.next({b.high, b.low, b.close}));
  }
  for (std::size_t period : {1u, 2u, 14u}) {
    ta_atr::TaATR atr(period);
    trange::TaNATR natr(period);
    double want = kNaN;
    double seed = 0.0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const HLC b{bars[i].high, bars[i].low, bars[i].close};
      const double got = atr.next(b);
      const double got_n = natr.next(b);
      if (i >= 1 && i <= period) seed = tr[i] + seed;
      if (i == period) want = seed / double(period);
      if (i > period) want = ((double(period) - 1.0) * want + tr[i]) / double(period);
      if (i < period) {
        EXPECT_TRUE(std::isnan(got)) << period << " bar " << i + 1;
        EXPECT_TRUE(std::isnan(got_n));
        continue;
      }
      EXPECT_EQ(got, want) << period << " bar " << i + 1;
      EXPECT_EQ(got_n, want / b.close * 100.0);
      if (period == 1) {
        EXPECT_EQ(got, tr[i]);
      }
    }
  }
}

TEST(TaATR, DegenerateInputs) {
  ta_atr::TaATR atr0(0);
  trange::TaNATR natr0(0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(std::isnan(atr0.next({11, 9, 10})));
    EXPECT_TRUE(std::isnan(natr0.next({11, 9, 10})));
  }
  // A close of exactly 0 gives 0 from the normalised form, the average itself
  // from the plain one.
  trange::TaNATR natr(2);
  ta_atr::TaATR atr(2);
  const HLC bars[] = {{11, 9, 10}, {12, 10, 11}, {1, -1, 0}, {2, -2, -0.0}, {3, 1, 2}};
  const double want_natr[] = {kNaN, kNaN, 0.0, 0.0};
  for (std::size_t i = 0; i < 4; ++i) {
    const double a = atr.next(bars[i]);
    EXPECT_TRUE(same_value(natr.next(bars[i]), want_natr[i])) << i;
    if (i >= 2) {
      EXPECT_GT(a, 0.0);
    }
  }
  EXPECT_EQ(natr.next(bars[4]), atr.next(bars[4]) / 2.0 * 100.0);
}
