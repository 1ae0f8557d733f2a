#include <gtest/gtest.h>

#include "utils/angles.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/talib/statistics_ta.hpp"
#include "support.hpp"
#include "utils/error.hpp"

// Counts heap allocations so the tests can show that a full window steps
// without allocating.
TESSALINE_TEST_COUNT_ALLOCATIONS();

using tessaline::kNaN;
using tessaline::Pair;
using namespace tessaline::indicators::incremental::statistics_ta;
using namespace tessaline::test;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Least-squares fit over a copied window, written directly from the definition:
// sums from +0.0 oldest first about the newest value, the two differences
// n*S - P fused, the newest value added back to the intercept.
struct Fit {
  double slope, intercept;
};
Fit reference_fit(const std::vector<double>& w, bool fused) {
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double y = w[i] - w.back();
    sx = sx + double(i);
    sy = sy + y;
    sxy = sxy + y * double(i);
    sxx = sxx + double(i) * double(i);
  }
  const double n = double(w.size());
  const double d = fused ? std::fma(n, sxx, -(sx * sx)) : n * sxx - sx * sx;
  if (d == 0.0) return {kNaN, kNaN};
  const double slope = (fused ? std::fma(n, sxy, (-sx) * sy) : n * sxy + (-sx) * sy) / d;
  return {slope, (sy - sx * slope) / n + w.back()};
}

// The sums about the newest pair.
double reference_correl(const std::vector<double>& x, const std::vector<double>& y, bool fused) {
  double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double a = x[i] - x.back();
    const double b = y[i] - y.back();
    sx = sx + a;
    sy = sy + b;
    sxx = sxx + a * a;
    syy = syy + b * b;
    sxy = sxy + a * b;
  }
  const double n = double(x.size());
  auto diff = [&](double a, double b, double c) { return fused ? std::fma(n, a, b * c) : n * a + b * c; };
  const double dx = diff(sxx, -sx, sx);
  const double dy = diff(syy, -sy, sy);
  if (dx == 0.0 || dy == 0.0) return kNaN;
  return diff(sxy, sy, -sx) / (std::sqrt(dx) * std::sqrt(dy));
}

}  // namespace

// Feeds the series and returns the last output, checking the warm-up NaNs.
template <class Ind>
double last_of(Ind ind, const std::vector<double>& xs) {
  double v = kNaN;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    v = ind.next(xs[i]);
    if (i + 1 < xs.size()) {
      EXPECT_TRUE(std::isnan(v)) << "warm-up bar " << i + 1;
    }
  }
  return v;
}

TEST(TaLinearRegression, StraightLine) {
  const std::vector<double> xs = {1, 2, 3};
  EXPECT_EQ(last_of(TaLINEARREG(3), xs), 3.0);
  EXPECT_EQ(last_of(TaLINEARREG_SLOPE(3), xs), 1.0);
  EXPECT_EQ(last_of(TaLINEARREG_INTERCEPT(3), xs), 1.0);
  EXPECT_EQ(last_of(TaTSF(3), xs), 4.0);
  EXPECT_DOUBLE_EQ(last_of(TaLINEARREG_ANGLE(3), xs), 45.0);
  // A falling line over a longer window.
  const std::vector<double> down = {10, 8, 6, 4, 2};
  EXPECT_EQ(last_of(TaLINEARREG(5), down), 2.0);
  EXPECT_EQ(last_of(TaLINEARREG_SLOPE(5), down), -2.0);
  EXPECT_EQ(last_of(TaLINEARREG_INTERCEPT(5), down), 10.0);
  EXPECT_EQ(last_of(TaTSF(5), down), 0.0);
}

// In-place walks must give the bits of the copy-and-sum definition, with the
// fused differences exactly where they belong.
TEST(TaLinearRegression, MatchesDefinitionBitForBit) {
  const auto xs = normal_walk(400, 1);
  for (std::size_t p : {2u, 3u, 5u, 14u, 30u}) {
    TaLINEARREG lr(p);
    TaLINEARREG_SLOPE sl(p);
    TaLINEARREG_INTERCEPT ic(p);
    TaLINEARREG_ANGLE an(p);
    TaTSF tsf(p);
    std::size_t plain_differs = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double v[5] = {lr.next(xs[i]), sl.next(xs[i]), ic.next(xs[i]), an.next(xs[i]), tsf.next(xs[i])};
      if (i + 1 < p) {
        for (double x : v) EXPECT_TRUE(std::isnan(x)) << "p " << p << " bar " << i + 1;
        continue;
      }
      const std::vector<double> w(xs.begin() + (i + 1 - p), xs.begin() + (i + 1));
      const Fit f = reference_fit(w, true);
      const double P = double(p);
      EXPECT_EQ(v[0], (P - 1.0) * f.slope + f.intercept) << "p " << p << " bar " << i + 1;
      EXPECT_EQ(v[1], f.slope);
      EXPECT_EQ(v[2], f.intercept);
      EXPECT_EQ(v[3], std::atan(f.slope) * tessaline::kRad2Deg);
      EXPECT_EQ(v[4], P * f.slope + f.intercept);
      if (reference_fit(w, false).slope != f.slope) ++plain_differs;
    }
    if (p > 5) {  // about the newest value, two or four terms rarely round apart
      EXPECT_GT(plain_differs, 0u) << "p " << p << ": fixture cannot tell fused from plain";
    }
  }
}

