#pragma once
// PELT change points: the positions where the level (mean) of a series shifts,
// chosen to minimise the sum of the segments' squared deviations from their
// means plus `penalty` per change point, every segment holding at least
// `min_dist` values (0 acts as 1). The search is the pruned exact one (pruned
// exact linear time): a candidate start that can no longer begin the last
// segment of a best split is dropped.
//
// Only finite values are segmented; a change point is the position, in the
// given data, of the first finite value of its segment, and `min_dist` counts
// finite values. (A NaN or infinite value inside a segment would make its cost
// 0, so one of them would hide every change.)
//
// Cost of the m values at positions s .. t − 1, with S1 their sum and S2 the sum
// of their squares, both summed in ascending position from 0.0:
//   C(s, t) = m · max(0, S2/m − (S1/m)²)     (a NaN difference counts as 0)
// Recursion over t = 1 .. n, F(0) = −penalty:
//   F(t) = min over candidates s with t − s ≥ min_dist of (F(s) + C(s, t)) + penalty
// taking the first (smallest) s on ties, and the largest finite double, with
// start 0, when no candidate qualifies. The change points are read back from the
// start chosen at n, then at that start, and so on down to 0.
//
// Start 0 stays a candidate throughout. Any other start s with
// F(s) + C(s, t) > F(t) at a step t leaves the list from step t + max(min_dist, 1)
// on: only from there can t begin a segment, and t then beats s at every step,
// so the result is the exact minimum for every min_dist (with min_dist 0 or 1, s
// leaves at the next step).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaline::regimes::pelt {

// The cost of m values with sum s1 and sum of squares s2 (0 for m = 0).
double segment_cost(double s1, double s2, std::size_t m);

struct PELT {
  double penalty = 0.0;
  std::size_t min_dist = 0;

  // The change points in ascending order, each in 1 .. n − 1. Empty when fewer
  // than 2 · min_dist values are finite.
  std::vector<std::uint64_t> detect(std::span<const double> data) const;
};

}  // namespace tessaline::regimes::pelt
