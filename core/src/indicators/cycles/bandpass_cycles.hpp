#pragma once
// Cycle tools built on the two-pole band-pass recursion
//   bp = (1 + alpha) beta bp1 + (x - x2) ((1 - alpha) 0.5) - alpha bp2,
//   beta = cos(2 pi / P), alpha = 1/g - sqrt(1/g 1/g - 1) for the band angle's cosine g.
//
// ChannelCycle: the band-pass of the price's place in its channel of the last
//   `period` inputs (a value from bar `period`), with a rate-of-change trigger.
// EMD: the band-pass's mean over 2 `period` bars, with the averaged peaks and
//   valleys (50 bars, scaled by `fraction`) as the upper and lower envelopes.
// TruncatedBandpass: the band-pass recomputed every bar over the last `length`
//   + 2 inputs only, from zero state.
// VossPredictor: a band-pass followed by the Voss filter of order 3 `predict`,
//   which leads the band-pass by `predict` bars.
//
// A period of 0 makes the coefficients NaN. A NaN input stays in the recursions
// for good; once the EMD's band-pass is NaN its envelopes are NaN too (and their
// averages are left as they are), not the last peak and valley for ever.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "indicators/averages/smoothing.hpp"
#include "indicators/blocks/window_range.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace bandpass_detail {

// alpha of the band angle's cosine g.
inline double alpha_of(double g) {
  const double inv = 1.0 / g;
  return inv - std::sqrt(inv * inv - 1.0);
}

// One band-pass step from the previous inputs and outputs.
inline double band_pass(double alpha, double beta, double x, double x2, double bp1, double bp2) {
  return (1.0 + alpha) * beta * bp1 + (x - x2) * ((1.0 - alpha) * 0.5) - alpha * bp2;
}

}  // namespace bandpass_detail

namespace channel_cycle {

struct ChannelCycleOutput {
  double value;
  double trigger;
};

class ChannelCycle {
 public:
  explicit ChannelCycle(std::uint64_t period)
      : window_(period),
        period_(period),
        p_(to_f64(period)),
        alpha_(bandpass_detail::alpha_of(std::cos(1.2566370614359172 / p_))),
        beta_(std::cos(kTwoPi / p_)) {}

  ChannelCycleOutput next(double x) {
    window_.push(x);
    if (seen_ < period_) ++seen_;
    if (seen_ < period_) return {0.0, 0.0};
    // The channel of the held values, NaN ignored, from the most negative and
    // the largest finite doubles.
    const double hi = fmax_nan(window_.highest(), std::numeric_limits<double>::lowest());
    const double lo = fmin_nan(window_.lowest(), std::numeric_limits<double>::max());
    const double xn = hi == lo ? 0.0 : (x - lo) / (hi - lo) - 0.5;
    const double bp = (xn - xn2_) * ((1.0 - alpha_) * 0.5) + (1.0 + alpha_) * beta_ * bp1_ - alpha_ * bp2_;
    const double previous = bp1_;
    xn2_ = xn1_;
    xn1_ = xn;
    bp2_ = bp1_;
    bp1_ = bp;
    return {bp, (bp - previous) / (kTwoPi / p_)};
  }

 private:
  window_range::WindowRange window_;  // the channel of the last `period` inputs
  std::uint64_t period_;
  std::uint64_t seen_ = 0;  // inputs held, up to `period`
  double p_, alpha_, beta_;
  double xn1_ = 0.0, xn2_ = 0.0;
  double bp1_ = 0.0, bp2_ = 0.0;
};

}  // namespace channel_cycle

namespace emd {

struct EmdOutput {
  double trend;
  double upper;
  double lower;
};

class EMD {
 public:
  EMD(std::uint64_t period, double delta, double fraction)
      : alpha_(bandpass_detail::alpha_of(std::cos(delta * 12.566370614359172 / to_f64(period)))),
        beta_(std::cos(kTwoPi / to_f64(period))),
        fraction_(fraction),
        mean_(checked_mul(2, period)),
        peaks_(50),
        valleys_(50) {}

  EmdOutput next(double x) {
    count_ += 1;
    const double bp = bandpass_detail::band_pass(alpha_, beta_, x, x2_, bp1_, bp2_);
    const double mean = mean_.next(bp);
    double upper = kNaN;
    double lower = kNaN;
    if (!std::isnan(bp)) {
      if (count_ >= 3) {
        if (bp1_ > bp && bp1_ > bp2_) peak_ = bp1_;
        if (bp1_ < bp && bp1_ < bp2_) valley_ = bp1_;
      }
      upper = fraction_ * peaks_.next(peak_);
      lower = fraction_ * valleys_.next(valley_);
    }
    bp2_ = bp1_;
    bp1_ = bp;
    x2_ = x1_;
    x1_ = x;
    return {mean, upper, lower};
  }

