// Core ns per bar of the overlap family's indicators (with macdext and macdfix).
// Indicators with next_block are timed through it, as the plug-ins step them on
// rows without missing values or NaN.
#include <tuple>
#include <vector>

#include "bench_common.hpp"
#include "indicators/talib/dema.hpp"
#include "indicators/talib/macd_ext.hpp"
#include "indicators/talib/overlap_ta.hpp"

using namespace tessaline::indicators::incremental;

namespace {

const auto close_col = [](const bench::Data& d) { return std::tuple{d.close.data()}; };
const auto hl_cols = [](const bench::Data& d) { return std::tuple{d.high.data(), d.low.data()}; };

}  // namespace

#define BLOCK_ROW(name, ins, ...) \
  [[maybe_unused]] const int block_row_##name = bench::reg_block(#name, [] { return __VA_ARGS__; }, ins)

BENCH_ROW(dema, bench::close, dema::DEMA(30));
BLOCK_ROW(kama, close_col, overlap_ta::KAMA(30));
BLOCK_ROW(t3, close_col, overlap_ta::T3(5, 0.7));
BLOCK_ROW(trima, close_col, overlap_ta::TRIMA(30));
NEXT_ROW(kama, bench::close, overlap_ta::KAMA(30));
NEXT_ROW(t3, bench::close, overlap_ta::T3(5, 0.7));
BLOCK_ROW(midpoint, close_col, overlap_ta::MIDPOINT(14));
BLOCK_ROW(midprice, hl_cols, overlap_ta::MIDPRICE(14));
BENCH_ROW(macdext, bench::close, macd_ext::MACDEXT(12, 1, 26, 1, 9, 1));
BENCH_ROW(macdfix, bench::close, macd_ext::MACDFIX(9));
