// The implied-volatility solver against mpmath (the fixture of make_black.py): the
// normalised Black function in its evaluation forms, each in its own region and near
// the region's edges, the normal quantile, and the solver on prices that fix the
// volatility well; its failure signals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "options_india/iv_solver.hpp"
#include "support.hpp"

namespace {

namespace iv = tessaline::options_india::iv_solver;

using Row = tessaline::test::FixtureRow;

std::vector<Row> fixture() { return tessaline::test::read_fixture("black.txt"); }

double rel(double ours, double ref) { return std::fabs(ours - ref) / std::fabs(ref); }

// The evaluation form the solver picks for b(x, s), with h = x / s and t = s / 2.
enum class Form { Asymptotic, SmallT, Cody };
Form form(double x, double s) {
  const double t = 0.5 * s;
  if (x < -13.0 * s && x + (t + 12.28977589618657) * s < 0.0) return Form::Asymptotic;
  if (-x / 13.0 > (s - 0.4204482076268573) * s) return Form::SmallT;
  return Form::Cody;
}

// b(x, s) by one form, the expansions scaled back.
double by_form(Form f, double x, double s) {
  const double h = x / s, t = 0.5 * s, back = std::exp(-0.5 * (h * h + t * t)) / std::sqrt(2.0 * std::numbers::pi);
  switch (f) {
    case Form::Asymptotic: return iv::asymptotic_expansion_of_scaled_normalised_black(h, t) * back;
    case Form::SmallT: return iv::small_t_expansion_of_scaled_normalised_black(h, t) * back;
    case Form::Cody: break;
  }
  return iv::normalised_black_with_optimal_use_of_codys_functions(x, s);
}

TEST(NormalisedBlack, EachFormMatchesMpmathInItsRegion) {
  int rows[3] = {0, 0, 0};
  for (const Row& r : fixture()) {
    if (r.kind != "black") continue;
    const double x = r.v[0], s = r.v[1];
    const Form f = form(x, s);
    ++rows[static_cast<int>(f)];
    // The factor exp(-(h^2 + t^2) / 2) of every form takes the rounding of h = x / s
    // and of h^2 + t^2 into its exponent: no form is closer than (h^2 + t^2) epsilon.
    // The small-t series' terms A_k(h^2) a + B_k(h^2) cancel to about a hundredth of
    // their size where |h t| nears 9, at the asymptotic region's edge.
    const double h = x / s, t = 0.5 * s;
    const double tol = (f == Form::SmallT ? 3e-13 : 1e-13) + (h * h + t * t) * DBL_EPSILON;
    const double b = by_form(f, x, s);
    EXPECT_LE(rel(b, r.v[2]), tol) << "form " << static_cast<int>(f) << ": b(" << x << ", " << s << ") = " << b
                                   << ", reference " << r.v[2];
    EXPECT_LE(rel(iv::normalised_black(x, s), r.v[2]), tol) << x << ", " << s;
  }
  for (int n : rows) EXPECT_GT(n, 250);
}

TEST(InverseNormCdf, MatchesMpmathOnTheCentralBranchAndInTheTails) {
  int rows = 0;
  for (const Row& r : fixture()) {
    if (r.kind != "quantile") continue;
    ++rows;
    const double u = r.v[0], x = iv::inverse_norm_cdf(u);
    const double tol = std::fabs(u - 0.5) < 0.3413447460685429 ? 1e-15 : 1e-14;
    if (r.v[1] == 0.0) {
      EXPECT_EQ(x, 0.0);
    } else {
      EXPECT_LE(rel(x, r.v[1]), tol) << "inverse_norm_cdf(" << u << ") = " << x << ", reference " << r.v[1];
    }
  }
  EXPECT_GT(rows, 900);
}

TEST(LetsBeRational, RecoversTheVolatilityOfMpmathPrices) {
  // Prices that fix s to within 100 units in their last place (vega s / beta >= 1e-2):
  // at the money by the closed form, in each region of the initial guess, and where
  // the objective changes (x < -190, x < -580, beta > b_max / 2).
  int rows = 0;
  for (const Row& r : fixture()) {
    if (r.kind != "solve") continue;
    ++rows;
    const double x = r.v[0], s = r.v[1], beta = r.v[2];
    EXPECT_LE(rel(iv::lets_be_rational(beta, x, 2), s), 1e-12) << "x " << x << ", s " << s << ", beta " << beta;
  }
  EXPECT_GT(rows, 100);
}

TEST(ImpliedBlackVolatility, SignalsAndLimits) {
  const double kMax = iv::kNoVolatility, nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double price, forward, strike, t, q, expected;
  } cases[] = {
      {100.0, 100.0, 90.0, 1.0, +1.0, kMax},   // a call worth the forward
      {120.0, 100.0, 90.0, 1.0, +1.0, kMax},   // or more
      {110.0, 100.0, 110.0, 1.0, -1.0, kMax},  // a put worth the strike
      {0.0, 100.0, 110.0, 1.0, +1.0, 0.0},     // out of the money at no value: beta = 0
      {10.0, 100.0, 110.0, 1.0, -1.0, 0.0},    // at its intrinsic value
      {10.0, 100.0, 90.0, 1.0, +1.0, 0.0},
      {9.0, 100.0, 110.0, 0.5, -1.0, -kMax},  // below the intrinsic value, never divided by sqrt(t)
      {9.0, 100.0, 110.0, 2.0, -1.0, -kMax},
      {9.0, 100.0, 90.0, 4.0, +1.0, -kMax},
      {-1.0, 100.0, 110.0, 1.0, +1.0, -kMax},
      {nan, 100.0, 110.0, 1.0, +1.0, nan},
      {5.0, nan, 110.0, 1.0, +1.0, nan},
      {15.0, 100.0, 110.0, nan, -1.0, nan},
  };
  for (const auto& c : cases) {
    const double v = iv::implied_black_volatility(c.price, c.forward, c.strike, c.t, c.q);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << c.price << ", " << c.forward << ", " << c.strike << " gave " << v;
    } else {
      EXPECT_EQ(v, c.expected) << c.price << ", " << c.forward << ", " << c.strike << ", " << c.t;
    }
  }
  // An in-the-money call and the out-of-the-money put of its strike have one volatility.
  EXPECT_EQ(iv::implied_black_volatility(15.0, 100.0, 90.0, 1.0, +1.0),
            iv::implied_black_volatility(5.0, 100.0, 90.0, 1.0, -1.0));
}

}  // namespace
