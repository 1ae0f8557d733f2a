// Core ns per bar of every candlestick recogniser: one row per pattern of the
// collection's table, so a pattern added there is measured here too.
#include "bench_common.hpp"
#include "indicators/incremental/cdl_doji.hpp"
#include "indicators/pattern.hpp"

namespace pattern = tessaline::indicators::pattern;

BENCH_ROW(cdl_doji, bench::ohlc, tessaline::indicators::incremental::cdl_doji::CDLDOJI());

#define BENCH_CANDLE(NAME, name) BENCH_ROW(cdl_##name, bench::ohlc, pattern::CDL##NAME());
TESSALINE_CANDLE_PATTERNS(BENCH_CANDLE)
#undef BENCH_CANDLE
