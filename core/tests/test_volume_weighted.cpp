// Vfi, VPNIndicator and AnchoredVWAP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/oscillators/volume_weighted.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace {

using tessaline::HLCV;
using tessaline::PriceVolumeAnchor;
using tessaline::indicators::vfi::Vfi;
using tessaline::indicators::vpn::VPNIndicator;
using tessaline::indicators::vwap::AnchoredVWAP;
using namespace tessaline::test;
using Bars = std::vector<HLCV>;

static_assert(tessaline::Next<Vfi, HLCV>);
static_assert(tessaline::Next<VPNIndicator, HLCV>);
static_assert(tessaline::Next<AnchoredVWAP, PriceVolumeAnchor>);

// A bar whose high, low and close (so its typical price) are all `price`.
HLCV flat(double price, double volume) { return {price, price, price, volume}; }

void expect_series(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " bar " << i << ": " << got[i];
    } else {
      EXPECT_DOUBLE_EQ(got[i], want[i]) << what << " bar " << i;
    }
  }
}

TEST(Vfi, Table) {
  struct Case {
    const char* what;
    std::uint64_t period;
    double coef, vcoef;
    std::uint64_t smoothing;
    Bars bars;
    std::vector<double> want;
  };
  // Typical prices 10, 11, 12, 11 with volumes 0, 4, 2, 6; coef 0 counts every move.
  const Bars steps = {flat(10, 0), flat(11, 4), flat(12, 2), flat(11, 6)};
  const Case cases[] = {
      {"first bar", 20, 0.2, 2.5, 3, {{12, 8, 10, 500}}, {0}},
      // Bar 2: the average before it is 0.0, so the reference is the new mean (0 + 4) / 2:
      // flows 0 + 4 over 2. Bar 3: the mean before it, 2 (not 3): flows 4 + 2 over 2.
      // Bar 4: reference 3, flows 2 - 6 over 3. Smoothing 1 passes raw through.
      {"reference volume", 2, 0, 100, 1, steps, {0, 2, 3, -4.0 / 3}},
      // Capped at 0.5 x the reference: 1, 1, 1.5.
      {"volume cap", 2, 0, 0.5, 1, steps, {0, 0.5, 1, -0.5 / 3}},
      {"smoothing", 2, 0, 100, 3, steps, {0, 1, 2, 1.0 / 3}},
      // Every move lies within a cut-off this wide.
      {"cut-off", 2, 1e9, 100, 1, steps, {0, 0, 0, 0}},
      {"zero volumes", 3, 0, 2.5, 1, {flat(10, 0), flat(11, 0), flat(9, 0)}, {0, 0, 0}},
      {"period 0", 0, 0.2, 2.5, 3, {flat(10, 5), flat(11, 5)}, {NAN, NAN}},
      // A non-positive typical price gives a zero log return, not a failure.
      {"non-positive price", 2, 0, 100, 1, {flat(-1, 4), flat(2, 4), flat(0, 4)}, {0, 4.0 / 4, (4.0 - 4) / 4}},
  };
  for (const Case& c : cases) expect_series(run(Vfi(c.period, c.coef, c.vcoef, c.smoothing), c.bars), c.want, c.what);
}

TEST(Vfi, CutOffFollowsTheLogReturnDeviation) {
  // Bar 2 moves 10 -> 11: r = ln 1.1, sd over (0, r) = r / 2, cut-off 11 x r / 2 x coef.
  // With coef just above 1 / (11 x r / 2) the move of 1 does not count; just below, it does.
  const double r = std::log(11.0) - std::log(10.0);
  const double edge = 1.0 / (11.0 * (r / 2));
  for (const auto& [coef, counts] : {std::pair{edge * 1.01, false}, std::pair{edge * 0.99, true}}) {
    const auto out = run(Vfi(2, coef, 100, 1), Bars{flat(10, 2), flat(11, 2)});
    EXPECT_EQ(out[1], counts ? 1.0 : 0.0) << coef;  // flows (0 + 2) / reference 2
  }
}

// A volume spike after a run of zero volumes (so the reference is the mean
// after it and the cap lets a spike's share through): once it has left the
// flow and volume windows and the smoothing has forgotten the ratios it made,
// every row is what the walk gives, up to the sums' rounding. (An infinite
// volume makes a NaN ratio, which the exponential smoothing keeps.)
TEST(Vfi, SpikeLeavesNothingBehind) {
  const std::vector<double> prices = log_walk(3000, 13);
  const std::vector<double> noise = uniform_walk(3000, 14);
  Bars walk;
  for (std::size_t i = 0; i < prices.size(); ++i) walk.push_back(flat(prices[i], i < 200 ? 0.0 : noise[i]));
  const std::size_t at = 200;
  const std::uint64_t period = 20;
  const auto want = run(Vfi(period, 0, 2.5, 3), walk);
  for (const double spike : {1e20, -1e20, 1e300}) {
    Bars bars = walk;
    bars[at].volume = spike;
    const auto got = run(Vfi(period, 0, 2.5, 3), bars);
    for (std::size_t i = at + period + 200; i < bars.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1e-9 * period) << spike << " row " << i;
  }
}

