// MESA adaptive moving average with its own five-bar warm-up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "indicators/averages/mama.hpp"
#include "indicators/talib/routines/mama.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

namespace {

using tessaline::indicators::mama::MAMA;
using tessaline::indicators::mama::MamaOutput;
using Series = std::vector<double>;
using namespace tessaline::test;

static_assert(tessaline::Next<MAMA, double>);

TEST(Mama, FirstFiveBarsPassThePrice) {
  MAMA m(0.5, 0.05);
  for (double x : {3.0, -1.0, 8.5, 2.0, 4.0}) {
    const MamaOutput o = m.next(x);
    EXPECT_EQ(o.mama, x);
    EXPECT_EQ(o.fama, x);
  }
  const MamaOutput sixth = m.next(10.0);
  EXPECT_NE(sixth.mama, 10.0);  // the recursion starts from the fifth price
}

TEST(Mama, ConstantSeriesStaysConstant) {
  MAMA m(0.5, 0.05);
  for (int i = 0; i < 200; ++i) {
    const MamaOutput o = m.next(42.25);
    ASSERT_NEAR(o.mama, 42.25, 1e-12) << i;  // (1 - a) c + c a, up to rounding
    ASSERT_NEAR(o.fama, 42.25, 1e-12) << i;
  }
}

// Each bar MAMA moves by a factor alpha between slowlimit and fastlimit of the
// distance to the price, and FAMA by alpha / 2 of its distance to the new MAMA.
TEST(Mama, AdaptiveFactorStaysWithinTheLimits) {
  struct Limits {
    double fast, slow;
  };
  const Series xs = log_walk(600, 7);
  for (const Limits& l : {Limits{0.5, 0.05}, Limits{0.9, 0.3}, Limits{0.2, 0.2}}) {
    MAMA m(l.fast, l.slow);
    MamaOutput prev{};
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const MamaOutput o = m.next(xs[i]);
      if (i >= 5) {
        const double alpha = (o.mama - prev.mama) / (xs[i] - prev.mama);
        ASSERT_GE(alpha, l.slow - 1e-9) << i;
        ASSERT_LE(alpha, l.fast + 1e-9) << i;
        const double half = (o.fama - prev.fama) / (o.mama - prev.fama);
        ASSERT_NEAR(half, alpha / 2, 1e-6) << i;
      }
      prev = o;
    }
  }
}

// After its warm-up is forgotten this MAMA follows TA-Lib's definition, which
// starts from zero averages on bar 13 and reports from bar 33: rounding only
// from bar 600 on.
TEST(Mama, ConvergesToTaLibDefinition) {
  for (unsigned seed = 0; seed < 5; ++seed) {
    const Series xs = log_walk(2000, seed, 50.0 + 30 * seed);
    MAMA ours(0.5, 0.05);
    tessaline::indicators::ta_routines::TaMama theirs(0.5, 0.05);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const MamaOutput a = ours.next(xs[i]);
      const auto b = theirs.next(xs[i]);
      if (i < 600) continue;
      ASSERT_NEAR(a.mama, b.mama, 1e-9 * std::fabs(b.mama)) << "seed " << seed << " bar " << i;
      ASSERT_NEAR(a.fama, b.fama, 1e-9 * std::fabs(b.fama)) << "seed " << seed << " bar " << i;
    }
  }
}

// Limits without a valid range fail from bar 6 on; before that nothing is
// bounded and the price passes through.
TEST(Mama, InvalidLimitsFailFromBarSix) {
  struct Limits {
    double fast, slow;
  };
  for (const Limits& l : {Limits{0.05, 0.5}, Limits{NAN, 0.05}, Limits{0.5, NAN}}) {
    MAMA m(l.fast, l.slow);
    for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(m.next(1.0 + i));
    EXPECT_THROW(m.next(7.0), tessaline::CoreError);
  }
}

// A NaN price makes the smoothed price and then the period estimate NaN; the
// outputs are NaN from then on and nothing fails.
TEST(Mama, NaNPriceGivesNaNForGood) {
  Series xs = log_walk(80, 3);
  xs[30] = NAN;
  MAMA m(0.5, 0.05);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    MamaOutput o{};
    ASSERT_NO_THROW(o = m.next(xs[i]));
    EXPECT_EQ(std::isnan(o.mama), i >= 30) << i;
    EXPECT_EQ(std::isnan(o.fama), i >= 30) << i;
  }
}

}  // namespace
