#pragma once
// Smoothing averages that report from the first bar on (the mean of what has
// been seen so far): the averages behind sma, wma and ema.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "indicators/kernels/wma.hpp"
#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::smoothing {

// Simple average over the last min(bars, period) inputs; push, then evict.
// The window's sum is a running sum that forgets a value once it has left
// (utils::RunningSum).
class SMA {
 public:
  explicit SMA(std::size_t period) : window_(period), div_(to_f64(period)) {
    utils::RingBuffer<double>::check_capacity(period);
  }
  double next(double x) {
    if (!window_.full()) [[unlikely]] {
      sum_.add(x);
      window_.fill(x);
      sum_.settle(window_, window_.size());
      return sum_.value() / to_f64(window_.size());
    }
    // The oldest input leaves (the new one itself for period 0), taken from
    // the line first so that the two steps of the sum run back to back.
    const double old = window_.exchange(x);
    sum_.add(x);
    sum_.remove(old);
    sum_.settle(window_, window_.size());
    return div_.divide(sum_.value());
  }

  // next_block takes NaN rows itself (NaN out, no step), found in its own
  // loop, so a caller need not split the input at them first.
  static constexpr bool kBlockTakesNaN = true;

  // Steps over x[0..n) into out, run by run between NaN rows: the warm-up bar
  // by bar, then the first `period` rows against the delay line and the rest
  // against the input `period` rows back, the sums in registers
  // (RunningSum::run); the line then takes the run's newest `period` inputs,
  // as next leaves it. The divide is off the sum's chain, so a plain `/` (the
  // same bits as div_) costs least.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (std::isnan(x[i])) {
        out[i++] = kNaN;
        continue;
      }
      i = run(x, out, i, n);
    }
  }

 private:
  // Rows from i (not NaN) up to the next NaN row or n; returns where it stopped.
  std::size_t run(const double* x, double* out, std::size_t i, std::size_t n) {
    for (; i < n && !window_.full(); ++i) {
      if (std::isnan(x[i])) return i;
      out[i] = next(x[i]);
    }
    if (i == n) return n;
    const double d = div_.divisor();
    auto row = [out, d](std::size_t k, double sum) { out[k] = sum / d; };
    auto again = [&](std::size_t a, std::size_t b) {
      for (std::size_t k = a; k < b; ++k) out[k] = next(x[k]);
    };
    return utils::run_over_line(
        sum_, window_, x, x, i, n, [](double v) { return v; }, row, again, [](std::size_t) {});
  }

  utils::DelayLine<double> window_;
  utils::ConstDivisor div_;  // x / period
  utils::RunningSum sum_;
};

// out[i] = mean.next(x[i]) for i < n over a line that may hold NaN: the
// stretches without NaN by the block form, each NaN by next, which takes it
// into the window (the block form would pass over it).
inline void sma_line(SMA& mean, const double* x, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && !std::isnan(x[j])) ++j;
    if (j > i) mean.next_block(x + i, out + i, j - i);
    for (; j < n && std::isnan(x[j]); ++j) out[j] = mean.next(x[j]);
    i = j;
  }
}

// Linearly weighted average: oldest weight 1, newest weight len; push, then evict.
class WMA {
 public:
  explicit WMA(std::size_t period) : window_(period), period_(period) {}
  double next(double x) {
    window_.push_back(x);
    if (window_.len() > period_) window_.pop_front();
    double total = 0.0;
    double sum = 0.0;
    const std::size_t n = window_.len();
    for (std::size_t i = 0; i < n; ++i) {
      const double w = to_f64(i + 1);
      total = total + w;
      sum = sum + w * window_[i];
    }
    if (total == 0.0) return 0.0;
    return sum / total;
  }

