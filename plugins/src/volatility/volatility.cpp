// Exports of the volatility plug-ins `atr`, `natr` and `trange`.
#include "volatility/volatility.hpp"

TESSALINE_FAMILY_EXPORTS(atr, atr)
TESSALINE_FAMILY_EXPORTS(natr, natr)
TESSALINE_FAMILY_EXPORTS(trange, trange)
