/*
 * Checks RSI against hand-worked cases: NaN for the first period bars, Wilder smoothing of average
 * gain and loss afterwards, and 100 for a flat series. A NaN input keeps the outputs NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "indicators/talib/rsi.hpp"
#include "support.hpp"
#include "utils/numeric.hpp"

using tessaline::kNaN;
using tessaline::indicators::rsi::RSI;
using namespace tessaline::test;

TEST(Rsi, Cases) {
  const double n = kNaN;
  struct Case {
    const char* name;
    std::size_t period;
    std::vector<double> in;
    std::vector<double> out;
  };
  // "smoothing step" traces as follows. Changes +1 and -1 seed both averages at 0.5, giving 50.
  // The next +1 makes gain (0.5 + 1)/2 = 0.75 and loss 0.25, so 100 - 100/(3 + 1) = 75.
  const Case cases[] = {
      {"two gains", 2, {1, 2, 3}, {n, n, 100.0}},
      {"gain then loss", 2, {1, 2, 1}, {n, n, 50.0}},
      {"smoothing step", 2, {1, 2, 1, 2}, {n, n, 50.0, 75.0}},
      {"flat series is 100", 3, {5, 5, 5, 5, 5}, {n, n, n, 100.0, 100.0}},
      {"only losses", 2, {3, 2, 1, 1}, {n, n, 0.0, 0.0}},
      {"period 0", 0, {1, 2, 3, 4}, {n, n, n, n}},
      {"period 1", 1, {1, 2, 3, 4}, {n, n, n, n}},
      // A NaN change lands in the loss and stays in both the averages and the
      // previous input.
      {"NaN sticks", 2, {1, 2, 1, kNaN, 2, 3, 4}, {n, n, 50.0, n, n, n, n}},
      {"NaN during seed", 3, {1, kNaN, 2, 3, 4, 5}, {n, n, n, n, n, n}},
      {"NaN first bar", 2, {kNaN, 1, 2, 3}, {n, n, n, n}},
  };
  for (const auto& c : cases) expect_same_values(run(RSI(c.period), c.in), c.out, c.name);
}

TEST(Rsi, WarmupLength) {
  for (std::size_t period : {2u, 5u, 14u}) {
    std::vector<double> xs;
    for (std::size_t i = 0; i < period + 3; ++i) xs.push_back(100.0 + ((i * 7) % 5) - 2.0 * (i % 3));
    const auto out = run(RSI(period), xs);
    // Exactly period leading outputs are NaN, since the seed needs period changes and so period +
    // 1 inputs.
    for (std::size_t i = 0; i < period; ++i) EXPECT_TRUE(std::isnan(out[i])) << "period " << period << " bar " << i + 1;
    for (std::size_t i = period; i < out.size(); ++i) {
      EXPECT_FALSE(std::isnan(out[i])) << "period " << period << " bar " << i + 1;
      EXPECT_GE(out[i], 0.0);
      EXPECT_LE(out[i], 100.0);
    }
  }
}

TEST(Rsi, WilderAveragesOverLongerSeries) {
  // Period 3, changes +2, -1, +3, -2, +1: seed from the first three, then
  // avg <- (2 * avg + new) / 3. The expected values follow the same arithmetic
  // written out by hand.
  const std::vector<double> xs = {10, 12, 11, 14, 12, 13};
  double ag = (0.0 + 2.0 + 0.0 + 3.0) / 3.0;
  double al = (0.0 + 0.0 + 1.0 + 0.0) / 3.0;
  // Here ag = 5/3 and al = 1/3, so the ratio is 5 and v4 = 100 - 100/6, about 83.33.
  const double v4 = 100.0 - 100.0 / (ag / al + 1.0);
  ag = (2.0 * ag + 0.0) / 3.0;
  al = (2.0 * al + 2.0) / 3.0;
  const double v5 = 100.0 - 100.0 / (ag / al + 1.0);
  ag = (2.0 * ag + 1.0) / 3.0;
  al = (2.0 * al + 0.0) / 3.0;
  const double v6 = 100.0 - 100.0 / (ag / al + 1.0);
  expect_same_values(run(RSI(3), xs), {kNaN, kNaN, kNaN, v4, v5, v6}, "period 3");
}
