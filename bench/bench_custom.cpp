// Core ns per bar of the custom plug-ins that have a TA-Lib counterpart (mfi is
// with the volume indicators).
#include "bench_common.hpp"
#include "indicators/incremental/mavp.hpp"
#include "indicators/incremental/sar.hpp"
#include "indicators/tema.hpp"

using namespace tessaline::indicators;

BENCH_ROW(mavp, bench::cp, incremental::mavp::MAVP(2, 30, 0));
BENCH_ROW(sarext, bench::hl, incremental::sar::SAREXT(0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2));
BENCH_ROW(tema, bench::close, tema::TEMA(30));
