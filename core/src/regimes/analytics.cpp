#include "regimes/analytics.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "utils/error.hpp"
#include "utils/numeric.hpp"

namespace tessaline::regimes::analytics {

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Depth panel of a product. Eigen sums each entry over its depth in increasing
// order but splits the depth into panels sized from the processor's L1 cache;
// panels of 128, below its split on any x86-64 cache, make the sums the same on
// every processor (and the plain loop's for n <= 128).
constexpr std::size_t kPanel = 128;
// A row of a product that must sum to 1 is divided by its sum past this distance
// (64 units in the last place of 1): rows keep their bits until drift reaches it.
constexpr double kRowDrift = 0x1p-46;
// A square that changes no entry by more than this share of it has settled.
constexpr double kSettled = 0x1p-39;
// A row of probabilities: entries >= 0 summing to 1 within this.
constexpr double kRowTolerance = 1e-8;

void check_states(std::uint64_t n) {
  if (auto refusal = too_many_states("num_states", n)) throw CoreError(*refusal);
}

// An n x n matrix of zeros, its size checked before it is reserved.
SquareMatrix zeros(std::size_t n) {
  check_states(n);
  return SquareMatrix{n, std::vector<double>(n * n, 0.0)};
}

void check_square(const SquareMatrix& m) {
  check_states(m.n);
  if (m.n * m.n != m.values.size()) throw CoreError("transition matrix must be n x n");
}

bool probability_row(std::span<const double> row) {
  for (double v : row)
    if (!(v >= 0.0)) return false;
  return std::fabs(sum_from_scratch(row) - 1.0) <= kRowTolerance;
}

// The states whose every power row sums to 1: those that reach (through non-zero
// entries, in any number of steps) only rows of probabilities.
std::vector<bool> rows_summing_to_one(const SquareMatrix& m) {
  const std::size_t n = m.n;
  std::vector<bool> keep(n, true);
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < n; ++i)
    if (!probability_row(m.row(i))) {
      keep[i] = false;
      todo.push_back(i);
    }
  while (!todo.empty()) {
    const std::size_t j = todo.back();
    todo.pop_back();
    for (std::size_t i = 0; i < n; ++i)
      if (keep[i] && m.values[i * n + j] != 0.0) {
        keep[i] = false;
        todo.push_back(i);
      }
  }
  return keep;
}

// a x b, then each row marked in `keep` divided by its sum if that has drifted.
SquareMatrix multiply(const SquareMatrix& a, const SquareMatrix& b, const std::vector<bool>& keep) {
  const std::size_t n = a.n;
  const auto size = static_cast<Eigen::Index>(n);
  SquareMatrix c{n, std::vector<double>(n * n)};
  const Eigen::Map<const RowMajor> A(a.values.data(), size, size), B(b.values.data(), size, size);
  Eigen::Map<RowMajor> C(c.values.data(), size, size);
  for (std::size_t k = 0; k < n; k += kPanel) {
    const auto at = static_cast<Eigen::Index>(k), width = static_cast<Eigen::Index>(std::min(kPanel, n - k));
    if (k == 0) C.noalias() = A.middleCols(at, width) * B.middleRows(at, width);
    else C.noalias() += A.middleCols(at, width) * B.middleRows(at, width);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    const std::span<double> row(c.values.data() + i * n, n);
    const double s = sum_from_scratch(row);
    if (std::fabs(s - 1.0) > kRowDrift)
      for (double& v : row) v = v / s;
  }
  return c;
}

// Whether `square` (of `base`) leaves every entry of base where it was.
bool settled(const SquareMatrix& square, const SquareMatrix& base) {
  constexpr double tiny = std::numeric_limits<double>::min();
  for (std::size_t k = 0; k < base.values.size(); ++k)
    if (!(std::fabs(square.values[k] - base.values[k]) <= kSettled * std::fabs(base.values[k]) + tiny)) return false;
  return true;
}

}  // namespace

std::optional<std::string> too_many_states(std::string_view name, std::uint64_t n) {
  if (n <= kMaxStates) return std::nullopt;
  return std::string(name) + " must be at most " + std::to_string(kMaxStates) + ", got " + std::to_string(n);
}

