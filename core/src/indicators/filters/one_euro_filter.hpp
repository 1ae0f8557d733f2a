#pragma once
// OneEuroFilter: an exponential smoother whose factor grows with the smoothed
// rate of change of the price, so it lags little in fast moves and smooths hard
// in quiet ones.
//   dx = alpha_d (x - previous x) + (1 - alpha_d) dx, alpha_d = 2 pi / (4 pi + 10)
//   alpha = 2 pi / (|dx| beta + period_min + 4 pi), summed left to right
//   out = alpha x + (1 - alpha) previous out
// The first bar passes its input; a constant series stays that constant.
#include <cmath>
#include <cstdint>

#include "utils/angles.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::one_euro_filter {

class OneEuroFilter {
 public:
  static constexpr double kAlphaD = 0.2784313620720889;  // 2 pi / (4 pi + 10)
  static constexpr double kFourPi = 12.566370614359172;

  OneEuroFilter(std::uint64_t period_min, double beta) : period_min_(to_f64(period_min)), beta_(beta) {}

  double next(double x) {
    count_ += 1;
    if (count_ == 1) {
      out_ = x;
      prev_ = x;
      return x;
    }
    dx_ = kAlphaD * (x - prev_) + (1.0 - kAlphaD) * dx_;
    const double alpha = kTwoPi / (std::fabs(dx_) * beta_ + period_min_ + kFourPi);
    out_ = alpha * x + (1.0 - alpha) * out_;
    prev_ = x;
    return out_;
  }

 private:
  double period_min_;
  double beta_;
  double prev_ = 0.0;
  double dx_ = 0.0;
  double out_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace tessaline::indicators::one_euro_filter
