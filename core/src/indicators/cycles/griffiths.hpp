#pragma once
// Griffiths adaptive-predictor tools. One front end: the price is high-passed
// (two-pole, period `upper_bound`), super-smoothed (period `lower_bound`),
// divided by a peak that decays by 0.991 a bar, and the newest `length` such
// signals train `length` + 1 predictor coefficients by the least-mean-squares
// rule (mu = 1 / `length`) on every bar from bar `length` on. Entry 0 and entry
// `length` of the coefficients stay 0.0.
//
// GriffithsPredictor: the signal extrapolated `bars_fwd` bars ahead by the
//   predictor (0.0 in the warm-up and for `bars_fwd` 0).
// GriffithsSpectrum: the predictor's power 0.1 / (im^2 + (1 - re)^2) at every
//   period from `lower_bound` to `upper_bound`, divided by the largest (zeros in
//   the warm-up and where no power is positive).
// GriffithsDominantCycle: the period of greatest power (equal powers keep the
//   lower period), moving at most 2 a bar from (`lower_bound` + `upper_bound`) / 2.
//
// re and im sum coefficient[k] cos and sin of (k 6.283185307179586) / P over
// k = 1 .. `length`; the cosines and sines come from tables built once, when the
// window first fills (the same bits, and no memory for a window the data never
// fills). Tables of more than 2^28 values, and more than 2^28 periods or bars
// ahead, are refused with "capacity overflow": that work grows with a parameter
// without bound. A `length` of 0 makes mu infinite and leaves every power 0.1.
//
// A NaN input stays in the filters and then in the coefficients for good; the
// spectrum and the dominant cycle are then NaN, not the zeros or the frozen
// period their guards would show for ever.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace griffiths_detail {

// The largest table, period count or forecast horizon accepted.
inline constexpr std::uint64_t kMaxWork = std::uint64_t{1} << 28;

// The number of periods from lower to upper inclusive; 0 when lower > upper.
inline std::uint64_t period_count(std::uint64_t lower, std::uint64_t upper) {
  if (lower > upper) return 0;
  if (upper - lower >= kMaxWork) throw CoreError("capacity overflow");
  return upper - lower + 1;
}

class FrontEnd {
 public:
  FrontEnd(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length)
      : high_pass_(two_pole::TwoPoleCoefficients::of(upper_bound)),
        smoother_(lower_bound),
        window_(length),
        length_(length),
        mu_(1.0 / to_f64(length)) {}

  // Steps the filters, the peak and the window; false in the warm-up, else the
  // coefficients have been trained on this bar.
  bool next(double x) {
    const double ss = smoother_.next(high_pass_.next(x));
    peak_ = fmax_nan(std::fabs(ss), 0.991 * peak_);
    window_.push_back(peak_ != 0.0 ? ss / peak_ : 0.0);
    if (window_.len() > length_) window_.pop_front();
    if (window_.len() < length_) return false;
    if (coefficients_.empty()) {
      coefficients_.assign(length_ + 1, 0.0);
      training_.assign(length_ + 1, 0.0);
    }
    // training[j] is the signal length - j bars old: the window oldest first.
    for (std::uint64_t j = 1; j <= length_; ++j) training_[j] = window_[j - 1];
    const double* xx = training_.data();
    double xbar = -0.0;
    for (std::uint64_t j = 1; j <= length_; ++j) xbar = xbar + xx[length_ - j] * coefficients_[j];
    const double error = xx[length_] - xbar;
    for (std::uint64_t j = 1; j <= length_; ++j) coefficients_[j] = error * mu_ * xx[length_ - j] + coefficients_[j];
    return true;
  }

  std::uint64_t length() const { return length_; }
  const std::vector<double>& coefficients() const { return coefficients_; }
  const std::vector<double>& training() const { return training_; }

 private:
  two_pole::HighPass high_pass_;           // 0.0 on bars 1 to 3
  super_smoother::SuperSmoother smoother_;  // the high-pass itself on bars 1 to 3
  double peak_ = 0.1;
  utils::RingBuffer<double> window_;  // oldest first, the newest `length` signals
  std::uint64_t length_;
  double mu_;
  std::vector<double> coefficients_;  // length + 1, from the first trained bar
  std::vector<double> training_;      // 0.0, then the window oldest first
};

// The predictor's power at the periods lower .. lower + count - 1.
class PowerTables {
 public:
  PowerTables(std::uint64_t lower, std::uint64_t count) : lower_(lower), count_(count) {}

  // Builds the tables for `length` coefficients, once.
  void prepare(std::uint64_t length) {
    if (!built_) build(length);
  }

  // The power at period lower + p from coefficients[1 .. length].
  double power(const std::vector<double>& coefficients, std::uint64_t length, std::uint64_t p) const {
    const double* cosines = cosines_.data() + 2 * p * length;
    const double* sines = cosines + length;
    double re = -0.0, im = -0.0;
    for (std::uint64_t k = 1; k <= length; ++k) {
      re = re + coefficients[k] * cosines[k - 1];
      im = im + coefficients[k] * sines[k - 1];
    }
    const double one_minus_re = 1.0 - re;
    return 0.1 / (im * im + one_minus_re * one_minus_re);
  }

 private:
  // Per period, cos then sin of each angle, k = 1 .. length.
  void build(std::uint64_t length) {
    const std::uint64_t pairs = checked_mul(length, count_);
    if (pairs > kMaxWork / 2) throw CoreError("capacity overflow");
    cosines_.resize(2 * pairs);
    for (std::uint64_t p = 0; p < count_; ++p) {
      double* cosines = cosines_.data() + 2 * p * length;
      double* sines = cosines + length;
      const double period = to_f64(lower_ + p);
      for (std::uint64_t k = 1; k <= length; ++k) {
        const double a = cycle_detail::angle(k, period);
        cosines[k - 1] = std::cos(a);
        sines[k - 1] = std::sin(a);
      }
    }
    built_ = true;
  }

