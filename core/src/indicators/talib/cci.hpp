#pragma once
// Commodity channel index over (high, low, close) bars: the distance of the
// typical price from its mean over `timeperiod` bars, in units of 0.015 mean
// deviations. The total is a running sum moved by difference; the mean
// deviation is summed over the slots in slot order on every bar. First value on
// bar `timeperiod`; periods below 2 never give one. A window of one repeated
// typical price gives 0 (the running total need not divide back to that price,
// which would leave a mean deviation of rounding noise).
//
// The total is a utils::RunningSum: an infinite or NaN typical price is counted
// apart. A window holding infinite typical prices of one sign gives 0 (as
// TA-Lib's later rows do), one whose total is NaN (a NaN typical price, from
// +inf and -inf in one bar, or both infinities) gives NaN. The total is added
// up again from the window, oldest first, when its rounding may have grown
// past 7e-10 of the window's magnitude, so a typical price that dwarfs the
// others (a spike) leaves nothing behind once it has left. A window
// of finite prices whose total passes the largest double takes its index from
// the prices scaled down (scaled_index); one whose mean deviation times 0.015
// falls below the normal range (subnormal prices: the product rounds to a few
// units of 2^-1074 or to 0 while the distance from the mean need not) from the
// prices scaled up, where the index is finite. The typical price of three
// finite prices is finite: where their sum overflows it is taken from their
// quarters (typical_price).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/kernels/mean_deviations.hpp"
#include "indicators/kernels/quotients.hpp"
#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/equal_run.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::cci {

// (high + low + close) / 3; for finite prices whose sum passes the largest
// double, (high / 4 + low / 4 + close / 4) / 3 x 4, which does not.
inline double typical_price(double high, double low, double close) {
  const double tp = (high + low + close) / 3.0;
  if (std::isfinite(tp) || !(std::isfinite(high) && std::isfinite(low) && std::isfinite(close))) [[likely]] {
    return tp;
  }
  return ((high * 0.25 + low * 0.25 + close * 0.25) / 3.0) * 4.0;
}

