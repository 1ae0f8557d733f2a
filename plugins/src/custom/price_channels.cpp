// Price channels, fractals and bar transforms over Float64 price inputs:
// `donchian_channels`, `ichimoku_cloud` and `bill_williams_fractals` over
// (high, low), `heikin_ashi` over (open, high, low, close) and `pivot_points`
// over (high, low, close). A row with a missing price is missing in every
// output (a NaN price: NaN, in `bill_williams_fractals` missing) and does not
// step the indicator, except in `ichimoku_cloud`, where a missing price counts
// as NaN. The plug-ins without keywords never read the keyword bytes.
#include "indicators/bands/price_channels.hpp"
#include "indicators/patterns/bar_transforms.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(PeriodKwargs, (std::size_t, period));
TESSALINE_KWARGS(IchimokuCloudKwargs, (std::size_t, p1), (std::size_t, p2), (std::size_t, p3));
}  // namespace tessaline::plugins

TESSALINE_ROW(donchian_channels, inputs(f64("high"), f64("low")), skip_missing_rows,
              float64_struct("donchian_data", "upper", "middle", "lower"), topic::volatility_bands.warm_up(0),
              [](const PeriodKwargs& kw) { return indicators::donchian::DonchianChannels(kw.period); })
TESSALINE_ROW(ichimoku_cloud, inputs(f64("high"), f64("low")), skip_nan_rows,
              float64_struct("ichimoku_output", "tenkan", "kijun", "senkou_a", "senkou_b"),
              topic::volatility_bands.warm_up(0),
              [](const IchimokuCloudKwargs& kw) { return indicators::ichimoku::IchimokuCloud(kw.p1, kw.p2, kw.p3); })
TESSALINE_ROW(bill_williams_fractals, inputs(f64("high"), f64("low")), skip_missing_rows,
              boolean_struct("fractals_data", "bearish", "bullish"), topic::market_structure_patterns.warm_up(0),
              [] { return indicators::fractals::BillWilliamsFractals(); })
TESSALINE_ROW(heikin_ashi, inputs(f64("open"), f64("high"), f64("low"), f64("close")).presence_first(),
              skip_missing_rows, float64_struct("heikin_ashi_output", "ha_open", "ha_high", "ha_low", "ha_close"),
              topic::price_math.warm_up(0), [] { return indicators::heikin_ashi::HeikinAshi(); })
TESSALINE_ROW(pivot_points, inputs(f64("high"), f64("low"), f64("close")), skip_missing_rows,
              float64_struct("pivot_output", "p", "r1", "s1", "r2", "s2").reported_as("pivot_points"),
              topic::market_structure_patterns.warm_up(0), [] { return indicators::pivot_points::PivotPoints(); })
