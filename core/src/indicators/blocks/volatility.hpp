#pragma once
// Exponential average true range: the true range smoothed by an exponential
// average with factor 2 / (period + 1), seeded by the first true range, so it
// reports from the first bar on. (The TA-Lib-style TaATR is another average:
// a plain-mean seed, Wilder smoothing and a NaN warm-up.)
#include <cstdint>
#include <optional>

#include "indicators/talib/ta_atr.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::volatility {

// high - low without a previous close; otherwise
// max(max(high - low, |high - pc|), |low - pc|), each max ignoring a NaN
// operand, so a NaN previous close gives high - low.
inline double true_range(double high, double low, std::optional<double> prev_close) {
  if (!prev_close) return high - low;
  return incremental::ta_atr::true_range(high, low, *prev_close);
}

class ATR {
 public:
  explicit ATR(std::uint64_t period) : period_(period), alpha_(2.0 / (to_f64(period) + 1.0)) {}

  double next(HLC bar) {
    const double tr = true_range(bar.high, bar.low, prev_close_);
    prev_close_ = bar.close;
    value_ = value_ ? tr * alpha_ + (1.0 - alpha_) * *value_ : tr;
    return *value_;
  }

 private:
  std::optional<double> prev_close_;
  std::optional<double> value_;  // the smoothed true range
  std::uint64_t period_;
  double alpha_;
};

}  // namespace tessaline::indicators::volatility
