#pragma once
// TA-Lib-style average true range: NaN for the first `timeperiod` bars, the
// plain mean of the first `timeperiod` true ranges, then Wilder smoothing.
#include <cmath>
#include <cstddef>
#include <optional>

#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::ta_atr {

// max(high - low, |high - previous close|, |low - previous close|), each max
// ignoring a NaN operand.
inline double true_range(double high, double low, double prev_close) {
  return fmax_nan(fmax_nan(high - low, std::fabs(high - prev_close)), std::fabs(low - prev_close));
}

class TaATR {
 public:
  explicit TaATR(std::size_t timeperiod)
      : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)), decay_(period_f_ - 1.0), div_(period_f_) {}

  double next(HLC bar) {
    if (timeperiod_ == 0) return kNaN;
    if (bars_ == 0) {
      prev_close_ = bar.close;
      bars_ = 1;
      return kNaN;
    }
    ++bars_;
    const double tr = true_range(bar.high, bar.low, *prev_close_);
    prev_close_ = bar.close;
    if (summed_ == timeperiod_) {
      atr_ = div_.divide(decay_ * atr_ + tr);
      return atr_;
    }
    ++summed_;
    seed_sum_ = tr + seed_sum_;
    if (summed_ == timeperiod_) {
      atr_ = seed_sum_ / period_f_;
      return atr_;
    }
    return kNaN;
  }

 private:
  std::optional<double> prev_close_;
  std::size_t timeperiod_;
  double period_f_;
  double decay_;              // timeperiod - 1
  utils::ConstDivisor div_;  // x / timeperiod
  std::size_t bars_ = 0;
  std::size_t summed_ = 0;
  double seed_sum_ = 0.0;
  double atr_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::ta_atr
