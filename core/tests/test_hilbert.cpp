#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "indicators/talib/hilbert_ta.hpp"
#include "indicators/talib/routines/mama.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

using namespace tessaline;
using namespace tessaline::indicators::incremental::hilbert_ta;
using namespace tessaline::test;

// Allocation counting for the bounded-state test.
TESSALINE_TEST_COUNT_ALLOCATIONS();

static_assert(Next<HT_DCPERIOD, double> && Next<HT_PHASOR, double> && Next<HT_DCPHASE, double>);
static_assert(Next<HT_SINE, double> && Next<HT_TRENDLINE, double> && Next<HT_TRENDMODE, double>);

namespace {

// The eight output columns of the family, one row per bar.
enum Col { kDcPeriod, kInPhase, kQuadrature, kDcPhase, kSine, kLeadSine, kTrendline, kTrendMode, kCols };
const char* const kColNames[kCols] = {"dcperiod", "inphase", "quadrature", "dcphase",
                                      "sine",     "leadsine", "trendline", "trendmode"};
const std::uint64_t kFirstIndex[kCols] = {32, 32, 32, 63, 63, 63, 63, 63};

using Rows = std::vector<std::array<double, kCols>>;

Rows run_all(const std::vector<double>& xs) {
  HT_DCPERIOD dcperiod;
  HT_PHASOR phasor;
  HT_DCPHASE dcphase;
  HT_SINE sine;
  HT_TRENDLINE trendline;
  HT_TRENDMODE trendmode;
  Rows out;
  for (double x : xs) {
    const PhasorOutput p = phasor.next(x);
    const SineOutput s = sine.next(x);
    out.push_back({dcperiod.next(x), p.in_phase, p.quadrature, dcphase.next(x), s.sine, s.leadsine,
                   trendline.next(x), trendmode.next(x)});
  }
  return out;
}

// A slow cycle drives the smoothed period towards its cap of 50, so the phase
// sum and the trendline use the whole ring.
std::vector<double> slow_cycle(std::size_t n) {
  std::vector<double> xs;
  for (std::size_t i = 0; i < n; ++i) xs.push_back(100.0 + 10.0 * std::sin(kTwoPi * static_cast<double>(i) / 48.0));
  return xs;
}

}  // namespace

TEST(HilbertTa, WarmUpThenValuesFromIndex32Or63) {
  for (const auto& xs : {normal_walk(300, 1), slow_cycle(300), std::vector<double>(300, 0.0)}) {
    const Rows rows = run_all(xs);
    for (int c = 0; c < kCols; ++c) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::isnan(rows[i][c]), i < kFirstIndex[c]) << kColNames[c] << " bar index " << i;
      }
    }
  }
}

TEST(HilbertTa, SmoothingIsTheFourBarWeightedMeanFromBar13Or38) {
  // Small integers keep the running sums exact, so the value is exactly 0.1 x
  // the weighted sum of the last four prices.
  std::vector<double> xs;
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) xs.push_back(static_cast<double>(rng() % 50));
  HtEngine32 e32;
  HtEngine63 e63;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const bool s = e32.step(xs[i]);
    const bool stepped = e63.step_core(xs[i]);
    ASSERT_EQ(s, i >= 12) << i;
    ASSERT_EQ(stepped, i >= 37) << i;
    if (s) {
      const double w = 4.0 * xs[i] + 3.0 * xs[i - 1] + 2.0 * xs[i - 2] + xs[i - 3];
      EXPECT_EQ(e32.smoothed_price(), 0.1 * w) << i;
      if (stepped) {
        EXPECT_EQ(e63.smooth_price(), 0.1 * w) << i;
      }
    }
  }
}

