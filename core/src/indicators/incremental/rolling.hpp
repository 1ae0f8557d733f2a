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
// The scan result is kept in O(1) amortised time by a monotonic deque of
// candidates: the non-NaN window values that no later window value strictly
// beats, oldest first. Pushing x drops the candidates that x strictly beats
// (equal values stay), so the deque is ordered from best to worst and its
// front is the oldest value equal to the window's best non-NaN value, which is
// exactly the value the scan settles on. When that value is not better than
// the scan's start (no candidates, or only values equal to the start), the
// scan never moves off its start and reports position 0.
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
      : cands_(timeperiod), timeperiod_(timeperiod), span_(timeperiod == 0 ? 1 : timeperiod) {}

  // Evict, then push. Returns whether the window now holds `timeperiod` values.
  bool push(double x) {
    if (seen_ >= span_) {
      // The window is full: bar seen_ - span_ leaves. Candidates are in bar
      // order and all lie inside the window, so only the front can be it.
      if (!cands_.empty() && cands_[0].bar == seen_ - span_) cands_.pop_front();
    }
    if (!std::isnan(x)) {
      while (!cands_.empty() && beats(x, cands_[cands_.len() - 1].value)) cands_.pop_back();
      cands_.push_back({x, seen_});
    }
    ++seen_;
    return seen_ >= timeperiod_;
  }

  // The scan's extreme over the current window.
  double value() const { return cands_.empty() ? kStart : cands_[0].value; }

  // (bars seen - timeperiod + j) with j the scan's position in the window.
  double index() const {
    const std::uint64_t len = seen_ < span_ ? seen_ : span_;
    std::uint64_t j = 0;
    if (!cands_.empty() && cands_[0].value != kStart) j = cands_[0].bar - (seen_ - len);
    return to_f64(seen_ - timeperiod_ + j);
  }

 private:
  struct Candidate {
    double value;
    std::uint64_t bar;  // index of the bar that gave it, from 0
  };

  static bool beats(double x, double y) { return IsMax ? y < x : x < y; }

  utils::RingBuffer<Candidate> cands_;
  std::uint64_t timeperiod_;
  std::uint64_t span_;  // window length: timeperiod, or 1 for a period of 0
  std::uint64_t seen_ = 0;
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
