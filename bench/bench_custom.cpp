// Core ns per bar of the custom plug-ins: those that have a TA-Lib counterpart
// (mfi is with the volume indicators), then the custom oscillators.
#include "bench_common.hpp"
#include "indicators/averages/tema.hpp"
#include "indicators/oscillators/swing_gap_adx.hpp"
#include "indicators/oscillators/volume_weighted.hpp"
#include "indicators/oscillators/vortex_oscillators.hpp"
#include "indicators/talib/mavp.hpp"
#include "indicators/talib/sar.hpp"

using namespace tessaline::indicators;

BENCH_ROW(mavp, bench::cp, incremental::mavp::MAVP(2, 30, 0));
BENCH_ROW(sarext, bench::hl, incremental::sar::SAREXT(0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2));
BENCH_ROW(tema, bench::close, tema::TEMA(30));

BENCH_ROW(vortex_indicator, bench::hlc, vortex::VortexIndicator(14));
BENCH_ROW(wavetrend, bench::hlc, wavetrend::WaveTrend(10, 21, 4));
// The Wilder averages row by row, the DI means by the simple average's block form.
[[maybe_unused]] static const int block_row_harrington_adx = bench::reg_block(
    "harrington_adx", [] { return harrington_adx::HarringtonADXOscillator(14, 3); },
    [](const bench::Data& d) { return std::tuple{d.high.data(), d.low.data(), d.close.data()}; });
NEXT_ROW(harrington_adx, bench::hlc, harrington_adx::HarringtonADXOscillator(14, 3));
BENCH_ROW(vpn, bench::hlcv, vpn::VPNIndicator(30, 3));
BENCH_ROW(rsmk, bench::xy, rsmk::RSMK(90, 3));
// The range of the moves costs the same at any lookback (a scan of the window
// would cost a compare per held move and bar).
BENCH_ROW(sdo, bench::close, sdo::SDO(10, 3, 5));
BENCH_ROW(sdo_lookback_1000, bench::close, sdo::SDO(1000, 3, 5));
