#pragma once
// Moving averages whose weighting adapts to the data; all three report a value
// from the first bar.
//
// - ALMA: a Gaussian-weighted average over a window of `period` values. The
//   weights exp(-(i - m)^2 / d), m = (period - 1) x offset, d = 2 (period / sigma)^2,
//   are normalised by their sum; before the window is full the values held are
//   paired with the last weights and renormalised by the weights used.
// - AdaptiveEMA: an exponential average of the close whose factor
//   2 / (period + 1) is multiplied by 1 + |(close - ll) - (hh - close)| / (hh - ll)
//   over the last `pds` highs and lows: one to two times as fast as the plain
//   average, fastest at the edges of the range.
// - TRAdjEMA: an exponential average of the close whose factor is multiplied by
//   1 + mltp x (tr - lo) / (hi - lo), where tr is the bar's true range and hi, lo
//   the extremes of the last `pds` true ranges.
//
// The two exponential averages keep their last finite value: a bar whose step
// gives a non-finite average (an infinite or NaN close, or an overflow) reports
// it, and the next bar goes on from the average before it, instead of the
// average staying infinite or NaN for good.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "traits.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::adaptive_averages {

using utils::RingBuffer;

inline constexpr double kMostNegative = -1.7976931348623157e308;
inline constexpr double kMostPositive = 1.7976931348623157e308;

// The largest element, scanning from the most negative double and replacing only
// by a strictly greater one: NaN is passed over, an empty window (or one of NaN
// and -inf only) gives the most negative double.
inline double scan_max(const RingBuffer<double>& w) {
  double m = kMostNegative;
  for (double v : w)
    if (v > m) m = v;
  return m;
}
// The smallest element, the mirror of scan_max.
inline double scan_min(const RingBuffer<double>& w) {
  double m = kMostPositive;
  for (double v : w)
    if (v < m) m = v;
  return m;
}

// Push, then evict beyond `period` values.
inline void push_evict(RingBuffer<double>& w, double x, std::uint64_t period) {
  w.push_back(x);
  if (w.len() > period) w.pop_front();
}

// ---- ALMA ---------------------------------------------------------------------

class ALMA {
 public:
  // Larger periods are refused: the weight sum alone is one pass over the period.
  static constexpr std::uint64_t kMaxPeriod = std::uint64_t{1} << 28;

  // Every row, the first included, divides its weights by the sum over the whole
  // period: the first row sums them (one pass over the period, from 0.0, in index
  // order), so a series without rows costs nothing. The weights themselves are
  // computed as the window reaches them.
  ALMA(std::uint64_t period, double offset, double sigma) : window_(checked(period)), period_(period) {
    const double n = to_f64(period);
    m_ = (-1.0 + n) * offset;
    const double q = n / sigma;
    d_ = q * q * 2.0;
  }

  double next(double x) {
    window_.push_back(x);
    if (window_.len() > period_) window_.pop_front();
    const std::size_t k = window_.len();
    if (k == 0) return 0.0;  // period 0
    if (newest_first_.empty()) {
      sum_ = 0.0;
      for (std::uint64_t i = 0; i < period_; ++i) sum_ = sum_ + raw_weight(i);
    }
    while (newest_first_.size() < k) newest_first_.push_back(raw_weight(period_ - 1 - newest_first_.size()) / sum_);
    if (k < period_) {
      // The k values, oldest first, with the last k weights w_(period-k) ... w_(period-1).
      double s = 0.0, t = 0.0;
      for (std::size_t j = 0; j < k; ++j) {
        const double w = newest_first_[k - 1 - j];
        s = s + window_[j] * w;
        t = t + w;
      }
      return t == 0.0 ? 0.0 : s / t;
    }
    double s = 0.0;
    for (std::size_t j = 0; j < k; ++j) s = s + window_[j] * newest_first_[k - 1 - j];
    return s;
  }

 private:
  static std::uint64_t checked(std::uint64_t period) {
    if (period > kMaxPeriod) throw CoreError("capacity overflow");
    return period;
  }

  // exp(-(i - m) (i - m) / d), before normalisation.
  double raw_weight(std::uint64_t i) const {
    const double e = to_f64(i) - m_;
    return std::exp(-e * e / d_);
  }

  RingBuffer<double> window_;
  std::vector<double> newest_first_;  // w_(period-1), w_(period-2), ...: those the window has reached
  std::uint64_t period_;
  double m_ = 0.0;    // centre of the weight curve
  double d_ = 0.0;    // 2 (period / sigma)^2
  double sum_ = 0.0;  // sum of the weights before normalisation
};

// ---- AdaptiveEMA --------------------------------------------------------------

class AdaptiveEMA {
 public:
  AdaptiveEMA(std::uint64_t period, std::uint64_t pds)
      : highs_(pds), lows_(pds), period_(period), pds_(pds), alpha_(2.0 / (to_f64(period) + 1.0)) {}

  double next(HLC bar) {
    highs_.push_back(bar.high);
    lows_.push_back(bar.low);
    if (highs_.len() > pds_) {
      highs_.pop_front();
      lows_.pop_front();
    }
    const double hh = scan_max(highs_), ll = scan_min(lows_);
    const double range = hh - ll;
    const double factor = range == 0.0 ? 1.0 : std::fabs((bar.close - ll) - (hh - bar.close)) / range + 1.0;
    const double v = value_ ? (bar.close - *value_) * (factor * alpha_) + *value_ : bar.close;
    if (std::isfinite(v)) value_ = v;
    return v;
  }

 private:
  std::optional<double> value_;
  RingBuffer<double> highs_, lows_;
  std::uint64_t period_, pds_;
  double alpha_;  // 2 / (period + 1)
};

// ---- TRAdjEMA -----------------------------------------------------------------

class TRAdjEMA {
 public:
  TRAdjEMA(std::uint64_t period, std::uint64_t pds, double mltp)
      : ranges_(pds), period_(period), pds_(pds), mltp_(mltp), alpha_(2.0 / (to_f64(period) + 1.0)) {}

  double next(HLC bar) {
    // True high and low: the previous close where it lies outside the bar (a NaN
    // previous close never does).
    double th = bar.high, tl = bar.low;
    if (prev_close_) {
      if (*prev_close_ > bar.high) th = *prev_close_;
      if (bar.low > *prev_close_) tl = *prev_close_;
    }
    prev_close_ = bar.close;
    const double tr = std::fabs(th - tl);
    push_evict(ranges_, tr, pds_);
    const double hi = scan_max(ranges_), lo = scan_min(ranges_);
    double v = bar.close;
    if (value_) {
      const double adj = hi - lo == 0.0 ? 0.0 : (tr - lo) / (hi - lo);
      v = (bar.close - *value_) * ((adj * mltp_ + 1.0) * alpha_) + *value_;
    }
    if (std::isfinite(v)) value_ = v;
    return v;
  }

 private:
  std::optional<double> prev_close_;
  std::optional<double> value_;
  RingBuffer<double> ranges_;  // true ranges
  std::uint64_t period_, pds_;
  double mltp_;
  double alpha_;  // 2 / (period + 1)
};

}  // namespace tessaline::indicators::adaptive_averages
