// Rolling regression value and population standard deviation, reporting from
// the first bar on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <cstdint>
#include <vector>

#include "indicators/blocks/statistics.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using tessaline::indicators::statistics::LinearRegression;
using tessaline::indicators::statistics::StandardDeviation;
using tessaline::test::spiked_walk;
using tessaline::test::normal_walk;
using Series = std::vector<double>;

static_assert(tessaline::Next<LinearRegression, double> && tessaline::Next<StandardDeviation, double>);

template <class T>
Series run(std::uint64_t n, const Series& xs) {
  return tessaline::test::run(T(n), xs);
}

// Least-squares line through (0, y0) .. (k-1, y_{k-1}) evaluated at k - 1,
// from centred two-pass sums in long double (what numpy.polyfit fits).
double fitted_last(const Series& w) {
  const std::size_t k = w.size();
  if (k < 2) return w.back();
  long double mx = (k - 1) / 2.0L, my = 0;
  for (double y : w) my += y;
  my /= k;
  long double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < k; ++i) {
    sxy += (i - mx) * (w[i] - my);
    sxx += (i - mx) * (i - mx);
  }
  return double(my + sxy / sxx * ((k - 1) - mx));
}

// Population standard deviation (divisor k, as numpy.std) in two passes.
double pstd(const Series& w) {
  long double m = 0;
  for (double y : w) m += y;
  m /= w.size();
  long double v = 0;
  for (double y : w) v += (y - m) * (y - m);
  return double(std::sqrt(v / w.size()));
}

Series window_ending(const Series& xs, std::size_t i, std::size_t p) {
  const std::size_t k = std::min(p, i + 1);
  return Series(xs.begin() + (i + 1 - k), xs.begin() + i + 1);
}

TEST(LinearRegression, Tables) {
  struct Case {
    std::uint64_t n;
    Series in, want;
  };
  const Case cases[] = {
      {3, {1, 2, 3, 5}, {1, 2, 3, 29.0 / 6}},
      {4, {7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7}},
      {1, {4, -2, 9}, {4, -2, 9}},
      {0, {4, -2, 9}, {4, -2, 9}},  // empty window: the input itself
  };
  for (const Case& c : cases) {
    const Series got = run<LinearRegression>(c.n, c.in);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << "n " << c.n << " bar " << i;
  }
}

// Random windows, filling and full, against a least-squares fit.
TEST(LinearRegression, MatchesLeastSquaresOnRandomWindows) {
  for (unsigned seed = 0; seed < 4; ++seed) {
    const Series xs = normal_walk(200, seed, 100.0 * seed);
    for (std::uint64_t n : {2u, 3u, 7u, 20u, 64u, 1000u}) {
      const Series got = run<LinearRegression>(n, xs);
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const double want = fitted_last(window_ending(xs, i, n));
        ASSERT_NEAR(got[i], want, 1e-9 * (std::fabs(want) + 1)) << "seed " << seed << " n " << n << " bar " << i;
      }
    }
  }
}

// Nothing is carried over: a NaN counts only while it is in the window.
TEST(LinearRegression, NaNOnlyWhileInWindow) {
  Series xs = normal_walk(30, 9, 10.0);
  const Series clean = run<LinearRegression>(5, xs);
  xs[10] = NAN;
  const Series holed = run<LinearRegression>(5, xs);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i >= 10 && i < 15) {
      EXPECT_TRUE(std::isnan(holed[i])) << i;
    } else {
      EXPECT_EQ(holed[i], clean[i]) << i;
    }
  }
}

