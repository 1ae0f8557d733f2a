// Batch forms of the exponential average true range and the band, channel,
// trend and price-structure indicators built on it and on the price channels.
//
// `nan_skipped` marks the inputs whose NaN the core would keep for good: the
// exponential ATR takes a NaN true range into its average on the first bar (no
// previous close yet) or when high and low are both NaN, so high and low are
// skipped wherever an ATR sits inside (ATR, ATR trailing stop, SuperTrend,
// Keltner, TTM squeeze, vortex, whose running sums would hold a NaN movement
// for a whole window); a NaN close only stands in for the next bar's previous
// close, where the true range passes over it. Keltner's, wavetrend's and the
// squeeze's averages of the close, the Heikin-Ashi candle's remembered open,
// MAMA, the Kalman estimate and the anchored VWAP's sums keep any NaN price. The windows of ALMA, HMA, the
// Donchian and Ichimoku channels, the fractals and the pivot points let a NaN go
// once it leaves them, and the market-structure tracker never takes a NaN as a
// swing point, so their inputs are stepped as they are.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "band_trend_fields.hpp"
#include "batch.hpp"
#include "indicators/averages/adaptive_averages.hpp"
#include "indicators/averages/hma.hpp"
#include "indicators/averages/mama.hpp"
#include "indicators/bands/atr_ts.hpp"
#include "indicators/bands/deviation_bands.hpp"
#include "indicators/bands/keltner.hpp"
#include "indicators/bands/price_channels.hpp"
#include "indicators/bands/supertrend.hpp"
#include "indicators/blocks/volatility.hpp"
#include "indicators/filters/kalman.hpp"
#include "indicators/oscillators/volume_weighted.hpp"
#include "indicators/oscillators/vortex_oscillators.hpp"
#include "indicators/patterns/bar_transforms.hpp"
#include "indicators/patterns/market_structure.hpp"
#include "interface.hpp"
#include "structure_fields.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
namespace ms = tessaline::indicators::market_structure;
using V = seq<f64>;

V atr(u64 period, V high, V low, V close) {
  return batch(ind::volatility::ATR(period), as_is, nan_skipped(high), nan_skipped(low), nan_skipped(close));
}
V alma(u64 period, f64 offset, f64 sigma, V series) {
  return batch(ind::adaptive_averages::ALMA(period, offset, sigma), as_is, series);
}
seq<AtrTsResult> atrts(u64 period, f64 multiplier, V high, V low, V close) {
  return batch(ind::atr_ts::ATRTrailingStop(period, multiplier), band_trend::atrts, nan_skipped(high), nan_skipped(low),
               nan_skipped(close));
}
seq<DonchianResult> donchian(V high, V low, u64 period) {
  return batch(ind::donchian::DonchianChannels(period), band_trend::donchian, high, low);
}
seq<FractalsResult> fractals(V high, V low) {
  return batch(ind::fractals::BillWilliamsFractals(), band_trend::fractals, high, low);
}
seq<HeikinAshiResult> heikin_ashi(V open, V high, V low, V close) {
  return batch(ind::heikin_ashi::HeikinAshi(), band_trend::heikin_ashi, nan_skipped(open), nan_skipped(high),
               nan_skipped(low), nan_skipped(close));
}
V hma(u64 period, V series) { return batch(ind::hma::HMA(period), as_is, series); }
seq<IchimokuResult> ichimoku(V high, V low, u64 tenkan, u64 kijun, u64 senkou_b) {
  return batch(ind::ichimoku::IchimokuCloud(tenkan, kijun, senkou_b), band_trend::ichimoku, high, low);
}
seq<KeltnerResult> keltner(V high, V low, V close, u64 ema_period, u64 atr_period, f64 multiplier) {
  return batch(ind::keltner::KeltnerChannels(ema_period, atr_period, multiplier), band_trend::keltner,
               nan_skipped(high), nan_skipped(low), nan_skipped(close));
}
seq<MamaResult> mama(f64 fastlimit, f64 slowlimit, V series) {
  return batch(ind::mama::MAMA(fastlimit, slowlimit), band_trend::mama, nan_skipped(series));
}
seq<MarketStructureStateResult> market_structure_batch(u64 swing_strength, V highs, V lows) {
  return batch(ms::MarketStructure(swing_strength), structure::state, highs, lows);
}
seq<PivotPointsResult> pivot_points(V high, V low, V close) {
  return batch(ind::pivot_points::PivotPoints(), band_trend::pivot_points, high, low, close);
}
seq<SuperTrendResult> supertrend(u64 period, f64 multiplier, V high, V low, V close) {
  return batch(ind::supertrend::SuperTrend(period, multiplier), band_trend::supertrend, nan_skipped(high),
               nan_skipped(low), nan_skipped(close));
}
seq<SuperTrendResult> ttmsqueeze(u64 period, f64 mult_bb, f64 mult_kc, V high, V low, V close) {
  return batch(ind::ttm_squeeze::TTMSqueeze(period, mult_bb, mult_kc), band_trend::ttm_squeeze, nan_skipped(high),
               nan_skipped(low), nan_skipped(close));
}
seq<VortexResult> vortex(u64 period, V high, V low, V close) {
  return batch(ind::vortex::VortexIndicator(period), band_trend::vortex, nan_skipped(high), nan_skipped(low), close);
}
seq<WaveTrendResult> wavetrend(u64 n1, u64 n2, u64 n3, V high, V low, V close) {
  return batch(ind::wavetrend::WaveTrend(n1, n2, n3), band_trend::wavetrend, nan_skipped(high), nan_skipped(low),
               nan_skipped(close));
}
V anchored_vwap(V price, V volume, seq<boolean> anchor) {
  return batch(ind::vwap::AnchoredVWAP(), as_is, nan_skipped(price), nan_skipped(volume), anchor);
}
// `gain` is the process noise, `noise` the measurement noise.
V kalmanfilter(f64 gain, f64 noise, V series) {
  return batch(ind::kalman::KalmanFilter(gain, noise), as_is, nan_skipped(series));
}

}  // namespace tessaline_python
