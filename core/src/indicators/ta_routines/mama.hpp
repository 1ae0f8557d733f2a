#pragma once
// TA-Lib's MESA adaptive moving average (MAMA, with its following average
// FAMA), step by step as TA-Lib defines it: the 4-3-2-1 weighted price
// smoothing warmed up over the first 12 bars, Hilbert transforms on separate
// odd- and even-bar buffers, the homodyne period estimate with its limits, and
// the phase-driven adaptive factor. The averages start from 0.0 on bar 13 and
// are reported from bar 33 (index 32) on; earlier bars give NaN.
//
// The state is fixed-size; the batch routines step the same kernel over the
// whole series.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "utils/numeric.hpp"

namespace tessaline::indicators::ta_routines {

struct MamaPair {
  double mama;
  double fama;
};

// Index of the first reported bar.
inline constexpr std::size_t kMamaLookback = 32;

class TaMama {
 public:
  static constexpr double kRad2Deg = 57.29577951308232;

  TaMama(double fastlimit, double slowlimit) : fastlimit_(fastlimit), slowlimit_(slowlimit) {}

  MamaPair next(double x) {
    const std::uint64_t t = count_++;  // bar index
    recent_[t & 3] = x;
    if (t < 2) return {kNaN, kNaN};
    if (t == 2) {
      plain_sum_ = (recent_[0] + recent_[1]) + recent_[2];
      weighted_sum_ = (recent_[0] + 2.0 * recent_[1]) + 3.0 * recent_[2];
      return {kNaN, kNaN};
    }
    // 4-3-2-1 weighted smoothing with running plain and weighted sums.
    plain_sum_ = (plain_sum_ + x) - trailing_;
    weighted_sum_ = x * 4.0 + weighted_sum_;
    const double smoothed = 0.1 * weighted_sum_;
    trailing_ = recent_[(t - 3) & 3];
    weighted_sum_ = weighted_sum_ - plain_sum_;
    if (countdown_ > 0) {
      --countdown_;
      return {kNaN, kNaN};
    }

    const double adj = 0.075 * period_ + 0.54;
    const bool even = t % 2 == 0;
    Parity& par = even ? even_ : odd_;
    const double i1 = par.i1_prev3;
    const double detrender = transform(par.detrender, smoothed, adj);
    const double q1 = transform(par.q1, detrender, adj);
    const double ji = transform(par.ji, i1, adj);
    const double jq = transform(par.jq, q1, adj);
    if (even) index_ = index_ == 2 ? 0 : index_ + 1;

    // Phase and the adaptive factor.
    const double phase = i1 != 0.0 ? std::atan(q1 / i1) * kRad2Deg : 0.0;
    double delta = prev_phase_ - phase;
    prev_phase_ = phase;
    if (delta < 1.0) delta = 1.0;
    double alpha;
    if (delta > 1.0) {
      alpha = fastlimit_ / delta;
      if (alpha < slowlimit_) alpha = slowlimit_;
    } else {
      alpha = fastlimit_;
    }
    mama_ = alpha * x + (1.0 - alpha) * mama_;
    alpha = alpha * 0.5;
    fama_ = alpha * mama_ + (1.0 - alpha) * fama_;

    // Homodyne period estimate.
    const double q2 = 0.2 * (q1 + ji) + 0.8 * prev_q2_;
    const double i2 = 0.2 * (i1 - jq) + 0.8 * prev_i2_;
    // The detrender of this bar is read three bars later, on the other parity.
    Parity& other = even ? odd_ : even_;
    other.i1_prev3 = other.i1_prev2;
    other.i1_prev2 = detrender;
    re_ = 0.2 * (i2 * prev_i2_ + q2 * prev_q2_) + 0.8 * re_;
    im_ = 0.2 * (i2 * prev_q2_ - q2 * prev_i2_) + 0.8 * im_;
    prev_q2_ = q2;
    prev_i2_ = i2;
    const double prev_period = period_;
    double p = prev_period;
    if (im_ != 0.0 && re_ != 0.0) p = 360.0 / (std::atan(im_ / re_) * kRad2Deg);
    if (p > 1.5 * prev_period) p = 1.5 * prev_period;
    if (p < 0.67 * prev_period) p = 0.67 * prev_period;
    if (p < 6.0) {
      p = 6.0;
    } else if (p > 50.0) {
      p = 50.0;
    }
    period_ = 0.2 * p + 0.8 * prev_period;

    if (t < kMamaLookback) return {kNaN, kNaN};
    return {mama_, fama_};
  }

 private:
  struct Transform {
    std::array<double, 3> buf{};
    double prev_term = 0.0;
    double prev_input = 0.0;
  };
  struct Parity {
    Transform detrender, q1, ji, jq;
    double i1_prev2 = 0.0;
    double i1_prev3 = 0.0;
  };

  // 0.0962 u(t) + 0.5769 u(t-2) - 0.5769 u(t-4) - 0.0962 u(t-6), times adj,
  // from the buffers of one bar parity.
  double transform(Transform& tr, double u, double adj) const {
    constexpr double a = 0.0962;
    constexpr double b = 0.5769;
    const double term = a * u;
    const double value = (((term - tr.buf[index_]) - tr.prev_term) + b * tr.prev_input) * adj;
    tr.buf[index_] = term;
    tr.prev_term = b * tr.prev_input;
    tr.prev_input = u;
    return value;
  }

  double fastlimit_;
  double slowlimit_;
  std::uint64_t count_ = 0;
  std::array<double, 4> recent_{};  // the last four prices, by bar index mod 4
  double plain_sum_ = 0.0;
  double weighted_sum_ = 0.0;
  double trailing_ = 0.0;
  int countdown_ = 9;
  std::size_t index_ = 0;
  Parity odd_;
  Parity even_;
  double period_ = 0.0;
  double prev_i2_ = 0.0;
  double prev_q2_ = 0.0;
  double re_ = 0.0;
  double im_ = 0.0;
  double prev_phase_ = 0.0;
  double mama_ = 0.0;
  double fama_ = 0.0;
};

}  // namespace tessaline::indicators::ta_routines
