// The least-squares line family, variance, standard deviation and correlation
// over rows that may hold NaN (next_block takes them) against the row rule: a NaN row gives NaN
// and leaves the window alone, any other row gives next's bits; the state after
// matches too.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/incremental/statistics_ta.hpp"
#include "support.hpp"

namespace st = tessaline::indicators::incremental::statistics_ta;
using tessaline::test::identical_bits;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A walk with ties, huge and tiny magnitudes and infinities, and NaN placed in
// `pattern`: 0 none, 1 single rows, 2 runs, 3 every few rows.
std::vector<double> series(int pattern, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> x(900);
  double p = 100.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    p += rng() % 4 == 0 ? 0.0 : z(rng);
    const auto roll = rng() % 100;
    x[i] = roll == 0 ? HUGE_VAL : roll == 1 ? p * 1e300 : roll == 2 ? p * 1e-310 : p;
    const bool nan = pattern == 1 ? rng() % 40 == 0
                     : pattern == 2 ? (i / 60) % 4 == 1 && i % 60 < 1 + (i / 240) * 7
                     : pattern == 3 ? rng() % 3 == 0
                                    : false;
    if (nan) x[i] = kNaN;
  }
  return x;
}

// One indicator over x (and, for a Pair step, a second series with its own
// NaN), block-stepped in random lengths against the row rule bar by bar, under
// every vector target.
template <bool kTwo, class Ind>
void expect_rule(Ind make, const std::string& what) {
  tessaline::test::for_each_target([&](const std::string& target) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (std::uint64_t seed : {1, 2}) {
        const auto x = series(pattern, seed), y = series((pattern + 1) % 4, seed + 10);
        auto row = [&](Ind& ind, std::size_t i) {
          if constexpr (kTwo) {
            return std::isnan(x[i]) || std::isnan(y[i]) ? kNaN : ind.next(tessaline::Pair{x[i], y[i]});
          } else {
            return std::isnan(x[i]) ? kNaN : ind.next(x[i]);
          }
        };
        Ind one = make, block = make;
        std::vector<double> out(x.size());
        std::mt19937_64 rng(seed);
        for (std::size_t i = 0; i < x.size();) {
          const std::size_t len = std::min<std::size_t>(x.size() - i, 1 + rng() % (rng() % 2 ? 12 : 300));
          if constexpr (kTwo) {
            block.next_block(x.data() + i, y.data() + i, out.data() + i, len);
          } else {
            block.next_block(x.data() + i, out.data() + i, len);
          }
          i += len;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
          ASSERT_TRUE(identical_bits(out[i], row(one, i)))
              << target << " " << what << " pattern " << pattern << " bar " << i;
        }
        // Bars after it show the state each left behind.
        for (std::size_t k = 0; k < 20; ++k) {
          const double a = 50.0 + static_cast<double>(k % 7), b = 20.0 - static_cast<double>(k % 5);
          if constexpr (kTwo) {
            ASSERT_TRUE(identical_bits(block.next(tessaline::Pair{a, b}), one.next(tessaline::Pair{a, b})))
                << target << " " << what;
          } else {
            ASSERT_TRUE(identical_bits(block.next(a), one.next(a)))
                << target << " " << what << " pattern " << pattern << " after " << k;
          }
        }
      }
    }
  });
}

TEST(LinRegBlocks, NaNRowsFollowTheRowRule) {
  for (std::size_t p : {0u, 1u, 2u, 3u, 5u, 14u, 200u}) {
    const std::string at = " " + std::to_string(p);
    expect_rule<false>(st::TaLINEARREG(p), "linearreg" + at);
    expect_rule<false>(st::TaLINEARREG_SLOPE(p), "slope" + at);
    expect_rule<false>(st::TaLINEARREG_INTERCEPT(p), "intercept" + at);
    expect_rule<false>(st::TaLINEARREG_ANGLE(p), "angle" + at);
    expect_rule<false>(st::TaTSF(p), "tsf" + at);
  }
}

TEST(CorrelBlocks, NaNRowsFollowTheRowRule) {
  for (std::size_t p : {0u, 1u, 2u, 3u, 5u, 30u, 200u}) expect_rule<true>(st::TaCORREL(p), "correl " + std::to_string(p));
}

TEST(DeviationBlocks, NaNRowsFollowTheRowRule) {
  for (std::size_t p : {0u, 1u, 2u, 3u, 5u, 14u, 200u}) {
    for (double nbdev : {1.0, -2.5}) {
      expect_rule<false>(st::TaVAR(p, nbdev), "var " + std::to_string(p));
      expect_rule<false>(st::TaSTDDEV(p, nbdev), "stddev " + std::to_string(p));
    }
  }
}

}  // namespace
