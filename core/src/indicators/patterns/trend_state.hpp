#pragma once
// Trend and state estimators of one price series.
//
// HurstExponent: ln(R / S) / ln(n) of the last n = `length` inputs, R the range
//   of the cumulative deviations from their mean and S their population
//   standard deviation; NaN until n inputs are held, 0.5 for a flat window.
// CorrelationTrend: the Pearson correlation of the last `length` inputs with a
//   straight line rising towards the newest; 0.0 until the window is full, for
//   a flat window, a `length` below 2 and where the sums give a NaN variance
//   term (a NaN or an infinity in the window).
// MarketState: +1 or -1 (by the angle's sign) while the correlation-cycle angle
//   moves by less than `threshold` a bar, else 0.
// PrecisionTrendAnalysis: the difference of two two-pole high-passes (periods
//   `length1` and `length2`) and its change scaled by `length2` / 2 pi.
// SimplePredictor: a two-pole high-pass (`hp_len`), a super smoother (`lp_len`)
//   and the two-coefficient predictive filter of `q`.
// CycleTrendAnalytics: x minus the simple average of the last min(bars, L)
//   inputs for every L from `min_length` to `max_length`.
//
// Window sums are recomputed each bar from the window, so a NaN matters only
// while it is in the window; the filters of the last three keep one for good.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "utils/angles.hpp"
#include "utils/centred_correlation.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace hurst {

// A `length` of 0 holds nothing and gives NaN (0 / 0 variance); 1 gives 0.5.
class HurstExponent {
 public:
  explicit HurstExponent(std::uint64_t length) : window_(length), length_(length) {}

  double next(double x) {
    window_.push_back(x);
    if (window_.len() > length_) window_.pop_front();
    if (window_.len() < length_) return kNaN;
    const double n = to_f64(length_);
    const double mean = sum_from_scratch(window_) / n;
    double y = 0.0;
    double hi = -std::numeric_limits<double>::max();
    double lo = std::numeric_limits<double>::max();
    for (const double v : window_) {
      y = y + (v - mean);
      if (y > hi) hi = y;
      if (y < lo) lo = y;
    }
    const double range = hi - lo;
    double squares = 0.0;
    for (const double v : window_) squares = squares + (v - mean) * (v - mean);
    const double var = squares / n;
    if (var == 0.0) return 0.5;
    return std::log(range / std::sqrt(var)) / std::log(n);
  }

 private:
  utils::RingBuffer<double> window_;  // oldest first
  std::uint64_t length_;
};

}  // namespace hurst

namespace correlation_trend {

// The time axis of the newest value is 0, of the one i bars old -i.
//
// The one-pass sums give the value wherever their variance terms keep about 32
// correct bits and the quotient lies in [-1, 1]: those bars are bit for bit the
// one-pass formula's. Elsewhere (a price level far above the window's spread,
// where n Sxx - Sx^2 cancels) the window is recomputed from centred sums
// (utils::centred_correlation), which stays in [-1, 1] at any price level.
class CorrelationTrend {
 public:
  explicit CorrelationTrend(std::uint64_t length) : window_(length), length_(length) {}

  double next(double x) {
    window_.push_back(x);
    if (window_.len() > length_) window_.pop_front();
    if (window_.len() < length_ || length_ < 2) return 0.0;
    if (!axis_ready_) sum_axis();
    const std::size_t newest = window_.len() - 1;
    auto at = [&](std::uint64_t i) { return window_[newest - i]; };
    double sx = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::uint64_t i = 0; i < length_; ++i) {
      const double v = at(i);
      sx = sx + v;
      sxx = sxx + v * v;
      sxy = sxy - to_f64(i) * v;
    }
    const double n = to_f64(length_);
    const double g = n * sxx - sx * sx;
    if (std::isnan(g)) return 0.0;  // a NaN or an infinity in the window (or an overflow)
    const double l = n * syy_ - sy_ * sy_;
    if (utils::raw_variance_kept(g, n, sxx) && utils::raw_variance_kept(l, n, syy_)) {
      const double r = (n * sxy - sx * sy_) / std::sqrt(g * l);
      if (std::fabs(r) <= 1.0) return r;
    }
    const double r = utils::centred_correlation(length_, at, [](std::uint64_t i) { return -to_f64(i); });
    return std::isnan(r) ? 0.0 : r;
  }

 private:
  // Sy = -(0 + 1 + ... + (length - 1)) and Syy = 0^2 + 1^2 + ..., in that
  // order; summed when the window first fills, so a length the data never
  // reaches costs nothing.
  void sum_axis() {
    double s = 0.0, ss = 0.0;
    for (std::uint64_t i = 0; i < length_; ++i) {
      const double t = to_f64(i);
      s = s + t;
      ss = ss + t * t;
    }
    sy_ = -s;
    syy_ = ss;
    axis_ready_ = true;
  }

  utils::RingBuffer<double> window_;  // oldest first
  std::uint64_t length_;
  bool axis_ready_ = false;
  double sy_ = 0.0, syy_ = 0.0;
};

}  // namespace correlation_trend

