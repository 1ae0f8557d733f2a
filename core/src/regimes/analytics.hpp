#pragma once
// Regime analytics: batch summaries of a series of regime ids (one unsigned
// 32-bit id per bar), none keeping state.
//
//   stability_score     1 - (number of id changes) / (bars - 1); 1.0 below 2 bars
//   transition_matrix   row a, column b: the share of the counted transitions out
//                       of id a that go to id b; pairs with an id >= num_states are
//                       not counted; a row without transitions stays all 0.0
//   duration_stats      per id below num_states that occurs, the mean, upper
//                       median, population std, longest and total of its run
//                       lengths (a run: a maximal stretch of one id)
//   forecast_state      row `state` of the matrix raised to the power `steps`
//
// Matrices are n x n in one block. A matrix of more bytes than a 48-bit address
// space holds throws CoreError("capacity overflow") before anything is reserved.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaline::regimes::analytics {

// An n x n matrix, row-major in one block.
struct SquareMatrix {
  std::size_t n = 0;
  std::vector<double> values;  // n * n; entry (i, j) at i * n + j

  std::span<const double> row(std::size_t i) const { return {values.data() + i * n, n}; }
};

struct DurationStats {
  std::uint32_t regime_id;
  double mean_duration;
  double median_duration;  // the run length at index count / 2 of the sorted lengths
  double std_duration;     // population: divided by the count
  std::uint64_t max_duration;
  std::uint64_t total_observations;  // bars with this id
};

double stability_score(std::span<const std::uint32_t> regimes);

SquareMatrix transition_matrix(std::span<const std::uint32_t> regimes, std::uint64_t num_states);

// Ascending in regime_id; ids without a run, and ids >= num_states, give no record.
std::vector<DurationStats> duration_stats(std::span<const std::uint32_t> regimes, std::uint64_t num_states);

// The matrix to the power `steps` by repeated squaring (at most 64 squarings);
// power 0 is the identity. Products sum over k in increasing order from 0.0.
SquareMatrix matrix_power(const SquareMatrix& m, std::uint64_t steps);

// Row `state` of matrix_power(m, steps); n zeros for a state >= n. A matrix whose
// values are not n x n is CoreError.
std::vector<double> forecast_state(const SquareMatrix& m, std::uint32_t state, std::uint64_t steps);
// The same from n rows, which must hold n values each (else CoreError); no rows
// give an empty result.
std::vector<double> forecast_state(std::span<const std::vector<double>> rows, std::uint32_t state,
                                   std::uint64_t steps);

}  // namespace tessaline::regimes::analytics