  // Exactly `for i < n: out[i] = next(x[i])`, the same bits and the same window
  // after, for every period. While the window fills it holds every value since
  // the first, so a bar's fold is the previous bar's fold plus one term: one
  // step a bar. Once it is full, bars are summed 64 (then 16) at a time, their
  // folds side by side in vector lanes: those whose window lies in x from x,
  // the first period - 1 (whose windows reach back into the kept window) from a
  // copy of the kept values followed by the block's first rows.
  void next_block(const double* x, double* out, std::size_t n) {
    if (period_ == 0) {
      for (std::size_t k = 0; k < n; ++k) out[k] = next(x[k]);
      return;
    }
    const std::size_t p = period_;
    std::size_t k = fill(x, out, n);
    if (k == n) return;
    x += k, out += k, n -= k;
    k = 0;
    // A full window's weight total, folded as next folds it.
    double total = 0.0;
    for (std::size_t i = 0; i < p; ++i) total = total + to_f64(i + 1);
    constexpr std::size_t kWide = kernels::kWmaWideBars;
    // Bars whose window reaches back into the kept window, from the copy; the
    // copy is padded with zeros to whole groups (the padded bars are dropped).
    const std::size_t lead = std::min(n, (p - 1 + kWide - 1) / kWide * kWide);
    if (lead > 0) {
      const std::size_t groups = (lead + kWide - 1) / kWide * kWide;
      scratch_.assign(p - 1 + groups, 0.0);
      double* const a = scratch_.data();
      for (std::size_t i = 0; i + 1 < p; ++i) a[i] = window_[i + 1];
      std::copy(x, x + lead, a + (p - 1));
      for (; k < lead; k += kWide) {
        alignas(64) double sums[kWide];
        kernels::wma_window_sums_wide(a + k, p, sums);
        for (std::size_t j = 0; j < kWide && k + j < lead; ++j) out[k + j] = sums[j] / total;
      }
      k = lead;
    }
    for (; k + kWide <= n; k += kWide) {
      for (std::size_t j = 0; j < kWide; j += 8) utils::prefetch_ahead(x + k + j);
      alignas(64) double sums[kWide];
      kernels::wma_window_sums_wide(x + (k + 1 - p), p, sums);
      for (std::size_t j = 0; j < kWide; ++j) out[k + j] = sums[j] / total;
    }
    for (; k + kernels::kWmaBars <= n; k += kernels::kWmaBars) {
      alignas(64) double sums[kernels::kWmaBars];
      kernels::wma_window_sums(x + (k + 1 - p), p, sums);
      for (std::size_t j = 0; j < kernels::kWmaBars; ++j) out[k + j] = sums[j] / total;
    }
    for (; k < n; ++k) {
      const double* w = x + (k + 1 - p);
      double sum = 0.0;
      for (std::size_t i = 0; i < p; ++i) sum = sum + to_f64(i + 1) * w[i];
      out[k] = sum / total;
    }
    // The window ends as next would have left it: the last `period` values.
    for (std::size_t j = n - std::min(n, p); j < n; ++j) {
      window_.push_back(x[j]);
      if (window_.len() > p) window_.pop_front();
    }
  }

 private:
  // The bars of x while the window fills (it then holds every value seen), one
  // term each, pushing them; returns how many there were. The fold of the
  // window so far is kept for the next block and refolded when next() has
  // stepped in between (the window length tells).
  std::size_t fill(const double* x, double* out, std::size_t n) {
    const std::size_t p = period_;
    std::size_t have = window_.len();
    if (have >= p) return 0;
    if (fill_len_ != have) {
      fill_total_ = 0.0;
      fill_sum_ = 0.0;
      for (std::size_t i = 0; i < have; ++i) {
        const double w = to_f64(i + 1);
        fill_total_ = fill_total_ + w;
        fill_sum_ = fill_sum_ + w * window_[i];
      }
    }
    std::size_t k = 0;
    for (; k < n && have < p; ++k, ++have) {
      const double w = to_f64(have + 1);
      fill_total_ = fill_total_ + w;
      fill_sum_ = fill_sum_ + w * x[k];
      out[k] = fill_sum_ / fill_total_;
      window_.push_back(x[k]);
    }
    fill_len_ = have;
    return k;
  }

  utils::RingBuffer<double> window_;
  std::size_t period_;
  std::vector<double> scratch_;  // the block step's copy of the first windows (not state)
  // The fold of a filling window of fill_len_ values (bookkeeping of next_block).
  std::size_t fill_len_ = 0;
  double fill_total_ = 0.0;
  double fill_sum_ = 0.0;
};

// Exponential average with alpha = 2 / (period + 1); the first bar returns the input.
class EMA {
 public:
  explicit EMA(std::size_t period)
      : period_(period), alpha_(2.0 / (to_f64(period) + 1.0)), keep_(1.0 - alpha_) {}
  double next(double x) {
    const double out = started_ ? x * alpha_ + keep_ * prev_ : x;
    prev_ = out;
    started_ = true;
    return out;
  }
  std::size_t period() const { return period_; }

 private:
  bool started_ = false;
  double prev_ = 0.0;
  std::size_t period_;
  double alpha_;
  double keep_;  // 1 - alpha
};

}  // namespace tessaline::indicators::smoothing
