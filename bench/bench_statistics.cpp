// Core ns per bar of the statistics family's indicators (and their ta_* twins).
#include "bench_common.hpp"
#include "indicators/incremental/statistics_ta.hpp"

using namespace tessaline::indicators::incremental::statistics_ta;

BENCH_ROW(linearreg, bench::close, TaLINEARREG(14));
BENCH_ROW(linearreg_angle, bench::close, TaLINEARREG_ANGLE(14));
BENCH_ROW(linearreg_intercept, bench::close, TaLINEARREG_INTERCEPT(14));
BENCH_ROW(linearreg_slope, bench::close, TaLINEARREG_SLOPE(14));
BENCH_ROW(tsf, bench::close, TaTSF(14));
BENCH_ROW(stddev, bench::close, TaSTDDEV(5, 1.0));
BENCH_ROW(var, bench::close, TaVAR(5, 1.0));
BENCH_ROW(correl, bench::xy, TaCORREL(30));
BENCH_ROW(beta, bench::xy, TaBETA(5));
