// SuperTrend, Keltner channels and the ATR trailing stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/bands/atr_ts.hpp"
#include "indicators/bands/keltner.hpp"
#include "indicators/bands/supertrend.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using tessaline::HLC;
using tessaline::indicators::atr_ts::ATRTrailingStop;
using tessaline::indicators::keltner::KeltnerChannels;
using tessaline::indicators::supertrend::SuperTrend;
using namespace tessaline::test;
using Bars = std::vector<HLC>;

static_assert(tessaline::Next<SuperTrend, HLC>);
static_assert(tessaline::Next<KeltnerChannels, HLC>);
static_assert(tessaline::Next<ATRTrailingStop, HLC>);

TEST(SuperTrend, FirstBar) {
  struct Case {
    std::uint64_t period;
    double multiplier;
    HLC bar;
    double value;
    int direction;
  };
  const Case cases[] = {
      {10, 3, {10, 8, 9}, 3, 1},      // bands 15 and 3, close above the lower band
      {10, 3, {10, 8, 2.5}, 15, -1},  // close below the lower band: down at once
      {7, 1, {10, 8, 9}, 7, 1},       // any period: bands 11 and 7
      {7, 0.1, {10, 8, 8.5}, 9.2, -1},  // bands 9.2 and 8.8
  };
  for (const Case& c : cases) {
    const auto [value, direction] = SuperTrend(c.period, c.multiplier).next(c.bar);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(direction, c.direction);
  }
}

TEST(SuperTrend, FlipsAndKeptBands) {
  // Period 1, multiplier 1: the average is the bar's true range.
  //  (10, 8, 9)   range 2, bands 11 / 7: up, value 7
  //  (11, 9, 10)  range 2, basic 12 / 8: the upper band keeps 11 (it only falls), the lower rises to 8
  //  (9, 7, 6)    range 3, basic 11 / 5: both kept (11 > 11 is false); 6 < 8 turns down, value 11
  //  (8, 6, 12)   range 2, basic 9 / 5: upper falls to 9; lower resets to 5 (previous close 6 < 8);
  //               12 > 9 turns up, value 5
  const auto out = run(SuperTrend(1, 1.0), Bars{{10, 8, 9}, {11, 9, 10}, {9, 7, 6}, {8, 6, 12}});
  const double values[] = {7, 8, 11, 5};
  const int directions[] = {1, 1, -1, 1};
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].value, values[i]) << i;
    EXPECT_EQ(out[i].direction, directions[i]) << i;
  }
}

// The upper band only falls and the lower band only rises, unless the previous
// close broke through it; the value is the lower band while up, the upper
// band while down. Checked against bands rebuilt from an independent ATR.
TEST(SuperTrend, BandRules) {
  const Bars bars = hlc_walk(2000, 11);
  SuperTrend st(10, 2.0);
  tessaline::indicators::volatility::ATR atr(10);
  double upper = 0, lower = 0, prev_close = 0;
  int flips = 0, prev_dir = 1;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const HLC& b = bars[i];
    const auto [value, dir] = st.next(b);
    const double m = atr.next(b) * 2.0, mid = (b.high + b.low) * 0.5;
    const double bu = mid + m, bl = mid - m;
    upper = (i == 0 || bu < upper || prev_close > upper) ? bu : upper;
    lower = (i == 0 || bl > lower || prev_close < lower) ? bl : lower;
    ASSERT_EQ(value, dir == 1 ? lower : upper) << i;
    ASSERT_TRUE(dir == 1 || dir == -1);
    if (dir != prev_dir) {
      ++flips;
      ASSERT_TRUE(dir == 1 ? b.close > upper : b.close < lower) << i;
    }
    prev_dir = dir;
    prev_close = b.close;
  }
  EXPECT_GT(flips, 10);
}

TEST(SuperTrend, NaNNeverFlips) {
  SuperTrend st(3, 1.0);
  st.next({10, 8, 9});
  const auto [value, dir] = st.next({10, 8, NAN});  // close NaN: no comparison holds
  EXPECT_EQ(dir, 1);
  EXPECT_EQ(value, 7.0);
}

