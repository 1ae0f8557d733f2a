#pragma once
// Ultimate oscillator over (high, low, close) bars: buying pressure against
// true range over three periods, weighted 4, 2 and 1 in the order the periods
// are given. The first value comes on bar max(period) + 2. The three window
// sums are set from scratch once and then moved by difference.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::ultosc {

class ULTOSC {
 public:
  ULTOSC(std::size_t timeperiod1, std::size_t timeperiod2, std::size_t timeperiod3)
      : periods_{timeperiod1, timeperiod2, timeperiod3},
        max_period_(std::max({timeperiod1, timeperiod2, timeperiod3})),
        keep_(checked_add(max_period_, 1)),
        pressure_(keep_),
        range_(keep_) {}

  double next(HLC bar) {
    if (!has_prev_) {
      prev_close_ = bar.close;
      has_prev_ = true;
      return kNaN;
    }
    const double true_low = fmin_nan(bar.low, prev_close_);
    const double true_high = fmax_nan(bar.high, prev_close_);
    // Push, then evict: the newest max_period + 1 entries are all ever read.
    pressure_.push_back(bar.close - true_low);
    range_.push_back(true_high - true_low);
    if (pressure_.len() > keep_) {
      pressure_.pop_front();
      range_.pop_front();
    }
    ++entries_;
    prev_close_ = bar.close;
    if (entries_ - 1 < max_period_) return kNaN;

    const std::size_t n = pressure_.len();
    std::array<double, 3> a{};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t p = periods_[k];
      if (!initialised_) {
        double bp = -0.0;
        double tr = -0.0;
        for (std::size_t i = n - p; i < n; ++i) {
          bp = bp + pressure_[i];
          tr = tr + range_[i];
        }
        pressure_sum_[k] = bp;
        range_sum_[k] = tr;
      } else {
        // The entry p places before the newest has just left the last-p window.
        pressure_sum_[k] = (pressure_[n - 1] - pressure_[n - 1 - p]) + pressure_sum_[k];
        range_sum_[k] = (range_[n - 1] - range_[n - 1 - p]) + range_sum_[k];
      }
      a[k] = range_sum_[k] > 0 ? pressure_sum_[k] / range_sum_[k] : 0.0;
    }
    initialised_ = true;
    return (4.0 * a[0] + 2.0 * a[1] + a[2]) * 100.0 / 7.0;
  }

 private:
  std::array<std::size_t, 3> periods_;
  std::size_t max_period_;
  std::size_t keep_;  // max_period + 1
  utils::RingBuffer<double> pressure_;
  utils::RingBuffer<double> range_;
  std::uint64_t entries_ = 0;  // length of the full lists: bars after the first
  std::array<double, 3> pressure_sum_{};
  std::array<double, 3> range_sum_{};
  double prev_close_ = 0.0;  // valid once has_prev_
  bool has_prev_ = false;
  bool initialised_ = false;
};

}  // namespace tessaline::indicators::incremental::ultosc
