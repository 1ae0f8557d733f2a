// Deviation and squeeze bands: `exp_dev_bands` over one Float64 series,
// `sve_volatility_bands` and `ttm_squeeze` over (high, low, close). A row with a
// missing value is missing in every field; one with NaN or an infinity is NaN
// (missing in the `is_squeezed` flag); neither steps the indicator, whose
// running sums and averages one infinite value would turn NaN or infinite for
// good. A close of 0.0 gives non-finite SVE bands on its row only.
#include "indicators/bands/deviation_bands.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(ExpDevBandsKwargs, (std::size_t, period), (double, multiplier), (bool, use_sma));
TESSALINE_KWARGS(SveKwargs, (std::size_t, bands_period), (double, bands_deviation), (double, low_band_adjust),
                 (std::size_t, mid_line_length));
TESSALINE_KWARGS(TtmKwargs, (std::size_t, period), (double, multiplier_bb), (double, multiplier_kc));
}  // namespace tessaline::plugins

TESSALINE_ROW(exp_dev_bands, inputs(f64("series")), skip_missing_and_infinite_rows,
              float64_struct("exp_dev_bands", "upper", "middle", "lower"), topic::volatility_bands.warm_up(0),
              [](const ExpDevBandsKwargs& kw) {
                return indicators::exp_dev_bands::ExpDevBands(kw.period, kw.multiplier, kw.use_sma);
              })
TESSALINE_ROW(sve_volatility_bands, inputs(f64("high"), f64("low"), f64("close")), skip_missing_and_infinite_rows,
              float64_struct("sve_bands_data", "upper", "middle", "lower").reported_as("sve_bands"),
              topic::volatility_bands.warm_up(0), [](const SveKwargs& kw) {
                return indicators::sve_volatility_bands::SVEVolatilityBands({.bands_period = kw.bands_period,
                                                                             .bands_deviation = kw.bands_deviation,
                                                                             .low_band_adjust = kw.low_band_adjust,
                                                                             .mid_line_length = kw.mid_line_length});
              })
TESSALINE_ROW(ttm_squeeze, inputs(f64("high"), f64("low"), f64("close")), skip_missing_and_infinite_rows,
              typed_struct("ttm_squeeze_output", float64_field("histogram"), boolean_field("is_squeezed"))
                  .reported_as("ttm_squeeze"),
              topic::volatility_bands.warm_up(0), [](const TtmKwargs& kw) {
                return indicators::ttm_squeeze::TTMSqueeze(kw.period, kw.multiplier_bb, kw.multiplier_kc);
              })
