// Overlap studies: the TA-Lib moving averages and window midpoints, and the MACD
// variants with selectable or fixed averages. Each row builds a fresh core
// indicator from its keyword record; the values reach the constructors unchanged.
#include <cstdint>

#include "indicators/incremental/dema.hpp"
#include "indicators/incremental/macd_ext.hpp"
#include "indicators/incremental/overlap_ta.hpp"
#include "lib/ma_type.hpp"
#include "overlap/family.hpp"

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
TESSALINE_FAMILY_ROW(dema, 1, float64_result,
                     [](const SinglePeriodKwargs& kw) { return dema::DEMA(kw.timeperiod); })
TESSALINE_FAMILY_ROW(kama, 1, float64_result,
                     [](const SinglePeriodKwargs& kw) { return overlap_ta::KAMA(kw.timeperiod); })
TESSALINE_FAMILY_ROW(t3, 1, float64_result,
                     [](const T3Kwargs& kw) { return overlap_ta::T3(kw.timeperiod, kw.vfactor); })
TESSALINE_FAMILY_ROW(trima, 1, float64_result,
                     [](const SinglePeriodKwargs& kw) { return overlap_ta::TRIMA(kw.timeperiod); })
TESSALINE_FAMILY_ROW(midpoint, 1, float64_result,
                     [](const SinglePeriodKwargs& kw) { return overlap_ta::MIDPOINT(kw.timeperiod); })
TESSALINE_FAMILY_ROW(midprice, 2, float64_result,
                     [](const SinglePeriodKwargs& kw) { return overlap_ta::MIDPRICE(kw.timeperiod); })

TESSALINE_FAMILY_ROW(macdext, 1, struct_result("macd", "signal", "hist"), [](const MacdExtKwargs& kw) {
  // Each code becomes its kind, passed in the code form the constructor takes.
  const auto kind = [](std::uint8_t code) { return static_cast<std::uint8_t>(ma_type_from_code(code)); };
  return macd_ext::MACDEXT(kw.fastperiod, kind(kw.fastmatype), kw.slowperiod, kind(kw.slowmatype),
                           kw.signalperiod, kind(kw.signalmatype));
})
TESSALINE_FAMILY_ROW(macdfix, 1, struct_result("macd", "signal", "hist"),
                     [](const MacdFixKwargs& kw) { return macd_ext::MACDFIX(kw.signalperiod); })
