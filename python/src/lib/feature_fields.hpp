#pragma once
// Record fields from the step values of the feature extractors and the system
// evaluator, shared by the batch functions and the streaming objects, and the
// core calls of the object methods that are not a step (the robustness
// evaluator's two methods, the HMM filter's state probabilities).
#include <vector>

#include "core_call.hpp"
#include "features/feature_extractors.hpp"
#include "indicators/evaluation/system_evaluator.hpp"
#include "interface.hpp"
#include "regimes/gaussian_hmm.hpp"

namespace tessaline_python {

namespace feat = tessaline::features;

namespace feature {

// A label the step does not give (the Hurst extractor's warm-up, a NaN window).
inline constexpr i32 kNoLabel = -99;

constexpr auto cyber_cycle = [](feat::cyber_cycle::CyberCycleFeatures o) {
  return CyberCycleFeaturesResult{o.cycle, o.trigger, o.cycle_momentum, o.trigger_signal};
};
constexpr auto dominant_cycle = [](double v) { return GriffithsDominantCycleFeaturesResult{v}; };
constexpr auto hurst = [](feat::hurst::HurstFeatures o) {
  return HurstFeaturesResult{o.persistence, o.label ? static_cast<i32>(*o.label) : kNoLabel};
};
constexpr auto trendline = [](feat::instantaneous_trendline::TrendlineFeatures o) {
  return InstantaneousTrendlineFeaturesResult{o.trend, o.strength};
};
constexpr auto trendflex = [](double v) { return TrendflexFeaturesResult{v}; };
constexpr auto system = [](const tessaline::indicators::system_evaluator::SystemStatistics& s) {
  return SystemEvaluatorResult{s.average_win_loss_ratio, s.average_trade,           s.profit_factor,
                               s.percent_winners,        s.breakeven_profit_factor, s.weighted_average_trade,
                               s.theoretical_consecutive_losers};
};

using tessaline::indicators::robustness::RobustnessEvaluator;
using tessaline::regimes::gaussian_hmm::GaussianHmmFilter;

constexpr auto add_test_result =
    objects::core_call([](RobustnessEvaluator& e, double net_profit) { e.add_test_result(net_profit); });
constexpr auto calculate_score = objects::core_call([](const RobustnessEvaluator& e) { return e.calculate_score(); });
// A copy of the filter's probabilities: delta until the first observation.
constexpr auto state_probabilities = objects::core_call(
    [](const GaussianHmmFilter& f) { return std::vector<double>(f.state_probabilities()); });

}  // namespace feature

}  // namespace tessaline_python
