// Core ns per bar of every candlestick recogniser: one row per pattern of the
// collection's table, so a pattern added there is measured here too. The
// patterns are timed through next_block, as the plug-ins step them on rows
// without missing values or NaN; `cdl_<name>_next` rows time a few through next.
#include <tuple>

#include "bench_common.hpp"
#include "indicators/candles/pattern.hpp"
#include "indicators/talib/cdl_doji.hpp"

namespace pattern = tessaline::indicators::pattern;

BENCH_ROW(cdl_doji, bench::ohlc, tessaline::indicators::incremental::cdl_doji::CDLDOJI());

namespace {
const auto ohlc_cols = [](const bench::Data& d) {
  return std::tuple{d.open.data(), d.high.data(), d.low.data(), d.close.data()};
};
}  // namespace

#define BENCH_CANDLE(NAME, name) \
  [[maybe_unused]] const int block_row_##name = bench::reg_block("cdl_" #name, [] { return pattern::CDL##NAME(); }, ohlc_cols);
TESSALINE_CANDLE_PATTERNS(BENCH_CANDLE)
#undef BENCH_CANDLE

BENCH_ROW(cdl_hammer_next, bench::ohlc, pattern::CDLHAMMER());
BENCH_ROW(cdl_engulfing_next, bench::ohlc, pattern::CDLENGULFING());
BENCH_ROW(cdl_morningstar_next, bench::ohlc, pattern::CDLMORNINGSTAR());
BENCH_ROW(cdl_hikkake_next, bench::ohlc, pattern::CDLHIKKAKE());
