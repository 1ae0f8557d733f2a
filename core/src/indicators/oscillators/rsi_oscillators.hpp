#pragma once
// Oscillators that weigh up-moves against down-moves.
//
// - MyRSI(length): (CU - CD) / (CU + CD) of the summed rises CU and falls CD
//   between the last length + 1 values, in [-1, 1]; 0.0 until they are held.
// - RocketRSI(rsi_length, smooth_length): the Fisher transform of MyRSI over a
//   super smoother of the momentum x - (the input rsi_length - 1 bars back).
// - RSIH(length): MyRSI's ratio with Hann weights on the differences, the
//   newest difference weighted w[0].
// - OCPriceRSI(period): Wilder's RSI of the open-close midpoint.
// - USI(length): (U - D) / (U + D) of ultimate smoothers of the 4-bar mean
//   up-move and down-move; the last value is held where they are near 0.
// - DMH(length): the directional movement +DM - -DM smoothed exponentially
//   (alpha 1 / length), then averaged over the last `length` bars with Hann
//   weights.
//
// Hann weights: w[k] = 1 - cos(2 pi (k + 1) / (length + 1)), k = 0 .. length - 1.
// Windows are used newest first; sums that scan them run from the newest value
// to the oldest, starting from 0.0. A difference that is NaN counts neither as a
// rise nor as a fall. A NaN input stays for good in the recursive states (the
// smoother of RocketRSI, the sums and smoothers of USI, the averages of
// OCPriceRSI).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/blocks/two_pole.hpp"
#include "indicators/filters/fir_filters.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "indicators/talib/rsi.hpp"
#include "traits.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace rsi_detail {

// The Hann weights of a window of `length`, computed as the window first
// reaches each one (so their cost follows the data), with the running sum of
// those computed, w[0] first from 0.0.
class HannWeights {
 public:
  explicit HannWeights(std::uint64_t length) : m_(to_f64(length) + 1.0) {}

  // Makes w[0 .. count) available.
  void reach(std::size_t count) {
    while (w_.size() < count) {
      w_.push_back(1.0 - std::cos(2.0 * kPi * to_f64(w_.size() + 1) / m_));
      sum_ = sum_ + w_.back();
    }
  }
  double operator[](std::size_t k) const { return w_[k]; }
  // The sum of the weights reached so far.
  double sum() const { return sum_; }

 private:
  double m_;  // length + 1
  std::vector<double> w_;
  double sum_ = 0.0;
};

}  // namespace rsi_detail

namespace my_rsi {

class MyRSI {
 public:
  explicit MyRSI(std::uint64_t length) : window_(checked_add(length, 1)), n_(length) {}

  double next(double v) {
    utils::push_newest(window_, v, n_ + 1);
    if (window_.len() < n_ + 1) return 0.0;
    double cu = 0.0, cd = 0.0;
    for (std::size_t k = 0; k < n_; ++k) {
      const double d = window_[k] - window_[k + 1];
      if (d > 0.0) cu = cu + d;
      if (d < 0.0) cd = cd - d;
    }
    return cu + cd != 0.0 ? (cu - cd) / (cu + cd) : 0.0;
  }

 private:
  utils::RingBuffer<double> window_;  // newest first, at most length + 1
  std::uint64_t n_;
};

}  // namespace my_rsi

namespace rocket_rsi {

// State: the last rsi_length inputs; the momentum's super smoother (its own
// three-bar pass-through starts with the first momentum); MyRSI of rsi_length.
// The first non-zero value can come on bar 2 rsi_length. An rsi_length of 0
// has no reference price and gives 0.0 on every bar.
class RocketRSI {
 public:
  RocketRSI(std::uint64_t rsi_length, std::uint64_t smooth_length)
      : prices_(rsi_length), n_(rsi_length), smoother_(smooth_length), rsi_(rsi_length) {}

  double next(double x) {
    if (n_ == 0) return 0.0;
    utils::push_newest(prices_, x, n_);
    if (prices_.len() < n_) return 0.0;
    const double mom = x - *prices_.back();
    double r = rsi_.next(smoother_.next(mom));
    if (r > 0.999) r = 0.999;  // NaN passes
    if (r < -0.999) r = -0.999;
    return 0.5 * std::log((1.0 + r) / (1.0 - r));
  }

 private:
  utils::RingBuffer<double> prices_;  // newest first, at most rsi_length
  std::uint64_t n_;
  super_smoother::SuperSmoother smoother_;
  my_rsi::MyRSI rsi_;
};

}  // namespace rocket_rsi

namespace rsih {

class RSIH {
 public:
  explicit RSIH(std::uint64_t length) : window_(checked_add(length, 1)), n_(length), w_(length) {}

  double next(double x) {
    utils::push_newest(window_, x, n_ + 1);
    if (window_.len() < n_ + 1) return 0.0;
    w_.reach(n_);
    double cu = 0.0, cd = 0.0;
    for (std::size_t k = 0; k < n_; ++k) {
      const double d = window_[k] - window_[k + 1];
      if (d > 0.0) cu = cu + d * w_[k];
      if (d < 0.0) cd = cd + std::fabs(d) * w_[k];
    }
    return std::fabs(cu + cd) > 1e-10 ? (cu - cd) / (cu + cd) : 0.0;
  }

