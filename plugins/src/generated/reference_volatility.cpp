// Reference names of the volatility plug-ins: `ta_atr`, `ta_natr` and `ta_trange`
// are second export names of `atr`, `natr` and `trange`, with the same body and
// field rule.
#include "volatility/volatility.hpp"

TESSALINE_FAMILY_ALIAS(ta_atr, atr)
TESSALINE_FAMILY_ALIAS(ta_natr, natr)
TESSALINE_FAMILY_ALIAS(ta_trange, trange)
