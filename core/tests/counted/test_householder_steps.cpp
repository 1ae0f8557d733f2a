// The implied-volatility solver, built with its Householder steps counted: never more
// than two, none at the money or for a price without a solution, and two steps already
// give what further steps would (to a few units in the last place).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "options_india/iv_solver.hpp"

namespace {

namespace iv = tessaline::options_india::iv_solver;

unsigned steps_of(double beta, double x, unsigned n, double* s) {
  iv::householder_steps = 0;
  *s = iv::lets_be_rational(beta, x, n);
  return iv::householder_steps;
}

TEST(HouseholderSteps, AtMostTwoAndTwoAreEnough) {
  std::ifstream in(TESSALINE_TEST_DIR "/fixtures/black.txt");
  ASSERT_TRUE(in.good());
  int solved = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ss(line);
    std::string kind;
    double x, s;
    if (!(ss >> kind >> x >> s) || (kind != "black" && kind != "solve")) continue;
    // Every (x, s) of the fixture, priced by our own b(x, s): the count does not depend
    // on where the price came from. Subnormal prices carry too few digits to compare.
    const double beta = iv::normalised_black(x, s);
    if (!(beta > DBL_MIN && beta < std::exp(0.5 * x))) continue;
    ++solved;
    double two, many;
    const unsigned n2 = steps_of(beta, x, 2, &two);
    steps_of(beta, x, 8, &many);
    EXPECT_LE(n2, 2u) << x << ", " << s;
    if (x == 0.0) {
      EXPECT_EQ(n2, 0u) << "the closed form at s = " << s;
    }
    EXPECT_LE(std::fabs(two - many), 64 * DBL_EPSILON * many) << x << ", " << s << ": " << two << " vs " << many;
  }
  EXPECT_GT(solved, 1500);
}

TEST(HouseholderSteps, NoneWithoutASolution) {
  const struct {
    double beta, x, s;
  } cases[] = {
      {0.0, -1.0, 0.0}, {-1e-12, -1.0, -iv::kNoVolatility}, {std::exp(-0.5), -1.0, iv::kNoVolatility},
      {1.0, 0.0, iv::kNoVolatility},
  };
  for (const auto& c : cases) {
    double s;
    EXPECT_EQ(steps_of(c.beta, c.x, 2, &s), 0u) << c.beta << ", " << c.x;
    EXPECT_EQ(s, c.s);
  }
}

}  // namespace
