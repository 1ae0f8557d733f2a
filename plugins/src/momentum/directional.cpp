// Directional-movement plug-ins: (high, low) or (high, low, close) Float64
// inputs, one Float64 output named after the first input. Every period inside
// the indicator (its own, its DmiCore's, the ADX inside ADXR) is `timeperiod`.
#include "indicators/incremental/dm.hpp"
#include "indicators/incremental/dmi.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::family_rows {
namespace dm = indicators::incremental::dm;
namespace dmi = indicators::incremental::dmi;
}  // namespace tessaline::plugins::family_rows

// plug-in           inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_ROW(plus_dm, 2, float64_result, from_timeperiod<dm::PLUS_DM>)  // in: high, low; warm-up: timeperiod - 1; TA-Lib: PLUS_DM
TESSALINE_FAMILY_ROW(minus_dm, 2, float64_result, from_timeperiod<dm::MINUS_DM>)  // in: high, low; warm-up: timeperiod - 1; TA-Lib: MINUS_DM
TESSALINE_FAMILY_ROW(plus_di, 3, float64_result, from_timeperiod<dmi::PLUS_DI>)  // in: high, low, close; warm-up: timeperiod; TA-Lib: PLUS_DI
TESSALINE_FAMILY_ROW(minus_di, 3, float64_result, from_timeperiod<dmi::MINUS_DI>)  // in: high, low, close; warm-up: timeperiod; TA-Lib: MINUS_DI
TESSALINE_FAMILY_ROW(dx, 3, float64_result, from_timeperiod<dmi::DX>)  // in: high, low, close; warm-up: timeperiod; TA-Lib: DX
TESSALINE_FAMILY_ROW(adx, 3, float64_result, from_timeperiod<dmi::ADX>)  // in: high, low, close; warm-up: 2*timeperiod - 1; TA-Lib: ADX
TESSALINE_FAMILY_ROW(adxr, 3, float64_result, from_timeperiod<dmi::ADXR>)  // in: high, low, close; warm-up: 3*timeperiod - 2; TA-Lib: ADXR
