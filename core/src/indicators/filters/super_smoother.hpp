#pragma once
// SuperSmoother: the two-pole low-pass that averages the last two inputs and
// feeds back two outputs, y = c1 (x + x1) / 2 + c2 y1 + c3 y2, with unity gain
// at zero frequency (c1 = 1 - c2 - c3). The first three bars pass the input.
//
// The coefficient recipe takes a real-valued period and the constant k, since
// other indicators smooth over half a period or use another k; the step is
// shared with the smoothing half of the roofing filter.
#include <cmath>
#include <cstdint>

#include "indicators/blocks/two_pole.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::super_smoother {

// a = exp(-k / n), b = 2 a cos(k / n); c2 = b, c3 = -a^2, c1 = 1 - c2 - c3.
// A period of 0 gives NaN in c1 and c2.
struct SuperSmootherCoefficients {
  double c1;
  double c2;
  double c3;

  static SuperSmootherCoefficients of(double n, double k = two_pole::kTwoPoleK) {
    const double a = std::exp(-k / n);
    const double b = (a + a) * std::cos(k / n);
    const double c3 = -a * a;
    return {1.0 - b - c3, b, c3};
  }
};

// One smoothing step over the input pair (x, x1): (x + x1) times c1, then
// times 0.5, then the feedback terms, left to right.
inline double super_smooth(const SuperSmootherCoefficients& c, double x, double x1, double y1, double y2) {
  return (x + x1) * c.c1 * 0.5 + c.c2 * y1 + c.c3 * y2;
}

class SuperSmoother {
 public:
  explicit SuperSmoother(std::uint64_t period) : SuperSmoother(SuperSmootherCoefficients::of(to_f64(period))) {}
  explicit SuperSmoother(SuperSmootherCoefficients c) : c_(c) {}

  double next(double x) {
    count_ += 1;
    const double y = count_ > 3 ? super_smooth(c_, x, x1_, y1_, y2_) : x;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  SuperSmootherCoefficients c_;
  double x1_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace tessaline::indicators::super_smoother
