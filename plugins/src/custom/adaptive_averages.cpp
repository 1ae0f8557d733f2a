// Adaptive moving averages and the auto-tuning band-pass filter: `alma` over one
// price, `adaptive_ema` and `tradj_ema` over (high, low, close) Float64 inputs,
// and `autotune_filter` over one price. A row with a missing value in any input
// is missing, one with NaN is NaN; neither steps the indicator.
#include "indicators/averages/adaptive_averages.hpp"
#include "indicators/filters/autotune.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(AlmaKwargs, (std::size_t, period), (double, offset), (double, sigma));
TESSALINE_KWARGS(AdaptiveEmaKwargs, (std::size_t, period), (std::size_t, pds));
TESSALINE_KWARGS(TRAdjEMAKwargs, (std::size_t, period), (std::size_t, pds), (double, mltp));
TESSALINE_KWARGS(AutoTuneFilterKwargs, (std::size_t, window), (double, bandwidth));
}  // namespace tessaline::plugins

TESSALINE_ROW(alma, inputs(f64("series")), skip_missing_rows, float64_column("alma").named_after_first(),
              topic::averages.warm_up(0), [](const AlmaKwargs& kw) {
                return indicators::adaptive_averages::ALMA(kw.period, kw.offset, kw.sigma);
              })
TESSALINE_ROW(adaptive_ema, inputs(f64("high"), f64("low"), f64("close")), skip_missing_rows,
              float64_column("adaptive_ema"), topic::averages.warm_up(0),
              [](const AdaptiveEmaKwargs& kw) { return indicators::adaptive_averages::AdaptiveEMA(kw.period, kw.pds); })
TESSALINE_ROW(tradj_ema, inputs(f64("high"), f64("low"), f64("close")), skip_missing_rows,
              float64_column("tradj_ema").named_after_first(), topic::averages.warm_up(0),
              [](const TRAdjEMAKwargs& kw) {
                return indicators::adaptive_averages::TRAdjEMA(kw.period, kw.pds, kw.mltp);
              })
TESSALINE_ROW(autotune_filter, inputs(f64("series")), skip_missing_rows,
              float64_column("autotune").named_after_first(), topic::cycles_filters.warm_up(0),
              [](const AutoTuneFilterKwargs& kw) {
                return indicators::autotune::AutoTuneFilter(kw.window, kw.bandwidth);
              })
