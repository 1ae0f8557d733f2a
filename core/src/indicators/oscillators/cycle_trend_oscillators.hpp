#pragma once
// Oscillators that isolate the cyclic or trending part of one price series.
//
// - CyberCycle(length): a second difference of the price smoothed over four
//   bars, filtered by a two-pole high-pass with alpha = 2 / (length + 1); the
//   plain second difference / 4 on bars 1 to 6. The trigger is the previous
//   bar's cycle.
// - Trendflex(length), Reflex(length): the mean deviation of a super smoother
//   (of length / 2, an integer division) from its last `length` values
//   (Reflex: from the line through the values now and `length` bars back),
//   over a running RMS ms = 0.96 ms + 0.04 s^2; 0.0 until length + 1 values.
// - CenterOfGravity(period): -sum (i + 1) v_i / sum v_i over the last
//   `period` inputs (i = 0 the newest), partial from bar 1.
// - ReversionIndex(period): the sum of the last `period` price changes over
//   the sum of their magnitudes, smoothed by super smoothers of periods 8
//   (trend) and 4 (roc).
// - NoiseElimination(period): Kendall's concordance of the window with time:
//   +1 for each pair of an older and a newer value that rises, -1 for each
//   that falls, over the n (n - 1) / 2 pairs.
// - RecursiveMedian(length): an exponential average of the median of the last
//   five inputs; RecursiveMedianOscillator(lp_period, hp_period): a two-pole
//   high-pass of it.
// - FracDiff(d, threshold): fractional differencing of order d over the
//   weights of frac_diff_weights; NaN until it holds as many inputs as weights.
//
// Windows are used newest first; sums that scan a window run from the newest
// value to the oldest, starting from 0.0. A NaN input stays for good in the
// recursive states (ReversionIndex's running sums let it go once it has
// left); FracDiff returns NaN for it without taking it in.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/filters/super_smoother.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace cycle_detail {

// The coefficients of the two-pole high-pass y = k1 (x - 2 x1 + x2) + k2 y1 - k3 y2
// of a factor alpha: k1 = (1 - alpha / 2)^2, k2 = 2 (1 - alpha), k3 = (1 - alpha)^2.
struct HighPassFactors {
  double k1, k2, k3;

  static HighPassFactors of(double alpha) {
    const double h = 1.0 - alpha / 2.0;
    const double l = 1.0 - alpha;
    return {h * h, 2.0 * l, l * l};
  }
  double step(double x, double x1, double x2, double y1, double y2) const {
    return k1 * (x - 2.0 * x1 + x2) + k2 * y1 - k3 * y2;
  }
};

// (cos t + sin t - 1) / cos t of an angle in degrees.
inline double high_pass_alpha(double degrees) {
  const double t = degrees * kDeg2Rad;
  return (std::cos(t) + std::sin(t) - 1.0) / std::cos(t);
}

}  // namespace cycle_detail

namespace cyber_cycle {

struct CyberCycleOutput {
  double cycle;
  double trigger;
};

// State: the last four inputs and three smoothed values (0.0 before they
// exist); the last two cycle values; the bar count.
class CyberCycle {
 public:
  explicit CyberCycle(std::uint64_t length)
      : k_(cycle_detail::HighPassFactors::of(2.0 / (to_f64(length) + 1.0))) {}

  CyberCycleOutput next(double x) {
    x3_ = x2_;
    x2_ = x1_;
    x1_ = x0_;
    x0_ = x;
    s2_ = s1_;
    s1_ = s0_;
    s0_ = (x + 2.0 * x1_ + 2.0 * x2_ + x3_) / 6.0;
    bars_ += 1;
    const double trigger = cycle1_;
    const double cycle = bars_ <= 6 ? (x - 2.0 * x1_ + x2_) / 4.0 : k_.step(s0_, s1_, s2_, cycle1_, cycle2_);
    cycle2_ = cycle1_;
    cycle1_ = cycle;
    return {cycle, trigger};
  }

 private:
  cycle_detail::HighPassFactors k_;
  double x0_ = 0.0, x1_ = 0.0, x2_ = 0.0, x3_ = 0.0;
  double s0_ = 0.0, s1_ = 0.0, s2_ = 0.0;
  double cycle1_ = 0.0, cycle2_ = 0.0;
  std::uint64_t bars_ = 0;
};

}  // namespace cyber_cycle

namespace trendflex {

// The part Trendflex and Reflex share: the smoothed values and the RMS
// normalisation. `Deviation` sums the deviations of the newest value over the
// window of length + 1 values.
template <class Deviation>
class SmoothedDeviation {
 public:
  explicit SmoothedDeviation(std::uint64_t length)
      : smoother_(length / 2), window_(checked_add(length, 1)), n_(length) {}

