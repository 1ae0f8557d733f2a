// Regime analytics: stability, the transition matrix, run-length statistics and
// state forecasts, with their edge cases, the matrix powers at any step count and
// the bound on the number of states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "regimes/analytics.hpp"
#include "support.hpp"
#include "utils/error.hpp"

namespace {

using namespace tessaline::regimes::analytics;
using Codes = std::vector<std::uint32_t>;
using V = std::vector<double>;
using Rows = std::vector<std::vector<double>>;
using tessaline::CoreError;
using tessaline::test::limit_address_space;
using tessaline::test::same_bits;

Rows rows_of(const SquareMatrix& m) {
  Rows out;
  for (std::size_t i = 0; i < m.n; ++i) out.emplace_back(m.row(i).begin(), m.row(i).end());
  return out;
}

SquareMatrix matrix(const Rows& rows) {
  SquareMatrix m{rows.size(), {}};
  for (const auto& r : rows) m.values.insert(m.values.end(), r.begin(), r.end());
  return m;
}

TEST(RegimeAnalytics, StabilityScore) {
  const struct {
    Codes codes;
    double want;
  } cases[] = {{{}, 1.0}, {{7}, 1.0}, {{0, 0, 0, 1}, 1.0 - 1.0 / 3.0}, {{0, 1, 0, 1}, 0.0}, {{0, 0, 1, 0, 0, 0}, 0.6}};
  for (const auto& c : cases) EXPECT_EQ(stability_score(c.codes), c.want) << c.codes.size();
}

TEST(RegimeAnalytics, TransitionMatrix) {
  const struct {
    Codes codes;
    std::uint64_t n;
    Rows want;
  } cases[] = {
      {{0, 0, 1, 0}, 2, {{0.5, 0.5}, {1.0, 0.0}}},
      {{0, 0, 1, 0, 0, 0}, 2, {{0.75, 0.25}, {1.0, 0.0}}},
      {{0, 3, 1}, 2, {{0.0, 0.0}, {0.0, 0.0}}},  // both pairs touch id 3
      {{1}, 2, {{0.0, 0.0}, {0.0, 0.0}}},
      {{}, 3, Rows(3, V(3, 0.0))},
      {{0, 1, 2}, 0, {}},
      {{0, 1, 1, 2}, 3, {{0.0, 1.0, 0.0}, {0.0, 0.5, 0.5}, {0.0, 0.0, 0.0}}},  // 2 is never left
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(transition_matrix(c.codes, c.n)), c.want) << c.codes.size();
}

TEST(RegimeAnalytics, DurationStats) {
  struct Want {
    std::uint32_t id;
    double mean, median, sd;
    std::uint64_t max, total;
  };
  const struct {
    Codes codes;
    std::uint64_t n;
    std::vector<Want> want;
  } cases[] = {
      {{0, 0, 1, 1, 1, 0}, 2, {{0, 1.5, 2.0, 0.5, 2, 3}, {1, 3.0, 3.0, 0.0, 3, 3}}},
      {{0, 0, 1, 0, 0, 0}, 2, {{0, 2.5, 3.0, 0.5, 3, 5}, {1, 1.0, 1.0, 0.0, 1, 1}}},
      {{5, 5}, 2, {}},
      {{0, 2}, 3, {{0, 1.0, 1.0, 0.0, 1, 1}, {2, 1.0, 1.0, 0.0, 1, 1}}},
      // An id at or above n still ends the run before it; the upper median of 1, 1, 3, 3 is 3.
      {{1, 9, 1, 1, 1, 9, 1, 9, 1, 1, 1}, 2, {{1, 2.0, 3.0, 1.0, 3, 8}}},
      {{}, 4, {}},
      {{0, 1}, 0, {}},
      // num_states past 2^32: only the ids that occur are visited, in ascending order.
      {{4000000000u, 4000000000u, 1}, std::uint64_t{1} << 40, {{1, 1.0, 1.0, 0.0, 1, 1}, {4000000000u, 2.0, 2.0, 0.0, 2, 2}}},
  };
  for (const auto& c : cases) {
    const auto got = duration_stats(c.codes, c.n);
    ASSERT_EQ(got.size(), c.want.size()) << c.codes.size();
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].regime_id, c.want[k].id);
      EXPECT_EQ(got[k].mean_duration, c.want[k].mean);
      EXPECT_EQ(got[k].median_duration, c.want[k].median);
      EXPECT_EQ(got[k].std_duration, c.want[k].sd);
      EXPECT_EQ(got[k].max_duration, c.want[k].max);
      EXPECT_EQ(got[k].total_observations, c.want[k].total);
    }
  }
}