class CCI {
 public:
  explicit CCI(std::size_t timeperiod)
      : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)), by_period_(to_f64(timeperiod)) {}

  double next(HLC bar) {
    if (timeperiod_ < 2) return kNaN;
    return next_typical(typical_price(bar.high, bar.low, bar.close));
  }

  // Exactly `for i < n: out[i] = next({high[i], low[i], close[i]})` (bars
  // without NaN). Past the warm-up, for a piece of bars: their typical prices
  // first, then the total steps in registers (RunningSum::run, one exchange a
  // bar, the price leaving read from its slot) while each bar takes its slot
  // and keeps the run's total; then the piece's means, its mean deviations by
  // a vector kernel, and the indices (see piece). A run that is not fresh
  // goes again by next's steps from the slots as they were before it. Where runs keep
  // failing (a total added up again every few bars), pieces go by next at
  // once: after each piece with a failed run, twice as many as after the one
  // before (up to kMostByNext), none once a piece has none (kept from block to
  // block: it only sets the pace).
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (timeperiod_ < 2 || slots_.size() < timeperiod_); ++i) out[i] = next({high[i], low[i], close[i]});
    if (i == n) return;
    if (piece_.size() < kPiece) piece_.resize(kPiece);
    double* const tp = piece_.data();
    for (; i < n;) {
      const std::size_t m = n - i < kPiece ? n - i : kPiece;
      for (std::size_t k = 0; k < m; ++k) tp[k] = typical_price(high[i + k], low[i + k], close[i + k]);
      if (by_next_ > 0) {
        --by_next_;
        for (std::size_t k = 0; k < m; ++k) out[i + k] = next_typical(tp[k]);
      } else if (piece(tp, out + i, m)) {
        by_next_ = backoff_;
        backoff_ = backoff_ < kMostByNext ? 2 * backoff_ : kMostByNext;
      } else {
        backoff_ = 1;
      }
      i += m;
    }
  }

 private:
  static constexpr std::size_t kPiece = 512;
  static constexpr std::uint32_t kMostByNext = 64;

  // next from the bar's typical price on.
  double next_typical(double tp) {
    const double total = step_typical(tp);
    if (slots_.size() < timeperiod_) return kNaN;
    return index(tp, total);
  }

  // next's steps of the slots and the total for a bar of typical price tp;
  // returns the total.
  double step_typical(double tp) {
    run_.push(tp);
    if (slots_.size() < timeperiod_) {
      // Warm-up: the slots fill in order, so storage follows the bars seen.
      slots_.push_back(tp);
      total_.add(tp);
      total_.settle(slots_, slots_.size());
    } else {
      total_.exchange(tp, slots_[pos_]);
      slots_[pos_] = tp;
      pos_ = pos_ + 1 == timeperiod_ ? 0 : pos_ + 1;
      total_.settle(Oldest{slots_, pos_}, timeperiod_);
    }
    return total_.value();
  }

  // The index of the newest bar (typical price tp) from the window's total,
  // the slots holding the window.
  double index(double tp, double total) const {
    if (run_.flat(timeperiod_)) return 0.0;
    // The two quotients by the period without the divider (the same bits),
    // which the index's own quotient waits on.
    const double mean = by_period_.divide(total);
    return index_from(tp, total, mean, deviation(mean), slots_, [] { return true; });
  }

  // The rest of index, from the mean and the sum of deviations; window[i] is
  // slot i. all_finite() is false where the window is known to hold an
  // infinite price (its total is then infinite however it is scaled).
  template <class Window, class AllFinite>
  double index_from(double tp, double total, double mean, double dev, const Window& window,
                    AllFinite all_finite) const {
    if (!std::isfinite(total)) [[unlikely]] {
      // A NaN typical price (+inf and -inf in one bar), or both infinities in
      // the window: the mean has no value.
      if (std::isnan(total)) return kNaN;
      if (double index; all_finite() && scaled_index(tp, 0x1p-64, window, index)) return index;
    }
    const double md = by_period_.divide(dev);
    const double unit = md * 0.015;
    if (unit < std::numeric_limits<double>::min()) [[unlikely]] {
      if (double index; scaled_index(tp, 0x1p128, window, index)) return index;
    }
    return md > 0 ? (tp - mean) / unit : 0.0;
  }

  // The bars of a piece past the warm-up, from their typical prices: the
  // total of each bar (and whether its window is flat) as next steps them,
  // then the indices, their sums of deviations by a vector kernel over the
  // piece's prices and the window's before it (kernels::mean_deviations). The
  // prices its first bars push out of the slots are kept (the later ones are
  // its own), so that a run that is not fresh can go again by next's steps from the
  // slots, their position and the run of equal prices as they were before it.
  // Says whether a run was not fresh.
  bool piece(const double* tp, double* out, std::size_t m) {
    const std::size_t p = timeperiod_, pos0 = pos_;
    const std::size_t head = m < p ? m : p;
    if (saved_.size() < head) saved_.resize(head);
    for (std::size_t k = 0; k < head; ++k) saved_[k] = Oldest{slots_, pos0}[k];
    // The prices in time order: the p - 1 newest before the piece, then its own.
    if (line_.size() < p - 1 + m) line_.resize(p - 1 + m);
    double* const w = line_.data();
    for (std::size_t i = 0; i + 1 < p; ++i) w[i] = Oldest{slots_, pos0}[i + 1];
    std::copy(tp, tp + m, w + (p - 1));
    if (sums_.size() < 3 * m) sums_.resize(3 * m);
    double* const total = sums_.data();
    double* const mean = total + m;
    double* const dev = mean + m;
    if (flat_.size() < m) flat_.resize(m);
    std::uint8_t* const flat = flat_.data();
    const utils::EqualRun run0 = run_;
    auto take = [this](double x) {
      run_.push(x);
      slots_[pos_] = x;
      pos_ = pos_ + 1 == timeperiod_ ? 0 : pos_ + 1;
    };
    auto keep = [&](std::size_t j, double t) {
      total[j] = t;
      flat[j] = run_.flat(timeperiod_) ? 1 : 0;
    };
    bool failed = false;
    auto again = [&](std::size_t a, std::size_t b) {
      failed = true;
      // Newest first: each slot ends with what it held before the first of
      // the bars [a, b) that took it.
      for (std::size_t k = b; k-- > a;) slots_[(pos0 + k) % p] = k < p ? saved_[k] : tp[k - p];
      pos_ = (pos0 + a) % p;
      run_ = run0;
      for (std::size_t k = 0; k < a; ++k) run_.push(tp[k]);
      for (std::size_t k = a; k < b; ++k) keep(k, step_typical(tp[k]));
    };
    std::size_t k = 0;
    while (k < m) {
      k = total_.run<utils::RunningSum::Order::kExchange>(
          tp, k, m, [this](std::size_t) { return slots_[pos_]; },
          [&](std::size_t j, double t) {
            take(tp[j]);
            keep(j, t);
          },
          [](std::size_t, std::size_t) {}, again);
      // A typical price that is NaN (+inf and -inf in one bar) goes by next.
      if (k < m) keep(k, step_typical(tp[k])), ++k;
    }
    kernels::quotients(total, m, by_period_, mean);
    kernels::mean_deviations(w, p, pos0, mean, m, dev);
    // Bar j's window is w[j, p + j): w[0, seen) has been searched for prices
    // that are not finite, the newest of them being w[last - 1] (last = 0: none).
    std::size_t seen = 0, last = 0;
    for (std::size_t j = 0, slot = pos0; j < m; ++j, slot = slot + 1 == p ? 0 : slot + 1) {
      auto all_finite = [&] {
        for (; seen < p + j; ++seen) last = std::isfinite(w[seen]) ? last : seen + 1;
        return last <= j;
      };
      out[j] = flat[j] != 0 ? 0.0 : index_from(tp[j], total[j], mean[j], dev[j], SlotsAt{w, p, j, slot}, all_finite);
    }
    return failed;
  }

  // Bar k's window in slot order, from the prices in time order (see piece).
  struct SlotsAt {
    const double* w;
    std::size_t p, k, slot;  // slot: the one bar k's price entered
    std::size_t size() const { return p; }
    double operator[](std::size_t i) const { return w[p - 1 + k - (slot >= i ? slot - i : slot + p - i)]; }
  };

  // The index from the window's prices times a power of two `scale` (the
  // index does not depend on their scale): false, leaving the index as the
  // total gives it, for a window holding an infinite or NaN price.
  // - 2^-64 for a window of finite prices whose total passed the largest
  //   double: no window of fewer than 2^63 finite prices sums or deviates past
  //   it at that scale.
  // - 2^128 for a window whose mean deviation is below 2^-1022 / 0.015: its
  //   distinct prices differ by at least 2^-53 of the largest, so every price
  //   is below 2^-960 x timeperiod and the sum stays finite; subnormal prices
  //   become normal (exactly), and a mean deviation of at least 2^-1074 /
  //   timeperiod before scaling keeps the product normal for any window of
  //   fewer than 2^63 prices.
  template <class Window>
  bool scaled_index(double tp, double scale, const Window& window, double& index) const {
    const std::size_t p = window.size();
    double sum = -0.0;
    for (std::size_t i = 0; i < p; ++i) sum = sum + window[i] * scale;
    if (!std::isfinite(sum)) return false;
    const double mean = sum / period_f_;
    double dev = -0.0;
    for (std::size_t i = 0; i < p; ++i) dev = dev + std::fabs(window[i] * scale - mean);
    const double md = dev / period_f_;
    index = md > 0 ? (tp * scale - mean) / (md * 0.015) : 0.0;
    return true;
  }

  // The sum of |slot - mean| over the slots, in slot order.
  double deviation(double mean) const {
    double dev = -0.0;
    for (const double s : slots_) dev = dev + std::fabs(s - mean);
    return dev;
  }

  // The slots oldest first: the oldest is the next to be overwritten.
  struct Oldest {
    const std::vector<double>& slots;
    std::size_t pos;
    double operator[](std::size_t i) const {
      const std::size_t j = pos + i;
      return slots[j < slots.size() ? j : j - slots.size()];
    }
  };

  std::size_t timeperiod_;
  double period_f_;
  utils::ConstDivisor by_period_;  // x / timeperiod
  std::vector<double> slots_;
  std::size_t pos_ = 0;  // next slot to overwrite once all are filled
  utils::RunningSum total_;
  utils::EqualRun run_;  // trailing equal typical prices
  std::uint32_t by_next_ = 0, backoff_ = 1;  // next_block's pace: pieces to go by next, and after a failure
  std::vector<double> piece_, saved_;  // next_block's typical prices, the prices a piece pushes out first
  std::vector<double> line_, sums_;    // piece's prices in time order; totals, means and deviations
  std::vector<std::uint8_t> flat_;     // piece's windows that are flat
};

}  // namespace tessaline::indicators::incremental::cci
