#pragma once
// WindowRange: the highest and the lowest of the newest `length` values pushed.
// A NaN value is never an extreme, so a window without a number reports -inf as
// its highest and +inf as its lowest. Amortised constant work a value (the
// monotonic queues of the rolling extremes); storage follows the values seen
// until the window first fills, then holds what a full window can need.
#include <algorithm>
#include <cstdint>

#include "indicators/talib/rolling.hpp"

namespace tessaline::indicators::window_range {

class WindowRange {
 public:
  // A length of 0 holds no value; its owners never ask it for extremes.
  explicit WindowRange(std::uint64_t length)
      : high_(std::max<std::uint64_t>(length, 1)), low_(std::max<std::uint64_t>(length, 1)), length_(length) {}

  // Once the window has filled, the queues take the room a full window can
  // need, so that later pushes never allocate.
  void push(double x) {
    high_.push(x);
    low_.push(x);
    if (high_.bars() == length_) [[unlikely]] {
      high_.reserve_window();
      low_.reserve_window();
    }
  }

  // Whether `length` values are held.
  bool full() const { return high_.bars() >= length_; }
  double highest() const { return high_.value(); }
  double lowest() const { return low_.value(); }

 private:
  incremental::rolling::detail::ExtremeDeque<true> high_;
  incremental::rolling::detail::ExtremeDeque<false> low_;
  std::uint64_t length_;
};

}  // namespace tessaline::indicators::window_range