  double next(double x) {
    utils::push_newest(window_, smoother_.next(x), n_ + 1);
    if (window_.len() <= n_) return 0.0;
    const double s = Deviation{}(window_, n_) / to_f64(n_);
    ms_ = 0.96 * ms_ + 0.04 * (s * s);
    return ms_ > 0.0 ? s / std::sqrt(ms_) : 0.0;
  }

 private:
  super_smoother::SuperSmoother smoother_;
  utils::RingBuffer<double> window_;  // newest first, at most length + 1
  std::uint64_t n_;
  double ms_ = 0.0;
};

// sum over i = 1..n of (f - f_i).
struct FromPastValues {
  double operator()(const utils::RingBuffer<double>& f, std::uint64_t n) const {
    double sum = 0.0;
    for (std::size_t i = 1; i <= n; ++i) sum = sum + (f[0] - f[i]);
    return sum;
  }
};

class Trendflex {
 public:
  explicit Trendflex(std::uint64_t length) : core_(length) {}
  double next(double x) { return core_.next(x); }

 private:
  SmoothedDeviation<FromPastValues> core_;
};

}  // namespace trendflex

namespace reflex {

// slope = (f_n - f) / n; sum over i = 1..n of (f + i slope - f_i).
struct FromTheLine {
  double operator()(const utils::RingBuffer<double>& f, std::uint64_t n) const {
    const double slope = (f[n] - f[0]) / to_f64(n);
    double sum = 0.0;
    for (std::size_t i = 1; i <= n; ++i) sum = sum + (f[0] + to_f64(i) * slope - f[i]);
    return sum;
  }
};

class Reflex {
 public:
  explicit Reflex(std::uint64_t length) : core_(length) {}
  double next(double x) { return core_.next(x); }

 private:
  trendflex::SmoothedDeviation<FromTheLine> core_;
};

}  // namespace reflex

namespace cg {

class CenterOfGravity {
 public:
  explicit CenterOfGravity(std::uint64_t period) : window_(period), period_(period) {}

  double next(double x) {
    utils::push_newest(window_, x, period_);
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < window_.len(); ++i) {
      num = num + to_f64(i + 1) * window_[i];
      den = den + window_[i];
    }
    return den != 0.0 ? -num / den : 0.0;
  }

 private:
  utils::RingBuffer<double> window_;  // newest first, at most `period`
  std::uint64_t period_;
};

}  // namespace cg

namespace reversion_index {

struct TrendRoc {
  double trend;
  double roc;
};

// The super-smoother coefficients of periods 8 and 4.
inline constexpr super_smoother::SuperSmootherCoefficients kPeriod8{0.35400528093555245, 0.9753714834133025,
                                                                    -0.32937676434885493};
inline constexpr super_smoother::SuperSmootherCoefficients kPeriod4{0.815893050934765, 0.29259600195815616,
                                                                    -0.10848905289292116};

// State: the previous price; the last `period` changes with their running sum
// and the running sum of their magnitudes (each takes the new change, then
// gives back the one that leaves); the two smoothers. The sums forget a change
// once it has left (utils::RunningSum, whose magnitude is the second sum).
class ReversionIndex {
 public:
  explicit ReversionIndex(std::uint64_t period) : deltas_(period) {}

  TrendRoc next(double x) {
    const double delta = has_prev_ ? x - prev_ : 0.0;
    prev_ = x;
    has_prev_ = true;
    sum_.add(delta);
    if (!deltas_.full()) {
      deltas_.fill(delta);
    } else {
      sum_.remove(deltas_.exchange(delta));  // period 0: delta itself leaves
    }
    sum_.settle(deltas_, deltas_.size());
    const double net = sum_.value();
    const double gross = sum_.magnitude();
    const double ratio = gross != 0.0 ? net / gross : 0.0;
    return {trend_.next(ratio), roc_.next(ratio)};
  }

 private:
  bool has_prev_ = false;
  double prev_ = 0.0;
  utils::DelayLine<double> deltas_;
  // 16-byte aligned, as the compiler moves its fields in pairs: a pair across
  // a cache line would split a store on every row.
  alignas(16) utils::RunningSum sum_;
  super_smoother::SuperSmoother trend_{kPeriod8}, roc_{kPeriod4};
};

}  // namespace reversion_index

namespace noise_elimination {

// Every pair of the window is compared on every bar (O(period^2), inherent).
class NoiseElimination {
 public:
  explicit NoiseElimination(std::uint64_t period)
      : window_(period), n_(period), pairs_((to_f64(period) - 1.0) * (to_f64(period) / 2.0)) {}

