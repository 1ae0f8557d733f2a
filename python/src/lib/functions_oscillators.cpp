// Batch forms of the stochastic and Fisher-transform oscillators, the one-euro
// filter and the trading-system evaluator. The filtered oscillators keep a NaN
// price in their filter state for good, so their series is `nan_skipped`; the
// Fisher transforms keep nothing and the evaluator ignores a NaN result, so
// theirs is stepped as it is.
#include <vector>

#include "batch.hpp"
#include "feature_fields.hpp"
#include "indicators/evaluation/system_evaluator.hpp"
#include "indicators/filters/one_euro_filter.hpp"
#include "indicators/oscillators/fisher.hpp"
#include "indicators/oscillators/stochastic_oscillators.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

V ehlersstochastic(u64 hp_period, u64 ss_period, u64 stoch_period, V series) {
  return batch(ind::ehlers_stochastic::EhlersStochastic(hp_period, ss_period, stoch_period), as_is,
               nan_skipped(series));
}
V mesastochastic(u64 len, u64 hp, u64 ss, V series) {
  return batch(ind::mesa_stochastic::MESAStochastic(len, hp, ss), as_is, nan_skipped(series));
}
V stc(u64 cycle_period, u64 fast_period, u64 slow_period, V series) {
  return batch(ind::stc::SchaffTrendCycle(cycle_period, fast_period, slow_period), as_is, nan_skipped(series));
}
V fisher(V series) { return batch(ind::fisher::FisherTransform(), as_is, series); }
V inversefisher(V series) { return batch(ind::inverse_fisher::InverseFisherTransform(), as_is, series); }
V fisherhighpass(u64 hp_len, u64 norm_len, V series) {
  return batch(ind::fisher_high_pass::FisherHighPass(hp_len, norm_len), as_is, nan_skipped(series));
}
V oneeurofilter(u64 period_min, f64 beta, V series) {
  return batch(ind::one_euro_filter::OneEuroFilter(period_min, beta), as_is, nan_skipped(series));
}
seq<SystemEvaluatorResult> systemevaluator(V series) {
  return batch(ind::system_evaluator::SystemEvaluator(), feature::system, series);
}

}  // namespace tessaline_python
