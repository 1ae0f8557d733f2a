// Range-oscillator plug-ins: cci, willr and ultosc over (high, low, close),
// aroonosc over (high, low), one Float64 output named after the first input;
// aroon over (high, low) as the struct "aroon" of "down" and "up". Periods reach
// the indicators unchanged (ultosc's three in field order: the first weighs 4).
#include <cstddef>

#include "indicators/incremental/aroon.hpp"
#include "indicators/incremental/cci.hpp"
#include "indicators/incremental/ultosc.hpp"
#include "indicators/incremental/willr.hpp"
#include "momentum/momentum.hpp"

namespace tessaline::plugins::momentum {

TESSALINE_KWARGS(UltoscKwargs, (std::size_t, timeperiod1), (std::size_t, timeperiod2), (std::size_t, timeperiod3));

}  // namespace tessaline::plugins::momentum

using namespace tessaline::plugins;
using namespace tessaline::plugins::momentum;
namespace ind = tessaline::indicators::incremental;

// clang-format off
TESSALINE_PLUGIN(cci,      first_input(float64_type()), period_high_low_close<ind::cci::CCI>)
TESSALINE_PLUGIN(willr,    first_input(float64_type()), period_high_low_close<ind::willr::WILLR>)
TESSALINE_PLUGIN(aroonosc, first_input(float64_type()), period_high_low<ind::aroon::AROONOSC>)
// clang-format on

TESSALINE_PLUGIN(ultosc, first_input(float64_type()),
                 [](const UltoscKwargs& kw, const Float64Input& high, const Float64Input& low,
                    const Float64Input& close) {
                   return stream_apply(ind::ultosc::ULTOSC(kw.timeperiod1, kw.timeperiod2, kw.timeperiod3), high,
                                       low, close);
                 })

TESSALINE_PLUGIN(aroon, fixed_struct("aroon", {"down", "up"}),
                 [](const SinglePeriodKwargs& kw, const Float64Input& high, const Float64Input& low) {
                   return stream_apply_multi(ind::aroon::AROON(kw.timeperiod), "aroon", {"down", "up"}, high, low);
                 })
