// The options group's special functions against mpmath at 50 digits (the
// fixture of make_erfc.py): Cody's erfc and erfcx over [-26.7, 26.7], dense
// around their range limits and cut-offs, and the normal distribution function
// over [-37, 8] on both sides of its switch to the asymptotic series at -10.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "options_india/black_scholes.hpp"
#include "options_india/iv_solver.hpp"
#include "support.hpp"

namespace {

using tessaline::options_india::black_scholes::norm_cdf;
using tessaline::options_india::iv_solver::erfc_cody;
using tessaline::options_india::iv_solver::erfcx_cody;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Row = tessaline::test::FixtureRow;

std::vector<Row> fixture() { return tessaline::test::read_fixture("erfc.txt"); }

bool normal(double v) { return std::isfinite(v) && std::fabs(v) >= DBL_MIN; }

double rel(double ours, double ref) { return std::fabs(ours - ref) / std::fabs(ref); }

TEST(CodyErfc, MatchesMpmathWhereTheValueIsNormal) {
  int rows = 0;
  for (const Row& r : fixture()) {
    if (r.kind != "erfc") continue;
    ++rows;
    const double x = r.v[0], ec = erfc_cody(x), ex = erfcx_cody(x);
    // Past the cut-offs: erfc is 0 (and 2 - 0 on the left), erfcx the largest
    // double, although the true values are still (barely) normal there.
    if (x >= 26.543) {
      EXPECT_EQ(ec, 0.0) << x;
    } else if (normal(r.v[1])) {
      EXPECT_LE(rel(ec, r.v[1]), 1e-14) << "erfc(" << x << ") = " << ec << ", reference " << r.v[1];
    }
    if (x < -26.6287357137514) {
      EXPECT_EQ(ex, kMax) << x;
    } else if (normal(r.v[2])) {
      EXPECT_LE(rel(ex, r.v[2]), 1e-14) << "erfcx(" << x << ") = " << ex << ", reference " << r.v[2];
    }
    if (x <= -26.543) {
      EXPECT_EQ(ec, 2.0) << x;
    }
  }
  EXPECT_GT(rows, 1800);
}

TEST(NormCdf, MatchesMpmathOnBothSidesOfTheSeries) {
  int rows = 0;
  for (const Row& r : fixture()) {
    if (r.kind != "ncdf") continue;
    ++rows;
    const double z = r.v[0];
    ASSERT_TRUE(normal(r.v[1])) << z;
    // The prescribed forms round their arguments once: z * 0.7071067811865475
    // above -10, z^2 / 2 in the density of the series below. Phi's condition
    // number kappa = |z| phi(z) / Phi(z) (about z^2 in the tail) magnifies that
    // rounding, so no evaluation of these forms is closer than kappa epsilon.
    const double kappa = std::fabs(z) * tessaline::options_india::black_scholes::norm_pdf(z) / r.v[1];
    const double tol = 1e-14 + kappa * DBL_EPSILON;
    EXPECT_LE(rel(norm_cdf(z), r.v[1]), tol) << "norm_cdf(" << z << ") = " << norm_cdf(z) << ", reference "
                                             << r.v[1];
  }
  EXPECT_GT(rows, 900);
}

TEST(NormCdf, SwitchesToTheSeriesAtMinusTen) {
  const double erfc_form = 0.5 * erfc_cody(9.999 * 0.7071067811865475);
  EXPECT_EQ(norm_cdf(-9.999), erfc_form);
  // At -10 itself the series answers; the erfc form differs in the last bits.
  EXPECT_NE(norm_cdf(-10.0), 0.5 * erfc_cody(10.0 * 0.7071067811865475));
}

TEST(CodyErfc, SpecialArguments) {
  struct Case {
    double x, erfc, erfcx;
  };
  const Case cases[] = {
      {0.0, 1.0, 1.0}, {-0.0, 1.0, 1.0}, {kInf, 0.0, 0.0}, {-kInf, 2.0, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(erfc_cody(c.x), c.erfc) << c.x;
    EXPECT_EQ(erfcx_cody(c.x), c.erfcx) << c.x;
  }
  // erfcx keeps its 1 / (sqrt(pi) x) tail where x^2 overflows.
  EXPECT_DOUBLE_EQ(erfcx_cody(1e300), 0.5641895835477563e-300);
  EXPECT_TRUE(std::isnan(erfc_cody(kNaN)));
  EXPECT_TRUE(std::isnan(erfcx_cody(kNaN)));
  EXPECT_TRUE(std::isnan(norm_cdf(kNaN)));
  EXPECT_EQ(norm_cdf(kInf), 1.0);
  EXPECT_EQ(norm_cdf(-kInf), 0.0);
  // Below -1/sqrt(epsilon) the series is 1 and the density underflows.
  EXPECT_EQ(norm_cdf(-1e8), 0.0);
}

}  // namespace
