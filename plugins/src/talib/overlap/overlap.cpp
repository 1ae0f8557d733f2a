// Overlap studies: the moving averages (`sma` and `wma` with a value from the
// first row on, `ema` unseeded from the first value, and the TA-Lib ones), the
// window midpoints, the Bollinger bands (the struct "bbands"; a moving-average code
// of 9 or more means the simple average), and the MACD variants with selectable or
// fixed averages. Each row builds a fresh core indicator from its keyword record;
// the values reach the constructors unchanged.
#include <cstdint>

#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/bbands.hpp"
#include "indicators/talib/dema.hpp"
#include "indicators/talib/macd.hpp"
#include "indicators/talib/macd_ext.hpp"
#include "indicators/talib/overlap_ta.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins {

// Both fields go to `overlap_ta::T3` unchanged. The declared warm-up grows six times as fast as
// the period: timeperiod 5 gives 6*5 - 6 = 24 rows.
TESSALINE_KWARGS(T3Kwargs, (std::size_t, timeperiod), (double, vfactor));
// The fields alternate period and MA-type code; the MACDEXT lambda below passes them in this same
// order, each code through `ma_kind`. Warm-up example: fast 12, slow 26, signal 9 gives max(12,
// 26) + 9 - 2 = 33 rows.
TESSALINE_KWARGS(MacdExtKwargs, (std::size_t, fastperiod), (std::uint8_t, fastmatype), (std::size_t, slowperiod),
                 (std::uint8_t, slowmatype), (std::size_t, signalperiod), (std::uint8_t, signalmatype));
// Only the signal period is a keyword; the fast and slow averages of `MACDFIX` are not set from
// this record. The warm-up is signalperiod + 24, so signal 9 gives 33 rows, the same as `macd`
// with 12, 26 and 9.
TESSALINE_KWARGS(MacdFixKwargs, (std::size_t, signalperiod));

namespace rows {
namespace bbands = indicators::incremental::bbands;
namespace dema = indicators::incremental::dema;
namespace smoothing = indicators::smoothing;
namespace overlap_ta = indicators::incremental::overlap_ta;
namespace macd = indicators::incremental::macd;
namespace macd_ext = indicators::incremental::macd_ext;
}  // namespace rows

}  // namespace tessaline::plugins

// `sma` and `ema` read a field named `period`, and the `.talib` mapping pairs it with the
// reference name `timeperiod`. `wma` goes through `from_timeperiod` instead. All three declare a
// warm-up of 0.
TESSALINE_FAMILY_ROW(sma, real, float64_column(), topic::averages.warm_up(0).talib("SMA", "period=timeperiod"),
                     [](const SmaKwargs& kw) { return smoothing::SMA(kw.period); })
TESSALINE_FAMILY_ROW(ema, real, float64_column(), topic::averages.warm_up(0).talib("EMA", "period=timeperiod"),
                     [](const EmaKwargs& kw) { return smoothing::EMA(kw.period); })
TESSALINE_FAMILY_ROW(wma, real, float64_column(), topic::averages.warm_up(0).talib("WMA"),
                     from_timeperiod<smoothing::WMA>)
TESSALINE_FAMILY_ROW(dema, real, float64_column(), topic::averages.warm_up("2*timeperiod - 2").talib("DEMA"),
                     from_timeperiod<dema::DEMA>)
TESSALINE_FAMILY_ROW(kama, real, float64_column(), topic::averages.warm_up("timeperiod").talib("KAMA"),
                     from_timeperiod<overlap_ta::KAMA>)
TESSALINE_FAMILY_ROW(t3, real, float64_column(), topic::averages.warm_up("6*timeperiod - 6").talib("T3"),
                     [](const T3Kwargs& kw) { return overlap_ta::T3(kw.timeperiod, kw.vfactor); })
TESSALINE_FAMILY_ROW(trima, real, float64_column(), topic::averages.warm_up("timeperiod - 1").talib("TRIMA"),
                     from_timeperiod<overlap_ta::TRIMA>)
TESSALINE_FAMILY_ROW(midpoint, real, float64_column(), topic::averages.warm_up("timeperiod - 1").talib("MIDPOINT"),
                     from_timeperiod<overlap_ta::MIDPOINT>)
TESSALINE_FAMILY_ROW(midprice, high_low, float64_column(),
                     topic::averages.warm_up("timeperiod - 1").talib("MIDPRICE"),
                     from_timeperiod<overlap_ta::MIDPRICE>)

TESSALINE_FAMILY_ROW(macd, real, float64_struct("macd", "macd", "signal", "hist"),
                     topic::momentum.warm_up("max(fast, slow) + signal - 2")
                         
                         .talib("MACD", "fast=fastperiod, slow=slowperiod, signal=signalperiod"),
                     [](const MacdKwargs& kw) { return macd::MACD(kw.fast, kw.slow, kw.signal); })
TESSALINE_FAMILY_ROW(macdext, real, float64_struct("macdext", "macd", "signal", "hist"),
                     topic::momentum.warm_up("max(fastperiod, slowperiod) + signalperiod - 2").talib("MACDEXT"),
                     [](const MacdExtKwargs& kw) {
                       // Each of the three uint8 codes is converted by `ma_kind` before
                       // construction. The arguments interleave each period with its kind, so
                       // reordering the fields of `MacdExtKwargs` would not by itself change which
                       // average gets which period.
                       return macd_ext::MACDEXT(kw.fastperiod, ma_kind(kw.fastmatype), kw.slowperiod,
                                                ma_kind(kw.slowmatype), kw.signalperiod, ma_kind(kw.signalmatype));
                     })
TESSALINE_FAMILY_ROW(macdfix, real, float64_struct("macdfix", "macd", "signal", "hist"),
                     topic::momentum.warm_up("signalperiod + 24").talib("MACDFIX"),
                     [](const MacdFixKwargs& kw) { return macd_ext::MACDFIX(kw.signalperiod); })
TESSALINE_FAMILY_ROW(bbands, real, float64_struct("bbands", "upper", "middle", "lower"),
                     topic::volatility_bands.warm_up("timeperiod - 1").talib("BBANDS"), [](const BbandsKwargs& kw) {
                       // The MA code here goes through `ma_type_from_code`, not the `ma_kind` used
                       // by the MACD rows, so the two conversions should not be assumed
                       // interchangeable. `nbdevup` and `nbdevdn` pass unchanged. The declared
                       // warm-up is timeperiod - 1, so 20 gives 19 rows.
                       return bbands::BBANDS(kw.timeperiod, kw.nbdevup, kw.nbdevdn, ma_type_from_code(kw.matype));
                     })
