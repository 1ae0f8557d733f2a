// Swing-count, gap and ADX oscillators: `rodc` over one Float64 series,
// `gap_momentum` over (open, close) and `harrington_adx` over (high, low,
// close). A row with a missing value is missing in every output, a row with NaN
// gives NaN; neither steps the indicator. `harrington_adx` takes its row count
// from the close and delivers its column under the high column's name.
#include "indicators/swing_gap_adx.hpp"
#include "lib/custom_family.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(RodcKwargs, (std::size_t, window_size), (double, threshold), (std::size_t, smooth_period));
TESSALINE_KWARGS(GapMomentumKwargs, (std::size_t, period), (std::size_t, signal_period));
TESSALINE_KWARGS(HarringtonAdxKwargs, (std::size_t, adx_length), (std::size_t, adx_smooth_length));
}  // namespace tessaline::plugins

// plug-in            inputs                  rows               delivered column
TESSALINE_CUSTOM_ROW(rodc, inputs(f64), skip_missing_rows,  // in: series; warm-up: window_size as 0
                     float64_column("rodc").named_after_first(),
                     [](const RodcKwargs& kw) {
                       return indicators::rodc::RODC(kw.window_size, kw.threshold, kw.smooth_period);
                     })
TESSALINE_CUSTOM_ROW(gap_momentum, inputs(f64, f64).presence_first(), skip_missing_rows,  // in: open, close; warm-up: 0
                     float64_struct("gap_momentum_result", "gap_ratio", "gap_signal"),
                     [](const GapMomentumKwargs& kw) {
                       return indicators::gap_momentum::GapMomentum(kw.period, kw.signal_period);
                     })
TESSALINE_CUSTOM_ROW(harrington_adx, inputs(f64, f64, f64).rows_from(2), skip_missing_rows,  // in: high, low, close; warm-up: 0
                     float64_column("harrington_adx").named_after_first().delivered_as_first(),
                     [](const HarringtonAdxKwargs& kw) {
                       return indicators::harrington_adx::HarringtonADXOscillator(kw.adx_length,
                                                                                  kw.adx_smooth_length);
                     })
