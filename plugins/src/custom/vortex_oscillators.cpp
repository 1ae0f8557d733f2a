// Vortex, WaveTrend and relative-momentum oscillators over Float64 inputs:
// `vortex_indicator`, `wavetrend`, `rsmk` (a series against a benchmark) and `sdo`. A row
// with a missing or NaN input never steps the oscillator; `sdo` gives NaN for both kinds of row.
#include "indicators/oscillators/vortex_oscillators.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(VortexKwargs, (std::size_t, period));
TESSALINE_KWARGS(WaveTrendKwargs, (std::size_t, n1), (std::size_t, n2), (std::size_t, n3));
TESSALINE_KWARGS(RSMKKwargs, (std::size_t, length), (std::size_t, ema_length));
TESSALINE_KWARGS(SdoKwargs, (std::size_t, lookback_period), (std::size_t, period), (std::size_t, ema_pds));
}  // namespace tessaline::plugins

TESSALINE_ROW(vortex_indicator, inputs(f64("high"), f64("low"), f64("close")), skip_missing_rows,
              float64_struct("vortex_output", "vi_plus", "vi_minus").reported_as("vortex"),
              topic::momentum.warm_up(0),
              [](const VortexKwargs& kw) { return indicators::vortex::VortexIndicator(kw.period); })
TESSALINE_ROW(wavetrend, inputs(f64("high"), f64("low"), f64("close")), skip_missing_rows,
              float64_struct("wavetrend", "wt1", "wt2"), topic::momentum.warm_up(0),
              [](const WaveTrendKwargs& kw) { return indicators::wavetrend::WaveTrend(kw.n1, kw.n2, kw.n3); })
TESSALINE_ROW(rsmk, inputs(f64("series"), f64("benchmark")), skip_missing_rows,
              float64_column("rsmk").named_after_first(), topic::momentum.warm_up_as_zero("length"),
              [](const RSMKKwargs& kw) { return indicators::rsmk::RSMK(kw.length, kw.ema_length); })
TESSALINE_ROW(sdo, inputs(f64("series")), skip_nan_rows, float64_column("sdo"),
              topic::momentum.warm_up_as_zero("period"),
              [](const SdoKwargs& kw) { return indicators::sdo::SDO(kw.lookback_period, kw.period, kw.ema_pds); })