 private:
  utils::RingBuffer<double> window_;  // newest first, at most length + 1
  std::uint64_t n_;
  rsi_detail::HannWeights w_;
};

}  // namespace rsih

namespace oc_price_rsi {

// RSI of (close + open) * 0.5: NaN on bars 1 to `period`, NaN for ever when
// `period` < 2.
class OCPriceRSI {
 public:
  explicit OCPriceRSI(std::uint64_t period) : rsi_(period) {}

  // (close, open); only their mean is used.
  double next(const Pair& close_open) { return rsi_.next((close_open.first + close_open.second) * 0.5); }

 private:
  rsi::RSI rsi_;
};

}  // namespace oc_price_rsi

namespace usi {

// State: the previous input; the 4-bar means of the up-moves and down-moves;
// their ultimate smoothers of `length`; the last result (0.0 before any).
class USI {
 public:
  explicit USI(std::uint64_t length)
      : up_smoother_(two_pole::TwoPoleCoefficients::of(length)),
        down_smoother_(two_pole::TwoPoleCoefficients::of(length)) {}

  double next(double x) {
    double su = 0.0, sd = 0.0;
    if (has_prev_) {
      if (x > prev_) su = x - prev_;
      if (x < prev_) sd = prev_ - x;
    }
    prev_ = x;
    has_prev_ = true;
    const double u = up_smoother_.next(up_.next(su));
    const double d = down_smoother_.next(down_.next(sd));
    if (std::fabs(d) > 1e-12 && std::fabs(u) > 1e-12 && std::fabs(u + d) > 1e-10) last_ = (u - d) / (u + d);
    return last_;
  }

  // out[k] = next(x[k]) for k < n (no NaN): piece by piece, the moves into
  // buffers, each 4-bar mean over its buffer, then the smoothers and the
  // ratio, each loop one chain. The means go by next: a window of four zero
  // moves (one bar in 16 on a random walk) has magnitude 0, which adds the
  // average up again, so its block runs would mostly be stepped twice.
  void next_block(const double* x, double* out, std::size_t n) {
    constexpr std::size_t kPiece = 512;
    double up[kPiece], down[kPiece];
    std::size_t k = 0;
    if (!has_prev_ && n > 0) out[k++] = next(x[0]);
    while (k < n) {
      const std::size_t len = std::min(kPiece, n - k);
      const double* xs = x + k;
      double prev = prev_;
      // Selected by masks, not branched on: which way a bar moves is a coin toss.
      for (std::size_t i = 0; i < len; ++i) {
        const double v = xs[i];
        const std::uint64_t rises = std::uint64_t{0} - std::uint64_t{v > prev};
        const std::uint64_t falls = std::uint64_t{0} - std::uint64_t{v < prev};
        up[i] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v - prev) & rises);
        down[i] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(prev - v) & falls);
        prev = v;
      }
      prev_ = prev;
      for (std::size_t i = 0; i < len; ++i) up[i] = up_.next(up[i]);
      for (std::size_t i = 0; i < len; ++i) down[i] = down_.next(down[i]);
      double last = last_;
      double* o = out + k;
      for (std::size_t i = 0; i < len; ++i) {
        const double u = up_smoother_.next(up[i]);
        const double d = down_smoother_.next(down[i]);
        if (std::fabs(d) > 1e-12 && std::fabs(u) > 1e-12 && std::fabs(u + d) > 1e-10) last = (u - d) / (u + d);
        o[i] = last;
      }
      last_ = last;
      k += len;
    }
  }

 private:
  bool has_prev_ = false;
  double prev_ = 0.0;
  smoothing::SMA up_{4}, down_{4};  // partial means on bars 1 to 3
  two_pole::UltimateSmoother up_smoother_, down_smoother_;
  double last_ = 0.0;
};

}  // namespace usi

namespace dmh {

// State: the previous high and low; the exponential average of +DM - -DM; the
// last `length` averages; the Hann weights with their running sum.
class DMH {
 public:
  explicit DMH(std::uint64_t length)
      : alpha_(1.0 / to_f64(length)), window_(length), n_(length), w_(length) {}

  // (high, low)
  double next(const Pair& high_low) {
    const double high = high_low.first, low = high_low.second;
    double plus = 0.0, minus = 0.0;
    if (has_prev_) {
      const double up = high - prev_high_;
      const double down = prev_low_ - low;
      if (up > down && up > 0.0) {
        plus = up;
      } else if (down > 0.0 && up < down) {
        minus = down;
      }
    }
    prev_high_ = high;
    prev_low_ = low;
    const double dm = plus - minus;
    ema_ = has_prev_ ? alpha_ * dm + (1.0 - alpha_) * ema_ : dm;
    has_prev_ = true;

    utils::push_newest(window_, ema_, n_);
    const std::size_t m = window_.len();
    w_.reach(m);  // the weights of m held values: all of them once full
    double s = 0.0;
    for (std::size_t k = 0; k < m; ++k) s = s + w_[k] * window_[k];
    const double divisor = w_.sum();
    return divisor != 0.0 ? s / divisor : 0.0;
  }

 private:
  double alpha_;
  utils::RingBuffer<double> window_;  // newest first, at most `length`
  std::uint64_t n_;
  rsi_detail::HannWeights w_;
  bool has_prev_ = false;
  double prev_high_ = 0.0, prev_low_ = 0.0;
  double ema_ = 0.0;
};

}  // namespace dmh

}  // namespace tessaline::indicators
