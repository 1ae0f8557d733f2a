// The base plug-ins that live with the frame.
#include "indicators/smoothing.hpp"
#include "lib/plugin.hpp"

namespace tessaline::plugins {
namespace smoothing = indicators::smoothing;
}  // namespace tessaline::plugins

using namespace tessaline::plugins;

TESSALINE_PLUGIN(sma, first_input(float64_type()), [](const SmaKwargs& kw, const Float64Input& x) {  // in: real; warm-up: 0; TA-Lib: SMA(period=timeperiod)
  return stream_apply(smoothing::SMA(kw.period), x);
})

TESSALINE_PLUGIN(ema, first_input(float64_type()), [](const EmaKwargs& kw, const Float64Input& x) {  // in: real; warm-up: 0; TA-Lib: EMA(period=timeperiod)
  return stream_apply(smoothing::EMA(kw.period), x);
})
