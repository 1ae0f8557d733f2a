#pragma once
// ATR trailing stop: a stop `multiplier` exponential average true ranges from
// the close, below it while long and above it while short. While long the stop
// only rises, while short it only falls; a close beyond the stop (not equal to
// it) flips the side and restarts the stop from that close. The first bar
// goes long with the stop at close - multiplier x (high - low).
#include <cstdint>
#include <optional>

#include "indicators/blocks/volatility.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::atr_ts {

struct AtrTsOutput {
  double stop;
  std::int8_t direction;  // 1 long, -1 short
};

class ATRTrailingStop {
 public:
  ATRTrailingStop(std::uint64_t period, double multiplier) : atr_(period), multiplier_(multiplier) {}

  AtrTsOutput next(HLC bar) {
    const double d = atr_.next(bar) * multiplier_;
    const double long_stop = bar.close - d;
    const double short_stop = bar.close + d;
    if (!stop_) {
      stop_ = long_stop;
      direction_ = 1;
    } else if (direction_ == 1) {
      if (bar.close < *stop_) {
        direction_ = -1;
        stop_ = short_stop;
      } else {
        stop_ = fmax_nan(*stop_, long_stop);
      }
    } else {
      if (bar.close > *stop_) {
        direction_ = 1;
        stop_ = long_stop;
      } else {
        stop_ = fmin_nan(*stop_, short_stop);
      }
    }
    return {*stop_, direction_};
  }

 private:
  volatility::ATR atr_;
  std::optional<double> stop_;
  double multiplier_;
  std::int8_t direction_ = 1;
};

}  // namespace tessaline::indicators::atr_ts
