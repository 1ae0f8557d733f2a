// Core ns per bar of the statistics family's indicators (and their ta_* twins).
// Indicators with next_block are timed through it, as the plug-ins step them on
// rows without missing values or NaN.
#include <tuple>
#include <vector>

#include "bench_common.hpp"
#include "indicators/talib/statistics_ta.hpp"

using namespace tessaline::indicators::incremental::statistics_ta;

namespace {

const auto close_col = [](const bench::Data& d) { return std::tuple{d.close.data()}; };
const auto xy_cols = [](const bench::Data& d) { return std::tuple{d.close.data(), d.other.data()}; };

#define BLOCK_ROW(name, ins, ...) \
  [[maybe_unused]] const int block_row_##name = bench::reg_block(#name, [] { return __VA_ARGS__; }, ins)

BLOCK_ROW(linearreg, close_col, TaLINEARREG(14));
BLOCK_ROW(linearreg_angle, close_col, TaLINEARREG_ANGLE(14));
BLOCK_ROW(linearreg_intercept, close_col, TaLINEARREG_INTERCEPT(14));
BLOCK_ROW(linearreg_slope, close_col, TaLINEARREG_SLOPE(14));
BLOCK_ROW(tsf, close_col, TaTSF(14));
BLOCK_ROW(stddev, close_col, TaSTDDEV(5, 1.0));
BLOCK_ROW(var, close_col, TaVAR(5, 1.0));
BLOCK_ROW(correl, xy_cols, TaCORREL(30));
BLOCK_ROW(beta, xy_cols, TaBETA(5));

NEXT_ROW(linearreg, bench::close, TaLINEARREG(14));
NEXT_ROW(linearreg_slope, bench::close, TaLINEARREG_SLOPE(14));
NEXT_ROW(stddev, bench::close, TaSTDDEV(5, 1.0));
NEXT_ROW(correl, bench::xy, TaCORREL(30));
NEXT_ROW(beta, bench::xy, TaBETA(5));

}  // namespace
