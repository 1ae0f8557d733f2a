// ALMA, the adaptive EMA and the true-range-adjusted EMA.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/averages/adaptive_averages.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using tessaline::HLC;
using namespace tessaline::indicators::adaptive_averages;
using namespace tessaline::test;
using Series = std::vector<double>;
using Bars = std::vector<HLC>;

constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(tessaline::Next<ALMA, double>);
static_assert(tessaline::Next<AdaptiveEMA, HLC>);
static_assert(tessaline::Next<TRAdjEMA, HLC>);

// ALMA as written, with every weight computed and normalised up front.
Series alma_reference(const Series& x, std::uint64_t period, double offset, double sigma) {
  const double n = static_cast<double>(period);
  const double m = (-1.0 + n) * offset, d = (n / sigma) * (n / sigma) * 2.0;
  std::vector<double> w;
  double sum = 0.0;
  for (std::uint64_t i = 0; i < period; ++i) {
    w.push_back(std::exp(-(static_cast<double>(i) - m) * (static_cast<double>(i) - m) / d));
    sum = sum + w.back();
  }
  for (double& v : w) v = v / sum;
  Series out;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t k = std::min<std::size_t>(i + 1, period);
    if (k == 0) {
      out.push_back(0.0);
      continue;
    }
    double s = 0.0, t = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      s = s + x[i + 1 - k + j] * w[period - k + j];
      t = t + w[period - k + j];
    }
    out.push_back(k < period ? (t == 0.0 ? 0.0 : s / t) : s);
  }
  return out;
}

TEST(ALMA, GaussianWeightsOfPeriodThree) {
  // m = 1.7, d = 0.5: weights in proportion exp(-5.78), exp(-0.98), exp(-0.18).
  const double e0 = std::exp(-5.78), e1 = std::exp(-0.98), e2 = std::exp(-0.18), sum = e0 + e1 + e2;
  const Series out = run(ALMA(3, 0.85, 6.0), Series{4.0, 10.0, 7.0, 1.0});
  EXPECT_EQ(out[0], 4.0);  // one value, its weight renormalised
  EXPECT_NEAR(out[1], (4.0 * e1 + 10.0 * e2) / (e1 + e2), 1e-13);
  EXPECT_NEAR(out[2], (4.0 * e0 + 10.0 * e1 + 7.0 * e2) / sum, 1e-13);
  EXPECT_NEAR(out[3], (10.0 * e0 + 7.0 * e1 + 1.0 * e2) / sum, 1e-13);
}

TEST(ALMA, MatchesTheWrittenDefinition) {
  const Series x = normal_walk(400, 3);
  struct Case {
    std::uint64_t period;
    double offset, sigma;
  };
  const Case cases[] = {{0, 0.85, 6}, {1, 0.85, 6}, {1, 2.0, -3.0}, {2, 0.85, 6},   {3, 0.85, 6},
                        {9, 0.5, 2},  {50, 0.85, 6}, {50, 0.0, 0.5}, {120, 1.3, 10}, {7, -2.0, 1e-3}};
  for (const Case& c : cases) {
    expect_same_bits(run(ALMA(c.period, c.offset, c.sigma), x), alma_reference(x, c.period, c.offset, c.sigma),
                     "alma");
  }
  for (double v : run(ALMA(0, 0.85, 6), x)) ASSERT_EQ(v, 0.0);
  EXPECT_EQ(run(ALMA(1, 0.85, 6), x), x);
}

TEST(ALMA, NaNCountsOnlyWhileInTheWindow) {
  Series x = normal_walk(30, 4);
  x[10] = NAN;
  const Series out = run(ALMA(4, 0.85, 6), x);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(std::isnan(out[i]), i >= 10 && i < 14) << i;
}

TEST(ALMA, PeriodCapAndMemory) {
  EXPECT_THROW(ALMA(ALMA::kMaxPeriod + 1, 0.85, 6), tessaline::CoreError);
  EXPECT_THROW(ALMA(std::numeric_limits<std::uint64_t>::max(), 0.85, 6), tessaline::CoreError);
  // A long period on a short series holds what the series reached.
  const std::size_t before = g_bytes.load();
  ALMA a(std::uint64_t{1} << 22, 0.85, 6);
  for (double v : normal_walk(40, 5)) ASSERT_TRUE(std::isfinite(a.next(v)));
  EXPECT_LT(g_bytes.load() - before, 4096u);
}

