#pragma once
// Shared bodies of the momentum plug-ins. Every plug-in of the family is one
// TESSALINE_PLUGIN row: its name, its field rule and one of these bodies (or its
// own). A body's parameters declare the keyword record and the Float64 inputs it
// reads, by position; the frame decodes, checks and releases around it. Each
// call builds a fresh indicator from the record and steps it over the rows with
// `stream_apply` (null rows stay null, NaN rows stay NaN, neither steps).
#include "lib/plugin.hpp"

namespace tessaline::plugins::momentum {

// Indicator built from `timeperiod` alone, stepped on one series.
template <class Indicator>
inline constexpr auto period_series = [](const SinglePeriodKwargs& kw, const Float64Input& series) {
  return stream_apply(Indicator(kw.timeperiod), series);
};

// Indicator built from `timeperiod` alone, stepped on (high, low).
template <class Indicator>
inline constexpr auto period_high_low = [](const SinglePeriodKwargs& kw, const Float64Input& high,
                                           const Float64Input& low) {
  return stream_apply(Indicator(kw.timeperiod), high, low);
};

// Indicator built from `timeperiod` alone, stepped on (high, low, close).
template <class Indicator>
inline constexpr auto period_high_low_close = [](const SinglePeriodKwargs& kw, const Float64Input& high,
                                                 const Float64Input& low, const Float64Input& close) {
  return stream_apply(Indicator(kw.timeperiod), high, low, close);
};

}  // namespace tessaline::plugins::momentum
