// The true range and the exponential average true range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "indicators/blocks/volatility.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using tessaline::HLC;
using namespace tessaline::indicators::volatility;
using namespace tessaline::test;

static_assert(tessaline::Next<ATR, HLC>);

TEST(TrueRange, Table) {
  struct Case {
    double high, low;
    std::optional<double> pc;
    double want;
  };
  const Case cases[] = {
      {10, 8, std::nullopt, 2},   // no previous close: the bar's range
      {11, 10, 10.5, 1},          // the range is the largest
      {11, 10, 9, 2},             // gap up: |high - pc|
      {11, 10, 13, 3},            // gap down: |low - pc|
      {11, 10, NAN, 1},           // NaN previous close: both distances ignored
      {NAN, 10, 12, 2},           // NaN high: only |low - pc| is a number
      {11, NAN, 8, 3},            // NaN low: only |high - pc|
      {NAN, NAN, std::nullopt, NAN},
      {NAN, 10, NAN, NAN},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(same_value(true_range(c.high, c.low, c.pc), c.want)) << c.high << " " << c.low;
}

TEST(ATR, FirstBarsAndPeriods) {
  // Period 3 (alpha 0.5): 2, then true range max(1, 2, 1) = 2 keeps 2.0.
  EXPECT_EQ(run(ATR(3), std::vector<HLC>{{10, 8, 9}, {11, 10, 10.5}}), (std::vector<double>{2.0, 2.0}));
  const std::vector<HLC> bars = {{10, 8, 9}, {12, 9, 11}, {11, 10, 10.5}};  // true ranges 2, 3, 1
  EXPECT_EQ(run(ATR(1), bars), (std::vector<double>{2, 3, 1}));          // alpha 1: the latest range
  EXPECT_EQ(run(ATR(3), bars), (std::vector<double>{2, 2.5, 1.75}));
  EXPECT_EQ(run(ATR(0), bars), (std::vector<double>{2, 4, -2}));         // alpha 2: 2 tr - value
}

TEST(ATR, FollowsTheExponentialRecursion) {
  const std::vector<double> c = normal_walk(500, 3);
  std::vector<HLC> bars;
  for (std::size_t i = 0; i < c.size(); ++i) bars.push_back({c[i] + 0.7, c[i] - 0.4 - 0.001 * i, c[i]});
  for (std::uint64_t n : {2u, 14u, 50u}) {
    const double a = 2.0 / (double(n) + 1.0);
    const std::vector<double> got = run(ATR(n), bars);
    double v = bars[0].high - bars[0].low;
    EXPECT_EQ(got[0], v);
    for (std::size_t i = 1; i < bars.size(); ++i) {
      const double pc = bars[i - 1].close;
      const double tr = std::max({bars[i].high - bars[i].low, std::fabs(bars[i].high - pc), std::fabs(bars[i].low - pc)});
      v = tr * a + (1 - a) * v;
      ASSERT_TRUE(same_bits(got[i], v)) << n << " bar " << i;
    }
  }
}

TEST(ATR, NaNHandling) {
  // A NaN previous close gives high - low on the next bar.
  EXPECT_EQ(run(ATR(1), std::vector<HLC>{{10, 8, NAN}, {13, 12, 12.5}}), (std::vector<double>{2, 1}));
  // A NaN high alone is passed over by the max; a NaN range on the first bar sticks.
  EXPECT_EQ(run(ATR(1), std::vector<HLC>{{10, 8, 9}, {NAN, 8, 9}}), (std::vector<double>{2, 1}));
  const std::vector<double> out = run(ATR(3), std::vector<HLC>{{NAN, 8, 9}, {10, 8, 9}, {11, 9, 10}});
  for (double v : out) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
