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
#include <cmath>
#include <cstdint>

#include "indicators/two_pole.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::autotune {

inline constexpr double kTwoPi = 6.283185307179586;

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
  // Twice the lag of the strictly smallest correlation between the newest
  // `window` high-passed values and those L bars older, or the current estimate.
  // The newest window's sums are the same for every lag: taken once.
  double cycle_candidate() const {
    const std::size_t w = window_;
    const double n = to_f64(window_);
    double sx = 0.0, sxx = 0.0;
    for (std::size_t j = 0; j < w; ++j) {
      const double a = history_[j];
      sx = sx + a;
      sxx = sxx + a * a;
    }
    const double vx = n * sxx - sx * sx;
    double best = 1.0, candidate = dominant_cycle_;
    if (!(vx > 0.0)) return candidate;  // no lag qualifies
    for (std::size_t lag = 1; lag <= w; ++lag) {
      double sy = 0.0, syy = 0.0, sxy = 0.0;
      for (std::size_t j = 0; j < w; ++j) {
        const double a = history_[j], b = history_[j + lag];
        sy = sy + b;
        syy = syy + b * b;
        sxy = sxy + a * b;
      }
      const double vy = n * syy - sy * sy;
      if (!(vy > 0.0)) continue;
      const double r = (n * sxy - sx * sy) / std::sqrt(vy * vx);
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
};

}  // namespace tessaline::indicators::autotune
