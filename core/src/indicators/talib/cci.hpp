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
// others (a spike) leaves nothing behind once it has left. A window of finite
// prices whose total or sum of deviations passes the largest double takes its
// index from the prices scaled down (scaled_index); one whose mean deviation
// times 0.015 falls below the normal range (subnormal prices: the product
// rounds to a few units of 2^-1074 or to 0 while the distance from the mean
// need not) from the prices scaled up, where the index is finite. The typical
// price of three finite prices is finite: where their sum overflows it is
// taken from their quarters (typical_price).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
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
  static constexpr double kDown = 0x1p-64, kUp = 0x1p128;  // scaled_index's two scales
  static constexpr std::uint8_t kWaitDown = 1, kWaitUp = 2;  // a piece's bars waiting for each
  // A window of prices below 2^-1018 in magnitude has a mean deviation below
  // 2^-1017 (the sums' rounding is at most 2^-1075 a term there), and 0.015
  // of it is below 2^-1022, the least normal double: its index comes from the
  // prices scaled by kUp.
  static constexpr double kTiny = 0x1p-1018;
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
    return index_from(tp, total, mean, deviation(slots_, mean), [] { return true; },
                      [&](double scale, double& x) { return scaled_index(tp, scale, slots_, x); });
  }

  // The rest of index, from the mean and the sum of deviations. scaled(scale,
  // index) is scaled_index over the window. all_finite() is false where the
  // window is known to hold an infinite price (its total is then infinite
  // however it is scaled). A window of finite prices whose total or sum of
  // deviations passes the largest double takes its index from the prices
  // scaled down. kWide false says that dev is known to be finite.
  template <bool kWide = true, class AllFinite, class Scaled>
  double index_from(double tp, double total, double mean, double dev, AllFinite all_finite, Scaled scaled) const {
    // The sum of deviations can pass the largest double where the total does
    // not (it reaches twice the total's magnitude).
    if (!std::isfinite(total) || (kWide && !std::isfinite(dev))) [[unlikely]] {
      // A NaN typical price (+inf and -inf in one bar), or both infinities in
      // the window: the mean has no value.
      if (std::isnan(total)) return kNaN;
      if (double index; all_finite() && scaled(kDown, index)) return index;
    }
    const double md = by_period_.divide(dev);
    const double unit = md * 0.015;
    if (unit < std::numeric_limits<double>::min()) [[unlikely]] {
      if (double index; scaled(kUp, index)) return index;
    }
    return md > 0 ? (tp - mean) / unit : 0.0;
  }

  // A piece's lines of m bars, in sums_: the totals, means and sums of
  // deviations of the prices, and the same of the prices scaled.
  struct Lines {
    double *total, *mean, *dev, *sum, *smean, *sdev;
  };
  Lines lines_of(std::size_t m) {
    if (sums_.size() < 6 * m) sums_.resize(6 * m);
    double* const t = sums_.data();
    return {t, t + m, t + 2 * m, t + 3 * m, t + 4 * m, t + 5 * m};
  }

  // The bars of a piece past the warm-up, from their typical prices: the
  // total of each bar (and whether its window is flat) as next steps them,
  // then the indices, their sums of deviations by a vector kernel over the
  // piece's prices and the window's before it (kernels::mean_deviations), and
  // those of the bars whose index comes from the prices scaled by the same
  // kernels over the prices scaled (scaled_indices). A piece whose prices all
  // lie below kTiny in magnitude takes every index from the prices scaled up,
  // as index would (see kTiny), without the deviations of the prices
  // themselves, which would be subnormal (an assist a term). The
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
    const Lines lines = lines_of(m);
    double* const total = lines.total;
    double* const mean = lines.mean;
    double* const dev = lines.dev;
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
    const bool tiny = std::all_of(w, w + (p - 1 + m), [](double v) { return std::fabs(v) < kTiny; });
    // Whether a sum of deviations passed the largest double (each row's is
    // then looked at).
    const bool wide = !tiny && !kernels::mean_deviations(w, p, pos0, mean, m, dev);
    // Bar j's window is w[j, p + j): w[0, seen) has been searched for prices
    // that are not finite, the newest of them being w[last - 1] (last = 0: none).
    std::size_t seen = 0, last = 0;
    // Bars whose index comes from the prices scaled wait for scaled_indices:
    // wait[j] is kWaitDown or kWaitUp, else 0.
    if (wait_.size() < m) wait_.resize(m);
    std::uint8_t* const wait = wait_.data();
    std::fill(wait, wait + m, std::uint8_t{0});
    bool waiting = tiny;
    if (tiny) {
      for (std::size_t j = 0; j < m; ++j) {
        if (flat[j] != 0) {
          out[j] = 0.0;
        } else {
          wait[j] = kWaitUp, out[j] = kNaN;
        }
      }
    } else {
      auto rows = [&](auto wide_tag) {
        for (std::size_t j = 0; j < m; ++j) {
          auto all_finite = [&] {
            for (; seen < p + j; ++seen) last = std::isfinite(w[seen]) ? last : seen + 1;
            return last <= j;
          };
          auto later = [wait, j, &waiting](double scale, double& x) {
            wait[j] = scale == kDown ? kWaitDown : kWaitUp;
            waiting = true;
            x = kNaN;
            return true;
          };
          out[j] = flat[j] != 0 ? 0.0
                                : index_from<decltype(wide_tag)::value>(tp[j], total[j], mean[j], dev[j], all_finite,
                                                                        later);
        }
      };
      if (wide) {
        rows(std::true_type{});
      } else {
        rows(std::false_type{});
      }
    }
    if (waiting) scaled_indices(tp, w, pos0, m, tiny, lines, out);
    return failed;
  }

  // The indices of the bars of a piece that wait for the prices scaled (see
  // piece), by the kernels over the piece's prices scaled, a run of
  // consecutive bars at a time: the sums of the prices, their quotients by
  // the period and the sums of deviations from them, each as scaled_index
  // takes it. A bar whose scaled total is not finite takes its index as index
  // gives it, from its window.
  void scaled_indices(const double* tp, const double* w, std::size_t pos0, std::size_t m, bool tiny,
                      const Lines& lines, double* out) {
    const std::size_t p = timeperiod_;
    const double *const total = lines.total, *const mean = lines.mean, *const dev = lines.dev;
    double *const sum = lines.sum, *const smean = lines.smean, *const sdev = lines.sdev;
    if (scaled_.size() < p - 1 + m) scaled_.resize(p - 1 + m);
    double* const ws = scaled_.data();
    const std::uint8_t* const wait = wait_.data();
    for (const std::uint8_t code : {kWaitDown, kWaitUp}) {
      const double scale = code == kWaitDown ? kDown : kUp;
      std::size_t lo = m, hi = 0;  // the bars waiting at this scale lie in [lo, hi)
      for (std::size_t j = 0; j < m; ++j) {
        if (wait[j] == code) lo = std::min(lo, j), hi = j + 1;
      }
      if (lo >= hi) continue;
      for (std::size_t i = lo; i < hi + p - 1; ++i) ws[i] = w[i] * scale;
      for (std::size_t a = lo; a < hi;) {
        if (wait[a] != code) {
          ++a;
          continue;
        }
        // A run of consecutive bars [a, b) waiting at this scale.
        std::size_t b = a + 1;
        while (b < hi && wait[b] == code) ++b;
        const std::size_t first = (pos0 + a) % p;
        kernels::slot_sums(ws + a, p, first, b - a, sum + a);
        kernels::quotients(sum + a, b - a, by_period_, smean + a);
        kernels::mean_deviations(ws + a, p, first, smean + a, b - a, sdev + a);
        for (std::size_t j = a; j < b; ++j) {
          if (std::isfinite(sum[j])) [[likely]] {
            out[j] = scaled_quotient(tp[j] * scale, smean[j], sdev[j]);
            continue;
          }
          const SlotsAt window{w, p, j, (pos0 + j) % p};
          out[j] = index_from(tp[j], total[j], mean[j], tiny ? deviation(window, mean[j]) : dev[j],
                              [] { return true; },
                              [&](double s, double& x) { return scaled_index(tp[j], s, window, x); });
        }
        a = b;
      }
    }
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
  // - 2^-64 for a window of finite prices whose total or sum of deviations
  //   passed the largest double: no window of fewer than 2^63 finite prices
  //   sums or deviates past it at that scale.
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
    index = scaled_quotient(tp * scale, mean, dev);
    return true;
  }

  // scaled_index's index from the scaled typical price, mean and sum of
  // deviations.
  double scaled_quotient(double tp, double mean, double dev) const {
    const double md = dev / period_f_;
    return md > 0 ? (tp - mean) / (md * 0.015) : 0.0;
  }

  // The sum of |window[i] - mean| over the slots, in slot order.
  template <class Window>
  static double deviation(const Window& window, double mean) {
    double dev = -0.0;
    for (std::size_t i = 0; i < window.size(); ++i) dev = dev + std::fabs(window[i] - mean);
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
  std::vector<double> line_, sums_;    // piece's prices in time order; its Lines
  std::vector<std::uint8_t> flat_;     // piece's windows that are flat
  std::vector<std::uint8_t> wait_;  // piece's bars whose index comes from the prices scaled
  std::vector<double> scaled_;      // and the piece's prices scaled
};

}  // namespace tessaline::indicators::incremental::cci