double stability_score(std::span<const std::uint32_t> regimes) {
  const std::size_t n = regimes.size();
  if (n < 2) return 1.0;
  std::size_t changes = 0;
  for (std::size_t i = 1; i < n; ++i) changes += regimes[i] != regimes[i - 1];
  return 1.0 - to_f64(changes) / to_f64(n - 1);
}

SquareMatrix transition_matrix(std::span<const std::uint32_t> regimes, std::uint64_t num_states) {
  const std::size_t n = static_cast<std::size_t>(num_states);
  // The counts are held in the result itself (exact as doubles up to 2^53 pairs).
  SquareMatrix m = zeros(n);
  std::vector<double> totals(n, 0.0);
  for (std::size_t i = 1; i < regimes.size(); ++i) {
    const std::uint32_t a = regimes[i - 1], b = regimes[i];
    if (a >= num_states || b >= num_states) continue;
    m.values[a * n + b] += 1.0;
    totals[a] += 1.0;
  }
  for (std::size_t a = 0; a < n; ++a)
    if (totals[a] > 0.0)
      for (std::size_t b = 0; b < n; ++b) m.values[a * n + b] = m.values[a * n + b] / totals[a];
  return m;
}

std::vector<DurationStats> duration_stats(std::span<const std::uint32_t> regimes, std::uint64_t num_states) {
  // Run lengths in order of occurrence, for the ids that count only.
  std::map<std::uint32_t, std::vector<std::uint64_t>> runs;
  for (std::size_t start = 0, i = 1; start < regimes.size(); ++i) {
    if (i < regimes.size() && regimes[i] == regimes[start]) continue;
    if (regimes[start] < num_states) runs[regimes[start]].push_back(i - start);
    start = i;
  }
  std::vector<DurationStats> out;
  out.reserve(runs.size());
  for (const auto& [id, lengths] : runs) {
    std::uint64_t total = 0;
    for (std::uint64_t l : lengths) total += l;
    const double count = to_f64(lengths.size());
    const double mean = to_f64(total) / count;
    double squares = 0.0;
    for (std::uint64_t l : lengths) {
      const double d = to_f64(l) - mean;
      squares = squares + d * d;
    }
    std::vector<std::uint64_t> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    out.push_back({id, mean, to_f64(sorted[sorted.size() / 2]), std::sqrt(squares / count), sorted.back(), total});
  }
  return out;
}

SquareMatrix matrix_power(const SquareMatrix& m, std::uint64_t steps) {
  check_square(m);
  if (steps == 0) {
    SquareMatrix identity = zeros(m.n);
    for (std::size_t i = 0; i < m.n; ++i) identity.values[i * m.n + i] = 1.0;
    return identity;
  }
  const std::vector<bool> keep = rows_summing_to_one(m);
  std::optional<SquareMatrix> result;
  SquareMatrix base = m;  // m^(2^k) at bit k
  for (std::uint64_t e = steps;; e >>= 1) {
    if (e & 1) result = result ? multiply(*result, base, keep) : base;
    if (e == 1) return std::move(*result);
    SquareMatrix square = multiply(base, base, keep);
    if (settled(square, base)) return result ? multiply(*result, square, keep) : std::move(square);
    base = std::move(square);
  }
}

std::vector<double> forecast_state(const SquareMatrix& m, std::uint32_t state, std::uint64_t steps) {
  check_square(m);
  if (state >= m.n) return std::vector<double>(m.n, 0.0);
  const SquareMatrix p = matrix_power(m, steps);
  const std::span<const double> row = p.row(state);
  return {row.begin(), row.end()};
}

std::vector<double> forecast_state(std::span<const std::vector<double>> rows, std::uint32_t state,
                                   std::uint64_t steps) {
  const std::size_t n = rows.size();
  SquareMatrix m = zeros(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i].size() != n) throw CoreError("transition matrix must be n x n");
    std::copy(rows[i].begin(), rows[i].end(), m.values.begin() + static_cast<std::ptrdiff_t>(i * n));
  }
  return forecast_state(m, state, steps);
}

}  // namespace tessaline::regimes::analytics
