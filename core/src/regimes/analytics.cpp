#include "regimes/analytics.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "utils/error.hpp"
#include "utils/numeric.hpp"

namespace tessaline::regimes::analytics {

namespace {

// An n x n matrix of zeros. Its size is checked before it is reserved: more bytes
// than a 48-bit address space holds can never be had, and are refused as
// "capacity overflow" without an attempt.
SquareMatrix zeros(std::size_t n) {
  const std::size_t count = checked_mul(n, n);
  if (checked_mul(count, sizeof(double)) > (std::size_t{1} << 48)) throw CoreError("capacity overflow");
  return SquareMatrix{n, std::vector<double>(count, 0.0)};
}

void check_square(const SquareMatrix& m) {
  std::size_t count;
  if (__builtin_mul_overflow(m.n, m.n, &count) || count != m.values.size())
    throw CoreError("transition matrix must be n x n");
}

// a x b, each entry summed over k in increasing order from 0.0.
SquareMatrix multiply(const SquareMatrix& a, const SquareMatrix& b) {
  const std::size_t n = a.n;
  SquareMatrix c = zeros(n);
  for (std::size_t i = 0; i < n; ++i) {
    double* ci = c.values.data() + i * n;
    for (std::size_t k = 0; k < n; ++k) {
      const double aik = a.values[i * n + k];
      const double* bk = b.values.data() + k * n;
      for (std::size_t j = 0; j < n; ++j) ci[j] = ci[j] + aik * bk[j];
    }
  }
  return c;
}

}  // namespace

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
  SquareMatrix result = zeros(m.n);
  for (std::size_t i = 0; i < m.n; ++i) result.values[i * m.n + i] = 1.0;
  SquareMatrix base = m;
  for (std::uint64_t e = steps; e != 0; e >>= 1) {
    if (e & 1) result = multiply(result, base);
    if (e > 1) base = multiply(base, base);
  }
  return result;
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
