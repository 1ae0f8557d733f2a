// Core ns per bar of the momentum family's indicators.
#include "bench_common.hpp"
#include "indicators/incremental/apo.hpp"
#include "indicators/incremental/aroon.hpp"
#include "indicators/incremental/cci.hpp"
#include "indicators/incremental/cmo.hpp"
#include "indicators/incremental/dm.hpp"
#include "indicators/incremental/dmi.hpp"
#include "indicators/incremental/mom.hpp"
#include "indicators/incremental/sar.hpp"
#include "indicators/incremental/stoch.hpp"
#include "indicators/incremental/trix.hpp"
#include "indicators/incremental/ultosc.hpp"
#include "indicators/incremental/willr.hpp"

using namespace tessaline::indicators::incremental;

BENCH_ROW(adx, bench::hlc, dmi::ADX(14));
BENCH_ROW(adxr, bench::hlc, dmi::ADXR(14));
BENCH_ROW(dx, bench::hlc, dmi::DX(14));
BENCH_ROW(plus_di, bench::hlc, dmi::PLUS_DI(14));
BENCH_ROW(minus_di, bench::hlc, dmi::MINUS_DI(14));
BENCH_ROW(plus_dm, bench::hl, dm::PLUS_DM(14));
BENCH_ROW(minus_dm, bench::hl, dm::MINUS_DM(14));
BENCH_ROW(apo, bench::close, apo::APO(12, 26, 0));
BENCH_ROW(ppo, bench::close, apo::PPO(12, 26, 0));
BENCH_ROW(aroon, bench::hl, aroon::AROON(14));
BENCH_ROW(aroonosc, bench::hl, aroon::AROONOSC(14));
BENCH_ROW(cci, bench::hlc, cci::CCI(14));
BENCH_ROW(willr, bench::hlc, willr::WILLR(14));
BENCH_ROW(ultosc, bench::hlc, ultosc::ULTOSC(7, 14, 28));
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
