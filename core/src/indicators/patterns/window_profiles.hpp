#pragma once
// Window statistics recomputed from their window on every bar.
//
// ChoppinessIndex: 100 log10(s / (hh - ll)) / log10(period) over the last
//   `period` bars, s the sum of their true ranges (newest to oldest, from
//   -0.0), hh the highest high and ll the lowest low (scans from the largest
//   finite doubles that only a strictly better value replaces, so NaN is never
//   an extreme); 50.0 until `period` bars are held, 100.0 for a window whose
//   extremes are equal.
// VolumeProfile: the point of control of the last `period` (price, volume)
//   pairs: the centre of the first of `bins` equal-width price bins with the
//   most volume, the pairs added to their bins oldest first. `bins` 0 works as
//   1. A window without a price (every price NaN) gives NaN.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "indicators/blocks/volatility.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace window_profile_detail {
inline constexpr double kLargest = std::numeric_limits<double>::max();
}  // namespace window_profile_detail

namespace choppiness_index {

class ChoppinessIndex {
 public:
  explicit ChoppinessIndex(std::uint64_t period) : bars_(period), period_(period) {}

  double next(HLC bar) {
    using window_profile_detail::kLargest;
    const double tr = volatility::true_range(bar.high, bar.low, prev_close_);
    prev_close_ = bar.close;
    utils::push_newest(bars_, Held{tr, bar.high, bar.low}, period_);
    if (bars_.len() < period_) return 50.0;
    double s = -0.0;
    double hh = -kLargest;
    double ll = kLargest;
    for (const Held& b : bars_) {  // newest first
      s = s + b.range;
      if (b.high > hh) hh = b.high;
      if (b.low < ll) ll = b.low;
    }
    if (hh - ll == 0.0) return 100.0;
    return std::log10(s / (hh - ll)) * 100.0 / std::log10(to_f64(period_));
  }

 private:
  struct Held {
    double range;
    double high;
    double low;
  };

  std::optional<double> prev_close_;
  utils::RingBuffer<Held> bars_;  // newest first
  std::uint64_t period_;
};

}  // namespace choppiness_index

namespace volume_profile {

class VolumeProfile {
 public:
  VolumeProfile(std::uint64_t period, std::uint64_t bins)
      : entries_(period), period_(period), bins_(bins == 0 ? 1 : bins) {}

  // (price, volume).
  double next(Pair pv) {
    using window_profile_detail::kLargest;
    entries_.push_back(pv);
    if (entries_.len() > period_) entries_.pop_front();
    if (entries_.empty()) return kNaN;
    double lo = kLargest;
    double hi = -kLargest;
    for (const Pair& e : entries_) {
      if (e.first < lo) lo = e.first;
      if (e.first > hi) hi = e.first;
    }
    if (lo == hi) return lo;
    if (lo > hi) return kNaN;  // no price is a number
    const double width = (hi - lo) / to_f64(bins_);
    const std::uint64_t bin = bins_ <= entries_.len() ? dense_control(lo, width) : sparse_control(lo, width);
    return lo + width * (to_f64(bin) + 0.5);
  }

 private:
  std::uint64_t bin_of(double price, double lo, double width) const {
    return std::min(saturating_cast<std::uint64_t>(std::floor((price - lo) / width)), bins_ - 1);
  }

  // Every bin in one reused buffer; the scan keeps the first bin whose volume
  // is strictly greater than the best so far (from -1.0 at bin 0).
  std::uint64_t dense_control(double lo, double width) {
    histogram_.assign(bins_, 0.0);
    for (const Pair& e : entries_) {
      double& b = histogram_[bin_of(e.first, lo, width)];
      b = b + e.second;
    }
    double best = -1.0;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < bins_; ++i) {
      if (histogram_[i] > best) {
        best = histogram_[i];
        at = i;
      }
    }
    return at;
  }

  // More bins than pairs: only the bins that pairs fall into are kept, in bin
  // order, each bin's pairs oldest first (sorted by bin, then by position in
  // the window), so every sum is the one the dense scan makes. The bins
  // between them hold 0.0, and of a run of such bins only the first can win,
  // so it stands for the run. The sort works in place in a reused buffer.
  std::uint64_t sparse_control(double lo, double width) {
    occupied_.clear();
    std::uint64_t position = 0;
    for (const Pair& e : entries_) occupied_.emplace_back(bin_of(e.first, lo, width), position++);
    std::sort(occupied_.begin(), occupied_.end());
    double best = -1.0;
    std::uint64_t at = 0;
    auto consider = [&](std::uint64_t i, double v) {
      if (v > best) {
        best = v;
        at = i;
      }
    };
    std::uint64_t next = 0;  // the first bin not yet considered
    for (std::size_t k = 0; k < occupied_.size();) {
      const std::uint64_t i = occupied_[k].first;
      double v = 0.0;
      for (; k < occupied_.size() && occupied_[k].first == i; ++k) v = v + entries_[occupied_[k].second].second;
      if (next < i) consider(next, 0.0);
      consider(i, v);
      next = i + 1;
    }
    if (next < bins_) consider(next, 0.0);
    return at;
  }

  utils::RingBuffer<Pair> entries_;  // oldest first
  std::uint64_t period_;
  std::uint64_t bins_;
  std::vector<double> histogram_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> occupied_;  // (bin, position in the window)
};

}  // namespace volume_profile

}  // namespace tessaline::indicators
