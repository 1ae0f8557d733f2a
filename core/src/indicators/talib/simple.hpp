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
#include "utils/running_sum.hpp"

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
// while the window holds it; the sums count it apart (utils::RunningSum), so it
// spoils no later bar.
//
// Whether a window holds any positive or negative flow is decided by counting
// its non-zero flows, not by the sums: after the flows of moving bars leave, a
// running sum keeps their rounding, so a flat stretch (no flow at all) would
// otherwise report the ratio of two leftovers. A side without flow counts as
// exactly 0.
//
// Each side's running sum (sum - old, then flow + sum) is added up again from
// the window when its rounding may have grown past 7e-10 of the window's flow
// (utils::stale): flows that dwarf what stays leave nothing behind. A window
// whose flows sum past the largest double takes its index from its flows
// scaled down (scaled_sums), not from the infinite sum.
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
    // The direction picks the flow by bit masks, and count_flows counts without a
    // jump: on a random walk a branch on it would miss about every other bar.
    const double positive = utils::select(tp > *prev_tp_, raw, 0.0);
    const double negative = utils::select(tp < *prev_tp_, raw, 0.0);
    if (window_.len() >= period_) {
      const auto old = *window_.pop_front();
      pos_.sum.remove(old.first);
      neg_.sum.remove(old.second);
      count_flows(old, false);
      non_finite_ -= std::size_t{!finite_flow(old)};
    }
    window_.push_back({positive, negative});
    pos_.sum.add(positive);
    neg_.sum.add(negative);
    count_flows({positive, negative}, true);
    non_finite_ += std::size_t{!finite_flow({positive, negative})};
    pos_.sum.settle(Member{window_, &Flows::first}, window_.len());
    neg_.sum.settle(Member{window_, &Flows::second}, window_.len());
    prev_tp_ = tp;
    if (count_ < period_ || non_finite_ > 0) return kNaN;
    if (neg_.flows == 0) return 100.0;
    double pos_sum = pos_.flows == 0 ? 0.0 : pos_.sum.value();
    double neg_sum = neg_.sum.value();
    if (!std::isfinite(pos_sum) || !std::isfinite(neg_sum)) [[unlikely]] scaled_sums(pos_sum, neg_sum);
    if (neg_sum > 0.0) return 100.0 - 100.0 / (pos_sum / neg_sum + 1.0);
    return 100.0;
  }

 private:
  using Flows = std::pair<double, double>;  // (positive, negative)

  // One side's running sum and its non-zero flows. A side without flow reads
  // as exactly 0 whatever its sum.
  struct Side {
    utils::RunningSum sum;
    std::size_t flows = 0;
  };
  // One side of the window's flows, oldest first.
  struct Member {
    const utils::RingBuffer<Flows>& w;
    double Flows::*side;
    double operator[](std::size_t i) const { return w[i].*side; }
  };

  static bool finite_flow(Flows f) { return std::isfinite(f.first) && std::isfinite(f.second); }

  // Counts the non-zero flows of `f` in (`enters`) or out of the window.
  void count_flows(Flows f, bool enters) {
    const std::size_t step = enters ? 1 : ~std::size_t{0};  // +1 or -1, modulo 2^64
    pos_.flows += step * std::size_t{f.first != 0.0};
    neg_.flows += step * std::size_t{f.second != 0.0};
  }

  // Both sides' flows from the window, oldest first, each times 2^-64, for a
  // window of finite flows whose sum passed the largest double: the ratio is
  // that of the sums, and no window of fewer than 2^64 finite flows sums past
  // the largest double at that scale.
  void scaled_sums(double& pos_sum, double& neg_sum) const {
    constexpr double kDown = 0x1p-64;
    pos_sum = -0.0;
    neg_sum = -0.0;
    for (std::size_t i = 0; i < window_.len(); ++i) {
      pos_sum = window_[i].first * kDown + pos_sum;
      neg_sum = window_[i].second * kDown + neg_sum;
    }
  }

  std::optional<double> prev_tp_;
  utils::RingBuffer<Flows> window_;
  std::size_t period_;
  Side pos_;
  Side neg_;
  std::size_t count_ = 0;
  std::size_t non_finite_ = 0;  // flows in the window that are NaN or infinite
};

}  // namespace tessaline::indicators::incremental::simple
