#pragma once
// Volatility plug-ins over (high, low, close): TA-Lib true range, average true
// range and normalised average true range. The rows are declared here so that the
// `ta_*` reference names can share their behaviour; the exports of the plain names
// are defined in volatility.cpp.
#include "indicators/incremental/ta_atr.hpp"
#include "indicators/incremental/trange.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::family_rows {
namespace ta_atr = indicators::incremental::ta_atr;
namespace trange = indicators::incremental::trange;
}  // namespace tessaline::plugins::family_rows

// plug-in            inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_DECLARE(atr, 3, float64_result, from_timeperiod<ta_atr::TaATR>)  // in: high, low, close; warm-up: timeperiod; TA-Lib: ATR
TESSALINE_FAMILY_DECLARE(natr, 3, float64_result, from_timeperiod<trange::TaNATR>)  // in: high, low, close; warm-up: timeperiod; TA-Lib: NATR
TESSALINE_FAMILY_DECLARE(trange, 3, float64_result, [] { return trange::TaTRANGE(); })  // in: high, low, close; warm-up: 1; TA-Lib: TRANGE
