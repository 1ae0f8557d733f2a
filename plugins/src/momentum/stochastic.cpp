// Stochastic plug-ins: stoch and stochf over (high, low, close), stochrsi over
// one series; each returns a struct named after the plug-in with its (k, d)
// pair. Every MA-type code is mapped to its kind; the stochastic stages tell
// only EMA (code 1) from the simple average.
#include <cstddef>
#include <cstdint>

#include "indicators/incremental/stoch.hpp"
#include "lib/ma_type.hpp"
#include "momentum/momentum.hpp"

namespace tessaline::plugins::momentum {

TESSALINE_KWARGS(StochKwargs, (std::size_t, fastk_period), (std::size_t, slowk_period), (std::uint8_t, slowk_matype),
                 (std::size_t, slowd_period), (std::uint8_t, slowd_matype));
TESSALINE_KWARGS(StochfKwargs, (std::size_t, fastk_period), (std::size_t, fastd_period), (std::uint8_t, fastd_matype));
TESSALINE_KWARGS(StochrsiKwargs, (std::size_t, timeperiod), (std::size_t, fastk_period), (std::size_t, fastd_period),
                 (std::uint8_t, fastd_matype));

// The kind of a code, in the code form the constructors take.
inline std::uint8_t ma_kind(std::uint8_t code) { return static_cast<std::uint8_t>(ma_type_from_code(code)); }

}  // namespace tessaline::plugins::momentum

using namespace tessaline::plugins;
using namespace tessaline::plugins::momentum;
namespace stoch = tessaline::indicators::incremental::stoch;

TESSALINE_PLUGIN(stoch, fixed_struct("stoch", {"slowk", "slowd"}),
                 [](const StochKwargs& kw, const Float64Input& high, const Float64Input& low,
                    const Float64Input& close) {
                   return stream_apply_multi(stoch::STOCH(kw.fastk_period, kw.slowk_period, ma_kind(kw.slowk_matype),
                                                          kw.slowd_period, ma_kind(kw.slowd_matype)),
                                             "stoch", {"slowk", "slowd"}, high, low, close);
                 })

TESSALINE_PLUGIN(stochf, fixed_struct("stochf", {"fastk", "fastd"}),
                 [](const StochfKwargs& kw, const Float64Input& high, const Float64Input& low,
                    const Float64Input& close) {
                   return stream_apply_multi(stoch::STOCHF(kw.fastk_period, kw.fastd_period, ma_kind(kw.fastd_matype)),
                                             "stochf", {"fastk", "fastd"}, high, low, close);
                 })

TESSALINE_PLUGIN(stochrsi, fixed_struct("stochrsi", {"fastk", "fastd"}),
                 [](const StochrsiKwargs& kw, const Float64Input& series) {
                   return stream_apply_multi(stoch::STOCHRSI(kw.timeperiod, kw.fastk_period, kw.fastd_period,
                                                             ma_kind(kw.fastd_matype)),
                                             "stochrsi", {"fastk", "fastd"}, series);
                 })
