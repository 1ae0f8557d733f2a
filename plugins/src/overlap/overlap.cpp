// Overlap studies: the TA-Lib moving averages and window midpoints, and the MACD
// variants with selectable or fixed averages. Each row builds a fresh core
// indicator from its keyword record; the values reach the constructors unchanged.
#include <cstdint>

#include "indicators/incremental/dema.hpp"
#include "indicators/incremental/macd_ext.hpp"
#include "indicators/incremental/overlap_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

TESSALINE_KWARGS(T3Kwargs, (std::size_t, timeperiod), (double, vfactor));
TESSALINE_KWARGS(MacdExtKwargs, (std::size_t, fastperiod), (std::uint8_t, fastmatype), (std::size_t, slowperiod),
                 (std::uint8_t, slowmatype), (std::size_t, signalperiod), (std::uint8_t, signalmatype));
TESSALINE_KWARGS(MacdFixKwargs, (std::size_t, signalperiod));

namespace family_rows {
namespace dema = indicators::incremental::dema;
namespace overlap_ta = indicators::incremental::overlap_ta;
namespace macd_ext = indicators::incremental::macd_ext;
}  // namespace family_rows

}  // namespace tessaline::plugins

// plug-in       inputs  result           keyword record -> core indicator
TESSALINE_FAMILY_ROW(dema, 1, float64_result, from_timeperiod<dema::DEMA>)  // in: real; warm-up: 2*timeperiod - 2; TA-Lib: DEMA
TESSALINE_FAMILY_ROW(kama, 1, float64_result, from_timeperiod<overlap_ta::KAMA>)  // in: real; warm-up: timeperiod; TA-Lib: KAMA
TESSALINE_FAMILY_ROW(t3, 1, float64_result,  // in: real; warm-up: 6*timeperiod - 6; TA-Lib: T3
                     [](const T3Kwargs& kw) { return overlap_ta::T3(kw.timeperiod, kw.vfactor); })
TESSALINE_FAMILY_ROW(trima, 1, float64_result, from_timeperiod<overlap_ta::TRIMA>)  // in: real; warm-up: timeperiod - 1; TA-Lib: TRIMA
TESSALINE_FAMILY_ROW(midpoint, 1, float64_result, from_timeperiod<overlap_ta::MIDPOINT>)  // in: real; warm-up: timeperiod - 1; TA-Lib: MIDPOINT
TESSALINE_FAMILY_ROW(midprice, 2, float64_result, from_timeperiod<overlap_ta::MIDPRICE>)  // in: high, low; warm-up: timeperiod - 1; TA-Lib: MIDPRICE

TESSALINE_FAMILY_ROW(macdext, 1, struct_result("macd", "signal", "hist"), [](const MacdExtKwargs& kw) {  // in: real; warm-up: max(fastperiod, slowperiod) + signalperiod - 2; TA-Lib: MACDEXT
  return macd_ext::MACDEXT(kw.fastperiod, ma_kind(kw.fastmatype), kw.slowperiod, ma_kind(kw.slowmatype),
                           kw.signalperiod, ma_kind(kw.signalmatype));
})
TESSALINE_FAMILY_ROW(macdfix, 1, struct_result("macd", "signal", "hist"),  // in: real; warm-up: signalperiod + 24; TA-Lib: MACDFIX
                     [](const MacdFixKwargs& kw) { return macd_ext::MACDFIX(kw.signalperiod); })
