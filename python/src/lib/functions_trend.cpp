// Batch forms of the Griffiths predictor tools and the trend and state
// estimators. The filters of the Griffiths tools, the precision trend, the
// simple predictor and the cycle/trend averages keep a NaN price for good, so
// their series is `nan_skipped`; the Hurst exponent, the correlation trend and
// the market state only hold a window of raw inputs, where a NaN matters only
// while it is in the window.
#include <cmath>
#include <cstddef>
#include <vector>

#include "batch.hpp"
#include "cycle_band_fields.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/cycles/griffiths.hpp"
#include "indicators/patterns/trend_state.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

V griffithsdominantcycle(u64 lower_bound, u64 upper_bound, u64 length, V series) {
  return batch(ind::griffiths_dominant_cycle::GriffithsDominantCycle(lower_bound, upper_bound, length), as_is,
               nan_skipped(series));
}
V griffithspredictor(u64 lower_bound, u64 upper_bound, u64 length, u64 bars_fwd, V series) {
  return batch(ind::griffiths_predictor::GriffithsPredictor(lower_bound, upper_bound, length, bars_fwd), as_is,
               nan_skipped(series));
}
V hurstexponent(u64 length, V series) { return batch(ind::hurst::HurstExponent(length), as_is, series); }
V correlationtrend(u64 length, V series) {
  return batch(ind::correlation_trend::CorrelationTrend(length), as_is, series);
}
V marketstate(u64 period, f64 threshold, V series) {
  return batch(ind::market_state::MarketState(period, threshold), as_is, series);
}
seq<TrendRocResult> precisiontrend(u64 length1, u64 length2, V series) {
  return batch(ind::precision_trend::PrecisionTrendAnalysis(length1, length2), cycle_band::precision_trend,
               nan_skipped(series));
}
V simplepredictor(u64 hp_len, u64 lp_len, f64 q, V series) {
  return batch(ind::simple_predictor::SimplePredictor(hp_len, lp_len, q), as_is, nan_skipped(series));
}

namespace {

// The two lengths returned, each the input less its simple average: the
// cycle/trend analytics' sums are the simple average's, bit for bit, so the
// batch runs by the averages' block form. A NaN input gives NaN in both.
class CycleTrendPair {
 public:
  explicit CycleTrendPair(u64 min_length) : cycle_(min_length), trend_(min_length + 1) {}

  static constexpr bool kBlockTakesNaN = true;

  tessaline::Pair next(double x) { return {x - cycle_.next(x), x - trend_.next(x)}; }

  void next_block(const double* x, double* const* outs, std::size_t n) {
    cycle_.next_block(x, outs[0], n);
    trend_.next_block(x, outs[1], n);
    for (std::size_t i = 0; i < n; ++i) {
      const bool skipped = std::isnan(x[i]);
      outs[0][i] = skipped ? tessaline::kNaN : x[i] - outs[0][i];
      outs[1][i] = skipped ? tessaline::kNaN : x[i] - outs[1][i];
    }
  }

 private:
  ind::smoothing::SMA cycle_, trend_;
};

}  // namespace

// Fewer than two lengths fail at the first element, NaN or not, as reading the
// missing value would.
seq<CycleTrendAnalyticsResult> cycletrendanalytics(V series, u64 min_length, u64 max_length) {
  const auto core = cycle_band::cycle_trend_core(min_length, max_length);
  if (core.nan_values().size() < 2) {
    if (!series.empty()) cycle_band::cycle_trend(core.nan_values());
    return {};
  }
  return batch(CycleTrendPair(min_length),
               [](tessaline::Pair p) { return CycleTrendAnalyticsResult{p.first, p.second}; }, nan_skipped(series));
}

// One spectrum per element; a NaN element gives a NaN for every period and is
// not stepped (the empty value would be an empty sequence).
seq<seq<f64>> griffithsspectrum(u64 lower_bound, u64 upper_bound, u64 length, V series) {
  return batch(ind::griffiths_spectrum::GriffithsSpectrum(lower_bound, upper_bound, length),
               skipping_with(&ind::griffiths_spectrum::GriffithsSpectrum::nan_spectrum), nan_skipped(series));
}

}  // namespace tessaline_python
