// Bands and stops at a multiple of the exponential average true range, over
// (high, low, close) Float64 inputs: `supertrend`, `keltner_channels` and
// `atr_trailing_stop`. The direction fields hold +1.0 or -1.0.
#include "indicators/bands/atr_ts.hpp"
#include "indicators/bands/keltner.hpp"
#include "indicators/bands/supertrend.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
// period and multiplier are passed in this order to SuperTrend below.
TESSALINE_KWARGS(SupertrendKwargs, (std::size_t, period), (double, multiplier));
TESSALINE_KWARGS(KeltnerChannelsKwargs, (std::size_t, ema_period), (std::size_t, atr_period), (double, multiplier));
TESSALINE_KWARGS(AtrTrailingStopKwargs, (std::size_t, period), (double, multiplier));
}  // namespace tessaline::plugins

// supertrend and atr_trailing_stop skip NaN rows, while keltner_channels skips missing rows. Each
// float64_struct takes a record name first and then the Float64 field names in order.
TESSALINE_ROW(supertrend, inputs(f64("high"), f64("low"), f64("close")), skip_nan_rows,
              float64_struct("supertrend", "supertrend", "direction"), topic::volatility_bands.warm_up(0),
              [](const SupertrendKwargs& kw) { return indicators::supertrend::SuperTrend(kw.period, kw.multiplier); })
TESSALINE_ROW(keltner_channels, inputs(f64("high"), f64("low"), f64("close")), skip_missing_rows,
              float64_struct("keltner_channels", "upper", "middle", "lower"), topic::volatility_bands.warm_up(0),
              [](const KeltnerChannelsKwargs& kw) {
                // The two periods are separate keywords, ema_period then atr_period, and they are
                // passed to KeltnerChannels in that order before the multiplier.
                return indicators::keltner::KeltnerChannels(kw.ema_period, kw.atr_period, kw.multiplier);
              })
TESSALINE_ROW(atr_trailing_stop, inputs(f64("high"), f64("low"), f64("close")), skip_nan_rows,
              float64_struct("atr_ts_output", "stop", "direction"), topic::volatility_bands.warm_up(0),
              [](const AtrTrailingStopKwargs& kw) {
                // The record "atr_ts_output" holds stop and direction, and the direction is +1.0
                // or -1.0.
                return indicators::atr_ts::ATRTrailingStop(kw.period, kw.multiplier);
              })
