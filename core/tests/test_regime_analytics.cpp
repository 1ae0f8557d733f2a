// Regime analytics: stability, the transition matrix, run-length statistics and
// state forecasts, with their edge cases and size limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "regimes/analytics.hpp"
#include "utils/error.hpp"

namespace {

using namespace tessaline::regimes::analytics;
using Codes = std::vector<std::uint32_t>;
using V = std::vector<double>;
using Rows = std::vector<std::vector<double>>;
using tessaline::CoreError;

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
  // A size that cannot be represented fails before anything is reserved.
  for (std::uint64_t n : {std::uint64_t{1} << 23, std::uint64_t{1000000000}, std::uint64_t{1} << 32, ~std::uint64_t{0}})
    EXPECT_THROW(transition_matrix(Codes{0, 1}, n), CoreError) << n;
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
  // distribution (2/3, 1/3), not the identity of the low 32 bits. (Dyadic entries
  // keep the rounding drift of repeated squaring small.)
  const Rows d = {{0.75, 0.25}, {0.5, 0.5}};
  for (std::uint64_t steps : {std::uint64_t{1} << 32, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    const V far = forecast_state(d, 1, steps);
    EXPECT_NEAR(far[0], 2.0 / 3.0, 1e-12) << steps;
    EXPECT_NEAR(far[1], 1.0 / 3.0, 1e-12) << steps;
  }
  // Rows that do not form an n x n matrix.
  EXPECT_THROW(forecast_state(Rows{{0.5, 0.5}, {1.0}}, 0, 1), CoreError);
  EXPECT_THROW(forecast_state(Rows{{1.0, 0.0}}, 0, 1), CoreError);
  EXPECT_THROW(forecast_state(SquareMatrix{2, V(3, 0.5)}, 0, 1), CoreError);
  // The power of a matrix from forecast_state's rows and of the matrix itself agree.
  const SquareMatrix p = matrix_power(matrix(m), 7);
  EXPECT_EQ(forecast_state(m, 1, 7), V(p.row(1).begin(), p.row(1).end()));
}

}  // namespace