TEST(RegimeAnalytics, ForecastState) {
  const Rows m = {{0.9, 0.1}, {0.5, 0.5}};
  EXPECT_EQ(forecast_state(m, 0, 1), (V{0.9, 0.1}));
  EXPECT_EQ(forecast_state(m, 0, 0), (V{1.0, 0.0}));
  EXPECT_EQ(forecast_state(m, 1, 0), (V{0.0, 1.0}));
  const V two = forecast_state(m, 0, 2);
  EXPECT_NEAR(two[0], 0.86, 1e-15);
  EXPECT_NEAR(two[1], 0.14, 1e-15);
  EXPECT_EQ(forecast_state(m, 5, 3), (V{0.0, 0.0}));
  EXPECT_EQ(forecast_state(Rows{}, 0, 3), V{});
  // The whole 64-bit exponent: 2^32 and 2^40 steps reach the stationary
  // distribution (2/3, 1/3), not the identity of the low 32 bits.
  const Rows d = {{0.75, 0.25}, {0.5, 0.5}};
  for (std::uint64_t steps : {std::uint64_t{1} << 32, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    const V far = forecast_state(d, 1, steps);
    EXPECT_NEAR(far[0], 2.0 / 3.0, 1e-15) << steps;
    EXPECT_NEAR(far[1], 1.0 / 3.0, 1e-15) << steps;
  }
  // Rows that do not form an n x n matrix.
  EXPECT_THROW(forecast_state(Rows{{0.5, 0.5}, {1.0}}, 0, 1), CoreError);
  EXPECT_THROW(forecast_state(Rows{{1.0, 0.0}}, 0, 1), CoreError);
  EXPECT_THROW(forecast_state(SquareMatrix{2, V(3, 0.5)}, 0, 1), CoreError);
  // The power of a matrix from forecast_state's rows and of the matrix itself agree.
  const SquareMatrix p = matrix_power(matrix(m), 7);
  EXPECT_EQ(forecast_state(m, 1, 7), V(p.row(1).begin(), p.row(1).end()));
}

// ---- matrix powers ---------------------------------------------------------------

// The power as its definition writes it: square-and-multiply, the result starting
// as the first square taken, each entry of a product summed over k in increasing
// order from 0.0 within depth panels of 128, the panels added in order.
SquareMatrix product(const SquareMatrix& a, const SquareMatrix& b) {
  const std::size_t n = a.n;
  SquareMatrix c{n, V(n * n)};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      double total = 0.0;
      for (std::size_t k0 = 0; k0 < n; k0 += 128) {
        double s = 0.0;
        for (std::size_t k = k0; k < std::min(n, k0 + 128); ++k) s = s + a.values[i * n + k] * b.values[k * n + j];
        total = k0 == 0 ? s : total + s;
      }
      c.values[i * n + j] = total;
    }
  return c;
}

SquareMatrix plain_power(const SquareMatrix& m, std::uint64_t steps) {
  SquareMatrix result{0, {}}, base = m;
  for (bool first = true; steps != 0; steps >>= 1) {
    if (steps & 1) {
      result = first ? base : product(result, base);
      first = false;
    }
    if (steps > 1) base = product(base, base);
  }
  return result;
}

// The stationary distribution of an irreducible chain: pi (M - I) = 0 with the
// last equation replaced by sum pi = 1, solved in long double.
V stationary(const SquareMatrix& m) {
  const std::size_t n = m.n;
  std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1, 0.0L));
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) a[j][i] = m.values[i * n + j] - (i == j ? 1.0L : 0.0L);
  for (std::size_t i = 0; i < n; ++i) a[n - 1][i] = 1.0L;
  a[n - 1][n] = 1.0L;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const long double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  V pi(n);
  for (std::size_t i = 0; i < n; ++i) pi[i] = static_cast<double>(a[i][n] / a[i][i]);
  return pi;
}

