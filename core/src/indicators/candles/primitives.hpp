#pragma once
// Candle primitives over a series of bars: the ranges, colour and gaps that every
// pattern definition is written in. Indices count bars from the oldest (0).
#include <cmath>
#include <cstddef>
#include <span>

#include "indicators/candles/settings.hpp"

namespace tessaline::indicators::candles {

// Four equal-length series, oldest bar first. Built only by the routine driver,
// which checks the lengths.
struct Candles {
  std::span<const double> open, high, low, close;

  std::size_t size() const { return open.size(); }

  bool white(std::size_t i) const { return close[i] >= open[i]; }
  // +1 white (close >= open), -1 black.
  int color(std::size_t i) const { return white(i) ? 1 : -1; }
  double body_top(std::size_t i) const { return white(i) ? close[i] : open[i]; }
  double body_bottom(std::size_t i) const { return white(i) ? open[i] : close[i]; }

  double real_body(std::size_t i) const { return std::fabs(close[i] - open[i]); }
  double high_low(std::size_t i) const { return high[i] - low[i]; }
  double upper_shadow(std::size_t i) const { return high[i] - body_top(i); }
  double lower_shadow(std::size_t i) const { return body_bottom(i) - low[i]; }

  double range(RangeType t, std::size_t i) const {
    switch (t) {
      case RangeType::RealBody: return real_body(i);
      case RangeType::HighLow: return high_low(i);
      case RangeType::Shadows: return upper_shadow(i) + lower_shadow(i);
    }
    return 0.0;
  }

  // Bar `later`'s real body lies entirely above / below bar `earlier`'s.
  bool real_body_gap_up(std::size_t later, std::size_t earlier) const {
    return body_bottom(later) > body_top(earlier);
  }
  bool real_body_gap_down(std::size_t later, std::size_t earlier) const {
    return body_top(later) < body_bottom(earlier);
  }
  // Bar `later`'s whole candle lies above / below bar `earlier`'s.
  bool candle_gap_up(std::size_t later, std::size_t earlier) const { return low[later] > high[earlier]; }
  bool candle_gap_down(std::size_t later, std::size_t earlier) const { return high[later] < low[earlier]; }
};

}  // namespace tessaline::indicators::candles
