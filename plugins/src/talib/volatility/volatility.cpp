// Volatility plug-ins over (high, low, close): TA-Lib true range, average true
// range and normalised average true range. `ta_atr`, `ta_natr` and `ta_trange` are
// second names of `atr`, `natr` and `trange`, with the same behaviour.
#include "indicators/talib/ta_atr.hpp"
#include "indicators/talib/trange.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::rows {
namespace ta_atr = indicators::incremental::ta_atr;
namespace trange = indicators::incremental::trange;
}  // namespace tessaline::plugins::rows

TESSALINE_FAMILY_ROW(atr, high_low_close, float64_column(),
                     topic::volatility_bands.warm_up("timeperiod").talib("ATR"), from_timeperiod<ta_atr::TaATR>)
TESSALINE_FAMILY_ROW(natr, high_low_close, float64_column(),
                     topic::volatility_bands.warm_up("timeperiod").talib("NATR"), from_timeperiod<trange::TaNATR>)
TESSALINE_FAMILY_ROW(trange, high_low_close, float64_column(), topic::volatility_bands.warm_up(1).talib("TRANGE"),
                     [] { return trange::TaTRANGE(); })

TESSALINE_ROW_ALIAS(ta_atr, atr)
TESSALINE_ROW_ALIAS(ta_natr, natr)
TESSALINE_ROW_ALIAS(ta_trange, trange)
