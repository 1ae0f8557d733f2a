#pragma once
// Fisher transforms.
//
// FisherTransform: 0.5 ln((1 + x) / (1 - x)) of x clamped to [-0.999, 0.999]
//   (NaN passes), which stretches values near +-1 into large ones.
// InverseFisherTransform: tanh(x), which squeezes any value into (-1, 1).
// FisherHighPass: the Fisher transform of a high-passed price normalised to
//   [-1, 1] over its last `norm_len` values and averaged over three bars; 0.0
//   until that window is full. A flat window (and a length of 0, which holds
//   nothing) normalises to 0.
#include <cmath>
#include <cstdint>

#include "indicators/blocks/window_range.hpp"
#include "indicators/filters/high_pass.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators {

namespace fisher {

// The transform of x clamped to [-0.999, 0.999]; NaN passes.
inline double fisher_of(double x) {
  const double c = x > 0.999 ? 0.999 : x < -0.999 ? -0.999 : x;
  return 0.5 * std::log((1.0 + c) / (1.0 - c));
}

class FisherTransform {
 public:
  double next(double x) const { return fisher_of(x); }
};

}  // namespace fisher

namespace inverse_fisher {

class InverseFisherTransform {
 public:
  double next(double x) const { return std::tanh(x); }
};

}  // namespace inverse_fisher

namespace fisher_high_pass {

class FisherHighPass {
 public:
  FisherHighPass(std::uint64_t hp_len, std::uint64_t norm_len)
      : high_pass_(hp_len), window_(norm_len), norm_len_(norm_len) {}

  double next(double x) {
    const double h = high_pass_.next(x);
    double q = 0.0;
    if (norm_len_ != 0) {
      window_.push(h);
      if (!window_.full()) return 0.0;
      const double hi = window_.highest();
      const double lo = window_.lowest();
      if (hi != lo) q = 2.0 * (h - lo) / (hi - lo) - 1.0;
    }
    const double s = (q + q1_ + q2_) / 3.0;
    q2_ = q1_;
    q1_ = q;
    return fisher::fisher_of(s);
  }

 private:
  high_pass::HighPass high_pass_;
  window_range::WindowRange window_;
  std::uint64_t norm_len_;
  double q1_ = 0.0;
  double q2_ = 0.0;
};

}  // namespace fisher_high_pass

}  // namespace tessaline::indicators