TEST(TaCorrelation, MatchesDefinitionBitForBit) {
  const auto xs = normal_walk(300, 2);
  const auto ys = normal_walk(300, 3, 50.0);
  for (std::size_t p : {2u, 5u, 30u}) {
    TaCORREL c(p);
    std::size_t plain_differs = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double got = c.next(Pair{xs[i], ys[i]});
      if (i + 1 < p) {
        EXPECT_TRUE(std::isnan(got));
        continue;
      }
      const std::vector<double> wx(xs.begin() + (i + 1 - p), xs.begin() + (i + 1));
      const std::vector<double> wy(ys.begin() + (i + 1 - p), ys.begin() + (i + 1));
      const double want = reference_correl(wx, wy, true);
      if (std::fabs(want) > 1.0) {
        // Not a possible correlation: recomputed from centred sums instead.
        EXPECT_LE(std::fabs(got), 1.0) << "p " << p << " bar " << i + 1;
        EXPECT_NEAR(got, want, 1e-4) << "p " << p << " bar " << i + 1;
      } else {
        EXPECT_TRUE(same_value(got, want)) << "p " << p << " bar " << i + 1 << ": " << got << " vs " << want;
      }
      if (!same_value(want, reference_correl(wx, wy, false))) ++plain_differs;
    }
    if (p > 2) {  // two points always correlate at exactly +-1
      EXPECT_GT(plain_differs, 0u) << "p " << p;
    }
  }
}

TEST(TaCorrelation, SmallWindowsAndDegenerateSeries) {
  struct Case {
    std::size_t period;
    std::vector<double> x, y, expected;
  };
  const Case cases[] = {
      {2, {1, 2}, {3, 5}, {kNaN, 1.0}},
      {2, {1, 2}, {5, 3}, {kNaN, -1.0}},
      {3, {4, 4, 4, 4}, {1, 7, 2, 9}, {kNaN, kNaN, kNaN, kNaN}},  // no variance in x
      {3, {1, 7, 2, 9}, {4, 4, 4, 4}, {kNaN, kNaN, kNaN, kNaN}},  // no variance in y
      {1, {1, 2, 3}, {3, 1, 2}, {kNaN, kNaN, kNaN}},              // one-value window
      {0, {1, 2, 3}, {3, 1, 2}, {kNaN, kNaN, kNaN}},
      // A window holding a value that is not finite is NaN; once it has left,
      // the windows are as without it.
      {2, {1, kInf, 2, 4, 3}, {3, 1, 5, 3, 4}, {kNaN, kNaN, kNaN, -1.0, -1.0}},
      {2, {1, 7, 2, 4, 3}, {3, -kInf, 5, 3, 4}, {kNaN, kNaN, kNaN, -1.0, -1.0}},
      {2, {1, kInf, -kInf, 2, 4, 3}, {3, 1, 1, 5, 3, 4}, {kNaN, kNaN, kNaN, kNaN, -1.0, -1.0}},
      {2, {1, kNaN, 2, 4, 3}, {3, 1, 5, 3, 4}, {kNaN, kNaN, kNaN, -1.0, -1.0}},
  };
  for (const auto& c : cases) {
    TaCORREL a(c.period), b(c.period);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      const double xy = a.next(Pair{c.x[i], c.y[i]});
      const double yx = b.next(Pair{c.y[i], c.x[i]});
      EXPECT_TRUE(same_value(xy, c.expected[i])) << "p " << c.period << " bar " << i + 1 << ": " << xy;
      EXPECT_TRUE(same_value(yx, xy));  // symmetric
    }
  }
}

TEST(TaDispersion, VarianceAndStandardDeviation) {
  struct Case {
    std::size_t period;
    double nbdev;
    std::vector<double> xs, var;
  };
  const Case cases[] = {
      {2, 2.0, {1, 3}, {kNaN, 1}},
      {2, 5.0, {1, 3}, {kNaN, 1}},
      {2, 2.0, {1, 5, 5}, {kNaN, 4, 0}},
      {4, 1.0, {2, 4, 6, 8, 8, 8, 8, 8}, {kNaN, kNaN, kNaN, 5, 2.75, 0.75, 0, 0}},
      {1, 3.0, {7, -2, 9}, {0, 0, 0}},
      {0, 3.0, {7, -2, 0, 9}, {0, 0, 0, 0}},  // a window of one value, divided by 0
  };
  for (const auto& c : cases) {
    TaVAR var(c.period, c.nbdev);
    TaSTDDEV sd(c.period, c.nbdev);
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      const double v = var.next(c.xs[i]);
      const double s = sd.next(c.xs[i]);
      EXPECT_TRUE(same_value(v, c.var[i])) << "p " << c.period << " bar " << i + 1 << ": " << v;
      EXPECT_TRUE(same_value(s, std::sqrt(c.var[i]) * c.nbdev)) << "p " << c.period << " bar " << i + 1 << ": " << s;
    }
  }
  TaSTDDEV sd(2, 2.0);
  sd.next(1);
  EXPECT_EQ(sd.next(5), 4.0);  // variance 4, nbdev 2
}

