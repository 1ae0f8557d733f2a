#include "regimes/pelt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaline::regimes::pelt {

double segment_cost(double s1, double s2, std::size_t m) {
  if (m == 0) return 0.0;
  const double len = static_cast<double>(m);
  const double mean = s1 / len;
  const double var = s2 / len - mean * mean;
  return len * (var > 0.0 ? var : 0.0);  // fmax_nan(0.0, var): a NaN gives 0, in a form the loop keeps inline
}

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// A possible start of the last segment, with the running sums of the values
// from it to the current step (extended by one value per step, so they carry
// the bits of a sum from scratch) and F at the start.
struct Candidate {
  std::size_t start;
  double f;
  double s1 = 0.0;
  double s2 = 0.0;
  double with_cost = 0.0;           // F(start) + C(start, t) at the current step t
  std::size_t dropped_at = kNever;  // the step before which it leaves the list
};

// The change points of `y` (finite values), as positions in `y`.
std::vector<std::size_t> search(std::span<const double> y, double penalty, std::size_t min_dist) {
  const std::size_t n = y.size();
  // A pruning decision at step t takes effect at step t + delay, when t can
  // begin a segment of its own.
  const std::size_t delay = std::max<std::size_t>(min_dist, 1);
  std::vector<std::size_t> last(n + 1, 0);
  std::vector<Candidate> cands{{0, -penalty}};
  for (std::size_t t = 1; t <= n; ++t) {
    std::erase_if(cands, [&](const Candidate& c) { return c.dropped_at <= t; });
    const double x = y[t - 1];
    const double sq = x * x;
    double best = std::numeric_limits<double>::max();
    std::size_t best_start = 0;
    for (Candidate& c : cands) {
      c.s1 = c.s1 + x;
      c.s2 = c.s2 + sq;
      c.with_cost = c.f + segment_cost(c.s1, c.s2, t - c.start);
      if (t - c.start < min_dist) continue;
      const double total = c.with_cost + penalty;
      if (total < best) {
        best = total;
        best_start = c.start;
      }
    }
    last[t] = best_start;
    for (std::size_t k = 1; k < cands.size(); ++k) {  // start 0 (always first) stays
      if (cands[k].dropped_at == kNever && !(cands[k].with_cost <= best)) cands[k].dropped_at = t + delay;
    }
    cands.push_back({t, best});
  }
  std::vector<std::size_t> points;
  for (std::size_t i = last[n]; i != 0; i = last[i]) points.push_back(i);
  std::reverse(points.begin(), points.end());
  return points;
}

}  // namespace

std::vector<std::uint64_t> PELT::detect(std::span<const double> data) const {
  const auto finite = static_cast<std::size_t>(std::count_if(data.begin(), data.end(), [](double v) { return std::isfinite(v); }));
  std::vector<std::uint64_t> out;
  if (finite == 0 || min_dist > finite / 2) return out;  // fewer than 2 · min_dist values
  if (finite == data.size()) {
    for (std::size_t j : search(data, penalty, min_dist)) out.push_back(j);
    return out;
  }
  std::vector<double> y;
  std::vector<std::size_t> position;  // of each finite value in `data`
  y.reserve(finite);
  position.reserve(finite);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!std::isfinite(data[i])) continue;
    y.push_back(data[i]);
    position.push_back(i);
  }
  for (std::size_t j : search(y, penalty, min_dist)) out.push_back(position[j]);
  return out;
}

}  // namespace tessaline::regimes::pelt
