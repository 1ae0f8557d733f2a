#pragma once
// Williams' %R over (high, low, close) bars: where the close sits below the
// highest high of the last `timeperiod` bars, as a share of that range times
// -100. First value on bar `timeperiod`; periods below 2 never give one.
//
// `LatestExtreme` is the window tracker shared with AROON and AROONOSC: it
// keeps the extreme of the last `span` values and its bar index, the latest of
// equal values winning, and rescans the window only when the extreme leaves it.
// Without NaN that is the newest value equal to the window's extreme, which a
// branch-free block reduction gives directly; from the first NaN on, the
// tracker runs the rescanning form itself.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "indicators/incremental/rolling.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::willr {

namespace detail {

// The rescanning tracker. Comparisons with NaN are false, so a NaN extreme
// holds until it leaves.
template <bool IsMax>
class ScanLatestExtreme {
 public:
  explicit ScanLatestExtreme(std::size_t span) : values_(span), span_(span) {}

  // Takes over a tracker's state: `count` values seen, the window's values
  // pushed with `keep`, and the extreme's value and bar.
  void resume(std::uint64_t count, double value, std::uint64_t index) {
    count_ = count;
    value_ = value;
    index_ = index;
  }
  void keep(double v) { values_.push_back(v); }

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

  double value() const { return value_; }
  std::uint64_t index() const { return index_; }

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

}  // namespace detail

// IsMax tracks the highest value (ties by >=), otherwise the lowest (<=).
// Indexed: index() is needed (else it is worked out only on the first NaN).
template <bool IsMax, bool Indexed = true>
class LatestExtreme {
 public:
  // span >= 1: the number of bars in the window.
  explicit LatestExtreme(std::size_t span) : block_(span) {}

  LatestExtreme(const LatestExtreme& o) : block_(o.block_), scan_(o.scan_ ? std::make_unique<Scan>(*o.scan_) : nullptr) {}
  LatestExtreme(LatestExtreme&&) noexcept = default;
  LatestExtreme& operator=(const LatestExtreme& o) {
    if (this != &o) *this = LatestExtreme(o);
    return *this;
  }
  LatestExtreme& operator=(LatestExtreme&&) noexcept = default;
  ~LatestExtreme() = default;

  // Takes the value of the next bar (index = number of values before it).
  void push(double v) {
    if (scan_ != nullptr || v != v) [[unlikely]] {
      if (scan_ == nullptr) scan_ = take_over(block_.snapshot());
      scan_->push(v);
    }
    // After the switch the block only counts bars; its extreme is unused.
    block_.push(v);
  }

  // Whether the window holds `span` bars.
  bool full() const { return block_.bars() >= block_.span(); }
  double value() const { return scan_ ? scan_->value() : block_.value(); }
  std::uint64_t index() const { return scan_ ? scan_->index() : block_.index(); }
  // Index of the newest bar.
  std::uint64_t last() const { return block_.bars() - 1; }

 private:
  using Block = rolling::detail::BlockExtreme<IsMax, true, Indexed>;
  using Scan = detail::ScanLatestExtreme<IsMax>;

  // The rescanning form in the state the block has reached (no NaN so far).
  // Takes plain values, so the tracker's address never reaches a call.
  [[gnu::cold]] [[gnu::noinline]] static std::unique_ptr<Scan> take_over(typename Block::Snapshot b) {
    auto scan = std::make_unique<Scan>(b.s.span);
    b.for_each([&](double w) { scan->keep(w); });
    const auto& s = b.s;
    if (s.bars > 0) {
      std::uint64_t index = s.index;
      if constexpr (!Indexed) {
        // The newest value equal to the extreme.
        const std::uint64_t len = s.bars < s.span ? s.bars : s.span;
        std::uint64_t k = 0;
        b.for_each([&](double w) {
          if (w == s.value) index = s.bars - len + k;
          ++k;
        });
      }
      scan->resume(s.bars, s.value, index);
    }
    return scan;
  }

  Block block_;
  std::unique_ptr<Scan> scan_;  // set from the first NaN on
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
  LatestExtreme<true, false> highs_;
  LatestExtreme<false, false> lows_;
  std::size_t timeperiod_;
};

}  // namespace tessaline::indicators::incremental::willr
