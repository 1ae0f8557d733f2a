// Exports of the statistics plug-ins `linearreg`, `linearreg_slope`,
// `linearreg_intercept`, `linearreg_angle`, `tsf`, `stddev`, `var`, `correl` and
// `beta`.
#include "statistics/statistics.hpp"

TESSALINE_FAMILY_EXPORTS(linearreg, linearreg)
TESSALINE_FAMILY_EXPORTS(linearreg_slope, linearreg_slope)
TESSALINE_FAMILY_EXPORTS(linearreg_intercept, linearreg_intercept)
TESSALINE_FAMILY_EXPORTS(linearreg_angle, linearreg_angle)
TESSALINE_FAMILY_EXPORTS(tsf, tsf)
TESSALINE_FAMILY_EXPORTS(stddev, stddev)
TESSALINE_FAMILY_EXPORTS(var, var)
TESSALINE_FAMILY_EXPORTS(correl, correl)
TESSALINE_FAMILY_EXPORTS(beta, beta)
