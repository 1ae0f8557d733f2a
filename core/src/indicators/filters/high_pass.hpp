#pragma once
// HighPass: the two-pole high-pass filter over a price series. It removes the
// trend and keeps the cycles shorter than about `period` bars:
// y = c1 (x - 2 x1 + x2) + c2 y1 + c3 y2 with the two-pole coefficients of
// `period`; 0.0 for the first three bars. A constant input gives exactly 0.0.
#include <cstdint>

#include "indicators/blocks/two_pole.hpp"

namespace tessaline::indicators::high_pass {

class HighPass {
 public:
  explicit HighPass(std::uint64_t period) : stage_(two_pole::TwoPoleCoefficients::of(period)) {}

  double next(double x) { return stage_.next(x); }

 private:
  two_pole::HighPass stage_;
};

}  // namespace tessaline::indicators::high_pass
