// The base plug-in bbands: Bollinger bands of one Float64 input as the struct
// "bbands" with fields "upper", "middle" and "lower". A moving-average code of
// 9 or more means the simple average.
#include "indicators/incremental/bbands.hpp"
#include "lib/ma_type.hpp"
#include "lib/plugin.hpp"

using namespace tessaline::plugins;
using tessaline::indicators::incremental::bbands::BBANDS;

TESSALINE_PLUGIN(bbands, fixed_struct("bbands", {"upper", "middle", "lower"}),  // in: real; warm-up: timeperiod - 1; TA-Lib: BBANDS
                 [](const BbandsKwargs& kw, const Float64Input& x) {
                   return stream_apply_multi(
                       BBANDS(kw.timeperiod, kw.nbdevup, kw.nbdevdn, ma_type_from_code(kw.matype)), "bbands",
                       {"upper", "middle", "lower"}, x);
                 })
