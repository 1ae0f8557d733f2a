#pragma once
// Williams' %R over (high, low, close) bars: where the close sits below the
// highest high of the last `timeperiod` bars, as a share of that range times
// -100. First value on bar `timeperiod`; periods below 2 never give one.
//
// `LatestExtreme` is the window tracker shared with AROON and AROONOSC: it
// keeps the extreme of the last `span` values and its bar index, the latest of
// equal values winning, and rescans the window only when the extreme leaves it.
#include <cstddef>
#include <cstdint>

#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::willr {

// IsMax tracks the highest value (ties by >=), otherwise the lowest (<=).
// Comparisons with NaN are false, so a NaN extreme holds until it leaves.
template <bool IsMax>
class LatestExtreme {
 public:
  // span >= 1: the number of bars in the window.
  explicit LatestExtreme(std::size_t span) : values_(span), span_(span) {}

  // Takes the value of the next bar (index = number of values before it).
  void push(double v) {
    const std::uint64_t i = count_++;
    // Evict, then push: the window holds the last `span` values.
    if (values_.len() >= span_) values_.pop_front();
    values_.push_back(v);
    if (i == 0) {
      take(v, 0);
    } else if (i >= span_ && index_ < i + 1 - span_) {
      rescan(i + 1 - span_);
    } else if (at_least_as_good(v, value_)) {
      take(v, i);
    }
  }

  // Whether the window holds `span` bars.
  bool full() const { return count_ >= span_; }
  double value() const { return value_; }
  std::uint64_t index() const { return index_; }
  // Index of the newest bar.
  std::uint64_t last() const { return count_ - 1; }

 private:
  static bool at_least_as_good(double v, double best) { return IsMax ? v >= best : v <= best; }

  void take(double v, std::uint64_t i) {
    value_ = v;
    index_ = i;
  }

  // Scans the window from its oldest bar `start`, starting from that bar's value.
  void rescan(std::uint64_t start) {
    take(values_[0], start);
    for (std::size_t k = 1; k < values_.len(); ++k)
      if (at_least_as_good(values_[k], value_)) take(values_[k], start + k);
  }

  utils::RingBuffer<double> values_;
  std::uint64_t span_;
  std::uint64_t count_ = 0;
  double value_ = kNaN;
  std::uint64_t index_ = 0;
};

class WILLR {
 public:
  explicit WILLR(std::size_t timeperiod)
      : highs_(timeperiod < 2 ? 1 : timeperiod), lows_(timeperiod < 2 ? 1 : timeperiod), timeperiod_(timeperiod) {}

  double next(HLC bar) {
    if (timeperiod_ < 2) return kNaN;
    highs_.push(bar.high);
    lows_.push(bar.low);
    if (!highs_.full()) return kNaN;
    const double h = highs_.value();
    const double l = lows_.value();
    return h - l > 0 ? (h - bar.close) * (-100.0) / (h - l) : 0.0;
  }

 private:
  LatestExtreme<true> highs_;
  LatestExtreme<false> lows_;
  std::size_t timeperiod_;
};

}  // namespace tessaline::indicators::incremental::willr
