#pragma once
// Ultimate oscillator over (high, low, close) bars: buying pressure against
// true range over three periods, weighted 4, 2 and 1 in the order the periods
// are given. The first value comes on bar max(period) + 2. The three window
// sums are set from scratch once and then moved by difference.
//
// The newest max(period) + 1 (pressure, range) entries are all ever read; they
// sit side by side in a circular array that grows with the data up to that
// length, and each window's leaving entry is read p slots behind the newest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::ultosc {

class ULTOSC {
 public:
  // Periods too long for a window of max(period) + 1 entries fail with
  // "capacity overflow", as a ring of that length would.
  ULTOSC(std::size_t timeperiod1, std::size_t timeperiod2, std::size_t timeperiod3)
      : p1_(timeperiod1),
        p2_(timeperiod2),
        p3_(timeperiod3),
        max_period_(std::max({timeperiod1, timeperiod2, timeperiod3})),
        keep_(checked_add(max_period_, 1)) {
    check_allocation(utils::RingBuffer<double>::capacity_for(keep_), sizeof(double));
  }

  double next(HLC bar) {
    if (!has_prev_) {
      prev_close_ = bar.close;
      has_prev_ = true;
      return kNaN;
    }
    const double true_low = fmin_nan(bar.low, prev_close_);
    const double true_high = fmax_nan(bar.high, prev_close_);
    const double bp = bar.close - true_low;
    const double tr = true_high - true_low;
    if (entries_ < keep_) [[unlikely]] {
      hist_.push_back(bp);
      hist_.push_back(tr);
      newest_ = entries_;
    } else {
      newest_ = newest_ + 1 == keep_ ? 0 : newest_ + 1;
      hist_[2 * newest_] = bp;
      hist_[2 * newest_ + 1] = tr;
    }
    ++entries_;
    prev_close_ = bar.close;
    if (entries_ - 1 < max_period_) return kNaN;

    if (!initialised_) [[unlikely]] {
      from_scratch(0, p1_);
      from_scratch(1, p2_);
      from_scratch(2, p3_);
      initialised_ = true;
    } else {
      // The entry p slots before the newest has just left the last-p window.
      move(0, p1_, bp, tr);
      move(1, p2_, bp, tr);
      move(2, p3_, bp, tr);
    }
    const double a1 = ratio(0), a2 = ratio(1), a3 = ratio(2);
    return (4.0 * a1 + 2.0 * a2 + a3) * 100.0 / 7.0;
  }

 private:
  // Slot of the entry `back` places before the newest (back < keep_; the
  // window is full whenever this is read).
  std::size_t slot(std::size_t back) const { return newest_ >= back ? newest_ - back : newest_ + keep_ - back; }

  void move(int k, std::size_t p, double bp, double tr) {
    const std::size_t old = 2 * slot(p);
    pressure_sum_[k] = (bp - hist_[old]) + pressure_sum_[k];
    range_sum_[k] = (tr - hist_[old + 1]) + range_sum_[k];
  }

  // The last p entries summed oldest first from -0.0.
  void from_scratch(int k, std::size_t p) {
    double bp = -0.0;
    double tr = -0.0;
    for (std::size_t back = p; back-- > 0;) {
      const std::size_t s = 2 * slot(back);
      bp = bp + hist_[s];
      tr = tr + hist_[s + 1];
    }
    pressure_sum_[k] = bp;
    range_sum_[k] = tr;
  }

  double ratio(int k) const { return range_sum_[k] > 0 ? pressure_sum_[k] / range_sum_[k] : 0.0; }

  std::size_t p1_, p2_, p3_;
  std::size_t max_period_;
  std::size_t keep_;            // max_period + 1
  std::vector<double> hist_;    // (pressure, range) of the newest min(entries, keep) entries
  std::size_t newest_ = 0;      // slot of the newest entry
  std::uint64_t entries_ = 0;   // length of the full lists: bars after the first
  double pressure_sum_[3] = {};
  double range_sum_[3] = {};
  double prev_close_ = 0.0;  // valid once has_prev_
  bool has_prev_ = false;
  bool initialised_ = false;
};

}  // namespace tessaline::indicators::incremental::ultosc