TEST(KeltnerChannels, Table) {
  struct Case {
    std::uint64_t ema, atr;
    double multiplier;
    Bars bars;
    std::vector<tessaline::BandsOutput> want;
  };
  const Case cases[] = {
      {20, 10, 2, {{10, 8, 9}}, {{13, 9, 5}}},
      // ema 3 (alpha 0.5), atr 1: typical prices 9, 11 -> middle 9, 10; true ranges 2, 3.
      {3, 1, 1, {{10, 8, 9}, {12, 9, 12}}, {{11, 9, 7}, {13, 10, 7}}},
      {5, 5, 0, {{10, 8, 9}, {12, 9, 12}}, {{9, 9, 9}, {9 + (11 - 9) / 3.0, 9 + (11 - 9) / 3.0, 9 + (11 - 9) / 3.0}}},
      {5, 5, -1, {{10, 8, 9}}, {{7, 9, 11}}},  // a negative multiplier swaps the bands
  };
  for (const Case& c : cases) {
    const auto out = run(KeltnerChannels(c.ema, c.atr, c.multiplier), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_DOUBLE_EQ(out[i].upper, c.want[i].upper) << c.ema << " bar " << i;
      EXPECT_DOUBLE_EQ(out[i].middle, c.want[i].middle) << c.ema << " bar " << i;
      EXPECT_DOUBLE_EQ(out[i].lower, c.want[i].lower) << c.ema << " bar " << i;
    }
  }
}

TEST(KeltnerChannels, NaNStaysInTheAverages) {
  const auto out = run(KeltnerChannels(3, 3, 1.0), Bars{{10, 8, 9}, {10, NAN, 9}, {10, 8, 9}});
  EXPECT_TRUE(std::isnan(out[1].middle) && std::isnan(out[2].middle) && std::isnan(out[2].upper));
}

TEST(ATRTrailingStop, Sequences) {
  struct Case {
    std::uint64_t period;
    double multiplier;
    Bars bars;
    std::vector<double> stops;
    std::vector<int> directions;
  };
  const Case cases[] = {
      {1, 1, {{10, 8, 9}, {11, 9, 10}, {8, 6, 6.5}, {7, 5, 6}, {12, 9, 11}}, {7, 8, 10.5, 8, 5}, {1, 1, -1, -1, 1}},
      {3, 2, {{10, 8, 9}, {11, 9, 10}, {8, 6, 6.5}}, {5, 6, 6}, {1, 1, 1}},
      {14, 3, {{10, 8, 9}}, {3}, {1}},
      // A close equal to the stop does not flip: (10, 8, 9) stop 7; (8, 7, 7) stop stays 7.
      {1, 1, {{10, 8, 9}, {8, 7, 7}}, {7, 7}, {1, 1}},
  };
  for (const Case& c : cases) {
    const auto out = run(ATRTrailingStop(c.period, c.multiplier), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].stop, c.stops[i]) << c.period << " bar " << i;
      EXPECT_EQ(out[i].direction, c.directions[i]) << c.period << " bar " << i;
    }
  }
}

TEST(ATRTrailingStop, StopOnlyMovesWithTheTrade) {
  const Bars bars = hlc_walk(3000, 5);
  ATRTrailingStop ts(14, 2.5);
  tessaline::indicators::volatility::ATR atr(14);
  double prev_stop = 0;
  int prev_dir = 0, flips = 0;
  for (const HLC& b : bars) {
    const auto [stop, dir] = ts.next(b);
    const double d = atr.next(b) * 2.5;
    if (dir != prev_dir) {
      ++flips;
      ASSERT_EQ(stop, dir == 1 ? b.close - d : b.close + d);
    } else if (dir == 1) {
      ASSERT_GE(stop, prev_stop);
      ASSERT_GE(b.close, prev_stop);
    } else {
      ASSERT_LE(stop, prev_stop);
      ASSERT_LE(b.close, prev_stop);
    }
    prev_stop = stop, prev_dir = dir;
  }
  EXPECT_GT(flips, 10);
}

TEST(ATRTrailingStop, NaNCandidateIsIgnored) {
  ATRTrailingStop ts(1, 1.0);
  ts.next({10, 8, 9});
  const auto [stop, dir] = ts.next({NAN, NAN, 9.5});  // NaN range: NaN candidate stop
  EXPECT_EQ(stop, 7.0);
  EXPECT_EQ(dir, 1);
}

}  // namespace
