#pragma once
// Auto-tuning band-pass filter: a band-pass of the price centred on the price's
// own dominant cycle.
//
// A two-pole high-pass of period `window` removes the trend. On every bar the
// cycle is estimated as 2 L for the lag L (1 ... window) at which the last
// `window` high-passed values are most anti-correlated (Pearson r, strict
// minimum, so the smallest lag wins ties; lags whose windows are constant are
// skipped; with no qualifying lag the estimate stays). The estimate moves at most
// 2 per bar and never falls below 2. A band-pass tuned to it, of relative width
// `bandwidth`, filters the raw price:
//   bp = (x - x2) ((1 - s) / 2) + (b (1 + s)) bp1 - s bp2
// with b = cos(2 pi / P), g = cos(2 pi bandwidth / P), s = 1/g - sqrt(1/g^2 - 1).
// Until 2 x window high-passed values are held the output is 0.0, so the first
// band-pass value comes on bar 2 x window.
//
// A non-finite price would stay in the high-pass and band-pass states for good:
// such a bar reports what the filter gives for it, and the filter is left as it
// was.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/kernels/lagged_products.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::autotune {

class AutoTuneFilter {
 public:
  AutoTuneFilter(std::uint64_t window, double bandwidth)
      : history_(checked_mul(window, 2)),
        window_(window),
        span_(window * 2),
        bandwidth_(bandwidth),
        high_pass_(two_pole::TwoPoleCoefficients::of(window)),
        dominant_cycle_(to_f64(window)) {}

  double next(double x) {
    if (!std::isfinite(x)) {
      if (history_.len() + 1 < span_) return 0.0;
      return band_pass(x, slew(dominant_cycle_));
    }
    history_.push_front(high_pass_.next(x));
    if (history_.len() > span_) history_.pop_back();
    if (history_.len() < span_) {
      bp_x2_ = bp_x1_;
      bp_x1_ = x;
      return 0.0;
    }
    const double p = slew(cycle_candidate());
    dominant_cycle_ = p;
    const double bp = band_pass(x, p);
    bp2_ = bp1_;
    bp1_ = bp;
    bp_x2_ = bp_x1_;
    bp_x1_ = x;
    return bp;
  }

 private:
  // The sum and the sum of squares of `window` high-passed values from `from`
  // on, newest first, each folded from 0.0.
  struct WindowSums {
    double sum, squares;
  };
  WindowSums window_sums(std::size_t from) const {
    double s = 0.0, q = 0.0;
    for (std::size_t j = 0; j < window_; ++j) {
      const double v = history_[from + j];
      s = s + v;
      q = q + v * v;
    }
    return {s, q};
  }

  // Twice the lag of the strictly smallest correlation between the newest
  // `window` high-passed values and those L bars older, or the current estimate.
  // Every sum is the definition's, folded from scratch in the same order; but
  // the window L bars older on this bar is the window L - 1 bars older on the
  // bar before, so each bar only sums its newest window and shifts the older
  // windows' sums by one lag. The cross products, a new sum per lag on every
  // bar, come from a vector kernel (one lag per lane).
  double cycle_candidate() {
    const std::size_t w = window_;
    const double n = to_f64(window_);
    if (lag_sums_.empty()) {  // the first full history
      lag_sums_.resize(w + 1);
      for (std::size_t lag = 1; lag <= w; ++lag) lag_sums_[lag] = window_sums(lag);
    } else {
      std::copy_backward(lag_sums_.begin(), lag_sums_.end() - 1, lag_sums_.end());
    }
    lag_sums_[0] = window_sums(0);
    const double sx = lag_sums_[0].sum, vx = n * lag_sums_[0].squares - sx * sx;
    double best = 1.0, candidate = dominant_cycle_;
    if (!(vx > 0.0)) return candidate;  // no lag qualifies
    values_.resize(2 * w + kernels::kLaggedProductsPad, 0.0);
    products_.resize(w + kernels::kLaggedProductsPad);
    for (std::size_t j = 0; j < 2 * w; ++j) values_[j] = history_[j];
    kernels::lagged_products(values_.data(), w, products_.data());
    for (std::size_t lag = 1; lag <= w; ++lag) {
      const double sy = lag_sums_[lag].sum;
      const double vy = n * lag_sums_[lag].squares - sy * sy;
      if (!(vy > 0.0)) continue;
      const double r = (n * products_[lag - 1] - sx * sy) / std::sqrt(vy * vx);
      if (r < best) {
        best = r;
        candidate = 2.0 * to_f64(lag);
      }
    }
    return candidate;
  }

  // The candidate within 2 of the current estimate, and at least 2.
  double slew(double candidate) const {
    const double d = dominant_cycle_;
    return fmax_nan(2.0, fmax_nan(d - 2.0, fmin_nan(d + 2.0, candidate)));
  }

  // The band-pass output for price x at period p, from the current state.
  double band_pass(double x, double p) const {
    const double beta = std::cos(kTwoPi / p);
    const double gamma = std::cos(kTwoPi * bandwidth_ / p);
    double sigma = 1.0;
    if (std::fabs(gamma) > 1e-10) sigma = 1.0 / gamma - std::sqrt(fmax_nan(1.0 / (gamma * gamma) - 1.0, 0.0));
    double bp = (x - bp_x2_) * ((1.0 - sigma) * 0.5) + (beta * (1.0 + sigma)) * bp1_;
    return bp - sigma * bp2_;
  }

  utils::RingBuffer<double> history_;  // high-passed values, newest first, at most 2 x window
  std::uint64_t window_;
  std::uint64_t span_;  // 2 x window
  double bandwidth_;
  two_pole::HighPass high_pass_;
  double dominant_cycle_;
  double bp_x1_ = 0.0, bp_x2_ = 0.0;  // prices one and two bars back
  double bp1_ = 0.0, bp2_ = 0.0;      // band-pass outputs one and two bars back
  // Once the history is full: the sums of the newest window (lag 0) and of each
  // lagged one, and the kernel's buffers.
  std::vector<WindowSums> lag_sums_;
  std::vector<double> values_;    // the history, contiguous and padded
  std::vector<double> products_;  // the cross products by lag - 1
};

}  // namespace tessaline::indicators::autotune
