// The candlestick-pattern plug-ins `cdl_<pattern>`: open, high, low and close in,
// one Float64 code per row out (0, +-100, +-200 for a confirmation). One row per
// pattern: the doji detector here, every other pattern from the table of the
// candlestick collection (indicators/candles/collection.hpp), so a pattern added
// there gets its plug-in pair without a line here.
#include "indicators/incremental/cdl_doji.hpp"
#include "indicators/pattern.hpp"
#include "lib/plugin.hpp"

using namespace tessaline::plugins;

namespace {

// A fresh recogniser stepped over the rows: missing in any input -> missing row,
// NaN in any input -> NaN row, neither steps the recogniser.
template <class Recogniser>
OutColumn candle_plugin(const Float64Input& open, const Float64Input& high, const Float64Input& low,
                        const Float64Input& close) {
  return stream_apply(Recogniser(), open, high, low, close);
}

}  // namespace

TESSALINE_PLUGIN(cdl_doji, first_input(float64_type()),  // in: open, high, low, close; warm-up: 10 as 0; TA-Lib: CDLDOJI
                 &candle_plugin<tessaline::indicators::incremental::cdl_doji::CDLDOJI>)

#define TESSALINE_CANDLE_PLUGIN(NAME, name)                   \
  TESSALINE_PLUGIN(cdl_##name, first_input(float64_type()), \
                   &candle_plugin<tessaline::indicators::pattern::CDL##NAME>)
TESSALINE_CANDLE_PATTERNS(TESSALINE_CANDLE_PLUGIN)
#undef TESSALINE_CANDLE_PLUGIN
