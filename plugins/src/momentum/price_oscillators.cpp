// Price-oscillator and parabolic plug-ins: apo and ppo over one price series
// (fast average against slow average, the MA-type code mapped to its kind; the
// periods are never swapped), and sar over (high, low). One Float64 output named
// after the first input.
#include <cstddef>
#include <cstdint>

#include "indicators/incremental/apo.hpp"
#include "indicators/incremental/sar.hpp"
#include "lib/ma_type.hpp"
#include "momentum/momentum.hpp"

namespace tessaline::plugins::momentum {

TESSALINE_KWARGS(ApoKwargs, (std::size_t, fastperiod), (std::size_t, slowperiod), (std::uint8_t, matype));
TESSALINE_KWARGS(SarKwargs, (double, optinacceleration), (double, optinmaximum));

// APO or PPO from the record, stepped on one series.
template <class Oscillator>
inline constexpr auto price_oscillator = [](const ApoKwargs& kw, const Float64Input& series) {
  const auto kind = static_cast<std::uint8_t>(ma_type_from_code(kw.matype));
  return stream_apply(Oscillator(kw.fastperiod, kw.slowperiod, kind), series);
};

}  // namespace tessaline::plugins::momentum

using namespace tessaline::plugins;
using namespace tessaline::plugins::momentum;
namespace ind = tessaline::indicators::incremental;

// clang-format off
TESSALINE_PLUGIN(apo, first_input(float64_type()), price_oscillator<ind::apo::APO>)
TESSALINE_PLUGIN(ppo, first_input(float64_type()), price_oscillator<ind::apo::PPO>)
// clang-format on

TESSALINE_PLUGIN(sar, first_input(float64_type()),
                 [](const SarKwargs& kw, const Float64Input& high, const Float64Input& low) {
                   return stream_apply(ind::sar::SAR(kw.optinacceleration, kw.optinmaximum), high, low);
                 })