// The sums are taken about a value of the window, so a small spread at a high
// price level keeps its digits (sums of x and x^2 lost them all: a variance of
// 0 for 1e8 + [1, 2, 3, 1.5]): every row is within 1e-9 of the window's
// two-pass variance, whether its sums are added up afresh on every row (up to
// 20 values) or run (30 and 40 values), long walks included (running sums then step
// through thousands of rows between addings-up). Windows whose values cancel
// (changes of a price in cents around 0, some summing to exactly 0) are
// ordinary too.
TEST(TaDispersion, VarianceAtAnyPriceLevel) {
  std::vector<double> cents;
  std::mt19937_64 rng(4);
  const double steps[] = {-0.02, -0.01, 0.01, 0.02};
  for (int i = 0; i < 500; ++i) {  // no two equal in a row: no flat window
    double x = steps[rng() % 4];
    while (!cents.empty() && x == cents.back()) x = steps[rng() % 4];
    cents.push_back(x);
  }
  std::vector<double> integers, far;  // steps of 20 to 80 near 1e8; of 1e6 to 3e6 near 1e12
  for (int i = 0; i < 20000; ++i) {
    const double sign = rng() % 2 ? 1.0 : -1.0;
    integers.push_back((integers.empty() ? 1e8 : integers.back()) + sign * double(20 + rng() % 61));
    far.push_back((far.empty() ? 1e12 : far.back()) + sign * (1e6 + double(rng() % 2000001)));
  }
  struct Case {
    const char* what;
    std::vector<double> xs;
  };
  const Case cases[] = {
      {"walk near 1000", normal_walk(500, 4, 1000.0)},
      {"index near 25000", normal_walk(3000, 5, 25000.0)},
      {"integers near 1e8", integers},
      {"near 1e12", far},
      {"cents", cents},
      {"1e8 + [1, 2, 3, 1.5]", {1e8 + 1, 1e8 + 2, 1e8 + 3, 1e8 + 1.5}},
  };
  for (const Case& c : cases) {
    for (std::size_t p : {2u, 3u, 20u, 30u, 40u}) {
      TaVAR var(p, 1.0);
      TaSTDDEV sd(p, 1.5);
      for (std::size_t i = 0; i < c.xs.size(); ++i) {
        const double v = var.next(c.xs[i]);
        const double s = sd.next(c.xs[i]);
        if (i + 1 < p) continue;
        long double mean = 0;
        for (std::size_t j = i + 1 - p; j <= i; ++j) mean += c.xs[j];
        mean /= p;
        long double dev = 0;
        for (std::size_t j = i + 1 - p; j <= i; ++j) dev += (c.xs[j] - mean) * (c.xs[j] - mean);
        const double want = double(dev / p);
        const std::string at = std::string(c.what) + " p " + std::to_string(p) + " row " + std::to_string(i);
        ASSERT_LE(std::fabs(v - want), 1e-9 * want) << at << ": " << v << " vs " << want;
        ASSERT_LE(std::fabs(s - 1.5 * std::sqrt(want)), 1e-9 * s) << at;
      }
    }
  }
}

// A value whose square dwarfs the others' (a spike of either sign), or finite
// squares that add up past the largest double, leaves nothing in the running
// sums once it has left: every row is the variance of its window to 1e-12 of
// the window's mean square (the sums then carry only the rounding of the few
// hundred rows since they were last added up, each 2^-53 of them; a departed
// spike's leftover is 2^-53 of its square, orders above that). Squares that
// add up past the largest double give an infinite variance, or the window's
// where the squares about its price nearest the mean stay finite (1e154 and
// 1.2e154: 1e306). The reference is the two-pass variance of the window.
TEST(TaDispersion, SpikesLeaveNothingBehind) {
  auto check = [](const std::vector<double>& xs, std::size_t p, const std::string& what) {
    TaVAR var(p, 1.0);
    TaSTDDEV sd(p, 2.0);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double v = var.next(xs[i]);
      const double s = sd.next(xs[i]);
      if (i + 1 < p) continue;
      const std::vector<double> w(xs.begin() + (i + 1 - p), xs.begin() + (i + 1));
      double sum = 0.0, sq = 0.0;
      for (double x : w) sum += x, sq += x * x;
      const std::string at = what + " p " + std::to_string(p) + " row " + std::to_string(i);
      const double n = double(p), mean = sum / n;
      double dev = 0.0;
      for (double x : w) dev += (x - mean) * (x - mean);
      if (std::isinf(dev) || (std::isinf(sq) && std::isinf(v))) {
        EXPECT_EQ(v, kInf) << at;
        EXPECT_EQ(s, kInf) << at;
        continue;
      }
      const double want = dev / n, bound = 1e-12 * (std::isinf(sq) ? want : sq / n);
      ASSERT_LE(std::fabs(v - want), bound) << at << ": " << v << " vs " << want;
      ASSERT_LE(std::fabs((s / 2.0) * (s / 2.0) - want), bound) << at;
    }
  };
  for (double level : {10.0, 1e4}) {
    for (double spike : {1e8, 1e10, 1e20, -1e10, -1e20}) {
      for (std::size_t p : {2u, 3u, 14u, 30u, 40u}) {
        auto xs = log_walk(200, 12, level);
        xs[60] = spike;
        xs[130] = -spike;
        check(xs, p, "level " + std::to_string(level) + " spike " + std::to_string(spike));
      }
    }
  }
  // Squares each finite, together past the largest double.
  const std::vector<double> big = {1, 2, 5, 1e154, 1.2e154, 7, 8, 9, 10, 12, 11};
  for (std::size_t p : {2u, 3u, 5u}) check(big, p, "overflow");
  // A window of running sums too, full before the squares come.
  std::vector<double> after = log_walk(50, 13, 10.0);
  after.insert(after.end(), big.begin(), big.end());
  check(after, 40, "overflow after a walk");
}

