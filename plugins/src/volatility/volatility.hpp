#pragma once
// Volatility plug-ins over (high, low, close): TA-Lib true range, average true
// range and normalised average true range. The rows are declared here so that the
// `ta_*` reference names can share their behaviour; the exports of the plain names
// are defined in volatility.cpp.
#include "indicators/incremental/ta_atr.hpp"
#include "indicators/incremental/trange.hpp"
#include "overlap/family.hpp"

namespace tessaline::plugins::family_rows {
namespace ta_atr = indicators::incremental::ta_atr;
namespace trange = indicators::incremental::trange;
}  // namespace tessaline::plugins::family_rows

// plug-in            inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_SPEC(atr, 3, float64_result,
                      [](const SinglePeriodKwargs& kw) { return ta_atr::TaATR(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(natr, 3, float64_result,
                      [](const SinglePeriodKwargs& kw) { return trange::TaNATR(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(trange, 3, float64_result, [] { return trange::TaTRANGE(); })
