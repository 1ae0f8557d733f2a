// ExpDevBands, SVEVolatilityBands and TTMSqueeze.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/bands/deviation_bands.hpp"
#include "support.hpp"
#include "traits.hpp"
#include "utils/error.hpp"

TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using tessaline::BandsOutput;
using tessaline::HLC;
using tessaline::indicators::exp_dev_bands::ExpDevBands;
using tessaline::indicators::sve_volatility_bands::SVEVolatilityBands;
using tessaline::indicators::ttm_squeeze::TTMSqueeze;
using namespace tessaline::test;
using Bars = std::vector<HLC>;
using Triples = std::vector<BandsOutput>;

static_assert(tessaline::Next<ExpDevBands, double>);
static_assert(tessaline::Next<SVEVolatilityBands, HLC>);
static_assert(tessaline::Next<TTMSqueeze, HLC>);

void expect_triples(const Triples& got, const Triples& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same_value(got[i].upper, want[i].upper)) << what << " bar " << i << " upper " << got[i].upper;
    EXPECT_TRUE(same_value(got[i].middle, want[i].middle)) << what << " bar " << i << " middle " << got[i].middle;
    EXPECT_TRUE(same_value(got[i].lower, want[i].lower)) << what << " bar " << i << " lower " << got[i].lower;
  }
}

TEST(ExpDevBands, Table) {
  struct Case {
    const char* what;
    std::uint64_t period;
    double multiplier;
    bool use_sma;
    std::vector<double> x;
    Triples want;
  };
  const Case cases[] = {
      {"first bar, EMA", 20, 2, false, {7.5}, {{7.5, 7.5, 7.5}}},
      {"first bar, SMA", 20, 2, true, {7.5}, {{7.5, 7.5, 7.5}}},
      // alpha 0.5: middle 0.5 x 10 + 0.5 x 20 = 15, deviation 0.5 x |15 - 20| = 2.5.
      {"EMA", 3, 2, false, {10, 20}, {{10, 10, 10}, {20, 15, 10}}},
      // Middles 15, 20, 30 (means of the last 1 to 3 values); deviations 2.5, 6.25, 8.125.
      {"SMA", 3, 2, true, {10, 20, 30, 40}, {{10, 10, 10}, {20, 15, 10}, {32.5, 20, 7.5}, {46.25, 30, 13.75}}},
      {"SMA period 0", 0, 2, true, {10, 20}, {{NAN, NAN, NAN}, {NAN, NAN, NAN}}},
      // Period 0 smooths with alpha 2: the EMA overshoots, the deviation too.
      {"EMA period 0", 0, 1, false, {10, 20}, {{10, 10, 10}, {50, 30, 10}}},
      {"multiplier 0", 3, 0, false, {10, 20}, {{10, 10, 10}, {15, 15, 15}}},
      {"negative multiplier", 3, -2, true, {10, 20}, {{10, 10, 10}, {10, 15, 20}}},
      {"NaN stays, EMA", 3, 2, false, {10, NAN, 20}, {{10, 10, 10}, {NAN, NAN, NAN}, {NAN, NAN, NAN}}},
      // The NaN leaves the SMA with its bar and stays in the smoothed deviation.
      {"NaN leaves the SMA", 3, 2, true, {10, NAN, 20, 30, 40}, {{10, 10, 10}, {NAN, NAN, NAN}, {NAN, NAN, NAN},
                                                                 {NAN, NAN, NAN}, {NAN, 30, NAN}}},
  };
  for (const Case& c : cases) expect_triples(run(ExpDevBands(c.period, c.multiplier, c.use_sma), c.x), c.want, c.what);
}

TEST(ExpDevBands, HugeSmaWindowFailsAtConstruction) {
  EXPECT_THROW(ExpDevBands(std::uint64_t{1} << 63, 2.0, true), tessaline::CoreError);
  EXPECT_NO_THROW(ExpDevBands(std::uint64_t{1} << 63, 2.0, false));
}

SVEVolatilityBands sve(std::uint64_t bands_period, double deviation, double adjust, std::uint64_t mid_line) {
  return SVEVolatilityBands(
      {.bands_period = bands_period, .bands_deviation = deviation, .low_band_adjust = adjust, .mid_line_length = mid_line});
}

TEST(SVEVolatilityBands, FirstBar) {
  struct Case {
    double deviation, adjust;
    HLC bar;
    BandsOutput want;
  };
  const Case cases[] = {
      {2, 0.9, {10, 8, 9}, {13, 9, 5.4}},   // 9 x (1 + 4/9), 9 - 9 x 3.6/9
      {2, 0.5, {12, 8, 10}, {18, 10, 6}},
      {0, 0.5, {12, 8, 10}, {10, 10, 10}},
  };
  for (const Case& c : cases) {
    const BandsOutput got = sve(3, c.deviation, c.adjust, 7).next(c.bar);
    EXPECT_DOUBLE_EQ(got.upper, c.want.upper);
    EXPECT_DOUBLE_EQ(got.middle, c.want.middle);
    EXPECT_DOUBLE_EQ(got.lower, c.want.lower);
  }
}

