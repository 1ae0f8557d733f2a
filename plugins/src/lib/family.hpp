#pragma once
// The rows of the TA-Lib-compatible families: the row vocabulary (lib/row.hpp)
// with the cells those rows share.
//
//   TESSALINE_FAMILY_ROW(id, inputs, result, about, make)
//
// is TESSALINE_ROW(id, inputs.rows_from_shortest(), skip_missing_rows, result,
// about, make): a row with a missing value is missing, one with NaN is NaN,
// neither steps the indicator, and the result has one row per row of the shortest
// input. The input lists by TA-Lib's names: `real`, `real0_real1`, `high_low`,
// `high_low_close`, `high_low_close_volume`, `open_high_low_close`,
// `close_volume`. `from_timeperiod<Indicator>` is the make lambda that builds
// `Indicator(timeperiod)` from `SinglePeriodKwargs`; `ma_kind(code)` maps an
// MA-type code to its kind in the form the core takes.
//
// For example:
//
//   TESSALINE_FAMILY_ROW(midprice, high_low, float64_column(),
//                        topic::averages.warm_up("timeperiod - 1").talib("MIDPRICE"), from_timeperiod<MIDPRICE>)
//   TESSALINE_FAMILY_ROW(t3, real, float64_column(), topic::averages.warm_up("6*timeperiod - 6").talib("T3"),
//                        [](const T3Kwargs& kw) { return T3(kw.timeperiod, kw.vfactor); })
//   TESSALINE_FAMILY_ROW(avgprice, open_high_low_close, float64_column(), topic::price_math.warm_up(0),
//                        [] { return elementwise([](double o, double h, double l, double c) { ... }); })
#include <cstdint>

#include "lib/ma_type.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins::rows {

inline constexpr auto real = inputs(f64("real"));
inline constexpr auto real0_real1 = inputs(f64("real0"), f64("real1"));
inline constexpr auto high_low = inputs(f64("high"), f64("low"));
inline constexpr auto high_low_close = inputs(f64("high"), f64("low"), f64("close"));
inline constexpr auto high_low_close_volume = inputs(f64("high"), f64("low"), f64("close"), f64("volume"));
inline constexpr auto open_high_low_close = inputs(f64("open"), f64("high"), f64("low"), f64("close"));
inline constexpr auto close_volume = inputs(f64("close"), f64("volume"));

// The make lambda of a row whose step is built from `SinglePeriodKwargs` alone.
template <class Indicator>
inline constexpr auto from_timeperiod = [](const SinglePeriodKwargs& kw) { return Indicator(kw.timeperiod); };

// The kind of an MA-type code, in the code form the core constructors take.
inline std::uint8_t ma_kind(std::uint8_t code) { return static_cast<std::uint8_t>(ma_type_from_code(code)); }

}  // namespace tessaline::plugins::rows

#define TESSALINE_FAMILY_ROW(id, inputs_, result_, about_, ...) \
  TESSALINE_ROW(id, (inputs_).rows_from_shortest(), skip_missing_rows, result_, about_, __VA_ARGS__)
