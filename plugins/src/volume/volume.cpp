// Volume plug-ins over (high, low, close, volume): the accumulation/distribution
// line and the Chaikin oscillator of its two seeded exponential averages.
#include "indicators/incremental/volume_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

TESSALINE_KWARGS(AdoscKwargs, (std::size_t, fastperiod), (std::size_t, slowperiod));

namespace family_rows {
namespace volume_ta = indicators::incremental::volume_ta;
}  // namespace family_rows

}  // namespace tessaline::plugins

// plug-in           inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_ROW(ad, 4, float64_result, [] { return volume_ta::AD(); })  // in: high, low, close, volume; warm-up: 0; TA-Lib: AD
TESSALINE_FAMILY_ROW(adosc, 4, float64_result,  // in: high, low, close, volume; warm-up: max(fastperiod, slowperiod) - 1; TA-Lib: ADOSC
                     [](const AdoscKwargs& kw) { return volume_ta::ADOSC(kw.fastperiod, kw.slowperiod); })
