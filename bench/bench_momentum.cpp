// Core ns per bar of the momentum family's indicators.
#include "bench_common.hpp"
#include "indicators/talib/apo.hpp"
#include "indicators/talib/aroon.hpp"
#include "indicators/talib/cci.hpp"
#include "indicators/talib/cmo.hpp"
#include "indicators/talib/dm.hpp"
#include "indicators/talib/dmi.hpp"
#include "indicators/talib/mom.hpp"
#include "indicators/talib/sar.hpp"
#include "indicators/talib/stoch.hpp"
#include "indicators/talib/trix.hpp"
#include "indicators/talib/ultosc.hpp"
#include "indicators/talib/willr.hpp"

using namespace tessaline::indicators::incremental;

// Each row registers a benchmark named after its plug-in that builds a fresh indicator per
// iteration, steps it over every bar with the shaped input (here high, low, close), stores each
// result and reports ns_per_bar.
BENCH_ROW(adx, bench::hlc, dmi::ADX(14));
BENCH_ROW(adxr, bench::hlc, dmi::ADXR(14));
BENCH_ROW(dx, bench::hlc, dmi::DX(14));
BENCH_ROW(plus_di, bench::hlc, dmi::PLUS_DI(14));
BENCH_ROW(minus_di, bench::hlc, dmi::MINUS_DI(14));
// The directional movement rows take only the high and low pair of each bar.
BENCH_ROW(plus_dm, bench::hl, dm::PLUS_DM(14));
BENCH_ROW(minus_dm, bench::hl, dm::MINUS_DM(14));
BENCH_ROW(apo, bench::close, apo::APO(12, 26, 0));
BENCH_ROW(ppo, bench::close, apo::PPO(12, 26, 0));
BENCH_ROW(aroon, bench::hl, aroon::AROON(14));
BENCH_ROW(aroonosc, bench::hl, aroon::AROONOSC(14));
BENCH_ROW(cci, bench::hlc, cci::CCI(14));
// Registers "cci/next", beside the "cci" row above, stepping the same CCI(14) through next; the
// distinct static names let both rows coexist.
NEXT_ROW(cci, bench::hlc, cci::CCI(14));
BENCH_ROW(willr, bench::hlc, willr::WILLR(14));
BENCH_ROW(ultosc, bench::hlc, ultosc::ULTOSC(7, 14, 28));
// The row is named "cmo", after the plug-in, although the core type is CmoState, so the runner can
// pair the two figures.
BENCH_ROW(cmo, bench::close, cmo::CmoState(14));
BENCH_ROW(mom, bench::close, mom::MOM(10));
BENCH_ROW(roc, bench::close, mom::ROC(10));
BENCH_ROW(rocp, bench::close, mom::ROCP(10));
BENCH_ROW(rocr, bench::close, mom::ROCR(10));
BENCH_ROW(rocr100, bench::close, mom::ROCR100(10));
BENCH_ROW(trix, bench::close, trix::TRIX(30));
BENCH_ROW(sar, bench::hl, sar::SAR(0.02, 0.2));
BENCH_ROW(stoch, bench::hlc, stoch::STOCH(5, 3, 0, 3, 0));
BENCH_ROW(stochf, bench::hlc, stoch::STOCHF(5, 3, 0));
BENCH_ROW(stochrsi, bench::close, stoch::STOCHRSI(14, 5, 3, 0));
