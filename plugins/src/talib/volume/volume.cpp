// Volume plug-ins: the accumulation/distribution line and the Chaikin oscillator
// of its two seeded exponential averages over (high, low, close, volume), and the
// on-balance volume over (close, volume).
#include "indicators/talib/simple.hpp"
#include "indicators/talib/volume_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

TESSALINE_KWARGS(AdoscKwargs, (std::size_t, fastperiod), (std::size_t, slowperiod));

namespace rows {
namespace simple = indicators::incremental::simple;
namespace volume_ta = indicators::incremental::volume_ta;
}  // namespace rows

}  // namespace tessaline::plugins

TESSALINE_FAMILY_ROW(ad, high_low_close_volume, float64_column(), topic::volume.warm_up(0).talib("AD"),
                     [] { return volume_ta::AD(); })
TESSALINE_FAMILY_ROW(adosc, high_low_close_volume, float64_column(),
                     topic::volume.warm_up("max(fastperiod, slowperiod) - 1").talib("ADOSC"),
                     [](const AdoscKwargs& kw) { return volume_ta::ADOSC(kw.fastperiod, kw.slowperiod); })
TESSALINE_FAMILY_ROW(obv, close_volume, float64_column(), topic::volume.warm_up(0).talib("OBV"),
                     [] { return simple::OBV(); })
