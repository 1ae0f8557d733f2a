// Reference names of the regression and correlation plug-ins: each `ta_*` export
// is a second name of the plain plug-in, with the same body and field rule.
#include "statistics/statistics.hpp"

TESSALINE_FAMILY_ALIAS(ta_linearreg, linearreg)
TESSALINE_FAMILY_ALIAS(ta_linearreg_angle, linearreg_angle)
TESSALINE_FAMILY_ALIAS(ta_linearreg_intercept, linearreg_intercept)
TESSALINE_FAMILY_ALIAS(ta_linearreg_slope, linearreg_slope)
TESSALINE_FAMILY_ALIAS(ta_tsf, tsf)
TESSALINE_FAMILY_ALIAS(ta_beta, beta)
TESSALINE_FAMILY_ALIAS(ta_correl, correl)
