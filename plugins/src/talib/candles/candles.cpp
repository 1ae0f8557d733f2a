// The candlestick-pattern plug-ins `cdl_<pattern>`: open, high, low and close in,
// one Float64 code per row out (0, +-100, +-200 for a confirmation). One row per
// pattern: the doji detector here, every other pattern from the table of the
// candlestick collection (indicators/candles/collection.hpp), so a pattern added
// there gets its plug-in without a line here. A pattern's first rows, before its
// window reaches back far enough, hold 0.
#include "indicators/candles/pattern.hpp"
#include "indicators/talib/cdl_doji.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::rows {
namespace pattern = indicators::pattern;
}  // namespace tessaline::plugins::rows

TESSALINE_FAMILY_ROW(cdl_doji, open_high_low_close, float64_column(),
                     topic::candlestick_patterns.warm_up_as_zero(10).talib("CDLDOJI"),
                     [] { return indicators::incremental::cdl_doji::CDLDOJI(); })

#define TESSALINE_CANDLE_ROW(NAME, name)                                                                  \
  TESSALINE_FAMILY_ROW(cdl_##name, open_high_low_close, float64_column(),                                \
                       topic::candlestick_patterns.warm_up_as_zero(pattern::CDL##NAME::kLookback).talib( \
                           "CDL" #NAME),                                                                  \
                       [] { return pattern::CDL##NAME(); })
TESSALINE_CANDLE_PATTERNS(TESSALINE_CANDLE_ROW)
#undef TESSALINE_CANDLE_ROW