TEST(VPNIndicator, Table) {
  struct Case {
    const char* what;
    std::uint64_t period, smooth;
    Bars bars;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"first bar", 14, 10, {{12, 8, 10, 500}}, {0}},
      // Period 1: atr is the bar's true range, 1 here, so 0.1 x atr = 0.1; a rise
      // of 1 counts all 50 as positive, the fall of 1 all 40 as negative.
      {"rise and fall", 1, 10, {flat(10, 100), flat(11, 50), flat(10, 40)}, {0, 100, -100}},
      // Typical price up about 0.1 against a threshold of 0.2 (true range 2): neither.
      {"within the threshold", 1, 10, {flat(10, 100), {11, 9, 10.3, 50}}, {0, 0}},
      // Means over two bars: (0 + 50) / 2 positive over (100 + 50) / 2.
      {"period 2", 2, 10, {flat(10, 100), flat(11, 50)}, {0, 25.0 / 75 * 100}},
      {"zero volumes", 3, 10, {flat(10, 0), flat(11, 0), flat(9, 0)}, {0, 0, 0}},
      // A mean volume <= 0 is replaced by 1.0.
      {"negative volume", 1, 10, {flat(10, -20), flat(11, -50)}, {0, -5000}},
      {"period 0", 0, 10, {flat(10, 5), flat(11, 5)}, {NAN, NAN}},
  };
  for (const Case& c : cases) expect_series(run(VPNIndicator(c.period, c.smooth), c.bars), c.want, c.what);
}

// The three means are smoothing::SMA's, bit for bit: the indicator against
// one built from three of them, over a walk with volume spikes (their sums are
// then added up again), a negative volume, a stretch of zero volumes and an
// infinite one (NaN means while it is held).
TEST(VPNIndicator, MeansAreSimpleAverages) {
  struct FromAverages {
    explicit FromAverages(std::uint64_t period)
        : atr(period), positive(period), negative(period), volumes(period),
          smoother(tessaline::indicators::two_pole::TwoPoleCoefficients::of(3)) {}
    double next(HLCV bar) {
      const double a = atr.next({bar.high, bar.low, bar.close});
      const double tp = (bar.high + bar.low + bar.close) / 3.0;
      double vp = 0.0, vn = 0.0;
      if (started) {
        if (tp - prev > 0.1 * a) {
          vp = bar.volume;
        } else if (tp - prev < -(0.1 * a)) {
          vn = bar.volume;
        }
      }
      started = true;
      prev = tp;
      const double mp = positive.next(vp), mn = negative.next(vn);
      double mv = volumes.next(bar.volume);
      if (mv <= 0.0) mv = 1.0;
      return smoother.next((mp - mn) / mv * 100.0);
    }
    tessaline::indicators::volatility::ATR atr;
    tessaline::indicators::smoothing::SMA positive, negative, volumes;
    tessaline::indicators::two_pole::UltimateSmoother smoother;
    bool started = false;
    double prev = 0.0;
  };
  const auto hlc = hlc_walk(3000, 41);
  const std::vector<double> noise = uniform_walk(3000, 42);
  Bars bars;
  for (std::size_t i = 0; i < hlc.size(); ++i) bars.push_back({hlc[i].high, hlc[i].low, hlc[i].close, noise[i] * 10});
  bars[400].volume = 1e20;
  bars[900].volume = -1e20;
  bars[1300].volume = 1e300;
  bars[1700].volume = -50;
  for (std::size_t i = 2000; i < 2100; ++i) bars[i].volume = 0.0;
  bars[2500].volume = HUGE_VAL;
  for (const std::uint64_t period : {0u, 1u, 2u, 30u}) {
    VPNIndicator got(period, 3);
    FromAverages want(period);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const double g = got.next(bars[i]), w = want.next(bars[i]);
      ASSERT_TRUE(identical_bits(g, w)) << "period " << period << " bar " << i << ": " << g << " vs " << w;
    }
  }
}

TEST(VPNIndicator, SmootherFromTheFourthBar) {
  // Period 1: raw is 0 on the first bar, then +100 on a rise and -100 on a fall.
  // The first three bars pass raw through; the fall on bar 4 is smoothed; a long
  // rise afterwards settles at 100 (a constant gives itself up to rounding).
  Bars bars = {flat(10, 100), flat(11, 100), flat(12, 100), flat(11, 100)};
  for (int i = 0; i < 60; ++i) bars.push_back(flat(12 + i, 100));
  const auto out = run(VPNIndicator(1, 5), bars);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 100.0);
  EXPECT_EQ(out[2], 100.0);
  EXPECT_GT(out[3], -100.0);
  EXPECT_LT(out[3], 100.0);
  for (std::size_t i = 50; i < out.size(); ++i) EXPECT_NEAR(out[i], 100.0, 1e-6) << i;
}

TEST(AnchoredVWAP, Table) {
  struct Case {
    const char* what;
    std::vector<PriceVolumeAnchor> bars;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"anchor restarts", {{10, 100, false}, {12, 300, false}, {20, 50, true}}, {10, 11.5, 20}},
      {"then onward", {{10, 1, false}, {20, 1, false}, {30, 2, true}, {40, 2, false}}, {10, 15, 30, 35}},
      {"no anchor", {{10, 1, false}, {20, 3, false}}, {10, 17.5}},
      {"anchor on the first bar", {{10, 1, true}, {20, 3, false}}, {10, 17.5}},
      {"zero first volume", {{10, 0, false}, {20, 2, false}}, {0, 20}},
      {"zero volume anchor", {{10, 5, false}, {20, 0, true}, {30, 1, false}}, {10, 0, 30}},
      // NaN stays in the sums until the next anchor.
      {"NaN volume", {{10, 1, false}, {20, NAN, false}, {30, 1, false}, {40, 1, true}}, {10, NAN, NAN, 40}},
  };
  for (const Case& c : cases) expect_series(run(AnchoredVWAP(), c.bars), c.want, c.what);
}

}  // namespace
