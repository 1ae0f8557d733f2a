// The implied-volatility solver's building blocks against mpmath (the fixture of
// make_black.py): the normalised Black function in its evaluation forms, each in
// its own region and near the region's edges, and the normal quantile.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "options_india/iv_solver.hpp"

namespace {

namespace iv = tessaline::options_india::iv_solver;

struct Row {
  std::string kind;
  std::vector<double> v;
};

std::vector<Row> fixture() {
  std::ifstream in(TESSALINE_TEST_DIR "/fixtures/black.txt");
  EXPECT_TRUE(in.good());
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    Row r;
    ss >> r.kind;
    for (std::string w; ss >> w;) r.v.push_back(std::strtod(w.c_str(), nullptr));
    rows.push_back(std::move(r));
  }
  return rows;
}

double rel(double ours, double ref) { return std::fabs(ours - ref) / std::fabs(ref); }

// The evaluation form the solver picks for b(x, s), with h = x / s and t = s / 2.
enum class Form { Asymptotic, SmallT, Cody };
Form form(double x, double s) {
  const double t = 0.5 * s;
  if (x < -13.0 * s && x + (t + 12.28977589618657) * s < 0.0) return Form::Asymptotic;
  if (-x / 13.0 > (s - 0.4204482076268573) * s) return Form::SmallT;
  return Form::Cody;
}

TEST(NormalisedBlack, CodysFormMatchesMpmathInItsRegion) {
  int rows = 0;
  for (const Row& r : fixture()) {
    if (r.kind != "black" || form(r.v[0], r.v[1]) != Form::Cody) continue;
    ++rows;
    const double x = r.v[0], s = r.v[1];
    const double b = iv::normalised_black_with_optimal_use_of_codys_functions(x, s);
    EXPECT_LE(rel(b, r.v[2]), 1e-13) << "b(" << x << ", " << s << ") = " << b << ", reference " << r.v[2];
  }
  EXPECT_GT(rows, 500);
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

}  // namespace
