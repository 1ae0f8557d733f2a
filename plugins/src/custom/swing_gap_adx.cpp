// Swing-count, gap and ADX oscillators: `rodc` over one Float64 series,
// `gap_momentum` over (open, close) and `harrington_adx` over (high, low,
// close). A row with a missing value is missing in every output, a row with NaN
// gives NaN; neither steps the indicator. `harrington_adx` takes its row count
// from the close and delivers its column under the high column's name.
#include "indicators/oscillators/swing_gap_adx.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(RodcKwargs, (std::size_t, window_size), (double, threshold), (std::size_t, smooth_period));
TESSALINE_KWARGS(GapMomentumKwargs, (std::size_t, period), (std::size_t, signal_period));
TESSALINE_KWARGS(HarringtonAdxKwargs, (std::size_t, adx_length), (std::size_t, adx_smooth_length));
}  // namespace tessaline::plugins

TESSALINE_ROW(rodc, inputs(f64("series")), skip_missing_rows, float64_column("rodc").named_after_first(),
              topic::momentum.warm_up_as_zero("window_size"), [](const RodcKwargs& kw) {
                return indicators::rodc::RODC(kw.window_size, kw.threshold, kw.smooth_period);
              })
TESSALINE_ROW(gap_momentum, inputs(f64("open"), f64("close")).presence_first(), skip_missing_rows,
              float64_struct("gap_momentum_result", "gap_ratio", "gap_signal"), topic::momentum.warm_up(0),
              [](const GapMomentumKwargs& kw) {
                return indicators::gap_momentum::GapMomentum(kw.period, kw.signal_period);
              })
TESSALINE_ROW(harrington_adx, inputs(f64("high"), f64("low"), f64("close")).rows_from(2), skip_missing_rows,
              float64_column("harrington_adx").named_after_first().delivered_as_first(), topic::momentum.warm_up(0),
              [](const HarringtonAdxKwargs& kw) {
                return indicators::harrington_adx::HarringtonADXOscillator(kw.adx_length,
                                                                           kw.adx_smooth_length);
              })
