#pragma once
// Windowed statistics that report from the first bar on, over whatever part of
// the window has been filled: the least-squares line value at the newest bar
// (LinearRegression) and the population standard deviation (StandardDeviation).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::statistics {

// Value at the newest element of the least-squares line through the window,
// the abscissa of the element at index i (oldest first) being i. Push, then
// evict; the window is walked on every bar (no running sums, no drift). With
// fewer than two values (or a degenerate abscissa spread) it returns the input.
//
// The window lies in one run of memory, oldest first: while it fills, the
// values in order; once full, each value at two slots, i and i + period, so
// that the `period` values from the oldest one's slot are the window (the walk
// is then a plain loop over consecutive values). Storage follows the values
// seen: twice the period once the window is full.
class LinearRegression {
 public:
  explicit LinearRegression(std::uint64_t period) : period_(period) {}

  double next(double x) {
    if (period_ == 0) return x;  // an empty window: no spread
    extend_abscissa_sums();
    double sy = 0.0;
    double sxy = 0.0;
    if (!full_) {
      values_.push_back(x);
      const std::size_t k = values_.size();
      if (k == period_) start_mirror();
      if (k < period_) {
        // Filling: the abscissa sums of the k values held.
        const double m = to_f64(k);
        double a = 0.0;
        double b = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
          const double fi = to_f64(i);
          const double y = values_[i];
          a = a + fi;
          sy = sy + y;
          b = b + fi * fi;
          sxy = sxy + fi * y;
        }
        return line_value(m, a, m * b, sy, m * sxy, x);
      }
    } else {
      values_[pos_] = x;
      values_[pos_ + period_] = x;
      pos_ = pos_ + 1 == period_ ? 0 : pos_ + 1;
    }
    const double m = to_f64(period_);
    const double* w = values_.data() + pos_;
    double fi = 0.0;  // the abscissa i, exact
#pragma GCC unroll 4
    for (std::size_t i = 0; i < period_; ++i, fi += 1.0) {
      const double y = w[i];
      sy = sy + y;
      sxy = sxy + fi * y;
    }
    return line_value(m, sx_, m * sxx_, sy, sxy * m, x);
  }

 private:
  // The line's value at the newest element from the sums (q: m x the sum of
  // i^2; sxy: m x the sum of i y), or x where the abscissa spread is 0.
  static double line_value(double m, double sx, double q, double sy, double sxy, double x) {
    const double d = q - sx * sx;
    if (d == 0.0) return x;
    const double slope = (sxy - sy * sx) / d;
    const double intercept = (sy - sx * slope) / m;
    return (m - 1.0) * slope + intercept;
  }

  // The window has just filled: each value at its slot and `period` slots on.
  void start_mirror() {
    values_.resize(2 * period_);
    std::copy_n(values_.begin(), period_, values_.begin() + static_cast<std::ptrdiff_t>(period_));
    pos_ = 0;
    full_ = true;
  }

  // Sx = sum of i and Sxx = sum of i^2 for i = 0 .. period - 1, added in that
  // order. They are only read once the window is full, that is from bar
  // `period` on, so one index is added per bar instead of all up front: the
  // same additions in the same order, complete when first read, and no loop
  // over a period that the data may never reach.
  void extend_abscissa_sums() {
    if (terms_ < period_) {
      const double fi = to_f64(terms_);
      sx_ = sx_ + fi;
      sxx_ = sxx_ + fi * fi;
      ++terms_;
    }
  }

  std::uint64_t period_;
  std::vector<double> values_;  // the window (see above)
  std::size_t pos_ = 0;         // full: the oldest value's slot
  bool full_ = false;
  double sx_ = 0.0;
  double sxx_ = 0.0;
  std::uint64_t terms_ = 0;  // indices already added to sx_ and sxx_
};

// Population standard deviation of the last `period` values from running sums;
// push, then evict. A negative (rounding) or NaN variance gives 0.0, and so
// does a `period` of 0 (an empty window). The sums are about a value of the
// window (utils::RunningMoments, which keeps a small spread at a high price
// level): an infinity or NaN is counted apart, and the sums are added up again
// when their rounding may have grown past 4.7e-10 of the window's spread, so a
// value whose square dwarfs the others' leaves nothing behind once it has left.
class StandardDeviation {
 public:
  explicit StandardDeviation(std::uint64_t period)
      : window_(period), period_(period), inv_(1.0 / to_f64(period == 0 ? 1 : period)) {}

  double next(double x) {
    if (period_ == 0) return 0.0;  // an empty window: 0 / 0
    window_.push_back(x);
    if (window_.len() > period_) {
      sums_.exchange(x, *window_.pop_front());
    } else {
      sums_.add(x);
    }
    const double k = to_f64(window_.len());
    sums_.settle(window_, window_.len(), window_.len() == period_ ? inv_ : 1.0 / k);
    const double mean_sq = sums_.sum_sq() / k;
    const double mean = sums_.sum() / k;
    const double variance = mean_sq - mean * mean;
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t period_;
  double inv_;  // 1 / period, for a full window
  utils::RunningMoments sums_;
};

}  // namespace tessaline::indicators::statistics
