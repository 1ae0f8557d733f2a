#pragma once
// Ehlers' homodyne discriminator: the dominant cycle period from one bar's
// in-phase and quadrature components (I1, Q1) and their Hilbert transforms
// (jI, jQ). The phasor I2 + jQ2 (each part smoothed 0.2 / 0.8) is multiplied by
// the previous bar's conjugate; the angle of that product, smoothed the same
// way as Re + jIm, is the phase advance per bar, so 360 / angle in degrees is
// the period. The candidate is held within 0.67x and 1.5x the previous period
// and within 6 and 50 bars, then smoothed 0.2 / 0.8.
//
// The limits are comparisons, so a NaN candidate stays NaN rather than being
// replaced by a bound; once NaN, the period stays NaN. The period starts at 0
// unless given (the first limits then hold the candidate at 0 and the floor
// lifts it to 6).
//
// Range: while |I1 - jQ| + |Q1 + jI| (the parts that enter I2 and Q2) stays
// within kComponentLimit (2^501), so does |I2| + |Q2|, and Re and Im stay
// within its square, 2^1002, far below the largest double. A step beyond it
// would overflow the products into infinities whose differences are NaN, and
// the period would be NaN for good; a step that `carries` refuses has to be
// left out. On their way from a price to the components, the smoothing keeps
// the price's scale and each transform multiplies it by at most 1.3462 x 4.29
// = 5.78 (the taps' absolute sum times the gain at the period's ceiling of 50):
// |I1 - jQ| + |Q1 + jI| stays below (5.78 + 5.78^3) + 2 x 5.78^2 = 265.1 < 2^9
// times the largest price. A price within kPriceLimit (2^492) thus never gives
// a step beyond the limit.
#include <cmath>

#include "utils/angles.hpp"

namespace tessaline::indicators::homodyne {

inline constexpr double kComponentLimit = 0x1p501;
inline constexpr double kPriceLimit = kComponentLimit / 0x1p9;

// Whether a step with these components stays finite: |I1 - jQ| + |Q1 + jI|
// within kComponentLimit (NaN is not). The step forms the same differences.
inline bool carries(double i1, double q1, double ji, double jq) {
  return std::fabs(i1 - jq) + std::fabs(q1 + ji) <= kComponentLimit;
}

class Homodyne {
 public:
  Homodyne() = default;
  explicit Homodyne(double initial_period) : period_(initial_period) {}

  // One bar: the components and their transforms in, the period updated.
  void step(double i1, double q1, double ji, double jq) {
    const double i2 = 0.2 * (i1 - jq) + 0.8 * i2_;
    const double q2 = 0.2 * (q1 + ji) + 0.8 * q2_;
    re_ = 0.2 * (i2 * i2_ + q2 * q2_) + 0.8 * re_;
    im_ = 0.2 * (i2 * q2_ - q2 * i2_) + 0.8 * im_;
    i2_ = i2;
    q2_ = q2;

    const double prev = period_;
    double c = prev;
    if (im_ != 0.0 && re_ != 0.0) c = 360.0 / (std::atan(im_ / re_) * kRad2Deg);
    if (c > 1.5 * prev) c = 1.5 * prev;
    if (c < 0.67 * prev) c = 0.67 * prev;
    if (c < 6.0) {
      c = 6.0;
    } else if (c > 50.0) {
      c = 50.0;
    }
    period_ = 0.2 * c + 0.8 * prev;
  }

  double period() const { return period_; }

  // The period-dependent gain of the next bar's Hilbert transforms.
  double transform_gain() const { return 0.075 * period_ + 0.54; }

 private:
  double i2_ = 0.0;
  double q2_ = 0.0;
  double re_ = 0.0;
  double im_ = 0.0;
  double period_ = 0.0;
};

}  // namespace tessaline::indicators::homodyne
