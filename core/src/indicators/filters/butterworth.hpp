#pragma once
// Butterworth low-pass filters of two and three poles over a price series, with
// unity gain at zero frequency (a constant gives itself, up to rounding).
//
// Butterworth2: a = exp(-k / n), b = 2 a cos(k / n) with the two-pole k;
//   c1 = (1 - b + a^2) / 4, c2 = b, c3 = a^2;
//   y = c1 (x + 2 x1 + x2) + c2 y1 - c3 y2; the input for bars 1 and 2.
// Butterworth3: a = exp(-pi / n), b = 2 a cos(1.738 pi / n), c = a^2,
//   c1 = (1 - c)(1 - b + c) / 8;
//   y = c1 (x + 3 x1 + 3 x2 + x3) + (b + c) y1 - (c + b c) y2 + c^2 y3;
//   the input for bars 1 to 3.
// A period of 0 makes the angles infinite: NaN after the warm-up.
#include <cmath>
#include <cstdint>

#include "indicators/blocks/two_pole.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::butterworth {

// 1.738 pi in double precision.
inline constexpr double kButterworth3Angle = 5.46008803193906;

class Butterworth2 {
 public:
  explicit Butterworth2(std::uint64_t period) {
    const double n = to_f64(period);
    const double k = two_pole::kTwoPoleK;
    const double a = std::exp(-k / n);
    const double b = (a + a) * std::cos(k / n);
    c3_ = a * a;
    c2_ = b;
    c1_ = (1.0 - b + c3_) / 4.0;
  }

  double next(double x) {
    count_ += 1;
    double y = x;
    if (count_ > 2) y = c1_ * (x + 2.0 * x1_ + x2_) + c2_ * y1_ - c3_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double c1_, c2_, c3_;
  double x1_ = 0.0, x2_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0;
  std::uint64_t count_ = 0;
};

class Butterworth3 {
 public:
  explicit Butterworth3(std::uint64_t period) {
    const double n = to_f64(period);
    const double a = std::exp(-kPi / n);
    b_ = (a + a) * std::cos(kButterworth3Angle / n);
    c_ = a * a;
    bc_ = b_ * c_;
    cc_ = c_ * c_;
    c1_ = (1.0 - c_) * (1.0 - b_ + c_) / 8.0;
  }

  double next(double x) {
    count_ += 1;
    double y = x;
    if (count_ > 3) {
      y = c1_ * (x + 3.0 * x1_ + 3.0 * x2_ + x3_) + (b_ + c_) * y1_ - (c_ + bc_) * y2_ + cc_ * y3_;
    }
    x3_ = x2_;
    x2_ = x1_;
    x1_ = x;
    y3_ = y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double c1_, b_, c_, bc_, cc_;
  double x1_ = 0.0, x2_ = 0.0, x3_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0, y3_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace tessaline::indicators::butterworth