// A price that dwarfs the walk's, an infinity or NaN, in the first three bars
// (which set the sums up), on bar 4 (the first step) or later: once it has
// left the four bars, every smoothed price is, within 1e-9 of its window's
// magnitude, that of the series without that bar. Moved by difference alone,
// the plain sum kept the price's rounding (or NaN) for good, and the weighted
// sum, moved by the plain sum, drifted by that leftover on every bar.
TEST(HilbertTa, SmoothingForgetsAPriceOnceItHasLeft) {
  namespace hb = tessaline::indicators::ta_routines::hilbert;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<double> xs = normal_walk(3000, 10);
  const auto smooth = [](const std::vector<double>& in) {
    hb::PriceSmoother<4, 0> s;
    std::vector<double> out;
    for (double x : in) out.push_back(s.step(x).value_or(kNaN));
    return out;
  };
  for (const std::size_t at : {1, 3, 200}) {
    std::vector<double> without = xs;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<double> want = smooth(without);
    for (const double bad : {1e20, -1e20, 1e300, kInf, -kInf, double(kNaN)}) {
      std::vector<double> spiked = xs;
      spiked[at] = bad;
      const std::vector<double> got = smooth(spiked);
      for (std::size_t i = at + 4; i < xs.size(); ++i) {
        const double size =
            0.1 * (4 * std::fabs(xs[i]) + 3 * std::fabs(xs[i - 1]) + 2 * std::fabs(xs[i - 2]) + std::fabs(xs[i - 3]));
        ASSERT_NEAR(got[i], want[i - 1], 1e-9 * size) << bad << " on bar index " << at << ", at " << i;
      }
    }
  }
}

// The whole family (and MAMA, on the same front end) after one price of
// +-1e20 on a walk near 100. The smoothing forgets it four bars on and the
// transforms 22, but the homodyne's smoothing of Re and Im (0.2 of the new
// product, 0.8 of the old) holds its square, some 35 orders of magnitude above
// the walk's products, and forgets it by 0.8 a bar: some 500 bars until it is
// below 1e-9 of them; the period's smoothing then follows (every output had
// settled within 720 bars on walks of several seeds and scales). From 1,000
// bars on each output is, within 1e-9 of its scale, what the series without
// that bar gives. (1e300 and infinities overflow those products: the
// recursion keeps them.)
TEST(HilbertTa, FamilyForgetsAHugePriceOnceTheRecursionHas) {
  constexpr std::size_t kAt = 200, kAfter = 1000;
  // dcperiod up to 50, in-phase and quadrature, phase in degrees, the sine
  // pair, trendline, trend mode and MAMA.
  const double scale[kCols + 1] = {50, 100, 100, 360, 1, 1, 100, 1, 100};
  const auto run_with_mama = [](const std::vector<double>& in) {
    Rows rows = run_all(in);
    tessaline::indicators::ta_routines::TaMama mama(0.5, 0.05);
    std::vector<double> m;
    for (double x : in) m.push_back(mama.next(x).mama);
    return std::make_pair(rows, m);
  };
  for (const std::uint64_t seed : {11, 12}) {
    const std::vector<double> xs = normal_walk(3000, seed);
    std::vector<double> without = xs;
    without.erase(without.begin() + kAt);
    const auto [want, want_mama] = run_with_mama(without);
    for (const double bad : {1e20, -1e20}) {
      std::vector<double> spiked = xs;
      spiked[kAt] = bad;
      const auto [got, got_mama] = run_with_mama(spiked);
      for (std::size_t i = kAt + kAfter; i < xs.size(); ++i) {
        for (int c = 0; c < kCols; ++c)
          ASSERT_NEAR(got[i][c], want[i - 1][c], 1e-9 * scale[c]) << bad << ": " << kColNames[c] << " at " << i;
        ASSERT_NEAR(got_mama[i], want_mama[i - 1], 1e-9 * scale[kCols]) << bad << ": mama at " << i;
      }
    }
  }
}

TEST(HilbertTa, FirstPeriodUpdateStartsFromZero) {
  tessaline::indicators::homodyne::Homodyne h;
  EXPECT_EQ(h.transform_gain(), 0.54);
  HtEngine32 st;
  for (int i = 0; i < 12; ++i) ASSERT_FALSE(st.step(100.0));
  ASSERT_TRUE(st.step(100.0));  // bar index 12: the first Hilbert step
  // Candidate capped at 1.5 x 0, raised to 6: period 0.2 x 6, smoothed 0.33 x that.
  EXPECT_EQ(st.period(), 0.2 * 6.0);
  EXPECT_EQ(st.smoothed_period(), 0.33 * (0.2 * 6.0) + 0.67 * 0.0);
  EXPECT_DOUBLE_EQ(st.period(), 1.2);
  EXPECT_DOUBLE_EQ(st.smoothed_period(), 0.396);
}

