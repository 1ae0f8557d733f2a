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

#include "indicators/kernels/ultosc.hpp"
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

  // out[i] = next(HLC{high[i], low[i], close[i]}) for i < n. Once the sums
  // are set, each piece's entries and, per sum, the entries leaving it are
  // laid out side by side, the six sums run down them into arrays, and a
  // kernel weighs the ratios several rows at a time.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !initialised_; ++i) out[i] = next(HLC{high[i], low[i], close[i]});
    const std::size_t p[3] = {p1_, p2_, p3_};
    while (i < n) {
      const std::size_t m = std::min(kPiece, n - i);
      if (scratch_.empty()) scratch_.resize(14 * kPiece);  // 8 kPiece of entries, 6 of sums
      // The piece's (pressure, range) entries at e; with max(period) <= kPiece
      // the ring's newest max(period) entries just before them (which the
      // sums read back), else, per sum, the entries leaving it in lv.
      const std::size_t mp = max_period_;
      const bool near = mp <= kPiece;
      double* const lv = scratch_.data();
      double* const e = near ? lv + 2 * mp : lv + 6 * kPiece;
      double* const sums = lv + 8 * kPiece;  // pressure sums 0..2, then range sums 0..2
      const std::uint64_t e0 = entries_;     // number of the piece's first entry
      // The first bar against the close kept from before (which may be NaN),
      // then against the block's own closes, never NaN here, for which
      // fmin_nan / fmax_nan are the plain comparisons.
      {
        const double true_low = fmin_nan(low[i], prev_close_);
        const double true_high = fmax_nan(high[i], prev_close_);
        e[0] = close[i] - true_low;
        e[1] = true_high - true_low;
      }
      for (std::size_t k = 1; k < m; ++k) {
        const double h = high[i + k], l = low[i + k], prev = close[i + k - 1];
        const double true_low = prev < l ? prev : l;
        const double true_high = h < prev ? prev : h;
        e[2 * k] = close[i + k] - true_low;
        e[2 * k + 1] = true_high - true_low;
      }
      const double prev = close[i + m - 1];
      // Entry e0 + k - p leaves the last-p sum at bar k: from the ring (entry q
      // in slot q % keep_), then from the piece.
      const double* leaving[3];
      if (near) {
        std::size_t sl = static_cast<std::size_t>((e0 - mp) % keep_);
        for (std::size_t k = 0; k < mp; ++k) {
          lv[2 * k] = hist_[2 * sl];
          lv[2 * k + 1] = hist_[2 * sl + 1];
          if (++sl == keep_) sl = 0;
        }
        for (int j = 0; j < 3; ++j) leaving[j] = e - 2 * p[j];
      }
      for (int j = 0; j < 3 && !near; ++j) {
        leaving[j] = lv + 2 * kPiece * static_cast<std::size_t>(j);
        double* const out_j = lv + 2 * kPiece * static_cast<std::size_t>(j);
        const std::size_t from_ring = std::min(m, p[j]);
        std::size_t sl = static_cast<std::size_t>((e0 - p[j]) % keep_);
        for (std::size_t k = 0; k < from_ring; ++k) {
          out_j[2 * k] = hist_[2 * sl];
          out_j[2 * k + 1] = hist_[2 * sl + 1];
          if (++sl == keep_) sl = 0;
        }
        for (std::size_t k = from_ring; k < m; ++k) {
          out_j[2 * k] = e[2 * (k - p[j])];
          out_j[2 * k + 1] = e[2 * (k - p[j]) + 1];
        }
      }
      // The six sums side by side: six independent chains of one add each.
      const double* newest = e;
      const double* l1 = leaving[0];
      const double* l2 = leaving[1];
      const double* l3 = leaving[2];
      double b1 = pressure_sum_[0], b2 = pressure_sum_[1], b3 = pressure_sum_[2];
      double r1 = range_sum_[0], r2 = range_sum_[1], r3 = range_sum_[2];
      for (std::size_t k = 0; k < m; ++k) {
        const double bp = newest[2 * k], tr = newest[2 * k + 1];
        b1 = (bp - l1[2 * k]) + b1;
        r1 = (tr - l1[2 * k + 1]) + r1;
        b2 = (bp - l2[2 * k]) + b2;
        r2 = (tr - l2[2 * k + 1]) + r2;
        b3 = (bp - l3[2 * k]) + b3;
        r3 = (tr - l3[2 * k + 1]) + r3;
        sums[k] = b1, sums[kPiece + k] = b2, sums[2 * kPiece + k] = b3;
        sums[3 * kPiece + k] = r1, sums[4 * kPiece + k] = r2, sums[5 * kPiece + k] = r3;
      }
      pressure_sum_[0] = b1, pressure_sum_[1] = b2, pressure_sum_[2] = b3;
      range_sum_[0] = r1, range_sum_[1] = r2, range_sum_[2] = r3;
      kernels::ultosc_weigh(sums, kPiece, out + i, m);
      // The ring ends holding the newest keep_ entries: the piece's newest
      // min(m, keep_) replace the oldest.
      const std::size_t first = m > keep_ ? m - keep_ : 0;
      std::size_t sl = static_cast<std::size_t>((e0 + first) % keep_);
      for (std::size_t k = first; k < m; ++k) {
        hist_[2 * sl] = e[2 * k];
        hist_[2 * sl + 1] = e[2 * k + 1];
        if (++sl == keep_) sl = 0;
      }
      entries_ += m;
      newest_ = static_cast<std::size_t>((entries_ - 1) % keep_);
      prev_close_ = prev;
      i += m;
    }
  }

 private:
  static constexpr std::size_t kPiece = 2048;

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
  std::vector<double> scratch_;  // next_block's entries and sums
};

}  // namespace tessaline::indicators::incremental::ultosc
