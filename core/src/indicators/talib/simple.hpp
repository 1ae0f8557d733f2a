#pragma once
// On-balance volume and the money flow index.
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "traits.hpp"
#include "utils/branchless.hpp"
#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::simple {

// On-balance volume: the volume is added on a rising price, subtracted on a
// falling one; the first bar returns its own volume.
class OBV {
 public:
  OBV() = default;

  // Input: (price, volume).
  double next(Pair bar) {
    const double price = bar.first;
    const double volume = bar.second;
    if (!started_) {
      started_ = true;
      total_ = volume;
      prev_price_ = price;
      return volume;
    }
    if (price > *prev_price_) {
      total_ = volume + total_;
    } else if (price < *prev_price_) {
      total_ = total_ - volume;
    }
    prev_price_ = price;
    return total_;
  }

  // Exactly `for i < n: out[i] = next(Pair{x[i], y[i]})` on rows without NaN; a
  // row with NaN gives kNaN and does not step. Eight rows are tested at a time,
  // in the same pass as the step. After the first bar the state runs in locals
  // and the direction of each move picks what is added by bit masks: on a random
  // walk a branch on it would miss about every other bar.
  static constexpr bool kBlockTakesNaN = true;
  void next_block(const double* x, const double* y, double* out, std::size_t n) { block(x, y, out, n); }

 private:
  void block(const double* x, const double* y, double* out, std::size_t n) {
    auto nan_row = [&](std::size_t i) { return std::isnan(x[i]) || std::isnan(y[i]); };
    std::size_t i = 0;
    for (; i < n && !started_; ++i) out[i] = nan_row(i) ? kNaN : next(Pair{x[i], y[i]});
    if (i == n) return;
    double total = total_;
    double prev = *prev_price_;
    // total + volume, total - volume as total + (-volume), and an unchanged
    // total as total + (-0.0): the same bits as next, and one addition on the
    // chain from row to row with the choice made off it.
    auto step = [&](std::size_t k) {
      const double price = x[k];
      const double volume = y[k];
      total = total + utils::select(price > prev, volume, utils::select(price < prev, -volume, -0.0));
      out[k] = total;
      prev = price;
    };
    for (; i + 8 <= n; i += 8) {
      if (!utils::any_nan8(i, x, y)) [[likely]] {
        for (std::size_t k = i; k < i + 8; ++k) step(k);
      } else {
        for (std::size_t k = i; k < i + 8; ++k) nan_row(k) ? void(out[k] = kNaN) : step(k);
      }
    }
    for (; i < n; ++i) nan_row(i) ? void(out[i] = kNaN) : step(i);
    total_ = total;
    prev_price_ = prev;
  }

  std::optional<double> prev_price_;
  double total_ = 0.0;
  bool started_ = false;
};

// Money flow index over `period` typical-price changes. A window without
// negative flow gives 100. Periods below 2 give NaN on every bar. A non-finite
// flow (a NaN or infinite volume on a bar whose typical price moved) gives NaN
// while the window holds it; when it leaves, both sums are re-added from the
// window, so it spoils no later bar.
//
// Whether a window holds any positive or negative flow is decided by counting
// its non-zero flows, not by the sums: after the flows of moving bars leave, a
// running sum keeps their rounding, so a flat stretch (no flow at all) would
// otherwise report the ratio of two leftovers. A side without flow counts as
// exactly 0; every other bar uses the running sums as they are.
class MFI {
 public:
  explicit MFI(std::size_t period) : window_(period), period_(period) {}

  double next(HLCV bar) {
    if (period_ < 2) return kNaN;
    const double tp = (bar.high + bar.low + bar.close) / 3.0;
    if (!prev_tp_) {
      prev_tp_ = tp;
      return kNaN;
    }
    ++count_;
    const double raw = bar.volume * tp;
    const double positive = tp > *prev_tp_ ? raw : 0.0;
    const double negative = tp < *prev_tp_ ? raw : 0.0;
    bool resum = false;
    if (window_.len() >= period_) {
      const auto old = *window_.pop_front();
      pos_sum_ = pos_sum_ - old.first;
      neg_sum_ = neg_sum_ - old.second;
      count_flows(old, false);
      if (!finite_flow(old)) resum = --non_finite_ == 0;
    }
    window_.push_back({positive, negative});
    pos_sum_ = positive + pos_sum_;
    neg_sum_ = negative + neg_sum_;
    count_flows({positive, negative}, true);
    if (!finite_flow({positive, negative})) ++non_finite_;
    if (resum) {
      pos_sum_ = -0.0;
      neg_sum_ = -0.0;
      for (std::size_t i = 0; i < window_.len(); ++i) {
        pos_sum_ = window_[i].first + pos_sum_;
        neg_sum_ = window_[i].second + neg_sum_;
      }
    }
    prev_tp_ = tp;
    if (count_ < period_ || non_finite_ > 0) return kNaN;
    if (negatives_ == 0) return 100.0;
    const double pos_sum = positives_ == 0 ? 0.0 : pos_sum_;
    if (neg_sum_ > 0.0) return 100.0 - 100.0 / (pos_sum / neg_sum_ + 1.0);
    return 100.0;
  }

 private:
  static bool finite_flow(std::pair<double, double> f) { return std::isfinite(f.first) && std::isfinite(f.second); }

  // Counts the non-zero flows of `f` in (`enters`) or out of the window.
  void count_flows(std::pair<double, double> f, bool enters) {
    if (f.first != 0.0) enters ? ++positives_ : --positives_;
    if (f.second != 0.0) enters ? ++negatives_ : --negatives_;
  }

  std::optional<double> prev_tp_;
  utils::RingBuffer<std::pair<double, double>> window_;  // (positive, negative)
  std::size_t period_;
  double pos_sum_ = 0.0;
  double neg_sum_ = 0.0;
  std::size_t count_ = 0;
  std::size_t non_finite_ = 0;  // flows in the window that are NaN or infinite
  std::size_t positives_ = 0;   // non-zero positive flows in the window
  std::size_t negatives_ = 0;   // non-zero negative flows in the window
};

}  // namespace tessaline::indicators::incremental::simple
