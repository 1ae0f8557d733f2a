#pragma once
// SuperTrend: bands at `multiplier` exponential average true ranges above and
// below the bar's midpoint. The upper band only moves down and the lower band
// only up, unless the previous close broke through the band; the trend turns
// down when the close falls below the lower band and up when it rises above
// the upper one. The value is the lower band in an up trend, the upper band in
// a down trend. No warm-up: the first bar already has bands and a direction.
#include <cstdint>
#include <optional>

#include "indicators/blocks/volatility.hpp"
#include "traits.hpp"

namespace tessaline::indicators::supertrend {

struct SuperTrendOutput {
  double value;
  std::int8_t direction;  // 1 up, -1 down
};

class SuperTrend {
 public:
  SuperTrend(std::uint64_t period, double multiplier) : atr_(period), multiplier_(multiplier) {}

  SuperTrendOutput next(HLC bar) {
    const double atr = atr_.next(bar);
    const double m = atr * multiplier_;
    const double mid = (bar.high + bar.low) * 0.5;
    const double basic_upper = mid + m;
    const double basic_lower = mid - m;
    // A previous band implies a previous close.
    const double pc = prev_close_.value_or(0.0);

    double fu = basic_upper;
    if (upper_ && !(*upper_ > basic_upper) && !(pc > *upper_)) fu = *upper_;
    double fl = basic_lower;
    if (lower_ && !(basic_lower > *lower_) && !(pc < *lower_)) fl = *lower_;

    double value;
    if (direction_ == -1 && bar.close > fu) {
      direction_ = 1;
      value = fl;
    } else if (direction_ == 1 && bar.close < fl) {
      direction_ = -1;
      value = fu;
    } else {
      value = direction_ == 1 ? fl : fu;
    }
    prev_close_ = bar.close;
    upper_ = fu;
    lower_ = fl;
    return {value, direction_};
  }

 private:
  volatility::ATR atr_;
  std::optional<double> prev_close_;
  std::optional<double> upper_;  // the previous bar's final bands
  std::optional<double> lower_;
  double multiplier_;
  std::int8_t direction_ = 1;
};

}  // namespace tessaline::indicators::supertrend