TEST(StandardDeviation, Tables) {
  struct Case {
    std::uint64_t n;
    Series in, want;
  };
  const Case cases[] = {
      {2, {1, 3, 3}, {0, 1, 0}},
      {3, {2, 4, 4, 4, 5}, {0, 1, std::sqrt(8.0 / 9), 0, std::sqrt(2.0 / 9)}},
      {0, {5, 6, 7}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Series got = run<StandardDeviation>(c.n, c.in);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << "n " << c.n << " bar " << i;
  }
}

// Three times 0.1: sum of squares / 3 - mean^2 rounds to a negative number;
// the deviation is exactly 0, not NaN.
TEST(StandardDeviation, NegativeRoundedVarianceGivesZero) {
  const double x = 0.1;
  double s = 0.0, q = 0.0;
  for (int i = 0; i < 3; ++i) s = x + s, q = x * x + q;
  ASSERT_LT(q / 3 - (s / 3) * (s / 3), 0.0);
  EXPECT_EQ(run<StandardDeviation>(3, {x, x, x})[2], 0.0);
}

TEST(StandardDeviation, MatchesPopulationStdOnRandomWindows) {
  for (unsigned seed = 0; seed < 4; ++seed) {
    const Series xs = normal_walk(300, seed + 10, 50.0);
    for (std::uint64_t n : {2u, 5u, 20u, 100u, 5000u}) {
      const Series got = run<StandardDeviation>(n, xs);
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const double want = pstd(window_ending(xs, i, n));
        // Running sums of squares lose digits to cancellation at this level.
        ASSERT_NEAR(got[i], want, 1e-7 * (want + 1)) << "seed " << seed << " n " << n << " bar " << i;
      }
    }
  }
}

// A NaN gives 0.0 while the window holds it; once it has left, the running
// sums are added up from the window again.
TEST(StandardDeviation, NaNCountsWhileInTheWindow) {
  EXPECT_EQ(run<StandardDeviation>(2, {1, 3, NAN, 5, 9, 1}), (Series{0, 1, 0, 0, 2, 4}));
}

// A value whose square dwarfs the rest of its window (a spike of either sign
// among prices near 10 or 1e4), or squares that add up past the largest double,
// leave nothing in the running sums once they have left: every bar is within
// 1e-12 of the two-pass deviation's square over its window's mean square (a
// departed spike's leftover is 2^-53 of its square, orders above that).
TEST(StandardDeviation, SpikesLeaveNothingBehind) {
  for (double level : {10.0, 1e4}) {
    for (double spike : {1e8, 1e10, 1e20, -1e10, 1e154}) {
      for (std::uint64_t n : {2u, 3u, 14u}) {
        const Series xs = spiked_walk(level, spike);
        const Series got = run<StandardDeviation>(n, xs);
        for (std::size_t i = 0; i < xs.size(); ++i) {
          const Series w = window_ending(xs, i, n);
          double sq = 0.0;
          for (double v : w) sq += v * v;
          if (!std::isfinite(sq)) continue;
          const double want = pstd(w);
          ASSERT_LE(std::fabs(got[i] * got[i] - want * want), 1e-12 * sq / double(w.size()))
              << "level " << level << " spike " << spike << " n " << n << " bar " << i;
        }
      }
    }
  }
}

// Sums about a value of the window keep a small spread at a high price level
// (sums of x and x^2 lost it: 0 for 1e8 + [1, 2, 3, 1.5]): every deviation,
// filling windows included, is within 1e-9 of the two-pass one, over walks long
// enough for the sums to step thousands of rows between addings-up.
TEST(StandardDeviation, DeviationAtAnyPriceLevel) {
  std::mt19937_64 rng(6);
  Series integers, far;  // steps of 20 to 80 near 1e8; of 1e6 to 3e6 near 1e12
  for (int i = 0; i < 20000; ++i) {
    const double sign = rng() % 2 ? 1.0 : -1.0;
    integers.push_back((integers.empty() ? 1e8 : integers.back()) + sign * double(20 + rng() % 61));
    far.push_back((far.empty() ? 1e12 : far.back()) + sign * (1e6 + double(rng() % 2000001)));
  }
  const Series cases[] = {normal_walk(3000, 5, 25000.0), integers, far, {1e8 + 1, 1e8 + 2, 1e8 + 3, 1e8 + 1.5}};
  for (const Series& xs : cases) {
    for (std::uint64_t n : {2u, 5u, 20u}) {
      const Series got = run<StandardDeviation>(n, xs);
      for (std::size_t i = 1; i < xs.size(); ++i) {
        const Series w = window_ending(xs, i, n);
        long double mean = 0;
        for (double v : w) mean += v;
        mean /= w.size();
        long double dev = 0;
        for (double v : w) dev += (v - mean) * (v - mean);
        const double want = double(dev / w.size());
        ASSERT_LE(std::fabs(got[i] * got[i] - want), 1e-9 * want) << xs[0] << " n " << n << " bar " << i;
      }
    }
  }
}

}  // namespace
