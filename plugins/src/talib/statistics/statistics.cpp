// Statistics plug-ins: the rolling least-squares line (value at the newest bar,
// slope, intercept, angle, one-bar forecast), variance and standard deviation of
// one column, and the correlation and beta of two columns. Each `ta_*` name is a
// second name of the plain plug-in, with the same behaviour.
#include <cstddef>

#include "indicators/talib/statistics_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

// Window length and the factor applied to the standard deviation (`var` takes it
// too and ignores it).
TESSALINE_KWARGS(DevKwargs, (std::size_t, timeperiod), (double, nbdev));

namespace rows {
namespace statistics_ta = indicators::incremental::statistics_ta;
}  // namespace rows

}  // namespace tessaline::plugins

TESSALINE_FAMILY_ROW(linearreg, real, float64_column(),
                     topic::statistics.warm_up("timeperiod - 1").talib("LINEARREG"),
                     from_timeperiod<statistics_ta::TaLINEARREG>)
TESSALINE_FAMILY_ROW(linearreg_slope, real, float64_column(),
                     topic::statistics.warm_up("timeperiod - 1").talib("LINEARREG_SLOPE"),
                     from_timeperiod<statistics_ta::TaLINEARREG_SLOPE>)
TESSALINE_FAMILY_ROW(linearreg_intercept, real, float64_column(),
                     topic::statistics.warm_up("timeperiod - 1").talib("LINEARREG_INTERCEPT"),
                     from_timeperiod<statistics_ta::TaLINEARREG_INTERCEPT>)
TESSALINE_FAMILY_ROW(linearreg_angle, real, float64_column(),
                     topic::statistics.warm_up("timeperiod - 1").talib("LINEARREG_ANGLE"),
                     from_timeperiod<statistics_ta::TaLINEARREG_ANGLE>)
TESSALINE_FAMILY_ROW(tsf, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("TSF"),
                     from_timeperiod<statistics_ta::TaTSF>)
TESSALINE_FAMILY_ROW(stddev, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("STDDEV"),
                     [](const DevKwargs& kw) { return statistics_ta::TaSTDDEV(kw.timeperiod, kw.nbdev); })
TESSALINE_FAMILY_ROW(var, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("VAR"),
                     [](const DevKwargs& kw) { return statistics_ta::TaVAR(kw.timeperiod, kw.nbdev); })
// Input 0 is x, input 1 is y; beta regresses the returns of y on those of x.
TESSALINE_FAMILY_ROW(correl, real0_real1, float64_column(),
                     topic::statistics.warm_up("timeperiod - 1").talib("CORREL"),
                     from_timeperiod<statistics_ta::TaCORREL>)
TESSALINE_FAMILY_ROW(beta, real0_real1, float64_column(), topic::statistics.warm_up("timeperiod").talib("BETA"),
                     from_timeperiod<statistics_ta::TaBETA>)

TESSALINE_ROW_ALIAS(ta_linearreg, linearreg)
TESSALINE_ROW_ALIAS(ta_linearreg_angle, linearreg_angle)
TESSALINE_ROW_ALIAS(ta_linearreg_intercept, linearreg_intercept)
TESSALINE_ROW_ALIAS(ta_linearreg_slope, linearreg_slope)
TESSALINE_ROW_ALIAS(ta_tsf, tsf)
TESSALINE_ROW_ALIAS(ta_beta, beta)
TESSALINE_ROW_ALIAS(ta_correl, correl)
