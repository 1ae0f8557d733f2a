// Core ns per bar of the overlap family's indicators (with macdext and macdfix).
#include "bench_common.hpp"
#include "indicators/incremental/dema.hpp"
#include "indicators/incremental/macd_ext.hpp"
#include "indicators/incremental/overlap_ta.hpp"

using namespace tessaline::indicators::incremental;

BENCH_ROW(dema, bench::close, dema::DEMA(30));
BENCH_ROW(kama, bench::close, overlap_ta::KAMA(30));
BENCH_ROW(t3, bench::close, overlap_ta::T3(5, 0.7));
BENCH_ROW(trima, bench::close, overlap_ta::TRIMA(30));
BENCH_ROW(midpoint, bench::close, overlap_ta::MIDPOINT(14));
BENCH_ROW(midprice, bench::hl, overlap_ta::MIDPRICE(14));
BENCH_ROW(macdext, bench::close, macd_ext::MACDEXT(12, 1, 26, 1, 9, 1));
BENCH_ROW(macdfix, bench::close, macd_ext::MACDFIX(9));
