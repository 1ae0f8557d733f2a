#pragma once
// Smoothing averages that report from the first bar on (the mean of what has
// been seen so far): the averages behind sma, wma and ema.
#include <cstddef>
#include <utility>

#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::smoothing {

// Simple average over the last min(bars, period) inputs; push, then evict.
class SMA {
 public:
  explicit SMA(std::size_t period) : window_(period), div_(to_f64(period)) {
    utils::RingBuffer<double>::check_capacity(period);
  }
  double next(double x) {
    sum_ = x + sum_;
    if (!window_.full()) [[unlikely]] {
      window_.fill(x);
      return sum_ / to_f64(window_.size());
    }
    // The oldest input leaves (the new one itself for period 0).
    sum_ = sum_ - window_.exchange(x);
    return div_.divide(sum_);
  }

  // Steps over x[0..n) into out: the warm-up bar by bar, then a loop whose sum
  // stays in a register instead of going through memory around every output
  // store.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !window_.full(); ++i) out[i] = next(x[i]);
    if (i == n) return;
    double sum = sum_;
    const utils::ConstDivisor div = div_;
    double* const o = out + i;
    window_.exchange_block(x + i, n - i, [&](std::size_t k, double old, double v) {
      sum = (v + sum) - old;
      o[k] = div.divide(sum);
    });
    sum_ = sum;
  }

 private:
  utils::DelayLine<double> window_;
  utils::ConstDivisor div_;  // x / period
  double sum_ = 0.0;
};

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

 private:
  utils::RingBuffer<double> window_;
  std::size_t period_;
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