// A non-finite value affects only the bars whose window holds it, and gives
// NaN there (no variance exists; 0 would claim one): once it has left, the
// output is that of a fresh indicator over the same window. Whole numbers keep
// every sum exact; the two take their sums about different values of the
// window, so the last rounding may differ.
TEST(TaDispersion, NonFiniteValueOnlyAffectsItsWindows) {
  struct Case {
    std::vector<double> xs;
    std::size_t k;  // where the non-finite value goes
  };
  std::vector<double> walk;
  for (int i = 0; i < 30; ++i) walk.push_back(double((i * 7) % 11) - 3.0);
  const Case cases[] = {
      {walk, 10},
      {{1, 2, 5, 0, 7, 8, 6, 6, 6, 3, 4}, 3},  // [1, 2, 5, inf, 7, ...]: its windows with inf once gave 0.0
      {{4, 4, 4, 4, 4, 4, 4, 4, 4}, 4},        // flat on either side
  };
  const double bad_values[] = {kInf, -kInf, kNaN};
  for (const auto& c : cases) {
    for (double bad : bad_values) {
      for (std::size_t p : {1u, 2u, 3u, 5u}) {
        std::vector<double> xs = c.xs;
        const std::size_t k = c.k;
        xs[k] = bad;
        TaVAR var(p, 2.0);
        TaSTDDEV sd(p, 2.0);
        for (std::size_t i = 0; i < xs.size(); ++i) {
          const double v = var.next(xs[i]);
          const double s = sd.next(xs[i]);
          if (i + 1 < p) continue;
          const bool holds_bad = i >= k && i < k + p;
          if (holds_bad) {
            EXPECT_TRUE(std::isnan(v)) << "bad " << bad << " p " << p << " bar " << i + 1 << ": " << v;
            EXPECT_TRUE(std::isnan(s)) << "bad " << bad << " p " << p << " bar " << i + 1 << ": " << s;
            continue;
          }
          TaVAR fresh_v(p, 2.0);
          TaSTDDEV fresh_s(p, 2.0);
          double fv = kNaN, fs = kNaN;
          for (std::size_t j = i + 1 - p; j <= i; ++j) fv = fresh_v.next(xs[j]), fs = fresh_s.next(xs[j]);
          EXPECT_NEAR(v, fv, 1e-12 * fv) << "bad " << bad << " p " << p << " bar " << i + 1;
          EXPECT_NEAR(s, fs, 1e-12 * fs) << "bad " << bad << " p " << p << " bar " << i + 1;
        }
      }
    }
  }
  // Squares that overflow behave the same way.
  TaVAR var(2, 1.0);
  var.next(1e200);
  var.next(1.0);
  var.next(3.0);
  EXPECT_EQ(var.next(5.0), 1.0);
}

