// The core's triple exponential average (first-input seeded, no warm-up).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/averages/tema.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using tessaline::indicators::tema::TEMA;
using Series = std::vector<double>;
using namespace tessaline::test;

static_assert(tessaline::Next<TEMA, double>);

TEST(Tema, Tables) {
  struct Case {
    std::uint64_t n;
    Series in, want;
  };
  const Case cases[] = {
      {1, {3, -1, 7.5, 2}, {3, -1, 7.5, 2}},  // factor 1: the input itself
      {5, {4, 4, 4, 4}, {4, 4, 4, 4}},        // constant series
      {3, {0, 8}, {0, 7}},  // factor 0.5: e1 4, e2 2, e3 1; 12 - 6 + 1
      // Period 0: factor 2 in each stage, e = 2x - previous: e1 1, 3; e2 1, 5;
      // e3 1, 9; (3 * 3 - 5 * 3) + 9 = 3.
      {0, {1, 2}, {1, 3}},
  };
  for (const Case& c : cases) {
    const Series got = run(TEMA(c.n), c.in);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << "n " << c.n << " bar " << i;
  }
}

// 3 e1 - 3 e2 + e3 with e = x a + (1 - a) e_prev, a = 2 / (n + 1).
TEST(Tema, MatchesTheRecursion) {
  const Series xs = normal_walk(300, 4, 50.0);
  for (std::uint64_t n : {2u, 3u, 10u, 30u}) {
    const double a = 2.0 / (double(n) + 1.0);
    double e1 = xs[0], e2 = xs[0], e3 = xs[0];
    const Series got = run(TEMA(n), xs);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (i > 0) {
        e1 = xs[i] * a + (1 - a) * e1;
        e2 = e1 * a + (1 - a) * e2;
        e3 = e2 * a + (1 - a) * e3;
      }
      ASSERT_NEAR(got[i], 3 * e1 - 3 * e2 + e3, 1e-11 * std::fabs(xs[i])) << "n " << n << " bar " << i;
    }
  }
}

TEST(Tema, NaNStaysForGood) {
  const Series out = run(TEMA(3), {1, 2, NAN, 4, 5, 6});
  EXPECT_FALSE(std::isnan(out[1]));
  for (std::size_t i = 2; i < out.size(); ++i) EXPECT_TRUE(std::isnan(out[i]));
}

}  // namespace