TEST(AdaptiveEMA, FactorFollowsThePlaceInTheRange) {
  struct Case {
    const char* what;
    std::uint64_t period, pds;
    Bars bars;
    Series want;
  };
  const Case cases[] = {
      {"first close", 3, 2, {{11, 9, 9}}, {9}},
      // Range 8 .. 12 over two bars, alpha 0.5.
      {"top: twice the factor", 3, 2, {{11, 9, 9}, {12, 8, 12}}, {9, 12}},
      {"bottom: twice the factor", 3, 2, {{11, 9, 9}, {12, 8, 8}}, {9, 8}},
      {"middle: the plain factor", 3, 2, {{11, 9, 9}, {12, 8, 10}}, {9, 9.5}},
      {"flat range", 3, 5, {{10, 10, 10}, {10, 10, 14}, {10, 10, 6}}, {10, 12, 9}},
      {"pds 0", 3, 0, {{11, 9, 10}, {30, 1, 20}, {30, 1, 0}}, {10, 15, 7.5}},
      // A NaN high is passed over by the scan: range 8 .. 11, the close at the bottom.
      {"NaN high", 3, 2, {{11, 9, 9}, {NAN, 8, 8}}, {9, 8}},
  };
  for (const Case& c : cases) expect_same_values(run(AdaptiveEMA(c.period, c.pds), c.bars), c.want, c.what);
}

TEST(TRAdjEMA, FactorFollowsTheTrueRange) {
  struct Case {
    const char* what;
    std::uint64_t period, pds;
    double mltp;
    Bars bars;
    Series want;
  };
  const Case cases[] = {
      // True ranges 2, 2 (smallest and largest alike: plain step 0.5), then 4 (largest: step 1).
      {"published rows", 3, 2, 1.0, {{11, 9, 10}, {12, 10, 11}, {15, 11, 14}}, {10, 10.5, 14}},
      {"mltp 0", 3, 2, 0.0, {{11, 9, 10}, {30, 1, 20}}, {10, 15}},
      {"pds 0", 3, 0, 5.0, {{11, 9, 10}, {30, 1, 20}}, {10, 15}},
      // Ranges 2, 29 (the largest: step 1.5), then 1 (the smallest: plain step), mltp 2.
      {"smallest range", 3, 3, 2.0, {{11, 9, 10}, {30, 1, 20}, {20.5, 19.5, 10}}, {10, 25, 17.5}},
      // The previous close 9 widens (12, 10) to a true range of 3, the window's largest.
      {"gap", 1, 2, 1.0, {{10, 8, 9}, {12, 10, 11}}, {9, 13}},
      // A NaN previous close leaves the bar's own range 2: the plain step.
      {"NaN previous close", 3, 2, 1.0, {{11, 9, 10}, {11, 9, NAN}, {12, 10, 11}}, {10, NAN, 10.5}},
  };
  for (const Case& c : cases) expect_same_values(run(TRAdjEMA(c.period, c.pds, c.mltp), c.bars), c.want, c.what);
}

// Each exponential average goes on from its last finite value after a bar
// whose step is not finite.
TEST(AdaptiveAverages, NonFiniteStepLeavesTheAverage) {
  const double nan = NAN;
  for (double bad : {kInf, -kInf, nan}) {
    const Bars bars = {{10, 10, 10}, {10, 10, bad}, {10, 10, 20}, {10, 10, 20}};
    expect_same_values(run(AdaptiveEMA(3, 0), bars), {10, nan, 15, 17.5}, "adaptive");
    // An infinite close is also the next bar's previous close: an infinite true
    // range, a NaN adjustment on that bar.
    const Series tr = std::isnan(bad) ? Series{10, nan, 15, 17.5} : Series{10, bad, nan, 15};
    expect_same_values(run(TRAdjEMA(3, 0, 1.0), bars), tr, "tradj");
    // The first close seeds only when finite.
    EXPECT_EQ(run(AdaptiveEMA(3, 2), Bars{{10, 9, bad}, {12, 8, 11}})[1], 11.0);
  }
  // An infinite high gives NaN while it is in the window, then the average goes on.
  expect_same_values(run(AdaptiveEMA(3, 2), Bars{{11, 9, 10}, {kInf, 8, 10}, {11, 9, 10}, {11, 9, 10}, {12, 8, 11}}),
                     {10, NAN, NAN, 10, 10.75}, "infinite high");
}

TEST(AdaptiveAverages, WindowsFollowTheData) {
  EXPECT_THROW(AdaptiveEMA(3, std::uint64_t{1} << 63), tessaline::CoreError);
  EXPECT_THROW(TRAdjEMA(3, std::uint64_t{1} << 63, 1.0), tessaline::CoreError);
  const std::size_t before = g_bytes.load();
  AdaptiveEMA a(3, std::uint64_t{1} << 40);
  TRAdjEMA t(3, std::uint64_t{1} << 40, 1.0);
  for (int i = 0; i < 40; ++i) {
    a.next({11, 9, 10});
    t.next({11, 9, 10});
  }
  EXPECT_LT(g_bytes.load() - before, 4096u);
}

}  // namespace