  double next(double x) {
    utils::push_newest(window_, x, n_);
    if (window_.len() < n_) return 0.0;
    std::int64_t score = 0;
    for (std::size_t newer = 0; newer < n_; ++newer) {
      const double w = window_[newer];
      for (std::size_t older = newer + 1; older < n_; ++older) {
        const double o = window_[older];
        score += static_cast<std::int64_t>(o < w) - static_cast<std::int64_t>(o > w);
      }
    }
    return static_cast<double>(score) / pairs_;
  }

 private:
  utils::RingBuffer<double> window_;  // newest first, at most `period`
  std::uint64_t n_;
  double pairs_;  // n (n - 1) / 2 in real arithmetic; 0 for period 1 (0 / 0 is NaN)
};

}  // namespace noise_elimination

namespace recursive_median {

// State: the last five inputs; alpha of the angle 360 / length degrees; the
// average rm. The five are sorted with NaN after every number, so a NaN
// becomes the median only when three of them are NaN.
class RecursiveMedian {
 public:
  explicit RecursiveMedian(std::uint64_t length) : alpha_(cycle_detail::high_pass_alpha(360.0 / to_f64(length))) {}

  double next(double x) {
    std::copy_backward(last_.begin(), last_.end() - 1, last_.end());
    last_[0] = x;
    if (held_ < 5) held_ += 1;
    if (held_ < 5) {
      rm_ = x;
      return x;
    }
    std::array<double, 5> sorted = last_;
    std::sort(sorted.begin(), sorted.end(), less_nan_last);
    rm_ = (1.0 - alpha_) * rm_ + alpha_ * sorted[2];
    return rm_;
  }

 private:
  double alpha_;
  std::array<double, 5> last_{};  // newest first
  int held_ = 0;
  double rm_ = 0.0;
};

// State: the median average and the high-pass history (0.0 at first); alpha2
// of the angle 0.707 x 360 / hp_period degrees.
class RecursiveMedianOscillator {
 public:
  RecursiveMedianOscillator(std::uint64_t lp_period, std::uint64_t hp_period)
      : median_(lp_period),
        k_(cycle_detail::HighPassFactors::of(cycle_detail::high_pass_alpha(254.51999999999998 / to_f64(hp_period)))) {}

  double next(double x) {
    const double r = median_.next(x);
    const double o = k_.step(r, rm1_, rm2_, o1_, o2_);
    rm2_ = rm1_;
    rm1_ = r;
    o2_ = o1_;
    o1_ = o;
    return o;
  }

 private:
  RecursiveMedian median_;
  cycle_detail::HighPassFactors k_;
  double rm1_ = 0.0, rm2_ = 0.0;
  double o1_ = 0.0, o2_ = 0.0;
};

}  // namespace recursive_median

namespace frac_diff {

inline constexpr std::size_t kMaxWeights = 10001;

// w_0 = 1, w_k = -w_(k-1) (d - k + 1) / k, up to and without the first w_k
// whose magnitude is below the threshold, and at most through w_10000. A NaN
// weight never stops the list.
inline std::vector<double> frac_diff_weights(double d, double threshold) {
  std::vector<double> w{1.0};
  for (std::size_t k = 1; k < kMaxWeights; ++k) {
    const double kf = to_f64(k);
    const double next = -w.back() * (d - kf + 1.0) / kf;
    if (std::fabs(next) < threshold) break;
    w.push_back(next);
  }
  return w;
}

// State: the weights (d clamped to [0, 1], the threshold at least 1e-12); the
// last L inputs, L the number of weights.
class FracDiff {
 public:
  FracDiff(double d, double threshold)
      : w_(frac_diff_weights(clamp_order(d), floor_threshold(threshold))), window_(w_.size()) {}

  double next(double x) {
    if (std::isnan(x)) return kNaN;
    utils::push_newest(window_, x, w_.size());
    if (window_.len() < w_.size()) return kNaN;
    double sum = 0.0;
    for (std::size_t k = 0; k < w_.size(); ++k) sum = sum + w_[k] * window_[k];
    return sum;
  }

 private:
  static double clamp_order(double d) {
    if (d < 0.0) return 0.0;  // a NaN order stays NaN
    if (d > 1.0) return 1.0;
    return d;
  }
  static double floor_threshold(double t) { return t >= 1e-12 ? t : 1e-12; }  // NaN too

  std::vector<double> w_;
  utils::RingBuffer<double> window_;  // newest first, at most L
};

}  // namespace frac_diff

}  // namespace tessaline::indicators
