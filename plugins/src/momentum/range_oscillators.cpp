// Range-oscillator plug-ins: cci, willr and ultosc over (high, low, close),
// aroonosc over (high, low), one Float64 output named after the first input;
// aroon over (high, low) as the struct "aroon" of "down" and "up". Periods reach
// the indicators unchanged (ultosc's three in field order: the first weighs 4).
#include <cstddef>

#include "indicators/incremental/aroon.hpp"
#include "indicators/incremental/cci.hpp"
#include "indicators/incremental/ultosc.hpp"
#include "indicators/incremental/willr.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

TESSALINE_KWARGS(UltoscKwargs, (std::size_t, timeperiod1), (std::size_t, timeperiod2), (std::size_t, timeperiod3));

namespace family_rows {
namespace aroon = indicators::incremental::aroon;
namespace cci = indicators::incremental::cci;
namespace ultosc = indicators::incremental::ultosc;
namespace willr = indicators::incremental::willr;
}  // namespace family_rows

}  // namespace tessaline::plugins

// plug-in           inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_ROW(cci, 3, float64_result, from_timeperiod<cci::CCI>)  // in: high, low, close; warm-up: timeperiod - 1; TA-Lib: CCI
TESSALINE_FAMILY_ROW(willr, 3, float64_result, from_timeperiod<willr::WILLR>)  // in: high, low, close; warm-up: timeperiod - 1; TA-Lib: WILLR
TESSALINE_FAMILY_ROW(aroonosc, 2, float64_result, from_timeperiod<aroon::AROONOSC>)  // in: high, low; warm-up: timeperiod; TA-Lib: AROONOSC
TESSALINE_FAMILY_ROW(ultosc, 3, float64_result, [](const UltoscKwargs& kw) {  // in: high, low, close; warm-up: max(timeperiod1, timeperiod2, timeperiod3) + 1; TA-Lib: ULTOSC
  return ultosc::ULTOSC(kw.timeperiod1, kw.timeperiod2, kw.timeperiod3);
})
TESSALINE_FAMILY_ROW(aroon, 2, struct_result("down", "up"), from_timeperiod<aroon::AROON>)  // in: high, low; warm-up: timeperiod; TA-Lib: AROON
