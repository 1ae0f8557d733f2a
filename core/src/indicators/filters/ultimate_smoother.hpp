#pragma once
// UltimateSmoother: a two-pole low-pass with (nearly) no lag, built as the input
// minus the two-pole high-pass of `period`:
// y = (1 - c1) x + (2 c1 - c2) x1 - (c1 + c3) x2 + c2 y1 + c3 y2;
// the input itself for the first three bars. A constant gives itself.
#include <cstdint>

#include "indicators/blocks/two_pole.hpp"

namespace tessaline::indicators::ultimate_smoother {

class UltimateSmoother {
 public:
  explicit UltimateSmoother(std::uint64_t period) : stage_(two_pole::TwoPoleCoefficients::of(period)) {}

  double next(double x) { return stage_.next(x); }

 private:
  two_pole::UltimateSmoother stage_;
};

}  // namespace tessaline::indicators::ultimate_smoother
