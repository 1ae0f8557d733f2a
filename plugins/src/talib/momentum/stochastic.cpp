// Stochastic plug-ins: stoch and stochf over (high, low, close), stochrsi over
// one series; each returns a struct named after the plug-in with its (k, d)
// pair. Every MA-type code is mapped to its kind; the stochastic stages tell
// only EMA (code 1) from the simple average.
#include <cstddef>
#include <cstdint>

#include "indicators/talib/stoch.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

TESSALINE_KWARGS(StochKwargs, (std::size_t, fastk_period), (std::size_t, slowk_period), (std::uint8_t, slowk_matype),
                 (std::size_t, slowd_period), (std::uint8_t, slowd_matype));
TESSALINE_KWARGS(StochfKwargs, (std::size_t, fastk_period), (std::size_t, fastd_period), (std::uint8_t, fastd_matype));
TESSALINE_KWARGS(StochrsiKwargs, (std::size_t, timeperiod), (std::size_t, fastk_period), (std::size_t, fastd_period),
                 (std::uint8_t, fastd_matype));

namespace rows {
namespace stoch = indicators::incremental::stoch;
}  // namespace rows

}  // namespace tessaline::plugins

TESSALINE_FAMILY_ROW(stoch, high_low_close, float64_struct("stoch", "slowk", "slowd"),
                     topic::momentum.warm_up("fastk_period + slowk_period + slowd_period - 3").talib("STOCH"),
                     [](const StochKwargs& kw) {
                       return stoch::STOCH(kw.fastk_period, kw.slowk_period, ma_kind(kw.slowk_matype), kw.slowd_period,
                                           ma_kind(kw.slowd_matype));
                     })
TESSALINE_FAMILY_ROW(stochf, high_low_close, float64_struct("stochf", "fastk", "fastd"),
                     topic::momentum.warm_up("fastk_period + fastd_period - 2").talib("STOCHF"),
                     [](const StochfKwargs& kw) {
                       return stoch::STOCHF(kw.fastk_period, kw.fastd_period, ma_kind(kw.fastd_matype));
                     })
TESSALINE_FAMILY_ROW(stochrsi, real, float64_struct("stochrsi", "fastk", "fastd"),
                     topic::momentum.warm_up("timeperiod + fastk_period + fastd_period - 2").talib("STOCHRSI"),
                     [](const StochrsiKwargs& kw) {
                       return stoch::STOCHRSI(kw.timeperiod, kw.fastk_period, kw.fastd_period,
                                              ma_kind(kw.fastd_matype));
                     })