TEST(TaBeta, ReturnsRegression) {
  struct Case {
    std::size_t period;
    std::vector<double> x, y, expected;
  };
  auto compounding = [](std::size_t p, std::size_t n) {
    Case c{p, {}, {}, {}};
    for (std::size_t i = 0; i < n; ++i) {
      c.x.push_back(100.0 * std::pow(1.001, double(i)));
      c.y.push_back(2.0 * c.x.back());
      c.expected.push_back(i < p ? kNaN : 1.0);
    }
    return c;
  };
  const Case cases[] = {
      {2, {1, 2, 1}, {1, 3, 0}, {kNaN, kNaN, 2.0}},
      {2, {1, 3, 0}, {1, 2, 1}, {kNaN, kNaN, 0.5}},
      // Constant first series: all returns 0, no variance: 0.0 once full.
      {2, {5, 5, 5, 5}, {1, 2, 4, 3}, {kNaN, kNaN, 0.0, 0.0}},
      // A previous value of exactly 0 skips the bar and delays the first value.
      {2, {1, 0, 2, 4}, {1, 2, 3, 4}, {kNaN, kNaN, kNaN, (2 * (-1.0 + 1.0 / 3.0) - 0.0) / 4.0}},
      {2, {1, 2, 4, 2}, {1, -0.0, 3, 6}, {kNaN, kNaN, kNaN, -3.0 / 2.25}},
      // Windows of one return (and of period 0) have no variance: 0.0.
      {1, {1, 2, 4}, {1, 3, 5}, {kNaN, 0.0, 0.0}},
      {0, {1, 2, 4}, {1, 3, 5}, {kNaN, 0.0, 0.0}},
      // A steadily compounding pair, y = 2x: equal returns that differ among
      // themselves only in their last bits, so every window's slope is 1.
      compounding(20, 3000),
      compounding(1000, 3000),
  };
  for (const auto& c : cases) {
    TaBETA b(c.period);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      const double got = b.next(Pair{c.x[i], c.y[i]});
      EXPECT_TRUE(same_value(got, c.expected[i])) << "p " << c.period << " bar " << i + 1 << ": " << got;
    }
  }
  // With 14 returns in the window the first value comes on bar 15.
  const auto xs = normal_walk(20, 5), ys = normal_walk(20, 6);
  TaBETA b(14);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(std::isnan(b.next(Pair{xs[i], ys[i]})), i < 14) << i;
}

// An infinite or NaN price gives non-finite returns on its bar and the next;
// once they have left the window the beta equals that of a fresh indicator.
// Prices from {1, 2, 4} keep every return and sum exact.
TEST(TaBeta, NonFiniteReturnsOnlyAffectTheirWindows) {
  const double pattern_x[] = {1, 2, 4, 2, 1, 4, 1, 1, 2};
  const double pattern_y[] = {2, 1, 4, 4, 1, 2, 1, 4, 2};
  for (double bad : {kInf, -kInf, kNaN}) {
    for (int series = 0; series < 2; ++series) {
      for (std::size_t p : {2u, 4u}) {
        std::vector<double> xs, ys;
        for (int i = 0; i < 40; ++i) xs.push_back(pattern_x[i % 9]), ys.push_back(pattern_y[(i * 5) % 9]);
        const std::size_t k = 12;
        (series == 0 ? xs : ys)[k] = bad;
        TaBETA beta(p);
        for (std::size_t i = 0; i < xs.size(); ++i) {
          const double got = beta.next(Pair{xs[i], ys[i]});
          // Returns k and k + 1 are non-finite; the window of bar i holds returns i-p+1 .. i.
          if (i < k + 1 + p) continue;
          TaBETA fresh(p);
          double want = kNaN;
          for (std::size_t j = i - p; j <= i; ++j) want = fresh.next(Pair{xs[j], ys[j]});
          EXPECT_TRUE(same_value(got, want)) << "bad " << bad << " series " << series << " p " << p << " bar " << i + 1
                                       << ": " << got << " vs " << want;
          EXPECT_FALSE(std::isnan(got));
        }
      }
    }
  }
}

// A price that dwarfs the others (a spike of either sign among prices near 10
// or 1e4, in either series) gives returns whose squares and products dwarf the
// rest of the window; once they have left, nothing of them stays in the running
// sums (their leftover, 2^-53 of a square up to 1e38, once decided every later
// beta). Every bar is a fresh indicator's over the bar's own window of prices
// to 1e-9 of sqrt(syy / sxx), the scale of a slope of these returns.
TEST(TaBeta, SpikesLeaveNothingBehind) {
  for (double level : {10.0, 1e4}) {
    for (double spike : {1e8, 1e10, 1e20, -1e10}) {
      for (int series = 0; series < 2; ++series) {
        for (std::size_t p : {3u, 14u}) {
          auto xs = log_walk(150, 3, level), ys = log_walk(150, 4, level);
          (series == 0 ? xs : ys)[50] = spike;
          (series == 0 ? ys : xs)[90] = -spike;
          TaBETA beta(p);
          for (std::size_t i = 0; i < xs.size(); ++i) {
            const double got = beta.next(Pair{xs[i], ys[i]});
            if (i < p) continue;
            TaBETA fresh(p);
            double want = kNaN, sxx = 0.0, syy = 0.0;
            for (std::size_t j = i - p; j <= i; ++j) {
              want = fresh.next(Pair{xs[j], ys[j]});
              if (j == i - p) continue;
              const double rx = (xs[j] - xs[j - 1]) / xs[j - 1], ry = (ys[j] - ys[j - 1]) / ys[j - 1];
              sxx += rx * rx, syy += ry * ry;
            }
            ASSERT_LE(std::fabs(got - want), 1e-9 * (std::fabs(want) + std::sqrt(syy / sxx)))
                << "level " << level << " spike " << spike << " series " << series << " p " << p << " bar " << i;
          }
        }
      }
    }
  }
}

