// Single-series momentum plug-ins: one Float64 input, one Float64 output named
// after that input.
#include "indicators/incremental/cmo.hpp"
#include "indicators/incremental/mom.hpp"
#include "indicators/incremental/trix.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::family_rows {
namespace cmo = indicators::incremental::cmo;
namespace mom = indicators::incremental::mom;
namespace trix = indicators::incremental::trix;
}  // namespace tessaline::plugins::family_rows

// plug-in           inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_ROW(cmo, 1, float64_result, from_timeperiod<cmo::CmoState>)  // in: real; warm-up: timeperiod; TA-Lib: CMO
TESSALINE_FAMILY_ROW(mom, 1, float64_result, from_timeperiod<mom::MOM>)  // in: real; warm-up: timeperiod; TA-Lib: MOM
TESSALINE_FAMILY_ROW(roc, 1, float64_result, from_timeperiod<mom::ROC>)  // in: real; warm-up: timeperiod; TA-Lib: ROC
TESSALINE_FAMILY_ROW(rocp, 1, float64_result, from_timeperiod<mom::ROCP>)  // in: real; warm-up: timeperiod; TA-Lib: ROCP
TESSALINE_FAMILY_ROW(rocr, 1, float64_result, from_timeperiod<mom::ROCR>)  // in: real; warm-up: timeperiod; TA-Lib: ROCR
TESSALINE_FAMILY_ROW(rocr100, 1, float64_result, from_timeperiod<mom::ROCR100>)  // in: real; warm-up: timeperiod; TA-Lib: ROCR100
TESSALINE_FAMILY_ROW(trix, 1, float64_result, from_timeperiod<trix::TRIX>)  // in: real; warm-up: 3*timeperiod - 2; TA-Lib: TRIX
