// The base plug-ins rsi and macd: one Float64 input, a fresh core indicator per call.
#include "indicators/incremental/macd.hpp"
#include "indicators/rsi.hpp"
#include "lib/plugin.hpp"

using namespace tessaline::plugins;
using tessaline::indicators::incremental::macd::MACD;
using tessaline::indicators::rsi::RSI;

TESSALINE_PLUGIN(rsi, first_input(float64_type()), [](const RsiKwargs& kw, const Float64Input& x) {  // in: real; warm-up: timeperiod; TA-Lib: RSI
  return stream_apply(RSI(kw.timeperiod), x);
})

TESSALINE_PLUGIN(macd, fixed_struct("macd", {"macd", "signal", "hist"}),  // in: real; warm-up: max(fast, slow) + signal - 2; TA-Lib: MACD(fast=fastperiod, slow=slowperiod, signal=signalperiod)
                 [](const MacdKwargs& kw, const Float64Input& x) {
                   return stream_apply_multi(MACD(kw.fast, kw.slow, kw.signal), "macd",
                                             {"macd", "signal", "hist"}, x);
                 })