// Closes of 10 keep the close average at exactly 10, so upper - 10 is the mean
// true range (deviation 1) and 10 - lower half of it (adjust 0.5).
TEST(SVEVolatilityBands, TrueRangeWindow) {
  Bars bars;
  for (double a = 1; a <= 8; ++a) bars.push_back({10 + a, 10 - a, 10});  // true ranges 2, 4, ..., 16
  struct Case {
    std::uint64_t bands_period;
    std::vector<double> mean;  // of the last 2 x bands_period - 1 true ranges
  };
  const Case cases[] = {
      {3, {2, 3, 4, 5, 6, 8, 10, 12}},  // five ranges
      {1, {2, 4, 6, 8, 10, 12, 14, 16}},
      {2, {2, 3, 4, 6, 8, 10, 12, 14}},
  };
  for (const Case& c : cases) {
    const auto out = run(sve(c.bands_period, 1.0, 0.5, 3), bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_DOUBLE_EQ(out[i].upper - 10, c.mean[i]) << c.bands_period << " bar " << i;
      EXPECT_DOUBLE_EQ(10 - out[i].lower, c.mean[i] / 2) << c.bands_period << " bar " << i;
    }
  }
}

TEST(SVEVolatilityBands, PreviousCloseWidensTheRange) {
  // Gap up: max(12, 9) - min(11, 9) = 3; gap down: max(5, 12) - min(4, 12) = 8.
  const auto out = run(sve(1, 1.0, 1.0, 1), Bars{{10, 8, 9}, {12, 11, 12}, {5, 4, 4.5}});
  EXPECT_DOUBLE_EQ(out[1].upper, (3.0 / 12) * 12 + 12);
  EXPECT_DOUBLE_EQ(out[2].lower, 4.5 - (8.0 / 4.5) * 4.5);
  EXPECT_DOUBLE_EQ(out[2].middle, (5 + 4 + 4.5) / 3.0);
}

TEST(SVEVolatilityBands, ZeroCloseSpoilsItsBarOnly) {
  const auto out = run(sve(2, 2.0, 0.5, 2), Bars{{10, 8, 9}, {1, -1, 0}, {10, 8, 9}, {10, 8, 9}});
  EXPECT_FALSE(std::isfinite(out[1].upper));
  EXPECT_FALSE(std::isfinite(out[1].lower));
  EXPECT_TRUE(std::isfinite(out[1].middle));
  for (std::size_t i : {2u, 3u}) EXPECT_TRUE(std::isfinite(out[i].upper) && std::isfinite(out[i].lower)) << i;
}

TEST(SVEVolatilityBands, PeriodZero) {
  // The close average is 0.0, so the bands are 0.0; the midline of length 0 too.
  // The true-range mean covers every bar: a count and a sum, no window, so the
  // bars after the first few allocate nothing.
  auto bands = sve(0, 2.0, 0.5, 0);
  const Bars bars = hlc_walk(20000, 3);
  for (std::size_t i = 0; i < 100; ++i) bands.next(bars[i]);
  const std::size_t before = g_allocations.load();
  for (std::size_t i = 100; i < bars.size(); ++i) {
    const BandsOutput o = bands.next(bars[i]);
    ASSERT_EQ(o.upper, 0.0) << i;
    ASSERT_EQ(o.middle, 0.0) << i;
    ASSERT_EQ(o.lower, 0.0) << i;
  }
  EXPECT_EQ(g_allocations.load(), before);
}

TEST(SVEVolatilityBands, PeriodWhoseWindowCannotBeFormed) {
  EXPECT_THROW(sve(std::uint64_t{1} << 63, 1, 1, 1), tessaline::CoreError);
  EXPECT_THROW(sve((std::uint64_t{1} << 62) + 1, 1, 1, 1), tessaline::CoreError);
}

TEST(TTMSqueeze, Table) {
  struct Case {
    const char* what;
    std::uint64_t period;
    double mult_bb, mult_kc;
    Bars bars;
    std::vector<double> histogram;
    std::vector<bool> squeezed;
  };
  const Case cases[] = {
      // sd 0 inside a true range of 4: squeezed; 11 - (10 + 11) / 2.
      {"first bar", 20, 2, 1.5, {{12, 8, 11}}, {0.5}, {true}},
      {"high equals low", 20, 2, 1.5, {{10, 10, 10}}, {0}, {false}},
      {"zero channel width", 20, 2, 0, {{12, 8, 11}}, {0.5}, {false}},
      // A channel half-width of 0.5 beside 1e16 (spacing 2) leaves the mean as it
      // is: the edges are equal, not inside.
      {"range vanishes beside the close", 20, 2, 0.25, {{1e16 + 2, 1e16, 1e16}}, {0}, {false}},
      {"constant series", 5, 2, 1.5, {{10, 10, 10}, {10, 10, 10}, {10, 10, 10}}, {0, 0, 0}, {false, false, false}},
      {"period 0", 0, 2, 1.5, {{12, 8, 11}, {13, 9, 12}}, {NAN, NAN}, {false, false}},
      // A NaN close turns the mean NaN for good: the histogram stays NaN, the flag clear.
      {"NaN close", 3, 2, 1.5, {{12, 8, 11}, {12, 8, NAN}, {12, 8, 11}}, {0.5, NAN, NAN}, {true, false, false}},
  };
  for (const Case& c : cases) {
    const auto out = run(TTMSqueeze(c.period, c.mult_bb, c.mult_kc), c.bars);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_TRUE(same_value(out[i].histogram, c.histogram[i])) << c.what << " bar " << i << ": " << out[i].histogram;
      EXPECT_EQ(out[i].is_squeezed, c.squeezed[i]) << c.what << " bar " << i;
    }
  }
}

// Two bars, period 2: the line through two points passes through the newest,
// so the histogram is close - (channel middle + mean) / 2 of the second bar.
TEST(TTMSqueeze, TwoPointRegression) {
  const auto out = run(TTMSqueeze(2, 2, 1.5), Bars{{12, 8, 11}, {15, 10, 14}});
  const double middle = (15 + 8) * 0.5, mean = (11 + 14) / 2.0;
  EXPECT_DOUBLE_EQ(out[1].histogram, 14 + (middle + mean) * -0.5);
}

}  // namespace
