#pragma once
// BandPass: the two-pole band-pass filter centred on `period` bars, with a pass
// band `bandwidth` times the centre frequency wide:
//   beta = cos(2 pi / n), gamma = cos(bandwidth 2 pi / n),
//   alpha = 1/gamma - sqrt(1/gamma^2 - 1),
//   y = (1 + alpha) beta y1 + (x - x2) (1 - alpha) / 2 - alpha y2.
// No warm-up: the history starts at 0.0, so bar 1 gives (1 - alpha) x / 2.
// A period of 0, or cos(bandwidth 2 pi / n) = 0, gives NaN from bar 1.
#include <cmath>
#include <cstdint>

#include "utils/angles.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::bandpass {

class BandPass {
 public:
  BandPass(std::uint64_t period, double bandwidth) {
    const double n = to_f64(period);
    beta_ = std::cos(kTwoPi / n);
    const double inv_gamma = 1.0 / std::cos(bandwidth * kTwoPi / n);
    alpha_ = inv_gamma - std::sqrt(inv_gamma * inv_gamma - 1.0);
  }

  double next(double x) {
    const double y = (1.0 + alpha_) * beta_ * y1_ + (x - x2_) * (1.0 - alpha_) / 2.0 - alpha_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double alpha_, beta_;
  double x1_ = 0.0, x2_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0;
};

}  // namespace tessaline::indicators::bandpass