// Full windows step without touching the heap; windows are walked in place.
TEST(TaStatistics, NoAllocationPerBar) {
  const auto xs = normal_walk(600, 8), ys = normal_walk(600, 9);
  const std::size_t p = 50;
  TaLINEARREG lr(p);
  TaTSF tsf(p);
  TaVAR var(p, 1.0);
  TaSTDDEV sd(p, 1.0);
  TaCORREL cor(p);
  TaBETA beta(p);
  volatile double sink = 0.0;
  auto step = [&](std::size_t i) {
    sink = lr.next(xs[i]) + tsf.next(xs[i]) + var.next(xs[i]) + sd.next(xs[i]) +
            cor.next(Pair{xs[i], ys[i]}) + beta.next(Pair{xs[i], ys[i]});
  };
  for (std::size_t i = 0; i < 2 * p; ++i) step(i);
  const std::size_t before = g_allocations.load();
  for (std::size_t i = 2 * p; i < xs.size(); ++i) step(i);
  EXPECT_EQ(g_allocations.load() - before, 0u);
}

// A huge period holds only what the series gave; an unrepresentable one is a
// defined failure.
TEST(TaStatistics, HugePeriods) {
  const std::size_t huge = std::size_t{1} << 40;
  TaLINEARREG lr(huge);
  TaVAR var(huge, 1.0);
  TaCORREL cor(huge);
  TaBETA beta(huge);
  for (int i = 1; i <= 200; ++i) {
    EXPECT_TRUE(std::isnan(lr.next(i)));
    EXPECT_TRUE(std::isnan(var.next(i)));
    EXPECT_TRUE(std::isnan(cor.next(Pair{double(i), double(-i)})));
    EXPECT_TRUE(std::isnan(beta.next(Pair{double(i), double(i * i)})));
  }
  const std::size_t too_big = std::size_t{1} << 60;
  EXPECT_THROW(TaLINEARREG{too_big}, tessaline::CoreError);
  EXPECT_THROW((TaSTDDEV{too_big, 1.0}), tessaline::CoreError);
  EXPECT_THROW(TaCORREL{too_big}, tessaline::CoreError);
  EXPECT_THROW(TaBETA{too_big}, tessaline::CoreError);
  EXPECT_THROW(TaBETA{std::numeric_limits<std::size_t>::max()}, tessaline::CoreError);
}

TEST(TaLinearRegression, DegenerateWindows) {
  for (std::size_t p : {0u, 1u}) {
    TaLINEARREG lr(p);
    TaLINEARREG_SLOPE sl(p);
    TaLINEARREG_INTERCEPT ic(p);
    TaLINEARREG_ANGLE an(p);
    TaTSF tsf(p);
    for (double x : {1.0, 5.0, -2.0, 0.0}) {
      EXPECT_TRUE(std::isnan(lr.next(x)));
      EXPECT_TRUE(std::isnan(sl.next(x)));
      EXPECT_TRUE(std::isnan(ic.next(x)));
      EXPECT_TRUE(std::isnan(an.next(x)));
      EXPECT_TRUE(std::isnan(tsf.next(x)));
    }
  }
  // A flat window fits slope 0 and the level itself; an infinity in the window
  // gives NaN there and is gone when it leaves.
  TaLINEARREG lr(3);
  TaLINEARREG_SLOPE sl(3);
  const double xs[] = {2, 2, 2, kInf, 2, 2, 2};
  for (std::size_t i = 0; i < 7; ++i) {
    const double v = lr.next(xs[i]);
    const double s = sl.next(xs[i]);
    if (i < 2) continue;
    if (i >= 3 && i <= 5) {
      EXPECT_TRUE(std::isnan(v)) << i;
      continue;
    }
    EXPECT_EQ(v, 2.0) << i;
    EXPECT_EQ(s, 0.0) << i;
  }
}

namespace {

// Series the block paths must follow bit for bit: a walk, integer prices with
// ties and flat runs, magnitudes whose squares and sums overflow, infinities,
// subnormals, spikes, and a walk with a value whose square overflows every 29
// rows (a longer window is held scaled down throughout, the walk's squares
// below 2^-1022 there).
std::vector<std::vector<double>> block_series(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::size_t n = 700;
  std::vector<std::vector<double>> out;
  out.push_back(normal_walk(n, seed));
  std::vector<double> ties(n), big(n), inf(n), tiny(n), zeros(n), spikes(n), overflowing(n);
  const auto walk = normal_walk(n, seed + 1);
  double level = 50;
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 3 == 0) level += double(int(rng() % 5) - 2);
    ties[i] = level;
    big[i] = walk[i] * (rng() % 4 == 0 ? 1e306 : 1e150);
    inf[i] = rng() % 50 == 0 ? (rng() % 2 ? kInf : -kInf) : walk[i];
    tiny[i] = walk[i] * 1e-310;
    zeros[i] = rng() % 8 == 0 ? (rng() % 2 ? 0.0 : -0.0) : walk[i] - 100.0;
    const auto roll = rng() % 60;  // spikes of either sign, and squares near the largest double
    spikes[i] = walk[i] * (roll == 0 ? 1e8 : roll == 1 ? -1e18 : roll == 2 ? 1e152 : 1.0);
    overflowing[i] = i % 29 == 0 ? (i % 58 ? 1.5e301 : -1e300) : walk[i];
  }
  out.push_back(ties);
  out.push_back(big);
  out.push_back(inf);
  out.push_back(tiny);
  out.push_back(zeros);
  out.push_back(spikes);
  out.push_back(overflowing);
  return out;
}

