#pragma once
// Commodity channel index over (high, low, close) bars: the distance of the
// typical price from its mean over `timeperiod` bars, in units of 0.015 mean
// deviations. The total is a running sum moved by difference; the mean
// deviation is summed over the slots in slot order on every bar. First value on
// bar `timeperiod`; periods below 2 never give one. A window of one repeated
// typical price gives 0 (the running total need not divide back to that price,
// which would leave a mean deviation of rounding noise).
//
// The total is added up again from the window, oldest first, when it is stale
// (see BoundedRunningSum; each step's difference rounds too, so the bound is
// about three times drift x 2^-53) against the larger of its own magnitude and
// the bar's sum of absolute deviations, the scale on which the index uses it:
// a typical price that dwarfs the others (a spike) leaves nothing behind once
// it has left, and a total that is not finite (an infinite price) only lasts
// while the window holds that price. Such a bar costs another O(timeperiod).
// A window of finite prices whose total passes the largest double takes its
// index from the prices scaled down (scaled_index); one whose mean deviation
// times 0.015 falls below the normal range (subnormal prices: the product
// rounds to a few units of 2^-1074 or to 0 while the distance from the mean
// need not) from the prices scaled up, where the index is finite.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "traits.hpp"
#include "utils/equal_run.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::cci {

class CCI {
 public:
  explicit CCI(std::size_t timeperiod)
      : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)), limit_(utils::BoundedRunningSum<>::limit(timeperiod)) {}

  double next(HLC bar) {
    if (timeperiod_ < 2) return kNaN;
    const double tp = (bar.high + bar.low + bar.close) / 3.0;
    run_.push(tp);
    // The total in a local copy: the slots' stores cannot alias it.
    utils::BoundedRunningSum<> total = total_;
    if (slots_.size() < timeperiod_) {
      // Warm-up: the slots fill in order, so storage follows the bars seen.
      slots_.push_back(tp);
      total.update(tp + total.sum);
      total_ = total;
      if (slots_.size() < timeperiod_) return kNaN;
    } else {
      total.update((tp - slots_[pos_]) + total.sum);
      slots_[pos_] = tp;
      pos_ = pos_ + 1 == timeperiod_ ? 0 : pos_ + 1;
    }
    if (run_.flat(timeperiod_)) {
      total_ = total;
      return 0.0;
    }
    double mean = total.sum / period_f_;
    double dev = deviation(mean);
    // Against the total's own magnitude first: the scale is no smaller.
    if (total.stale(limit_)) [[unlikely]] {
      if (const double m = std::fabs(total.sum); total.stale(limit_, m < dev ? dev : m)) {
        // The oldest slot is the next to be overwritten.
        total.restart();
        for (std::size_t i = 0; i < timeperiod_; ++i) {
          total.update(total.sum + slots_[pos_ + i < timeperiod_ ? pos_ + i : pos_ + i - timeperiod_]);
        }
        mean = total.sum / period_f_;
        dev = deviation(mean);
      }
    }
    total_ = total;
    if (!std::isfinite(total.sum)) [[unlikely]] {
      if (double index; scaled_index(tp, 0x1p-64, index)) return index;
    }
    const double md = dev / period_f_;
    const double unit = md * 0.015;
    if (unit < std::numeric_limits<double>::min()) [[unlikely]] {
      if (double index; scaled_index(tp, 0x1p128, index)) return index;
    }
    return md > 0 ? (tp - mean) / unit : 0.0;
  }

 private:
  // The index from the window's prices times a power of two `scale` (the
  // index does not depend on their scale): false, leaving the index as the
  // total gives it, for a window holding an infinite or NaN price.
  // - 2^-64 for a window of finite prices whose total passed the largest
  //   double: no window of fewer than 2^63 finite prices sums or deviates past
  //   it at that scale.
  // - 2^128 for a window whose mean deviation is below 2^-1022 / 0.015: its
  //   distinct prices differ by at least 2^-53 of the largest, so every price
  //   is below 2^-960 x timeperiod and the sum stays finite; subnormal prices
  //   become normal (exactly), and a mean deviation of at least 2^-1074 /
  //   timeperiod before scaling keeps the product normal for any window of
  //   fewer than 2^63 prices.
  bool scaled_index(double tp, double scale, double& index) const {
    double sum = -0.0;
    for (const double s : slots_) sum = sum + s * scale;
    if (!std::isfinite(sum)) return false;
    const double mean = sum / period_f_;
    double dev = -0.0;
    for (const double s : slots_) dev = dev + std::fabs(s * scale - mean);
    const double md = dev / period_f_;
    index = md > 0 ? (tp * scale - mean) / (md * 0.015) : 0.0;
    return true;
  }

  // The sum of |slot - mean| over the slots, in slot order.
  double deviation(double mean) const {
    double dev = -0.0;
    for (const double s : slots_) dev = dev + std::fabs(s - mean);
    return dev;
  }

  std::size_t timeperiod_;
  double period_f_;
  double limit_;  // see BoundedRunningSum
  std::vector<double> slots_;
  std::size_t pos_ = 0;  // next slot to overwrite once all are filled
  utils::BoundedRunningSum<> total_;
  utils::EqualRun run_;  // trailing equal typical prices
};

}  // namespace tessaline::indicators::incremental::cci
