#pragma once
// Statistics plug-ins: the rolling least-squares line (value at the newest bar,
// slope, intercept, angle, one-bar forecast), variance and standard deviation of
// one column, and the correlation and beta of two columns. The rows are declared
// here so that the `ta_*` reference names can share their behaviour; the exports
// of the plain names are defined in statistics.cpp.
#include <cstddef>

#include "indicators/incremental/statistics_ta.hpp"
#include "overlap/family.hpp"

namespace tessaline::plugins {

// Window length and the factor applied to the standard deviation (`var` takes it
// too and ignores it).
TESSALINE_KWARGS(DevKwargs, (std::size_t, timeperiod), (double, nbdev));

namespace family_rows {
namespace statistics_ta = indicators::incremental::statistics_ta;
}  // namespace family_rows

}  // namespace tessaline::plugins

// plug-in                      inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_SPEC(linearreg, 1, float64_result,
                      [](const SinglePeriodKwargs& kw) { return statistics_ta::TaLINEARREG(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(linearreg_slope, 1, float64_result,
                      [](const SinglePeriodKwargs& kw) { return statistics_ta::TaLINEARREG_SLOPE(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(linearreg_intercept, 1, float64_result,
                      [](const SinglePeriodKwargs& kw) { return statistics_ta::TaLINEARREG_INTERCEPT(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(linearreg_angle, 1, float64_result,
                      [](const SinglePeriodKwargs& kw) { return statistics_ta::TaLINEARREG_ANGLE(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(tsf, 1, float64_result,
                      [](const SinglePeriodKwargs& kw) { return statistics_ta::TaTSF(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(stddev, 1, float64_result,
                      [](const DevKwargs& kw) { return statistics_ta::TaSTDDEV(kw.timeperiod, kw.nbdev); })
TESSALINE_FAMILY_SPEC(var, 1, float64_result,
                      [](const DevKwargs& kw) { return statistics_ta::TaVAR(kw.timeperiod, kw.nbdev); })
// Input 0 is x, input 1 is y; beta regresses the returns of y on those of x.
TESSALINE_FAMILY_SPEC(correl, 2, float64_result,
                      [](const SinglePeriodKwargs& kw) { return statistics_ta::TaCORREL(kw.timeperiod); })
TESSALINE_FAMILY_SPEC(beta, 2, float64_result,
                      [](const SinglePeriodKwargs& kw) { return statistics_ta::TaBETA(kw.timeperiod); })
