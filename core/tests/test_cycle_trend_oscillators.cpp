// The cycle and trend oscillators where a plain evaluation pins them: the
// fractional-differencing weights and window, the recursive median with NaN in
// its window (a total order, clean under the sanitizers), and the fixed
// smoother coefficients of the reversion index. Their recursions, warm-ups and
// edge cases are checked through the binding functions
// (python/tests/test_cycle_trend_functions.py) against numpy and scipy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/oscillators/cycle_trend_oscillators.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace {

namespace ind = tessaline::indicators;
using tessaline::kNaN;

static_assert(tessaline::Next<ind::cyber_cycle::CyberCycle, double>);
static_assert(tessaline::Next<ind::trendflex::Trendflex, double>);
static_assert(tessaline::Next<ind::reflex::Reflex, double>);
static_assert(tessaline::Next<ind::cg::CenterOfGravity, double>);
static_assert(tessaline::Next<ind::reversion_index::ReversionIndex, double>);
static_assert(tessaline::Next<ind::noise_elimination::NoiseElimination, double>);
static_assert(tessaline::Next<ind::recursive_median::RecursiveMedian, double>);
static_assert(tessaline::Next<ind::recursive_median::RecursiveMedianOscillator, double>);
static_assert(tessaline::Next<ind::frac_diff::FracDiff, double>);

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(FracDiff, WeightsStopBelowTheThresholdOrAfterTenThousand) {
  using ind::frac_diff::frac_diff_weights;
  EXPECT_EQ(frac_diff_weights(1.0, 1e-12), (std::vector<double>{1.0, -1.0}));  // w_2 = 0 stops
  EXPECT_EQ(frac_diff_weights(0.0, 1e-12), (std::vector<double>{1.0}));
  EXPECT_EQ(frac_diff_weights(0.5, 0.2), (std::vector<double>{1.0, -0.5}));  // |w_2| = 0.125
  EXPECT_EQ(frac_diff_weights(0.5, 1e-12).size(), 10001u);  // |w_k| ~ k^-1.5 is still above 1e-12
  const auto nan = frac_diff_weights(kNaN, 1e-3);  // NaN never stops the list
  EXPECT_EQ(nan.size(), 10001u);
  EXPECT_TRUE(std::isnan(nan.back()));
}

TEST(FracDiff, ClampsItsOrderAndThresholdAndSkipsNaN) {
  struct Case {
    double d, threshold, as_d, as_threshold;
  } cases[] = {{-0.5, 1e-4, 0.0, 1e-4}, {2.0, 1e-4, 1.0, 1e-4}, {0.4, 0.0, 0.4, 1e-12}, {0.4, kNaN, 0.4, 1e-12}};
  const std::vector<double> x = {5.0, 7.0, kNaN, 6.5, 9.0, 8.0, 8.5, 10.0, 12.0, 11.0};
  for (const auto& c : cases) {
    ind::frac_diff::FracDiff got(c.d, c.threshold), want(c.as_d, c.as_threshold);
    for (double v : x) ASSERT_TRUE(same_bits(got.next(v), want.next(v))) << c.d << " " << c.threshold;
  }
  // d = 1: x - x1 from the second number on; the NaN bar is NaN and not taken in.
  ind::frac_diff::FracDiff diff(1.0, 1e-12);
  std::vector<double> got;
  for (double v : x) got.push_back(diff.next(v));
  EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[2]));
  EXPECT_EQ(got[1], 2.0);
  EXPECT_EQ(got[3], -0.5);  // 6.5 - 7.0
  EXPECT_EQ(got[4], 2.5);
}

// The median of five as a NaN-last sort gives it.
double median_nan_last(std::array<double, 5> v) {
  std::sort(v.begin(), v.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  });
  return v[2];
}

TEST(RecursiveMedian, NaNSortsAfterEveryNumber) {
  // One to five NaN in the window, at every place: the median is a number while
  // at most two are NaN; the average is stepped as a NaN-last median says.
  const std::vector<double> base = {3.0, 1.0, 4.0, 1.5, 5.0, 9.0, 2.0, 6.0, 5.5, 3.5, 8.0, 9.5};
  for (std::uint32_t mask = 0; mask < (1u << 7); ++mask) {
    std::vector<double> x = base;
    for (std::size_t i = 0; i < 7; ++i)
      if (mask & (1u << i)) x[i + 5] = kNaN;
    ind::recursive_median::RecursiveMedian rm(10);
    const double alpha = (std::cos(36.0 * tessaline::kDeg2Rad) + std::sin(36.0 * tessaline::kDeg2Rad) - 1.0) /
                         std::cos(36.0 * tessaline::kDeg2Rad);
    double want = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
      if (t < 4) {
        want = x[t];
      } else {
        want = (1.0 - alpha) * want + alpha * median_nan_last({x[t], x[t - 1], x[t - 2], x[t - 3], x[t - 4]});
      }
      ASSERT_TRUE(same_bits(rm.next(x[t]), want)) << "mask " << mask << " bar " << t;
    }
  }
}

TEST(ReversionIndex, FixedCoefficientsAreThoseOfPeriodsEightAndFour) {
  const auto c8 = ind::super_smoother::SuperSmootherCoefficients::of(8.0);
  const auto c4 = ind::super_smoother::SuperSmootherCoefficients::of(4.0);
  const auto& f8 = ind::reversion_index::kPeriod8;
  const auto& f4 = ind::reversion_index::kPeriod4;
  EXPECT_TRUE(same_bits(c8.c1, f8.c1) && same_bits(c8.c2, f8.c2) && same_bits(c8.c3, f8.c3));
  EXPECT_TRUE(same_bits(c4.c1, f4.c1) && same_bits(c4.c2, f4.c2) && same_bits(c4.c3, f4.c3));
}

// A spike in one price (two changes): once both changes have left the window
// and the smoothers have forgotten the ratios they made, every row is what the
// walk gives, up to the sums' rounding. (An infinite price makes a NaN ratio,
// which the smoothers keep, as any recursive filter keeps a NaN.)
TEST(ReversionIndex, SpikeLeavesNothingBehind) {
  const std::vector<double> walk = tessaline::test::log_walk(3000, 11);
  const std::size_t at = 200;
  auto run = [](std::uint64_t period, const std::vector<double>& xs) {
    ind::reversion_index::ReversionIndex r(period);
    std::vector<ind::reversion_index::TrendRoc> out;
    for (double x : xs) out.push_back(r.next(x));
    return out;
  };
  for (const std::uint64_t period : {1u, 20u}) {
    const auto want = run(period, walk);
    for (const double spike : {1e20, -1e20, 1e300}) {
      std::vector<double> xs = walk;
      xs[at] = spike;
      const auto got = run(period, xs);
      for (std::size_t i = at + 1 + period + 200; i < xs.size(); ++i) {
        ASSERT_NEAR(got[i].trend, want[i].trend, 1e-9) << spike << " row " << i;
        ASSERT_NEAR(got[i].roc, want[i].roc, 1e-9) << spike << " row " << i;
      }
    }
  }
}

}  // namespace
