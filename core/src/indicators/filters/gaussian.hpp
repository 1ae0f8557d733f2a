#pragma once
// GaussianFilter: a cascade of `poles` identical one-pole exponential smoothers
// (1 to 4; 0 counts as 1, more than 4 as 4), written as one recursion of order p
// with f = 1 - alpha and A = alpha^p:
//   beta = (1 - cos(2 pi / n)) / (2^(1/(2p)) - 1), alpha = sqrt(beta^2 + 2 beta) - beta;
//   p = 1: y = f y1 + alpha x
//   p = 2: y = A x + 2 f y1 - f^2 y2
//   p = 3: y = A x + 3 f y1 - 3 f^2 y2 + f^3 y3
//   p = 4: y = A x + 4 f y1 - 6 f^2 y2 + 4 f^3 y3 - f^4 y4
// Bars 1 to p pass the input, which also seeds the output history.
// A period of 0 gives NaN after the warm-up.
#include <array>
#include <cmath>
#include <cstdint>

#include "utils/angles.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::gaussian {

class GaussianFilter {
 public:
  GaussianFilter(std::uint64_t period, std::uint64_t poles) : poles_(poles < 1 ? 1 : (poles > 4 ? 4 : poles)) {
    const double p = to_f64(poles_);
    const double beta = (1.0 - std::cos(kTwoPi / to_f64(period))) / (std::pow(2.0, 1.0 / (2.0 * p)) - 1.0);
    alpha_ = std::sqrt(beta * beta + 2.0 * beta) - beta;
    // alpha^p by repeated multiplication in a fixed order, never a real power.
    const double a = alpha_;
    const double a2 = a * a;
    alpha_p_ = poles_ == 1 ? a : poles_ == 2 ? a2 : poles_ == 3 ? a * a2 : a2 * a2;
    f_ = 1.0 - alpha_;
  }

  double next(double x) {
    count_ += 1;
    const double f = f_;
    const double A = alpha_p_;
    double y = x;
    if (count_ > poles_) {
      switch (poles_) {
        case 1:
          y = f * y_[0] + alpha_ * x;
          break;
        case 2:
          y = A * x + 2.0 * f * y_[0] - f * f * y_[1];
          break;
        case 3:
          y = A * x + 3.0 * f * y_[0] - 3.0 * (f * f) * y_[1] + (f * f) * f * y_[2];
          break;
        default:
          y = A * x + 4.0 * f * y_[0] - 6.0 * (f * f) * y_[1] + 4.0 * ((f * f) * f) * y_[2] -
              (f * f) * (f * f) * y_[3];
          break;
      }
    }
    y_ = {y, y_[0], y_[1], y_[2]};
    return y;
  }

 private:
  std::uint64_t poles_;
  double alpha_, alpha_p_, f_;
  std::array<double, 4> y_{};  // y1 .. y4, newest first
  std::uint64_t count_ = 0;
};

}  // namespace tessaline::indicators::gaussian