// Rows of a stochastic power sum to 1 within 2^-46 and one product's rounding.
void expect_stochastic(const SquareMatrix& p, const std::string& what) {
  const double bound = 0x1p-46 + static_cast<double>(p.n + 1) * 0x1p-53;
  for (std::size_t i = 0; i < p.n; ++i) {
    double s = 0.0;
    for (double v : p.row(i)) s += v;
    EXPECT_LE(std::fabs(s - 1.0), bound) << what << " row " << i << " sums to " << s;
  }
}

const std::uint64_t kFarSteps[] = {std::uint64_t{1} << 40, std::uint64_t{1} << 50, std::uint64_t{1} << 56,
                                   std::uint64_t{1} << 60, (std::uint64_t{1} << 63) - 1, ~std::uint64_t{0}};

// Matrices counted from codes whose plain powers grew to infinity and shrank to
// 3e-268 at 2^63 - 1 steps: every row of a far power is the stationary
// distribution. Past the square where the chain settles, a power depends only on
// the bits of `steps` below it: 2^40 to 2^60 steps give one matrix, 2^63 - 1 and
// 2^64 - 1 another.
TEST(RegimeAnalytics, FarPowersReachTheStationaryDistribution) {
  std::mt19937_64 rng(3);
  Codes seven(3000);
  for (auto& c : seven) c = static_cast<std::uint32_t>(rng() % 7);
  const struct {
    const char* what;
    Codes codes;
    std::uint64_t n;
  } cases[] = {
      {"grows", {0, 2, 2, 1, 0, 2, 1, 0, 1, 0, 0, 1, 2, 2, 0}, 3},
      {"shrinks", {1, 0, 1, 2, 1, 0, 0, 0, 2, 2, 0, 2, 0, 1, 1}, 3},
      {"seven states", seven, 7},
  };
  for (const auto& c : cases) {
    const SquareMatrix m = transition_matrix(c.codes, c.n);
    const V pi = stationary(m);
    for (std::uint64_t steps : kFarSteps) {
      const SquareMatrix p = matrix_power(m, steps);
      const std::string what = std::string(c.what) + " at " + std::to_string(steps);
      expect_stochastic(p, what);
      for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < m.n; ++j) EXPECT_NEAR(p.values[i * m.n + j], pi[j], 1e-14) << what;
    }
    for (int bits : {50, 56, 60})
      EXPECT_EQ(matrix_power(m, std::uint64_t{1} << bits).values, matrix_power(m, std::uint64_t{1} << 40).values)
          << c.what;
    EXPECT_EQ(matrix_power(m, ~std::uint64_t{0}).values, matrix_power(m, ~std::uint64_t{0} >> 1).values) << c.what;
  }
}

// Below the square where the chain settles, and while no row sum drifts by
// 2^-46, a power is the plain power bit for bit; so is any power of a matrix
// whose rows are not probabilities, here past one depth panel (n = 300).
TEST(RegimeAnalytics, PowersBelowTheLimitAreThePlainPower) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  SquareMatrix wide{300, V(300 * 300)};
  for (double& v : wide.values) v = u(rng) / 150.0;
  Codes codes(500);
  for (auto& c : codes) c = static_cast<std::uint32_t>(rng() % 5);
  const struct {
    const char* what;
    SquareMatrix m;
    std::vector<std::uint64_t> steps;
  } cases[] = {
      {"counted", transition_matrix(codes, 5), {1, 2, 3, 5, 6, 7, 12, 13, 15}},
      {"two states", matrix({{0.9, 0.1}, {0.2, 0.8}}), {1, 2, 3, 7, 10, 64, 100}},
      {"wide, not stochastic", wide, {1, 2, 3, 6}},
  };
  for (const auto& c : cases)
    for (std::uint64_t steps : c.steps) {
      const SquareMatrix got = matrix_power(c.m, steps), want = plain_power(c.m, steps);
      ASSERT_EQ(got.values.size(), want.values.size());
      for (std::size_t k = 0; k < want.values.size(); ++k)
        ASSERT_TRUE(same_bits(got.values[k], want.values[k])) << c.what << " at " << steps << " entry " << k;
    }
}