// One indicator fed bar by bar through next, a copy fed in runs of random
// length, mostly through next_block and some bars through next; every output
// must have the same bits (NaN payload and sign included).
template <class Ind, class Feed, class Block>
void expect_block_matches_next(Ind ind, std::size_t n, Feed feed, Block block, std::mt19937_64& rng,
                               const std::string& what) {
  Ind blocked = ind;
  std::vector<double> want(n), got(n);
  for (std::size_t i = 0; i < n; ++i) want[i] = feed(ind, i);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t roll = rng() % 10;
    const std::size_t len = std::min(n - i, roll < 3 ? 1 + rng() % 4 : roll < 9 ? 1 + rng() % 70 : 1 + rng() % 400);
    if (rng() % 6 == 0) {
      for (std::size_t k = i; k < i + len; ++k) got[k] = feed(blocked, k);
    } else {
      block(blocked, i, len, got.data() + i);
    }
    i += len;
  }
  for (std::size_t k = 0; k < n; ++k) {
    ASSERT_TRUE(identical_bits(got[k], want[k])) << what << " bar " << k << ": " << got[k] << " vs " << want[k];
  }
}

template <class Ind, class Make>
void expect_block_one_input(std::mt19937_64& rng, const std::string& name, Make make) {
  // 20 and 21: the longest window whose variance sums are added up afresh on
  // every row, and the shortest with running sums.
  for (std::size_t p : {0u, 1u, 2u, 3u, 7u, 14u, 20u, 21u, 30u, 200u}) {
    for (const auto& xs : block_series(p + 3)) {
      expect_block_matches_next(
          make(p), xs.size(), [&](Ind& ind, std::size_t k) { return ind.next(xs[k]); },
          [&](Ind& ind, std::size_t at, std::size_t len, double* out) { ind.next_block(xs.data() + at, out, len); },
          rng, name + " period " + std::to_string(p));
    }
  }
}

}  // namespace

// The block paths give next's results bit for bit over runs of every length,
// split anywhere, mixed with single bars.
TEST(TaStatistics, BlockStepsMatchNext) {
  for_each_target([](const std::string& target) {
    std::mt19937_64 rng(21);
    auto period = [](auto tag) { return [](std::size_t p) { return decltype(tag)(p); }; };
    expect_block_one_input<TaLINEARREG>(rng, target + " linearreg", period(TaLINEARREG(1)));
    expect_block_one_input<TaLINEARREG_SLOPE>(rng, target + " slope", period(TaLINEARREG_SLOPE(1)));
    expect_block_one_input<TaLINEARREG_INTERCEPT>(rng, target + " intercept", period(TaLINEARREG_INTERCEPT(1)));
    expect_block_one_input<TaLINEARREG_ANGLE>(rng, target + " angle", period(TaLINEARREG_ANGLE(1)));
    expect_block_one_input<TaTSF>(rng, target + " tsf", period(TaTSF(1)));
    for (double nbdev : {1.0, -2.5, 0.0}) {
      expect_block_one_input<TaVAR>(rng, target + " var", [&](std::size_t p) { return TaVAR(p, nbdev); });
      expect_block_one_input<TaSTDDEV>(rng, target + " stddev", [&](std::size_t p) { return TaSTDDEV(p, nbdev); });
    }
    for (std::size_t p : {0u, 1u, 2u, 3u, 7u, 30u, 200u}) {
      const auto xs = block_series(p + 40), ys = block_series(p + 80);
      for (std::size_t a = 0; a < xs.size(); ++a) {
        const auto& x = xs[a];
        const auto& y = ys[(a + p) % ys.size()];
        auto two = [&](auto ind, const char* name) {
          using Ind = decltype(ind);
          expect_block_matches_next(
              ind, x.size(), [&](Ind& c, std::size_t k) { return c.next(Pair{x[k], y[k]}); },
              [&](Ind& c, std::size_t at, std::size_t len, double* out) {
                c.next_block(x.data() + at, y.data() + at, out, len);
              },
              rng, target + " " + name + " period " + std::to_string(p) + " series " + std::to_string(a));
        };
        two(TaCORREL(p), "correl");
        two(TaBETA(p), "beta");
      }
    }
  });
}

