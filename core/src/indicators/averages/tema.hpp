#pragma once
// Triple exponential average built from three first-input-seeded EMAs:
// 3 e1 - 3 e2 + e3. Unlike TA-Lib's TEMA it has no warm-up: bar 1 returns the
// price. A NaN price stays in the three stages for good.
#include <cstdint>

#include "indicators/averages/smoothing.hpp"

namespace tessaline::indicators::tema {

class TEMA {
 public:
  explicit TEMA(std::uint64_t period) : e1_(period), e2_(period), e3_(period) {}

  double next(double x) {
    const double e1 = e1_.next(x);
    const double e2 = e2_.next(e1);
    const double e3 = e3_.next(e2);
    return (e1 * 3.0 - e2 * 3.0) + e3;
  }

 private:
  smoothing::EMA e1_;
  smoothing::EMA e2_;
  smoothing::EMA e3_;
};

}  // namespace tessaline::indicators::tema