TEST(HilbertTa, PhaseTableHoldsTheLibrarysRunTimeValues) {
  // The reference values go through volatiles so this test computes them with
  // the math library at run time too (compile-time folding rounds some of them
  // differently, which is the fault this guards against).
  const auto& table = phase_table();
  volatile double two_pi = kTwoPi;
  for (std::size_t n = 1; n <= kPhaseRing; ++n) {
    for (std::size_t i = 0; i < n; ++i) {
      volatile double theta = static_cast<double>(i) * two_pi / static_cast<double>(n);
      const double s = std::sin(theta);
      const double c = std::cos(theta);
      const SinCos& e = table[phase_row(n) + i];
      EXPECT_TRUE(identical_bits(e.sin, s) && identical_bits(e.cos, c)) << "n " << n << " i " << i;
    }
  }
}

TEST(HilbertTa, BoundedHistoryGivesTheSameOutputsAsTheWholeSeries) {
  // Engines that keep every price (history larger than the series) against the
  // bounded ones, bit for bit, on series that wrap the rings many times.
  constexpr std::size_t kWhole = std::size_t{1} << 15;
  for (const auto& xs : {normal_walk(20000, 2), slow_cycle(20000), normal_walk(20000, 3, -50.0)}) {
    auto whole32 = std::make_unique<BasicHtEngine32<kWhole>>();
    auto whole63 = std::make_unique<BasicHtEngine63<kWhole>>();
    HtEngine32 b32;
    HtEngine63 b63;
    int max_terms = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      ASSERT_EQ(whole32->step(xs[i]), b32.step(xs[i]));
      ASSERT_EQ(whole63->step_core(xs[i]), b63.step_core(xs[i]));
      const double got[] = {b32.smoothed_period(), b32.in_phase(), b32.quadrature(), b63.phase(),
                            b63.sine(), b63.lead_sine(), b63.trendline(), b63.trend_mode()};
      const double want[] = {whole32->smoothed_period(), whole32->in_phase(), whole32->quadrature(),
                             whole63->phase(), whole63->sine(), whole63->lead_sine(), whole63->trendline(),
                             whole63->trend_mode()};
      for (int c = 0; c < kCols; ++c) ASSERT_TRUE(identical_bits(got[c], want[c])) << kColNames[c] << " at " << i;
      const int n = saturating_cast<int>(b63.smoothed_period() + 0.5);
      if (n > max_terms) max_terms = n;
    }
    EXPECT_GE(max_terms, 40);  // the sums reached deep into the rings
  }
}

TEST(HilbertTa, StepsAllocateNothing) {
  HT_DCPERIOD a;
  HT_PHASOR b;
  HT_DCPHASE c;
  HT_SINE d;
  HT_TRENDLINE e;
  HT_TRENDMODE f;
  const std::vector<double> xs = normal_walk(100000, 4);
  phase_table();
  const std::size_t before = g_allocations.load();
  std::size_t values = 0;
  for (double x : xs) {
    const double outs[] = {a.next(x), b.next(x).quadrature, c.next(x), d.next(x).sine, e.next(x), f.next(x)};
    for (double o : outs) values += std::isfinite(o) ? 1 : 0;
  }
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(values, 6 * xs.size() - 2 * 32 - 4 * 63);  // finite after the warm-ups
}

TEST(HilbertTa, NonFinitePriceGivesNaNUntilItHasLeft) {
  // The bad price enters the smoothing's sums, and from the bar on which the
  // engine first sees it (its smoothing runs from bar 13 / bar 38) the bars
  // make no Hilbert step and every output is NaN; once it has left the sums
  // and the transforms, the steps and values come back.
  struct Case {
    const char* name;
    double bad;
    std::size_t at;  // bar index of the bad price
  };
  const Case cases[] = {
      {"NaN mid", kNaN, 150},
      {"negative NaN", -kNaN, 150},     {"+inf", std::numeric_limits<double>::infinity(), 150},
      {"-inf at warm-up end", -std::numeric_limits<double>::infinity(), 63},
  };
  for (const Case& k : cases) {
    std::vector<double> xs = normal_walk(400, 5);
    xs[k.at] = k.bad;
    const Rows rows = run_all(xs);
    for (int c = 0; c < kCols; ++c) {
      const std::size_t from = std::max<std::size_t>(kFirstIndex[c], k.at);
      ASSERT_FALSE(std::isfinite(rows[from][c])) << k.name << ": " << kColNames[c] << " at " << from;
      for (std::size_t i = kFirstIndex[c]; i < from; ++i) {
        ASSERT_FALSE(std::isnan(rows[i][c])) << k.name << ": " << kColNames[c] << " at " << i;
      }
      for (std::size_t i = from + 100; i < rows.size(); ++i) {
        ASSERT_TRUE(std::isfinite(rows[i][c])) << k.name << ": " << kColNames[c] << " at " << i;
      }
    }
  }
}