  std::uint64_t lower_;
  std::uint64_t count_;
  bool built_ = false;
  std::vector<double> cosines_;
};

}  // namespace griffiths_detail

namespace griffiths_predictor {

class GriffithsPredictor {
 public:
  GriffithsPredictor(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length,
                     std::uint64_t bars_fwd)
      : front_(lower_bound, upper_bound, length), bars_fwd_(bars_fwd) {
    if (bars_fwd > griffiths_detail::kMaxWork) throw CoreError("capacity overflow");
  }

  // Repeats bars_fwd times: pred = sum over k of S[length + 1 - k] coefficient[k],
  // then S[1 .. length] shifts one towards 1 and S[length] = pred. Once
  // S[1 .. length] all hold pred's bits the state no longer changes, and the
  // remaining repeats give pred again.
  double next(double x) {
    if (!front_.next(x) || bars_fwd_ == 0) return 0.0;
    const std::uint64_t n = front_.length();
    const double* c = front_.coefficients().data();
    scratch_ = front_.training();
    double* s = scratch_.data();
    // How many of S[length], S[length - 1], ... hold S[length]'s bits.
    std::uint64_t run = 1;
    while (run < n && std::bit_cast<std::uint64_t>(s[n - run]) == std::bit_cast<std::uint64_t>(s[n])) ++run;
    double pred = 0.0;
    for (std::uint64_t step = 0; step < bars_fwd_; ++step) {
      pred = -0.0;
      for (std::uint64_t k = 1; k <= n; ++k) pred = pred + s[n + 1 - k] * c[k];
      const bool same = std::bit_cast<std::uint64_t>(pred) == std::bit_cast<std::uint64_t>(s[n]);
      if (same && run >= n) break;
      for (std::uint64_t i = 2; i <= n; ++i) s[i - 1] = s[i];
      s[n] = pred;
      run = same ? std::min(run + 1, n) : 1;
    }
    return pred;
  }

 private:
  griffiths_detail::FrontEnd front_;
  std::uint64_t bars_fwd_;
  std::vector<double> scratch_;  // S, a copy of the training vector
};

}  // namespace griffiths_predictor

namespace griffiths_spectrum {

class GriffithsSpectrum {
 public:
  // A lower_bound above upper_bound + 1 leaves the spectrum's size negative:
  // every step fails with "capacity overflow".
  GriffithsSpectrum(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length)
      : front_(lower_bound, upper_bound, length),
        valid_(lower_bound <= upper_bound || lower_bound - upper_bound == 1),
        count_(griffiths_detail::period_count(lower_bound, upper_bound)),
        tables_(lower_bound, count_) {}

  // What a bar that is not stepped gives: a NaN for every period.
  std::vector<double> nan_spectrum() const {
    if (!valid_) throw CoreError("capacity overflow");
    return std::vector<double>(count_, kNaN);
  }

  std::vector<double> next(double x) {
    if (!valid_) throw CoreError("capacity overflow");
    std::vector<double> out(count_, 0.0);
    if (!front_.next(x)) return out;
    tables_.prepare(front_.length());
    for (std::uint64_t p = 0; p < count_; ++p) {
      out[p] = tables_.power(front_.coefficients(), front_.length(), p);
      if (std::isnan(out[p])) {
        std::fill(out.begin(), out.end(), kNaN);
        return out;
      }
    }
    double m = 0.0;
    for (const double p : out) {
      if (p > m) m = p;
    }
    if (m == 0.0) {
      std::fill(out.begin(), out.end(), 0.0);
      return out;
    }
    for (double& p : out) p = p / m;
    return out;
  }

 private:
  griffiths_detail::FrontEnd front_;
  bool valid_;
  std::uint64_t count_;  // upper_bound - lower_bound + 1
  griffiths_detail::PowerTables tables_;
};

}  // namespace griffiths_spectrum

namespace griffiths_dominant_cycle {

class GriffithsDominantCycle {
 public:
  GriffithsDominantCycle(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length)
      : front_(lower_bound, upper_bound, length),
        lower_(lower_bound),
        count_(griffiths_detail::period_count(lower_bound, upper_bound)),
        tables_(lower_bound, count_),
        cycle_(to_f64(checked_add(lower_bound, upper_bound)) * 0.5) {}

  double next(double x) {
    if (!front_.next(x)) return cycle_;
    tables_.prepare(front_.length());
    double best = 0.0;
    double candidate = cycle_;
    for (std::uint64_t p = 0; p < count_; ++p) {
      const double power = tables_.power(front_.coefficients(), front_.length(), p);
      if (std::isnan(power)) return kNaN;
      if (power > best) candidate = to_f64(lower_ + p);
      best = fmax_nan(best, power);
    }
    if (candidate > cycle_ + 2.0) {
      cycle_ = cycle_ + 2.0;
    } else if (candidate < cycle_ - 2.0) {
      cycle_ = cycle_ - 2.0;
    } else {
      cycle_ = candidate;
    }
    return cycle_;
  }

 private:
  griffiths_detail::FrontEnd front_;
  std::uint64_t lower_;
  std::uint64_t count_;
  griffiths_detail::PowerTables tables_;
  double cycle_;
};

}  // namespace griffiths_dominant_cycle

}  // namespace tessaline::indicators