namespace market_state {

// A NaN angle or threshold gives 0.0 (the comparison fails).
class MarketState {
 public:
  MarketState(std::uint64_t period, double threshold) : cycle_(period), threshold_(threshold) {}

  double next(double x) {
    const double angle = cycle_.next(x).angle;
    double state = 0.0;
    if (std::fabs(angle - previous_) < threshold_) state = angle < 0.0 ? -1.0 : 1.0;
    previous_ = angle;
    return state;
  }

 private:
  correlation_cycle::CorrelationCycle cycle_;  // angle 0.0 while warming up
  double previous_ = 0.0;
  double threshold_;
};

}  // namespace market_state

namespace precision_trend {

struct TrendRoc {
  double trend;
  double roc;
};

// (0, 0) on bars 1 to 3, where both high-passes give 0.0.
class PrecisionTrendAnalysis {
 public:
  PrecisionTrendAnalysis(std::uint64_t length1, std::uint64_t length2)
      : fast_(two_pole::TwoPoleCoefficients::of(length1)),
        slow_(two_pole::TwoPoleCoefficients::of(length2)),
        scale_(to_f64(length2) / kTwoPi) {}

  TrendRoc next(double x) {
    const double hp1 = fast_.next(x);
    const double hp2 = slow_.next(x);
    const double trend = hp1 - hp2;
    const double roc = (trend - previous_) * scale_;
    previous_ = trend;
    return {trend, roc};
  }

 private:
  two_pole::HighPass fast_;
  two_pole::HighPass slow_;
  double scale_;  // length2 / 2 pi
  double previous_ = 0.0;
};

}  // namespace precision_trend

namespace simple_predictor {

// out = (ss - 1.8 q s1 + q^2 s2) / (1 - 1.8 q + q^2) from bar 3, the smoother
// itself on bars 1 and 2 (0.0 on bars 1 to 3, where the high-pass is 0.0).
class SimplePredictor {
 public:
  SimplePredictor(std::uint64_t hp_len, std::uint64_t lp_len, double q)
      : high_pass_(two_pole::TwoPoleCoefficients::of(hp_len)), smoother_(lp_len), q_(q) {}

  double next(double x) {
    count_ += 1;
    const double ss = smoother_.next(high_pass_.next(x));
    double out = ss;
    if (count_ >= 3) {
      const double a = 1.8 * q_;
      const double b = -q_ * q_;
      out = ((ss - a * s1_) - b * s2_) / ((1.0 - a) - b);
    }
    s2_ = s1_;
    s1_ = ss;
    return out;
  }

 private:
  two_pole::HighPass high_pass_;
  super_smoother::SuperSmoother smoother_;
  double q_;
  double s1_ = 0.0, s2_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace simple_predictor

namespace cycle_trend_analytics {

// One running sum per length over one window of the last `max_length` inputs;
// each sum is added to, subtracted from and added up again as the simple
// average's is (the same bits, utils::RunningSum), so a length of 0 gives NaN.
// The result buffer is reused every bar.
class CycleTrendAnalytics {
 public:
  CycleTrendAnalytics(std::uint64_t min_length, std::uint64_t max_length)
      : min_(min_length), window_(max_length), max_(max_length) {
    const std::uint64_t slots = max_length < min_length ? 0 : checked_add(max_length - min_length, 1);
    check_allocation(slots, sizeof(utils::RunningSum) + sizeof(double));
    sums_.resize(slots);
    out_.resize(slots);
  }

  // What a bar that is not stepped gives: a NaN for every length.
  std::vector<double> nan_values() const { return std::vector<double>(out_.size(), kNaN); }

  // One value per length, min_length first.
  const std::vector<double>& next(double x) {
    bars_ += 1;
    for (std::size_t s = 0; s < sums_.size(); ++s) {
      const std::uint64_t length = min_ + s;
      utils::RunningSum& sum = sums_[s];
      sum.add(x);
      double mean;
      if (bars_ <= length) {
        sum.settle(Newest{window_, x, bars_}, bars_);
        mean = sum.value() / to_f64(bars_);
      } else {
        // The input `length` bars old leaves (the new one itself for length 0).
        sum.remove(length == 0 ? x : window_[window_.len() - length]);
        sum.settle(Newest{window_, x, length}, length);
        mean = sum.value() / to_f64(length);
      }
      out_[s] = x - mean;
    }
    if (max_ > 0) {
      window_.push_back(x);
      if (window_.len() > max_) window_.pop_front();
    }
    return out_;
  }

 private:
  // The n newest inputs, oldest first: the window's newest n - 1 and then x,
  // which the window takes after the sums.
  struct Newest {
    const utils::RingBuffer<double>& window;
    double x;
    std::size_t n;
    double operator[](std::size_t i) const { return i + 1 < n ? window[window.len() + 1 - n + i] : x; }
  };

  std::uint64_t min_;
  utils::RingBuffer<double> window_;  // the last max_length inputs, oldest first
  std::uint64_t max_;
  std::uint64_t bars_ = 0;
  std::vector<utils::RunningSum> sums_;
  std::vector<double> out_;
};

}  // namespace cycle_trend_analytics

}  // namespace tessaline::indicators
