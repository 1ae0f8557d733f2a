#pragma once
// Statistics plug-ins: the rolling least-squares line (value at the newest bar,
// slope, intercept, angle, one-bar forecast), variance and standard deviation of
// one column, and the correlation and beta of two columns. The rows are declared
// here so that the `ta_*` reference names can share their behaviour; the exports
// of the plain names are defined in statistics.cpp.
#include <cstddef>

#include "indicators/incremental/statistics_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

// Window length and the factor applied to the standard deviation (`var` takes it
// too and ignores it).
TESSALINE_KWARGS(DevKwargs, (std::size_t, timeperiod), (double, nbdev));

namespace family_rows {
namespace statistics_ta = indicators::incremental::statistics_ta;
}  // namespace family_rows

}  // namespace tessaline::plugins

// plug-in                      inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_DECLARE(linearreg, 1, float64_result, from_timeperiod<statistics_ta::TaLINEARREG>)  // in: real; warm-up: timeperiod - 1; TA-Lib: LINEARREG
TESSALINE_FAMILY_DECLARE(linearreg_slope, 1, float64_result, from_timeperiod<statistics_ta::TaLINEARREG_SLOPE>)  // in: real; warm-up: timeperiod - 1; TA-Lib: LINEARREG_SLOPE
TESSALINE_FAMILY_DECLARE(linearreg_intercept, 1, float64_result, from_timeperiod<statistics_ta::TaLINEARREG_INTERCEPT>)  // in: real; warm-up: timeperiod - 1; TA-Lib: LINEARREG_INTERCEPT
TESSALINE_FAMILY_DECLARE(linearreg_angle, 1, float64_result, from_timeperiod<statistics_ta::TaLINEARREG_ANGLE>)  // in: real; warm-up: timeperiod - 1; TA-Lib: LINEARREG_ANGLE
TESSALINE_FAMILY_DECLARE(tsf, 1, float64_result, from_timeperiod<statistics_ta::TaTSF>)  // in: real; warm-up: timeperiod - 1; TA-Lib: TSF
TESSALINE_FAMILY_DECLARE(stddev, 1, float64_result,  // in: real; warm-up: timeperiod - 1; TA-Lib: STDDEV
                         [](const DevKwargs& kw) { return statistics_ta::TaSTDDEV(kw.timeperiod, kw.nbdev); })
TESSALINE_FAMILY_DECLARE(var, 1, float64_result,  // in: real; warm-up: timeperiod - 1; TA-Lib: VAR
                         [](const DevKwargs& kw) { return statistics_ta::TaVAR(kw.timeperiod, kw.nbdev); })
// Input 0 is x, input 1 is y; beta regresses the returns of y on those of x.
TESSALINE_FAMILY_DECLARE(correl, 2, float64_result, from_timeperiod<statistics_ta::TaCORREL>)  // in: real0, real1; warm-up: timeperiod - 1; TA-Lib: CORREL
TESSALINE_FAMILY_DECLARE(beta, 2, float64_result, from_timeperiod<statistics_ta::TaBETA>)  // in: real0, real1; warm-up: timeperiod; TA-Lib: BETA
