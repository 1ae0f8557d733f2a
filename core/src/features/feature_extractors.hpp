#pragma once
// Feature extractors: small per-bar records derived from one indicator each,
// and the one-hot encoding of a Regime. Each extractor holds its indicator as a
// plain field and adds only a few operations to its step.
//
// - CyberCycleFeatureExtractor(length): the cycle and trigger of CyberCycle,
//   the change of the cycle since the previous bar (0.0 while the previous
//   cycle is exactly 0.0, so always on bar 1) and the sign of cycle - trigger
//   with the sign of zero kept: +0.0 gives 1.0, -0.0 gives -1.0, NaN NaN.
// - GriffithsDominantCycleFeatureExtractor(lower, upper, length): the
//   dominant cycle of GriffithsDominantCycle built with the same arguments.
// - HurstFeatureExtractor(period): the Hurst exponent h over a window of
//   max(period, 2) and a label: absent for NaN, -1 below 0.45 (mean-reverting),
//   +1 above 0.55 (trending), 0 otherwise (random walk).
// - InstantaneousTrendlineFeatureExtractor(): the trendline t and the
//   strength min(|x - t| / max(|x|, 1e-8), 1), NaN when x or t is NaN.
// - TrendflexFeatureExtractor(length): the value of Trendflex.
// - regime_to_features(regime): five 0.0 with 1.0 at index 0 (Bull), 1 (Bear),
//   2 (HighVol), 3 (LowVol) or min(k, 4) (Other(k)), and the regime itself.
//
// No parameter is validated; the wrapped indicators decide what a length does.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "indicators/cycles/griffiths.hpp"
#include "indicators/cycles/hilbert_cycles.hpp"
#include "indicators/oscillators/cycle_trend_oscillators.hpp"
#include "indicators/patterns/trend_state.hpp"
#include "regimes/regime.hpp"
#include "utils/numeric.hpp"

namespace tessaline::features {

namespace cyber_cycle {

struct CyberCycleFeatures {
  double cycle;
  double trigger;
  double cycle_momentum;
  double trigger_signal;
};

// State: the CyberCycle and the previous bar's cycle (0.0 before bar 1).
class CyberCycleFeatureExtractor {
 public:
  explicit CyberCycleFeatureExtractor(std::uint64_t length) : cycle_(length) {}

  CyberCycleFeatures next(double x) {
    const auto [cycle, trigger] = cycle_.next(x);
    const double momentum = previous_ == 0.0 ? 0.0 : cycle - previous_;
    const double d = cycle - trigger;
    const double signal = std::isnan(d) ? d : std::copysign(1.0, d);
    previous_ = cycle;
    return {cycle, trigger, momentum, signal};
  }

 private:
  indicators::cyber_cycle::CyberCycle cycle_;
  double previous_ = 0.0;
};

}  // namespace cyber_cycle

namespace griffiths_dominant_cycle {

class GriffithsDominantCycleFeatureExtractor {
 public:
  GriffithsDominantCycleFeatureExtractor(std::uint64_t lower, std::uint64_t upper, std::uint64_t length)
      : cycle_(lower, upper, length) {}

  double next(double x) { return cycle_.next(x); }

 private:
  indicators::griffiths_dominant_cycle::GriffithsDominantCycle cycle_;
};

}  // namespace griffiths_dominant_cycle

namespace hurst {

struct HurstFeatures {
  double persistence;
  std::optional<std::int8_t> label;
};

class HurstFeatureExtractor {
 public:
  explicit HurstFeatureExtractor(std::uint64_t period) : hurst_(std::max<std::uint64_t>(period, 2)) {}

  HurstFeatures next(double x) {
    const double h = hurst_.next(x);
    if (std::isnan(h)) return {h, std::nullopt};
    const std::int8_t label = h < kMeanReverting ? -1 : h > kTrending ? 1 : 0;
    return {h, label};
  }

 private:
  static constexpr double kMeanReverting = 0.45;
  static constexpr double kTrending = 0.55;
  indicators::hurst::HurstExponent hurst_;
};

}  // namespace hurst

namespace instantaneous_trendline {

struct TrendlineFeatures {
  double trend;
  double strength;
};

class InstantaneousTrendlineFeatureExtractor {
 public:
  TrendlineFeatures next(double x) {
    const double t = trendline_.next(x);
    if (std::isnan(x) || std::isnan(t)) return {t, kNaN};
    const double ax = std::fabs(x);
    const double strength = std::fabs(x - t) / (ax > 1e-8 ? ax : 1e-8);
    return {t, strength > 1.0 ? 1.0 : strength};
  }

 private:
  indicators::instantaneous_trendline::InstantaneousTrendline trendline_;
};

}  // namespace instantaneous_trendline

namespace trendflex {

class TrendflexFeatureExtractor {
 public:
  explicit TrendflexFeatureExtractor(std::uint64_t length) : trendflex_(length) {}

  double next(double x) { return trendflex_.next(x); }

 private:
  indicators::trendflex::Trendflex trendflex_;
};

}  // namespace trendflex

namespace regime {

struct RegimeFeatures {
  std::array<double, 5> vector;
  regimes::Regime regime;
};

inline RegimeFeatures regime_to_features(regimes::Regime r) {
  std::array<double, 5> v{0.0, 0.0, 0.0, 0.0, 0.0};
  const std::size_t index = r.tag == regimes::RegimeTag::Other ? std::min<std::size_t>(r.payload, 4)
                                                                : static_cast<std::size_t>(r.tag);
  v[index] = 1.0;
  return {v, r};
}

}  // namespace regime

}  // namespace tessaline::features
