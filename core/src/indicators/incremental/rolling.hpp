#pragma once
// Rolling-window family over the newest `timeperiod` inputs (one input for a
// period of 0): MAX, MIN, SUM and the bar index of the extreme, MAXINDEX and
// MININDEX. NaN until the window is full, a value from bar `timeperiod` on.
//
// The extremes are defined by a scan from the oldest value to the newest that
// starts from -inf (+inf for the minimum) and takes a value only when it is
// strictly better: NaN values are skipped, the oldest of equal extremes wins,
// and a window without a value better than the start reports the start value
// at the window's oldest position.
//
// The scan result is kept incrementally: the window's values sit in a ring and
// the current extreme and its bar are remembered. A new value replaces the
// extreme only when strictly better (so the oldest of equal extremes stays, and
// NaN, which compares false, never enters). Only when the extreme's own bar
// leaves the window is the window scanned again, exactly as defined above. On
// market data the extreme rarely leaves, which is much cheaper than keeping a
// monotonic deque whose pops mispredict; a series that runs steadily against
// the extreme pays a scan of the window per bar.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::rolling {

namespace detail {

template <bool IsMax>
class ExtremeWindow {
 public:
  static constexpr double kStart =
      IsMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

  explicit ExtremeWindow(std::uint64_t timeperiod)
      : values_(timeperiod), timeperiod_(timeperiod), span_(timeperiod == 0 ? 1 : timeperiod) {}

  // Evict, then push. Returns whether the window now holds `timeperiod` values.
  bool push(double x) {
    bool left = false;
    if (values_.len() >= span_) {
      // The window is full: bar seen_ - span_ leaves.
      (void)values_.pop_front();
      left = best_bar_ == seen_ - span_;
    }
    values_.push_back(x);
    if (left) [[unlikely]] {
      rescan();
    } else if (beats(x, best_)) {
      best_ = x;
      best_bar_ = seen_;
    }
    ++seen_;
    return seen_ >= timeperiod_;
  }

  // The scan's extreme over the current window.
  double value() const { return best_; }

  // (bars seen - timeperiod + j) with j the scan's position in the window.
  double index() const {
    std::uint64_t j = 0;
    if (best_bar_ != kNone) j = best_bar_ - (seen_ - values_.len());
    return to_f64(seen_ - timeperiod_ + j);
  }

 private:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  // False whenever either side is NaN.
  static bool beats(double x, double y) { return IsMax ? y < x : x < y; }

  // The defining scan over the window, whose newest value is bar seen_.
  [[gnu::noinline]] void rescan() {
    const std::size_t len = values_.len();
    const std::uint64_t first = seen_ + 1 - len;
    best_ = kStart;
    best_bar_ = kNone;
    for (std::size_t j = 0; j < len; ++j) {
      const double v = values_[j];
      if (beats(v, best_)) {
        best_ = v;
        best_bar_ = first + j;
      }
    }
  }

  utils::RingBuffer<double> values_;
  std::uint64_t timeperiod_;
  std::uint64_t span_;  // window length: timeperiod, or 1 for a period of 0
  std::uint64_t seen_ = 0;
  double best_ = kStart;
  std::uint64_t best_bar_ = kNone;  // bar of best_, from 0; kNone while best_ is kStart
};

}  // namespace detail

// Rolling maximum (IsMax) or minimum of the window, NaN values skipped.
template <bool IsMax>
class Extreme {
 public:
  explicit Extreme(std::uint64_t timeperiod) : window_(timeperiod) {}
  double next(double x) { return window_.push(x) ? window_.value() : kNaN; }

 private:
  detail::ExtremeWindow<IsMax> window_;
};

// Bar index (from 0 at the first bar given) of the rolling maximum or minimum.
template <bool IsMax>
class ExtremeIndex {
 public:
  explicit ExtremeIndex(std::uint64_t timeperiod) : window_(timeperiod) {}
  double next(double x) { return window_.push(x) ? window_.index() : kNaN; }

 private:
  detail::ExtremeWindow<IsMax> window_;
};

using MAX = Extreme<true>;
using MIN = Extreme<false>;
using MAXINDEX = ExtremeIndex<true>;
using MININDEX = ExtremeIndex<false>;

// Rolling sum kept as a running total: the oldest value is subtracted before the
// new one is added, and the total is never rebuilt, so a NaN input keeps every
// later output NaN.
class SUM {
 public:
  explicit SUM(std::uint64_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}
  double next(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) sum_ = sum_ - *window_.pop_front();
    window_.push_back(x);
    sum_ = x + sum_;
    return window_.len() < timeperiod_ ? kNaN : sum_;
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t timeperiod_;
  double sum_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::rolling
