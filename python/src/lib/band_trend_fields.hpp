#pragma once
// Record fields from the step values of the band, channel, trend and smoothing
// cores, shared by the batch functions and the streaming objects: each record
// takes the core's outputs in the core's order.
#include "indicators/averages/mama.hpp"
#include "indicators/bands/atr_ts.hpp"
#include "indicators/bands/deviation_bands.hpp"
#include "indicators/bands/price_channels.hpp"
#include "indicators/bands/supertrend.hpp"
#include "indicators/oscillators/vortex_oscillators.hpp"
#include "indicators/patterns/bar_transforms.hpp"
#include "interface.hpp"
#include "traits.hpp"

namespace tessaline_python::band_trend {

namespace ind = tessaline::indicators;

constexpr auto atrts = [](ind::atr_ts::AtrTsOutput o) { return AtrTsResult{o.stop, o.direction}; };
constexpr auto donchian = [](tessaline::BandsOutput o) { return DonchianResult{o.upper, o.middle, o.lower}; };
constexpr auto fractals = [](ind::fractals::FractalsOutput o) { return FractalsResult{o.bearish, o.bullish}; };
constexpr auto heikin_ashi = [](ind::heikin_ashi::HeikinAshiOutput o) {
  return HeikinAshiResult{o.open, o.high, o.low, o.close};
};
constexpr auto ichimoku = [](ind::ichimoku::IchimokuOutput o) {
  return IchimokuResult{o.tenkan, o.kijun, o.senkou_a, o.senkou_b};
};
constexpr auto keltner = [](tessaline::BandsOutput o) { return KeltnerResult{o.upper, o.middle, o.lower}; };
constexpr auto mama = [](ind::mama::MamaOutput o) { return MamaResult{o.mama, o.fama}; };
constexpr auto pivot_points = [](ind::pivot_points::PivotPointsOutput o) {
  return PivotPointsResult{o.p, o.r1, o.s1, o.r2, o.s2};
};
constexpr auto supertrend = [](ind::supertrend::SuperTrendOutput o) { return SuperTrendResult{o.value, o.direction}; };
// The squeeze has no record of its own: the histogram as `value`, the squeeze
// flag as direction 1 (set) or 0 (clear).
constexpr auto ttm_squeeze = [](ind::ttm_squeeze::SqueezeOutput o) {
  return SuperTrendResult{o.histogram, static_cast<i8>(o.is_squeezed ? 1 : 0)};
};
constexpr auto vortex = [](ind::vortex::VortexOutput o) { return VortexResult{o.plus, o.minus}; };
constexpr auto wavetrend = [](ind::wavetrend::WaveTrendOutput o) { return WaveTrendResult{o.wt1, o.wt2}; };

}  // namespace tessaline_python::band_trend
