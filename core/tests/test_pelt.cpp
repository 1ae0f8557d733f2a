// PELT change points: the edge cases, the split of finite values only, and the
// pruned search against an unpruned dynamic programme over every legal last
// segment (identical change points, including every minimum segment length).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "regimes/pelt.hpp"

namespace {

using tessaline::regimes::pelt::PELT;
using Points = std::vector<std::uint64_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Points detect(const std::vector<double>& x, double penalty, std::size_t min_dist) {
  return PELT{penalty, min_dist}.detect(x);
}

// Every legal last segment tried at every step: segments of at least min_dist
// (and 1) values, the cost from sums in ascending position from 0.0, the
// earliest start on ties.
Points optimal_partitioning(const std::vector<double>& y, double penalty, std::size_t min_dist) {
  const std::size_t n = y.size();
  if (n == 0 || n < 2 * min_dist) return {};
  std::vector<double> f(n + 1);
  std::vector<std::size_t> last(n + 1, 0);
  f[0] = -penalty;
  for (std::size_t t = 1; t <= n; ++t) {
    double best = std::numeric_limits<double>::max();
    for (std::size_t s = 0; s < t; ++s) {
      if (t - s < min_dist) continue;
      double s1 = 0.0, s2 = 0.0;
      for (std::size_t i = s; i < t; ++i) {
        s1 = s1 + y[i];
        s2 = s2 + y[i] * y[i];
      }
      const double m = static_cast<double>(t - s);
      const double var = s2 / m - (s1 / m) * (s1 / m);
      const double cost = m * (var > 0.0 ? var : 0.0);
      const double c = (f[s] + cost) + penalty;
      if (c < best) {
        best = c;
        last[t] = s;
      }
    }
    f[t] = best;
  }
  Points out;
  for (std::size_t i = last[n]; i != 0; i = last[i]) out.insert(out.begin(), i);
  return out;
}

TEST(Pelt, EdgeCases) {
  const std::vector<double> step{1, 1, 1, 10, 10, 10};
  const std::vector<double> flat_then_ten{0, 0, 0, 0, 10, 10, 10, 10};
  struct Case {
    const char* what;
    std::vector<double> x;
    double penalty;
    std::size_t min_dist;
    Points want;
  };
  const Case cases[] = {
      {"one shift", step, 1, 1, {3}},
      {"6 values < 2 x 4", step, 1, 4, {}},
      {"a penalty above the gain", step, 1000, 1, {}},
      {"up and back", {1, 1, 1, 10, 10, 10, 1, 1, 1}, 1, 2, {3, 6}},
      {"single values cost 0", {1, 2, 1, 2, 1, 2, 1, 2}, 0.1, 1, {1, 2, 3, 4, 5, 6, 7}},
      {"ties go to the earliest start", std::vector<double>(10, 0.0), 0, 1, {}},
      {"empty", {}, 1, 1, {}},
      {"one value", {4}, 1, 0, {}},
      {"min_dist 1", flat_then_ten, 1, 1, {4}},
      {"min_dist 0 as 1", flat_then_ten, 1, 0, {4}},
      {"min_dist 4: segments of exactly 4", flat_then_ten, 1, 4, {4}},
      {"8 values < 2 x 5", flat_then_ten, 1, 5, {}},
      {"a constant", std::vector<double>(12, 3.0), 0, 1, {}},
      // Start 3 beats start 2 at step 3 but cannot begin a segment before step 5; start
      // 2 must stay until then: [1, 0, 6] [0, 0] costs 62/3 + 1 against 24.5 + 1.
      {"a start kept until a later one can begin a segment", {1, 0, 6, 0, 0}, 1, 2, {3}},
      // Only finite values are segmented; a change point is the first finite value
      // of its segment, and min_dist counts finite values.
      {"a NaN before the shift", {1, 1, kNaN, 10, 10, 10}, 1, 1, {3}},
      {"infinities and a NaN", {kInf, 1, 1, 1, -kInf, kNaN, 10, 10, kInf, 10}, 1, 3, {6}},
      {"3 finite values < 2 x 2", {1, kNaN, 1, kNaN, 10}, 1, 2, {}},
      {"no finite value", {kNaN, kInf, -kInf}, 1, 1, {}},
  };
  for (const Case& k : cases) EXPECT_EQ(detect(k.x, k.penalty, k.min_dist), k.want) << k.what;
}

TEST(Pelt, HugeMinDistAllocatesNothing) {
  const std::vector<double> x{1, 2, 3};
  EXPECT_EQ(detect(x, 1, std::numeric_limits<std::size_t>::max()), Points{});
  EXPECT_EQ(detect(x, 1, std::size_t{1} << 63), Points{});
}

TEST(Pelt, NonFiniteValuesAreLeftOut) {
  // Any series with NaN and infinite values gives the change points of its finite
  // values, at their positions in the series.
  std::mt19937_64 rng(42);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int round = 0; round < 100; ++round) {
    std::vector<double> x, finite;
    std::vector<std::uint64_t> position;
    double level = 0.0;
    for (std::size_t i = 0; i < 80; ++i) {
      if (i % 20 == 0) level = 10.0 * std::floor(u(rng) * 5.0);
      const double r = u(rng);
      if (r < 0.1) {
        x.push_back(r < 0.04 ? kNaN : (r < 0.07 ? kInf : -kInf));
        continue;
      }
      x.push_back(level + noise(rng));
      finite.push_back(x.back());
      position.push_back(i);
    }
    for (std::size_t min_dist : {0, 1, 3}) {
      Points want;
      for (std::uint64_t j : detect(finite, 5.0, min_dist)) want.push_back(position[j]);
      EXPECT_EQ(detect(x, 5.0, min_dist), want) << round << " " << min_dist;
    }
  }
}

TEST(Pelt, PrunedSearchFindsTheOptimalPartitioning) {
  // Random piecewise-constant series (levels, and noise on half of them) of up to
  // 60 values, min_dist 0 to 5, penalties from 0.1 to 100 (log-uniform).
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  int with_points = 0;
  for (int round = 0; round < 500; ++round) {
    const auto n = static_cast<std::size_t>(u(rng) * 61.0);
    const bool noisy = round % 2 == 0;
    std::vector<double> y;
    double level = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == 0 || u(rng) < 0.12) level = std::floor(u(rng) * 8.0) * 2.0;
      y.push_back(noisy ? level + 0.7 * noise(rng) : level);
    }
    const auto min_dist = static_cast<std::size_t>(round % 6);
    const double penalty = 0.1 * std::pow(1000.0, u(rng));
    const Points want = optimal_partitioning(y, penalty, min_dist);
    with_points += !want.empty();
    EXPECT_EQ(detect(y, penalty, min_dist), want) << "round " << round << ", n " << n << ", min_dist " << min_dist
                                                   << ", penalty " << penalty;
  }
  EXPECT_GT(with_points, 250);  // the comparison is not one of empty lists
}

}  // namespace