// Windows of more returns than a block run (256): the block path keeps them in
// buffers on the heap, refilled a window's length at a time. Whole series, and
// series split after a few bars or just past the bars stepped by next (the rest
// then starts on a full window), give next's bits, and leave the state next
// leaves.
TEST(TaBeta, LongWindowBlocksMatchNext) {
  for_each_target([](const std::string& target) {
    for (std::size_t p : {257u, 300u, 420u}) {
      const auto xs = block_series(p + 40), ys = block_series(p + 80);
      for (std::size_t a = 0; a < xs.size(); ++a) {
        const auto& x = xs[a];
        const auto& y = ys[(a + 1) % ys.size()];
        for (std::size_t split : {std::size_t{0}, std::size_t{7}, p + 3}) {
          TaBETA one(p), block(p);
          std::vector<double> got(x.size());
          block.next_block(x.data(), y.data(), got.data(), split);
          block.next_block(x.data() + split, y.data() + split, got.data() + split, x.size() - split);
          const std::string what = target + " period " + std::to_string(p) + " series " + std::to_string(a) +
                                   " split " + std::to_string(split);
          for (std::size_t k = 0; k < x.size(); ++k) {
            const double want = one.next(Pair{x[k], y[k]});
            ASSERT_TRUE(identical_bits(got[k], want)) << what << " bar " << k << ": " << got[k] << " vs " << want;
          }
          for (std::size_t k = 0; k < p + 5; ++k) {
            const Pair bar{50.0 + double(k % 7), 20.0 - double(k % 5)};
            ASSERT_TRUE(identical_bits(block.next(bar), one.next(bar))) << what << " after " << k;
          }
        }
      }
    }
  });
}

// The fit and correlation kernels under every vector target give next's results
// bit for bit, tiny values (outside the divisor's multiply path) included, and
// groups whose first or newest values are infinite (the kernels then add every
// row's terms) beside groups that are not.
TEST(TaStatistics, KernelsMatchNextUnderEveryTarget) {
  namespace k = tessaline::kernels;
  for_each_target([&](const std::string& target) {
    for (std::size_t len : {2u, 3u, 5u, 14u, 31u}) {
      auto series = block_series(len + 7);
      auto& sparse = series.emplace_back(normal_walk(700, len));
      for (std::size_t i = 0; i < sparse.size(); i += 97) sparse[i] = i % 2 ? -kInf : kInf;
      for (const auto& xs : series) {
        const auto ys = block_series(len + 9)[len % 6];
        for (std::size_t at = 0; at + len + k::kLinRegBars <= xs.size(); at += 37) {
          const double* x = xs.data() + at;
          const double* y = ys.data() + at;
          TaLINEARREG_SLOPE slope_of(len);
          TaLINEARREG_INTERCEPT intercept_of(len);
          TaCORREL correl_of(len);
          double want_slope[k::kLinRegBars], want_intercept[k::kLinRegBars], want_correl[k::kLinRegBars];
          for (std::size_t i = 0; i + 1 < len + k::kLinRegBars; ++i) {
            const double s = slope_of.next(x[i]), c = intercept_of.next(x[i]), r = correl_of.next(Pair{x[i], y[i]});
            if (i + 1 < len) continue;
            want_slope[i + 1 - len] = s, want_intercept[i + 1 - len] = c, want_correl[i + 1 - len] = r;
          }
          double n = 0.0, sx = 0.0, sxx = 0.0;
          for (std::size_t i = 0; i < len; ++i) sx = sx + double(i), sxx = sxx + double(i) * double(i), n += 1.0;
          const double d = std::fma(n, sxx, -(sx * sx));
          const k::LinRegShape shape{n, sx, d, tessaline::utils::ConstDivisor(d), tessaline::utils::ConstDivisor(n)};
          double slope[k::kLinRegBars], intercept[k::kLinRegBars], correl[k::kCorrelBars];
          k::linreg_fits(x, len, shape, slope, intercept);
          const bool possible = k::correlations(x, y, len, n, correl);
          ASSERT_EQ(possible, std::all_of(correl, correl + k::kCorrelBars, [](double r) { return std::fabs(r) <= 1.0; }))
              << target << " len " << len;
          for (std::size_t b = 0; b < k::kLinRegBars; ++b) {
            // A flat window is decided before any sum (the flat line through it).
            const bool flat = std::isfinite(x[b]) && std::all_of(x + b, x + b + len, [&](double v) { return v == x[b]; });
            if (flat) {
              ASSERT_TRUE(identical_bits(want_slope[b], 0.0) && want_intercept[b] == x[b]) << target << " len " << len;
              continue;
            }
            ASSERT_TRUE(identical_bits(slope[b], want_slope[b]) && identical_bits(intercept[b], want_intercept[b]))
                << target << " len " << len << " bar " << b << ": " << slope[b] << " vs " << want_slope[b];
            // A possible value is next's; NaN or one outside [-1, 1] is what next
            // recomputes from centred sums.
            if (b < k::kCorrelBars && std::fabs(correl[b]) <= 1.0) {
              ASSERT_TRUE(identical_bits(correl[b], want_correl[b]))
                  << target << " correl len " << len << " bar " << b << ": " << correl[b] << " vs " << want_correl[b];
            } else if (b < k::kCorrelBars && !std::isnan(want_correl[b])) {
              ASSERT_LE(std::fabs(want_correl[b]), 1.0) << target << " correl len " << len << " bar " << b;
            }
          }
        }
      }
    }
  });
}
