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

#include "indicators/talib/statistics_ta.hpp"
#include "support.hpp"

namespace st = tessaline::indicators::incremental::statistics_ta;
using tessaline::test::identical_bits;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Prices in cents held for runs of 1 to 120 rows (flat windows whose running
// sums do not cancel exactly), a NaN now and then inside a run.
std::vector<double> flat_runs(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> x;
  double cents = 1000037.0;
  while (x.size() < 900) {
    cents += static_cast<double>(static_cast<int>(rng() % 41) - 20);
    const std::size_t run = 1 + rng() % 120;
    for (std::size_t k = 0; k < run; ++k) x.push_back(rng() % 50 == 0 ? kNaN : cents / 100.0);
  }
  x.resize(900);
  return x;
}

// A walk with ties, huge and tiny magnitudes, spikes and infinities, and NaN placed in
// `pattern`: 0 none, 1 single rows, 2 runs, 3 every few rows; pattern 4 is
// flat_runs.
std::vector<double> series(int pattern, std::uint64_t seed) {
  if (pattern == 4) return flat_runs(seed);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> x(900);
  double p = 100.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    p += rng() % 4 == 0 ? 0.0 : z(rng);
    const auto roll = rng() % 100;
    x[i] = roll == 0 ? HUGE_VAL : roll == 1 ? p * 1e300 : roll == 2 ? p * 1e-310 : roll == 3 ? -p * 1e10 : p;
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
    for (int pattern = 0; pattern < 5; ++pattern) {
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

// Whether the last `len` non-NaN values of x up to row i are one value.
bool flat_window(const std::vector<double>& x, std::size_t i, std::size_t len) {
  std::size_t seen = 0;
  for (std::size_t k = i + 1; k-- > 0 && seen < len;) {
    if (std::isnan(x[k])) continue;
    if (x[k] != x[i]) return false;
    ++seen;
  }
  return seen == len;
}

// Windows of one repeated price give the values a flat window defines, not the
// rounding left in running or re-added sums; near-flat windows give a possible
// correlation.
TEST(FlatWindows, GiveTheFlatValue) {
  for (std::uint64_t seed : {3, 4, 5}) {
    const auto x = flat_runs(seed);
    for (std::size_t p : {2u, 3u, 5u, 14u, 30u}) {
      st::TaVAR var(p, 1.0);
      st::TaSTDDEV sd(p, 2.0);
      st::TaLINEARREG lr(p);
      st::TaLINEARREG_SLOPE slope(p);
      st::TaLINEARREG_INTERCEPT icpt(p);
      st::TaLINEARREG_ANGLE angle(p);
      st::TaTSF tsf(p);
      st::TaCORREL correl(p);
      std::size_t flat = 0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i])) continue;
        const double v = var.next(x[i]), d = sd.next(x[i]), l = lr.next(x[i]), b = slope.next(x[i]),
                     c = icpt.next(x[i]), a = angle.next(x[i]), t = tsf.next(x[i]);
        // Against a moving second series the correlation is NaN on flat windows.
        const double r = correl.next(tessaline::Pair{x[i], static_cast<double>(i % 7)});
        if (!std::isnan(r)) {
          ASSERT_LE(std::fabs(r), 1.0) << "correl " << p << " bar " << i;
        }
        if (!flat_window(x, i, p)) continue;
        ++flat;
        const std::string at = " period " + std::to_string(p) + " bar " + std::to_string(i);
        EXPECT_TRUE(identical_bits(v, 0.0)) << "var" << at;
        EXPECT_TRUE(identical_bits(d, 0.0)) << "stddev" << at;
        EXPECT_TRUE(identical_bits(b, 0.0) && identical_bits(a, 0.0)) << "slope, angle" << at;
        EXPECT_TRUE(l == x[i] && c == x[i] && t == x[i]) << "linearreg, intercept, tsf" << at;
        EXPECT_TRUE(std::isnan(r)) << "correl" << at;
      }
      EXPECT_GT(flat, 100u) << "the fixture must hold flat windows";
    }
  }
}

TEST(FlatWindows, NearFlatCorrelationsArePossible) {
  // Two-value windows differing in their last bits, against a second series
  // that does move: the raw sums' variance term is all rounding there.
  std::vector<double> x, y;
  std::mt19937_64 rng(9);
  for (int i = 0; i < 600; ++i) {
    const double base = 1000.0 + static_cast<double>(rng() % 1000) / 8.0;
    x.push_back(rng() % 2 ? base : std::nextafter(base, 2000.0));
    y.push_back(static_cast<double>(rng() % 100) / 3.0);
  }
  tessaline::test::for_each_target([&](const std::string& target) {
    for (std::size_t p : {2u, 3u, 40u}) {
      st::TaCORREL one(p), block(p);
      std::vector<double> out(x.size());
      block.next_block(x.data(), y.data(), out.data(), x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double r = one.next(tessaline::Pair{x[i], y[i]});
        ASSERT_TRUE(identical_bits(out[i], r)) << target << " period " << p << " bar " << i;
        if (!std::isnan(r)) {
          ASSERT_LE(std::fabs(r), 1.0) << target << " period " << p << " bar " << i;
        }
      }
    }
  });
}

// A regressor that does not move has no slope, whatever the other series does
// and whatever the running sums kept from earlier returns.
TEST(FlatWindows, BetaOfAStillRegressorIsZero) {
  std::vector<double> x, y;
  std::mt19937_64 rng(11);
  double px = 100.0, py = 50.0;
  for (int i = 0; i < 1200; ++i) {
    if ((i / 100) % 2 == 0) px *= 1.0 + static_cast<double>(static_cast<int>(rng() % 201) - 100) / 5000.0;
    py *= 1.0 + static_cast<double>(static_cast<int>(rng() % 201) - 100) / 5000.0;
    x.push_back(px);
    y.push_back(py);
  }
  tessaline::test::for_each_target([&](const std::string& target) {
    for (std::size_t p : {2u, 5u, 30u}) {
      st::TaBETA one(p), block(p);
      std::vector<double> out(x.size());
      for (std::size_t i = 0; i < x.size(); i += 97) {
        block.next_block(x.data() + i, y.data() + i, out.data() + i, std::min<std::size_t>(97, x.size() - i));
      }
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double b = one.next(tessaline::Pair{x[i], y[i]});
        ASSERT_TRUE(identical_bits(out[i], b)) << target << " period " << p << " bar " << i;
        // Bar i's returns run over prices i - p .. i: all still from 100 * k + 1 + p on.
        if ((i / 100) % 2 == 1 && i % 100 >= p + 1) {
          ASSERT_TRUE(identical_bits(b, 0.0)) << target << " period " << p << " bar " << i;
        }
      }
    }
  });
}

}  // namespace
