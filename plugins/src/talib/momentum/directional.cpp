// Directional-movement plug-ins: (high, low) or (high, low, close) Float64
// inputs, one Float64 output named after the first input. Every period inside
// the indicator (its own, its DmiCore's, the ADX inside ADXR) is `timeperiod`.
#include "indicators/talib/dm.hpp"
#include "indicators/talib/dmi.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::rows {
namespace dm = indicators::incremental::dm;
namespace dmi = indicators::incremental::dmi;
}  // namespace tessaline::plugins::rows

TESSALINE_FAMILY_ROW(plus_dm, high_low, float64_column(),
                     topic::momentum.warm_up("max(timeperiod - 1, 1)").talib("PLUS_DM"), from_timeperiod<dm::PLUS_DM>)
TESSALINE_FAMILY_ROW(minus_dm, high_low, float64_column(),
                     topic::momentum.warm_up("max(timeperiod - 1, 1)").talib("MINUS_DM"), from_timeperiod<dm::MINUS_DM>)
TESSALINE_FAMILY_ROW(plus_di, high_low_close, float64_column(),
                     topic::momentum.warm_up("timeperiod").talib("PLUS_DI"), from_timeperiod<dmi::PLUS_DI>)
TESSALINE_FAMILY_ROW(minus_di, high_low_close, float64_column(),
                     topic::momentum.warm_up("timeperiod").talib("MINUS_DI"), from_timeperiod<dmi::MINUS_DI>)
TESSALINE_FAMILY_ROW(dx, high_low_close, float64_column(), topic::momentum.warm_up("timeperiod").talib("DX"),
                     from_timeperiod<dmi::DX>)
TESSALINE_FAMILY_ROW(adx, high_low_close, float64_column(), topic::momentum.warm_up("2*timeperiod - 1").talib("ADX"),
                     from_timeperiod<dmi::ADX>)
TESSALINE_FAMILY_ROW(adxr, high_low_close, float64_column(),
                     topic::momentum.warm_up("3*timeperiod - 2").talib("ADXR"), from_timeperiod<dmi::ADXR>)
