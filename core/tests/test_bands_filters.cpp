// The swiss-army-knife filter, the demodulators, the bands and the window
// profiles where a plain evaluation pins them: mode SMA's bounded input history
// against one that keeps every input, the volume profile's kept occupied bins
// against a full histogram, and the bars without a value (no envelope, a NaN
// power, no price). Their recursions, warm-ups and edge cases are checked
// through the binding functions (python/tests/test_band_filter_functions.py)
// against numpy and scipy.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "indicators/bands/ultimate_bands.hpp"
#include "indicators/filters/swiss_army_knife.hpp"
#include "indicators/patterns/window_profiles.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace {

namespace ind = tessaline::indicators;
using tessaline::HLC;
using tessaline::kNaN;
using tessaline::Pair;

static_assert(tessaline::Next<ind::swiss_army_knife::SwissArmyKnife, double>);
static_assert(tessaline::Next<ind::amfm::AMDetector, Pair>);
static_assert(tessaline::Next<ind::amfm::FMDemodulator, Pair>);
static_assert(tessaline::Next<ind::ultimate_bands::UltimateBands, double>);
static_assert(tessaline::Next<ind::ultimate_channel::UltimateChannel, HLC>);
static_assert(tessaline::Next<ind::pairs_rotation::PairsRotation, Pair>);
static_assert(tessaline::Next<ind::choppiness_index::ChoppinessIndex, HLC>);
static_assert(tessaline::Next<ind::volume_profile::VolumeProfile, Pair>);

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(SwissArmyKnife, SmaModeReadsThePeriodOldInputFromItsWindowOnly) {
  using ind::swiss_army_knife::SwissArmyKnife;
  using ind::swiss_army_knife::SwissMode;
  std::mt19937_64 rng(57);
  std::normal_distribution<double> step(0.0, 0.5);
  for (const std::uint64_t period : {0u, 1u, 3u, 50u}) {
    SwissArmyKnife filter(SwissMode::SMA, period, 0.0);
    // The definition: every input kept, xP read from the whole history. Its
    // bits until the running sum is first added up again (periods 1 and 3 are,
    // once the walk has fallen far below an earlier level), then its value
    // within 1e-9 of the walk's starting level and its own.
    const double p = tessaline::to_f64(period);
    std::vector<double> inputs;
    double f1 = 0.0, f2 = 0.0, x1 = 0.0, x2 = 0.0, x = 100.0;
    bool exact = true;
    for (int t = 1; t <= 1'000'000; ++t) {
      x += step(rng);
      inputs.push_back(x);
      double want = x;
      if (static_cast<std::uint64_t>(t) > period) {
        const double xp = inputs[inputs.size() - 1 - period];
        want = 0.0 * f2 + ((0.0 * x2 + (1.0 / p * x + 0.0 * x1)) * 1.0 + 1.0 * f1) - 1.0 / p * xp;
      }
      x2 = x1, x1 = x, f2 = f1, f1 = want;
      const double got = filter.next(x);
      // Period 0 divides by 0: NaN on every bar, given as the canonical NaN.
      if (std::isnan(want)) {
        ASSERT_TRUE(std::isnan(got)) << "period " << period << " bar " << t;
        continue;
      }
      exact = exact && same_bits(got, want);
      if (!exact) {
        ASSERT_NEAR(got, want, 1e-9 * (std::fabs(want) + 100.0)) << "period " << period << " bar " << t;
      }
    }
  }
}

// The profile as defined: every bin in one histogram, scanned in order.
double full_histogram_control(const std::vector<Pair>& window, std::uint64_t bins) {
  const double big = std::numeric_limits<double>::max();
  double lo = big, hi = -big;
  for (const Pair& e : window) {
    if (e.first < lo) lo = e.first;
    if (e.first > hi) hi = e.first;
  }
  if (lo == hi) return lo;
  const double width = (hi - lo) / tessaline::to_f64(bins);
  std::vector<double> histogram(bins, 0.0);
  for (const Pair& e : window) {
    auto i = tessaline::saturating_cast<std::uint64_t>(std::floor((e.first - lo) / width));
    if (i > bins - 1) i = bins - 1;
    histogram[i] = histogram[i] + e.second;
  }
  double best = -1.0;
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < bins; ++i) {
    if (histogram[i] > best) best = histogram[i], at = i;
  }
  return lo + width * (tessaline::to_f64(at) + 0.5);
}

TEST(VolumeProfile, OccupiedBinsGiveWhatTheFullHistogramGives) {
  // Prices on a coarse grid (ties within a bin, equal windows), a few NaN prices
  // and volumes, negative and zero volumes: the empty bins matter.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> level(0, 12), kind(0, 19);
  std::vector<Pair> bars;
  for (int t = 0; t < 3000; ++t) {
    const int k = kind(rng);
    const double price = k == 0 ? kNaN : 100.0 + 0.25 * level(rng);
    const double volume = k == 1 ? kNaN : (k < 5 ? -1.0 * level(rng) : (k == 5 ? 0.0 : 10.0 * level(rng)));
    bars.push_back({price, volume});
  }
  for (const std::uint64_t period : {1u, 2u, 5u, 17u}) {
    for (const std::uint64_t bins : {1u, 2u, 3u, 4u, 16u, 17u, 18u, 1000u}) {
      ind::volume_profile::VolumeProfile profile(period, bins);
      for (std::size_t t = 0; t < bars.size(); ++t) {
        const std::size_t first = t + 1 > period ? t + 1 - period : 0;
        const std::vector<Pair> window(bars.begin() + static_cast<std::ptrdiff_t>(first),
                                       bars.begin() + static_cast<std::ptrdiff_t>(t + 1));
        const double want = full_histogram_control(window, bins);
        const double got = profile.next(bars[t]);
        const bool no_price = std::isnan(want) || std::isinf(want);  // a window of NaN prices only
        ASSERT_TRUE(no_price ? std::isnan(got) : same_bits(got, want))
            << "period " << period << " bins " << bins << " bar " << t;
      }
    }
  }
}

TEST(BarsWithoutAValue, GiveNaNInsteadOfAGuardValue) {
  // No envelope (a window of NaN bodies): NaN, and the average goes on as if
  // the bar had not come.
  ind::amfm::AMDetector am(1, 3), without(1, 3);
  const double bodies[] = {2.0, 5.0, kNaN, 1.0, 4.0};
  for (double b : bodies) {
    const double got = am.next({b, 0.0});
    if (std::isnan(b)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_TRUE(same_bits(got, without.next({b, 0.0})));
    }
  }
  // A NaN input keeps a rotation channel's power NaN: NaN from then on, not 0.0;
  // the other channel is unaffected.
  ind::pairs_rotation::PairsRotation rotation(20, 5), clean(20, 5);
  for (int t = 0; t < 40; ++t) {
    const double a = 100.0 + std::sin(t * 0.4), b = 50.0 + std::cos(t * 0.3);
    const auto got = rotation.next({t == 10 ? kNaN : a, b});
    const auto want = clean.next({a, b});
    EXPECT_EQ(std::isnan(got.ratio), t >= 10) << t;
    EXPECT_TRUE(same_bits(got.angle, want.angle)) << t;
  }
}

}  // namespace