  // outs[0..2][k] = next(x[k]) for k < n (no NaN): piece by piece, the
  // band-pass, peak and valley row by row into buffers, then the three
  // averages by their block form. A NaN band-pass, which that form would pass
  // over, goes through the mean's next; the envelopes are NaN there and their
  // averages not stepped.
  void next_block(const double* x, double* const* outs, std::size_t n) {
    constexpr std::size_t kPiece = 512;
    double bp[kPiece], peak[kPiece], valley[kPiece], env[kPiece];
    for (std::size_t from = 0; from < n; from += kPiece) {
      const std::size_t len = std::min(kPiece, n - from);
      const double* xs = x + from;
      double x1 = x1_, x2 = x2_, bp1 = bp1_, bp2 = bp2_, pk = peak_, vl = valley_;
      std::uint64_t count = count_;
      const double alpha = alpha_, beta = beta_;
      bool any_nan = false;
      for (std::size_t i = 0; i < len; ++i) {
        count += 1;
        const double b = bandpass_detail::band_pass(alpha, beta, xs[i], x2, bp1, bp2);
        // Selected, not branched on: where the band-pass turns is a coin toss.
        // A NaN b fails every comparison.
        const bool turns = count >= 3;
        pk = turns & (bp1 > b) & (bp1 > bp2) ? bp1 : pk;
        vl = turns & (bp1 < b) & (bp1 < bp2) ? bp1 : vl;
        any_nan |= std::isnan(b);
        bp[i] = b;
        peak[i] = pk;
        valley[i] = vl;
        bp2 = bp1;
        bp1 = b;
        x2 = x1;
        x1 = xs[i];
      }
      x1_ = x1, x2_ = x2, bp1_ = bp1, bp2_ = bp2, peak_ = pk, valley_ = vl;
      count_ = count;
      double* trend = outs[0] + from;
      double* upper = outs[1] + from;
      double* lower = outs[2] + from;
      const double fraction = fraction_;
      for (std::size_t i = 0; i < len;) {
        std::size_t j = len;
        if (any_nan) {
          j = i;
          while (j < len && !std::isnan(bp[j])) ++j;
        }
        if (j > i) {
          mean_.next_block(bp + i, trend + i, j - i);
          peaks_.next_block(peak + i, env + i, j - i);
          for (std::size_t k = i; k < j; ++k) upper[k] = fraction * env[k];
          valleys_.next_block(valley + i, env + i, j - i);
          for (std::size_t k = i; k < j; ++k) lower[k] = fraction * env[k];
        }
        for (; j < len && std::isnan(bp[j]); ++j) {
          trend[j] = mean_.next(bp[j]);
          upper[j] = kNaN;
          lower[j] = kNaN;
        }
        i = j;
      }
    }
  }

 private:
  double alpha_, beta_, fraction_;
  double x1_ = 0.0, x2_ = 0.0;
  double bp1_ = 0.0, bp2_ = 0.0;
  double peak_ = 0.0, valley_ = 0.0;
  std::uint64_t count_ = 0;
  smoothing::SMA mean_;
  smoothing::SMA peaks_;
  smoothing::SMA valleys_;
};

}  // namespace emd

namespace truncated_bandpass {

class TruncatedBandpass {
 public:
  TruncatedBandpass(std::uint64_t period, double bandwidth, std::uint64_t length)
      : window_(checked_add(length, 2)), length_(length) {
    constexpr double kDegree = 0.017453292519943295;
    const double p = to_f64(period);
    l1_ = std::cos(360.0 / p * kDegree);
    const double g1 = std::cos(bandwidth * 360.0 / p * kDegree);
    s1_ = 1.0 / g1 - std::sqrt(1.0 / (g1 * g1) - 1.0);
  }

  double next(double x) {
    window_.push_back(x);
    if (window_.len() > length_ + 2) window_.pop_front();
    if (window_.len() < length_ + 2 || length_ == 0) return 0.0;
    // c(i): the input i bars back; T[j] from j = length down to 1, T[length + 1]
    // = T[length + 2] = 0.
    const std::size_t newest = window_.len() - 1;
    auto c = [&](std::size_t i) { return window_[newest - i]; };
    double t1 = 0.0;  // T[j + 1]
    double t2 = 0.0;  // T[j + 2]
    for (std::uint64_t j = length_; j >= 1; --j) {
      const double t = (1.0 + s1_) * l1_ * t1 + (1.0 - s1_) * 0.5 * (c(j - 1) - c(j + 1)) - s1_ * t2;
      t2 = t1;
      t1 = t;
    }
    return t1;
  }

 private:
  utils::RingBuffer<double> window_;  // oldest first
  std::uint64_t length_;
  double l1_, s1_;
};

}  // namespace truncated_bandpass

namespace voss_predictor {

struct VossOutput {
  double filt;
  double voss;
};

class VossPredictor {
 public:
  VossPredictor(std::uint64_t period, std::uint64_t predict)
      : order_(checked_mul(3, predict)),
        alpha_(bandpass_detail::alpha_of(std::cos(1.5707963267948966 / to_f64(period)))),
        beta_(std::cos(kTwoPi / to_f64(period))),
        voss_(checked_add(order_, 1)) {}

  VossOutput next(double x) {
    const double filt = bandpass_detail::band_pass(alpha_, beta_, x, x2_, filt1_, filt2_);
    filt2_ = filt1_;
    filt1_ = filt;
    x2_ = x1_;
    x1_ = x;
    // V[i], i bars back, is voss_[len - i] (oldest first); 0.0 before it
    // exists. Those terms come first (i from order down) and add +0.0 to a sum
    // that starts at +0.0 and so is never -0.0: skipping them changes nothing,
    // and a huge order costs what the values held cost.
    const double order = to_f64(order_);
    const std::size_t held = voss_.len();
    double sumc = 0.0;
    for (std::uint64_t i = std::min<std::uint64_t>(order_, held); i >= 1; --i) {
      const double v = voss_[held - i];
      sumc = sumc + to_f64(order_ - i + 1) / order * v;
    }
    const double voss = (order + 3.0) * 0.5 * filt - sumc;
    voss_.push_back(voss);
    if (voss_.len() > order_) voss_.pop_front();
    return {filt, voss};
  }

 private:
  std::uint64_t order_;
  double alpha_, beta_;
  double x1_ = 0.0, x2_ = 0.0;
  double filt1_ = 0.0, filt2_ = 0.0;
  utils::RingBuffer<double> voss_;  // the last `order` Voss values, oldest first
};

}  // namespace voss_predictor

}  // namespace tessaline::indicators
