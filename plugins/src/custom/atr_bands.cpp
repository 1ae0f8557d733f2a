// Bands and stops at a multiple of the exponential average true range, over
// (high, low, close) Float64 inputs: `supertrend`, `keltner_channels` and
// `atr_trailing_stop`. The direction fields hold +1.0 or -1.0.
#include "indicators/atr_ts.hpp"
#include "indicators/keltner.hpp"
#include "indicators/supertrend.hpp"
#include "lib/custom_family.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(SupertrendKwargs, (std::size_t, period), (double, multiplier));
TESSALINE_KWARGS(KeltnerChannelsKwargs, (std::size_t, ema_period), (std::size_t, atr_period), (double, multiplier));
TESSALINE_KWARGS(AtrTrailingStopKwargs, (std::size_t, period), (double, multiplier));
}  // namespace tessaline::plugins

// plug-in          inputs                  rows               delivered column
TESSALINE_CUSTOM_ROW(supertrend, inputs(f64, f64, f64), skip_nan_rows,  // in: high, low, close; warm-up: 0
                     float64_struct("supertrend", "supertrend", "direction"),
                     [](const SupertrendKwargs& kw) { return indicators::supertrend::SuperTrend(kw.period, kw.multiplier); })
TESSALINE_CUSTOM_ROW(keltner_channels, inputs(f64, f64, f64), skip_missing_rows,  // in: high, low, close; warm-up: 0
                     float64_struct("keltner_channels", "upper", "middle", "lower"),
                     [](const KeltnerChannelsKwargs& kw) {
                       return indicators::keltner::KeltnerChannels(kw.ema_period, kw.atr_period, kw.multiplier);
                     })
TESSALINE_CUSTOM_ROW(atr_trailing_stop, inputs(f64, f64, f64), skip_nan_rows,  // in: high, low, close; warm-up: 0
                     float64_struct("atr_ts_output", "stop", "direction"),
                     [](const AtrTrailingStopKwargs& kw) { return indicators::atr_ts::ATRTrailingStop(kw.period, kw.multiplier); })