TEST(HilbertTa, TransformsLeaveOutComponentsThePeriodCannotCarry) {
  // A price the period update cannot carry, as the smoothing hands it on (4, 3,
  // 2 and 1 tenths of it on four bars). Stepped, the period would overflow and
  // stay NaN. Left out, the 22 bars until the transforms have forgotten it make
  // no step, and the period then follows the clean series' again (the update
  // forgets its start).
  namespace hb = tessaline::indicators::ta_routines::hilbert;
  constexpr std::size_t kAt = 500, kBars = 3000;
  const std::vector<double> s = normal_walk(kBars, 8);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const double bad : {1e300, kInf, -kInf}) {
    hb::HilbertTransforms clean, spiked;
    std::size_t left_out = 0;
    for (std::size_t t = 0; t < kBars; ++t) {
      const auto want = clean.step(t, s[t]);
      const double v = t >= kAt && t < kAt + 4 ? bad * (0.4 - 0.1 * static_cast<double>(t - kAt)) : s[t];
      const auto got = spiked.step(t, v);
      ASSERT_TRUE(want.has_value());
      ASSERT_TRUE(std::isfinite(spiked.period())) << bad << " at " << t;
      if (!got) {
        ASSERT_TRUE(t >= kAt && t < kAt + 22) << bad << " at " << t;
        ++left_out;
      } else if (t >= kBars - 1000) {
        ASSERT_TRUE(identical_bits(spiked.period(), clean.period())) << bad << " at " << t;
        ASSERT_TRUE(identical_bits(got->quadrature, want->quadrature)) << bad << " at " << t;
      }
    }
    EXPECT_EQ(left_out, 22u) << bad;
  }
}

TEST(HilbertTa, FlatSeries) {
  // A constant price: the trendline is the price itself (n equal prices averaged
  // and smoothed with weights summing to 10), the deviation is 0, and no output
  // goes non-finite. An all-zero series exercises the zero-imaginary phase rule.
  struct Case {
    double price;
  };
  for (const Case k : {Case{100.0}, Case{7.0}, Case{0.0}, Case{-3.0}}) {
    const Rows rows = run_all(std::vector<double>(500, k.price));
    for (std::size_t i = 63; i < rows.size(); ++i) {
      for (int c = 0; c < kCols; ++c) ASSERT_TRUE(std::isfinite(rows[i][c])) << kColNames[c] << " at " << i;
      ASSERT_GT(rows[i][kDcPhase], -90.0);
      ASSERT_LE(rows[i][kDcPhase], 315.0);
      ASSERT_TRUE(rows[i][kTrendMode] == 0.0 || rows[i][kTrendMode] == 1.0);
      if (i >= 80) {
        ASSERT_EQ(rows[i][kTrendline], k.price) << i;
      }
    }
  }
}

TEST(HilbertTa, OutputRanges) {
  for (const auto& xs : {normal_walk(5000, 6), slow_cycle(5000)}) {
    const Rows rows = run_all(xs);
    for (std::size_t i = 63; i < rows.size(); ++i) {
      const auto& r = rows[i];
      ASSERT_GT(r[kDcPeriod], 0.0);
      ASSERT_LE(r[kDcPeriod], 50.0);
      ASSERT_GT(r[kDcPhase], -90.0);
      ASSERT_LE(r[kDcPhase], 315.0);
      ASSERT_LE(std::fabs(r[kSine]), 1.0);
      ASSERT_LE(std::fabs(r[kLeadSine]), 1.0);
      ASSERT_TRUE(r[kTrendMode] == 0.0 || r[kTrendMode] == 1.0);
    }
  }
}
