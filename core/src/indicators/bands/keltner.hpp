#pragma once
// Keltner channels: an exponential average of the typical price
// (high + low + close) / 3 as the middle line, with bands `multiplier`
// exponential average true ranges above and below it. Both averages are
// seeded by the first bar, so there is no warm-up.
#include <cstdint>

#include "indicators/averages/smoothing.hpp"
#include "indicators/blocks/volatility.hpp"
#include "traits.hpp"

namespace tessaline::indicators::keltner {

class KeltnerChannels {
 public:
  KeltnerChannels(std::uint64_t ema_period, std::uint64_t atr_period, double multiplier)
      : ema_(ema_period), atr_(atr_period), multiplier_(multiplier) {}

  BandsOutput next(HLC bar) {
    const double tp = (bar.high + bar.low + bar.close) / 3.0;
    const double middle = ema_.next(tp);
    const double m = atr_.next(bar) * multiplier_;
    return {middle + m, middle, middle - m};
  }

 private:
  smoothing::EMA ema_;  // of the typical price, factor 2 / (ema_period + 1)
  volatility::ATR atr_;
  double multiplier_;
};

}  // namespace tessaline::indicators::keltner
