// Two-pole coefficients and the high-pass and ultimate-smoother stages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/blocks/two_pole.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using namespace tessaline::indicators::two_pole;
using namespace tessaline::test;
using Series = std::vector<double>;

static_assert(tessaline::Next<HighPass, double>);
static_assert(tessaline::Next<UltimateSmoother, double>);

// The expected values are written in their shortest round-trip form, so EXPECT_EQ holds only if
// the coefficients match these doubles bit for bit.
TEST(TwoPole, CoefficientsMatchThePublishedDigits) {
  // Shortest round-trip forms: equal literals are equal bits.
  const TwoPoleCoefficients c10 = TwoPoleCoefficients::of(10);
  EXPECT_EQ(c10.c1, 0.6423641179862231);
  EXPECT_EQ(c10.c2, 1.158160584385297);
  EXPECT_EQ(c10.c3, -0.41129588755959495);
  // c3 must equal exactly the negated square of a, rounded once as this product, so it cannot come
  // from a different formula that rounds differently.
  EXPECT_EQ(-0.6413235435874742 * 0.6413235435874742, c10.c3);  // a of period 10
  const TwoPoleCoefficients c20 = TwoPoleCoefficients::of(20);
  EXPECT_EQ(c20.c1, 0.8009079966861663);
  EXPECT_EQ(c20.c2, 1.562308443157191);
  EXPECT_EQ(-0.8008267875061836 * 0.8008267875061836, c20.c3);  // a of period 20
}

TEST(TwoPole, PeriodZeroGivesNaNAfterTheThirdStep) {
  const TwoPoleCoefficients c = TwoPoleCoefficients::of(0);
  EXPECT_TRUE(std::isnan(c.c1) && std::isnan(c.c2));
  // With period 0, c1 and c2 are NaN while c3 still compares equal to zero.
  EXPECT_EQ(c.c3, -0.0);
  const Series in = {1, 2, 3, 4, 5};
  const Series hp = run(HighPass(c), in), us = run(UltimateSmoother(c), in);
  // The first three outputs never use the coefficients: the high-pass gives 0 and the smoother
  // returns its input. The NaN coefficients therefore show only from index 3.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hp[i], 0.0);
    EXPECT_EQ(us[i], in[i]);
  }
  for (int i = 3; i < 5; ++i) EXPECT_TRUE(std::isnan(hp[i]) && std::isnan(us[i])) << i;
}

TEST(TwoPole, StartsAndConstantInputs) {
  for (std::uint64_t n : {2u, 10u, 20u, 48u}) {
    const TwoPoleCoefficients c = TwoPoleCoefficients::of(n);
    const Series wild = {5e3, -7.0, 1e-9, 42.0};
    const Series hp = run(HighPass(c), wild), us = run(UltimateSmoother(c), wild);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(hp[i], 0.0) << n;
      EXPECT_EQ(us[i], wild[i]) << n;
    }
    for (double level : {0.0, 1.0, -3.25, 101.5}) {
      const Series flat(200, level);
      for (double y : run(HighPass(c), flat)) ASSERT_EQ(y, 0.0) << n << " " << level;
      // On a constant series the high-pass is exactly 0, because the second difference x - 2x + x
      // is 0 and its history starts at 0. The smoother's tolerance grows with 1 + |level|, so
      // level 0 still gets a nonzero bound.
      for (double y : run(UltimateSmoother(c), flat)) ASSERT_NEAR(y, level, 1e-12 * (1.0 + std::fabs(level))) << n;
    }
  }
}

// Against the difference equations evaluated independently in long double: the
// coefficients reach the right taps with the right signs.
TEST(TwoPole, FollowTheDifferenceEquations) {
  const Series x = normal_walk(400, 7, 50.0);
  for (std::uint64_t n : {3u, 10u, 40u}) {
    const TwoPoleCoefficients c = TwoPoleCoefficients::of(n);
    const long double c1 = c.c1, c2 = c.c2, c3 = c.c3;
    const Series hp = run(HighPass(c), x), us = run(UltimateSmoother(c), x);
    // These seeds mirror the stages' first three outputs: high-pass history 0, smoother history
    // x[2] and x[1].
    long double h1 = 0, h2 = 0, u1 = x[2], u2 = x[1];
    for (std::size_t i = 3; i < x.size(); ++i) {
      const long double xi = x[i], xa = x[i - 1], xb = x[i - 2];
      const long double h = c1 * (xi - 2 * xa + xb) + c2 * h1 + c3 * h2;
      // The smoother's five weights sum to 1 ((1 - c1) + (2c1 - c2) - (c1 + c3) + c2 + c3), which
      // is why a constant input comes back unchanged.
      const long double u = (1 - c1) * xi + (2 * c1 - c2) * xa - (c1 + c3) * xb + c2 * u1 + c3 * u2;
      ASSERT_NEAR(hp[i], static_cast<double>(h), 1e-9) << n << " bar " << i;
      ASSERT_NEAR(us[i], static_cast<double>(u), 1e-9 * std::fabs(x[i])) << n << " bar " << i;
      h2 = h1, h1 = h, u2 = u1, u1 = u;
    }
  }
}

// The NaN at index 4 reaches indices 4 to 6 through the input taps, and after that it persists
// through the feedback terms.
TEST(TwoPole, NaNFromTheFourthStepStays) {
  const TwoPoleCoefficients c = TwoPoleCoefficients::of(10);
  const Series in = {1, 2, 3, 4, NAN, 6, 7, 8};
  for (const Series& out : {run(HighPass(c), in), run(UltimateSmoother(c), in)})
    for (std::size_t i = 4; i < in.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
}

}  // namespace
