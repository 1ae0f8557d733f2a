// Range-oscillator plug-ins: cci, willr and ultosc over (high, low, close),
// aroonosc over (high, low) and the balance of power bop over (open, high, low,
// close), one Float64 output named after the first input; aroon over (high, low)
// as the struct "aroon" of "down" and "up". bop is a stateless row formula
// (`elementwise`): (close - open) / (high - low), 0 where the range is not positive. Periods reach
// the indicators unchanged (ultosc's three in field order: the first weighs 4).
#include <cstddef>

#include "indicators/talib/aroon.hpp"
#include "indicators/talib/cci.hpp"
#include "indicators/talib/ultosc.hpp"
#include "indicators/talib/willr.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

TESSALINE_KWARGS(UltoscKwargs, (std::size_t, timeperiod1), (std::size_t, timeperiod2), (std::size_t, timeperiod3));

namespace rows {
namespace aroon = indicators::incremental::aroon;
namespace cci = indicators::incremental::cci;
namespace ultosc = indicators::incremental::ultosc;
namespace willr = indicators::incremental::willr;
}  // namespace rows

}  // namespace tessaline::plugins

TESSALINE_FAMILY_ROW(cci, high_low_close, float64_column(), topic::momentum.warm_up("timeperiod - 1").talib("CCI"),
                     from_timeperiod<cci::CCI>)
TESSALINE_FAMILY_ROW(willr, high_low_close, float64_column(),
                     topic::momentum.warm_up("timeperiod - 1").talib("WILLR"), from_timeperiod<willr::WILLR>)
TESSALINE_FAMILY_ROW(aroonosc, high_low, float64_column(), topic::momentum.warm_up("timeperiod").talib("AROONOSC"),
                     from_timeperiod<aroon::AROONOSC>)
TESSALINE_FAMILY_ROW(ultosc, high_low_close, float64_column(),
                     topic::momentum.warm_up("max(timeperiod1, timeperiod2, timeperiod3) + 1").talib("ULTOSC"),
                     [](const UltoscKwargs& kw) {
                       return ultosc::ULTOSC(kw.timeperiod1, kw.timeperiod2, kw.timeperiod3);
                     })
TESSALINE_FAMILY_ROW(aroon, high_low, float64_struct("aroon", "down", "up"),
                     topic::momentum.warm_up("timeperiod").talib("AROON"), from_timeperiod<aroon::AROON>)
TESSALINE_FAMILY_ROW(bop, open_high_low_close, float64_column(), topic::momentum.warm_up(0).talib("BOP"), [] {
                       return elementwise([](double open, double high, double low, double close) {
                         const double range = high - low;
                         return range > 0.0 ? (close - open) / range : 0.0;
                       });
                     })