// Chains that never settle, or whose rows may not be held at 1.
TEST(RegimeAnalytics, PowersOfPeriodicAndLeakingChains) {
  // Period 3 through the classes {0, 1}, {2, 3}, {4, 5}, with thirds within them:
  // the squares cycle for ever; a far power is the limit of the steps' residue
  // modulo 3, here M^(r + 3 x 64) in long double.
  SquareMatrix cyc{6, V(36, 0.0)};
  for (std::size_t a : {0, 2, 4}) {
    const std::size_t b = (a + 2) % 6;
    cyc.values[a * 6 + b] = 1.0 / 3.0, cyc.values[a * 6 + b + 1] = 2.0 / 3.0;
    cyc.values[(a + 1) * 6 + b] = 0.7, cyc.values[(a + 1) * 6 + b + 1] = 0.3;
  }
  const auto long_power = [&](std::uint64_t r) {
    std::vector<long double> p(36, 0.0L), q(36);
    for (std::size_t i = 0; i < 6; ++i) p[i * 6 + i] = 1.0L;
    for (std::uint64_t s = 0; s < r + 3 * 64; ++s) {
      for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) {
          long double t = 0.0L;
          for (std::size_t k = 0; k < 6; ++k) t += p[i * 6 + k] * cyc.values[k * 6 + j];
          q[i * 6 + j] = t;
        }
      p = q;
    }
    return p;
  };
  for (std::uint64_t steps : kFarSteps) {
    const SquareMatrix p = matrix_power(cyc, steps);
    expect_stochastic(p, "period 3 at " + std::to_string(steps));
    const auto want = long_power(steps % 3);
    for (std::size_t k = 0; k < 36; ++k)
      EXPECT_NEAR(p.values[k], static_cast<double>(want[k]), 1e-14) << steps << " entry " << k;
  }
  // State 2 is never left (its row is zero): mass that reaches it is gone, so
  // every row fades to zero and stays there. State 0 of the second chain is
  // absorbing: everything ends there.
  const SquareMatrix leak = transition_matrix(Codes{0, 0, 1, 0, 1, 1, 0, 2}, 3);
  const SquareMatrix absorb = matrix({{1.0, 0.0, 0.0}, {0.3, 0.5, 0.2}, {0.1, 0.1, 0.8}});
  for (std::uint64_t steps : kFarSteps) {
    EXPECT_EQ(matrix_power(leak, steps).values, V(9, 0.0)) << steps;
    const SquareMatrix a = matrix_power(absorb, steps);
    expect_stochastic(a, "absorbing at " + std::to_string(steps));
    for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(a.values[k], k % 3 == 0 ? 1.0 : 0.0, 1e-15) << steps;
  }
  EXPECT_EQ(matrix_power(leak, 2).values, plain_power(leak, 2).values);
}

// More than 2048 states are refused with the message, before anything is
// reserved (in a child whose address space is far smaller than the matrix);
// 2048 are taken.
TEST(RegimeAnalytics, StateCountBound) {
  const auto message = [](auto call) {
    try {
      call();
    } catch (const CoreError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const SquareMatrix big = transition_matrix(Codes{0, 1, 2047, 0}, 2048);
  EXPECT_EQ(big.n, 2048u);
  EXPECT_EQ(forecast_state(big, 2047, 1)[0], 1.0);
  EXPECT_EQ(matrix_power(big, 0).values[2048 * 2048 - 1], 1.0);
  for (std::uint64_t n : {std::uint64_t{2049}, std::uint64_t{1} << 23, std::uint64_t{1000000000}, std::uint64_t{1} << 32,
                          ~std::uint64_t{0}}) {
    const std::string want = "num_states must be at most 2048, got " + std::to_string(n);
    EXPECT_EQ(message([&] { transition_matrix(Codes{0, 1}, n); }), want);
    EXPECT_EQ(message([&] { matrix_power(SquareMatrix{static_cast<std::size_t>(n), {}}, 3); }), want);
  }
  EXPECT_EQ(message([] { forecast_state(Rows(2049, V(2049, 1.0 / 2049)), 0, 2); }),
            "num_states must be at most 2048, got 2049");
  EXPECT_EXIT(
      {
        limit_address_space(std::size_t{1} << 30);
        const bool refused = message([] { transition_matrix(Codes{0, 1}, std::uint64_t{1} << 16); }) ==
                             "num_states must be at most 2048, got 65536";
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
