// Price-oscillator and parabolic plug-ins: apo and ppo over one price series
// (fast average against slow average, the MA-type code mapped to its kind; the
// periods are never swapped), and sar over (high, low). One Float64 output named
// after the first input.
#include <cstddef>
#include <cstdint>

#include "indicators/talib/apo.hpp"
#include "indicators/talib/sar.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

TESSALINE_KWARGS(ApoKwargs, (std::size_t, fastperiod), (std::size_t, slowperiod), (std::uint8_t, matype));
TESSALINE_KWARGS(SarKwargs, (double, optinacceleration), (double, optinmaximum));

namespace rows {
namespace apo = indicators::incremental::apo;
namespace sar = indicators::incremental::sar;

// APO or PPO from the record.
template <class Oscillator>
inline constexpr auto price_oscillator = [](const ApoKwargs& kw) {
  return Oscillator(kw.fastperiod, kw.slowperiod, ma_kind(kw.matype));
};
}  // namespace rows

}  // namespace tessaline::plugins

TESSALINE_FAMILY_ROW(apo, real, float64_column(),
                     topic::momentum.warm_up("max(fastperiod, slowperiod) - 1").talib("APO"),
                     price_oscillator<apo::APO>)
TESSALINE_FAMILY_ROW(ppo, real, float64_column(),
                     topic::momentum.warm_up("max(fastperiod, slowperiod) - 1").talib("PPO"),
                     price_oscillator<apo::PPO>)
TESSALINE_FAMILY_ROW(sar, high_low, float64_column(), topic::volatility_bands.warm_up(1)
                         .talib("SAR", "optinacceleration=acceleration, optinmaximum=maximum"),
                     [](const SarKwargs& kw) { return sar::SAR(kw.optinacceleration, kw.optinmaximum); })
