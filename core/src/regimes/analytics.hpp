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
// Matrices are n x n in one block. A matrix of more than kMaxStates states is
// refused (CoreError, the too_many_states message) before anything is reserved:
// its n x n values, and the up to 126 products of n^3 multiply-adds of a power,
// grow far past any count of regimes in use (2048 states: 32 MiB a matrix and
// seconds a product).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::regimes::analytics {

inline constexpr std::uint64_t kMaxStates = 2048;

// "<name> must be at most 2048, got <n>" for n above kMaxStates, else nothing.
std::optional<std::string> too_many_states(std::string_view name, std::uint64_t n);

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

// The matrix to the power `steps` by repeated squaring: power 0 is the identity,
// power 1 the matrix itself, and each set bit of `steps` multiplies the result by
// its square. A product sums over k in increasing order from 0.0 within depth
// panels of 128 and adds the panels in order.
//
// Squaring carries each row's sum along and doubles its error with every square,
// so a plain power of a stochastic matrix leaves the simplex for large exponents.
// Two rules keep it there at any step count:
//  - limit: once a square equals the square before it within rounding (every
//    entry within 2^-39 of it relatively, or within the smallest normal number),
//    the chain has settled: every higher power of two is that square, so
//    squaring stops and the result takes it once for all higher bits. A periodic
//    chain's squares keep changing and are all taken.
//  - row sums: in every product, the row of a state that reaches only rows of
//    probabilities (entries >= 0 summing to 1 within 1e-8) is divided by its sum
//    when that sum lies more than 2^-46 from 1, so such rows of any power sum to 1
//    within 2^-46 and the rounding of one product. Rows that can reach any other
//    row (all zeros: a state never left) keep the sums the products give them.
// Until a square settles or a row sum drifts that far, the result is the plain
// power bit for bit.
SquareMatrix matrix_power(const SquareMatrix& m, std::uint64_t steps);

// Row `state` of matrix_power(m, steps); n zeros for a state >= n. A matrix whose
// values are not n x n is CoreError.
std::vector<double> forecast_state(const SquareMatrix& m, std::uint32_t state, std::uint64_t steps);
// The same from n rows, which must hold n values each (else CoreError); no rows
// give an empty result.
std::vector<double> forecast_state(std::span<const std::vector<double>> rows, std::uint32_t state,
                                   std::uint64_t steps);

}  // namespace tessaline::regimes::analytics
