// Hull moving average.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/averages/hma.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using tessaline::indicators::hma::HMA;
using Series = std::vector<double>;
using namespace tessaline::test;

static_assert(tessaline::Next<HMA, double>);

// Weighted average (weights 1..k, oldest lightest) of the last min(len, p)
// values of v up to index i; 0 when p is 0.
double wma_at(const Series& v, std::size_t i, std::size_t p) {
  const std::size_t k = std::min(p, i + 1);
  double num = 0.0, den = 0.0;
  for (std::size_t j = 0; j < k; ++j) {
    const double w = double(j + 1);
    num += w * v[i + 1 - k + j];
    den += w;
  }
  return den == 0.0 ? 0.0 : num / den;
}

// HMA written out from its definition with explicit window lengths.
Series reference(const Series& xs, std::size_t half, std::size_t full, std::size_t root) {
  Series raw, out;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    raw.push_back(2.0 * wma_at(xs, i, half) - wma_at(xs, i, full));
    out.push_back(wma_at(raw, i, root));
  }
  return out;
}

TEST(Hma, SmallCases) {
  const Series out = run(HMA(4), {1, 2});
  EXPECT_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], 13.0 / 9.0);
  for (double v : run(HMA(0), {5, -3, 7})) EXPECT_EQ(v, 0.0);
}

TEST(Hma, FirstBarReturnsThePrice) {
  for (std::uint64_t n : {1u, 2u, 3u, 4u, 9u, 20u}) EXPECT_EQ(run(HMA(n), {42.5, 1.0})[0], 42.5) << "n " << n;
}

// Period 1 is the price itself on every bar (an empty half window would give
// the negated price).
TEST(Hma, PeriodOneIsThePrice) {
  const Series xs = normal_walk(50, 1);
  EXPECT_EQ(run(HMA(1), xs), xs);
}

// Window lengths: n / 2, n and the truncated square root of n.
TEST(Hma, WindowLengths) {
  struct Case {
    std::uint64_t n;
    std::size_t half, root;
  };
  const Series xs = normal_walk(120, 2);
  for (const Case& c : {Case{2, 1, 1}, Case{4, 2, 2}, Case{8, 4, 2}, Case{9, 4, 3}, Case{15, 7, 3}, Case{16, 8, 4}}) {
    const Series got = run(HMA(c.n), xs);
    const Series want = reference(xs, c.half, c.n, c.root);
    for (std::size_t i = 0; i < xs.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1e-10 * std::fabs(want[i])) << "n " << c.n << " bar " << i + 1;
  }
}

// A NaN price leaves the output once it has left all three windows: from then
// on the outputs equal those of the same series without the NaN.
TEST(Hma, RecoversFromNaN) {
  const std::uint64_t n = 9;  // windows 4, 9 and 3
  Series xs = normal_walk(60, 3);
  Series holed = xs;
  const std::size_t at = 20;
  holed[at] = NAN;
  const Series a = run(HMA(n), xs), b = run(HMA(n), holed);
  const std::size_t clean_from = at + 9 + 3 - 1;  // first bar whose windows miss it
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i < at) {
      EXPECT_EQ(a[i], b[i]);
    } else if (i < clean_from) {
      EXPECT_TRUE(std::isnan(b[i])) << i;
    } else {
      EXPECT_EQ(a[i], b[i]) << i;
    }
  }
}

}  // namespace
