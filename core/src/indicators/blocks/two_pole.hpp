#pragma once
// Two-pole recursive filter stages built from one period: the coefficients
// a = exp(-k / n), b = 2 a cos(k / n), c1 = (1 + b + a^2) / 4, c2 = b, c3 = -a^2
// with k = 4.442212012175967, and the two stages that use them, a high-pass that
// removes the trend and the "ultimate smoother". Indicators embed a stage as a
// member and step it once per bar.
#include <cmath>
#include <cstdint>

#include "utils/numeric.hpp"

namespace tessaline::indicators::two_pole {

// The double nearest to 1.414 pi (not sqrt(2) pi).
inline constexpr double kTwoPoleK = 4.442212012175967;

// The coefficients of a period. A period of 0 makes k / n infinite, so c1 and
// c2 are NaN (cos of infinity) and every stage output after its third step is
// NaN.
struct TwoPoleCoefficients {
  double c1;
  double c2;
  double c3;

  static TwoPoleCoefficients of(std::uint64_t period) {
    const double n = to_f64(period);
    const double a = std::exp(-kTwoPoleK / n);
    const double b = (a + a) * std::cos(kTwoPoleK / n);
    const double c3 = -a * a;
    return {(1.0 + b - c3) * 0.25, b, c3};
  }
};

// The input and output history of a stage and its step count, all 0 at first.
struct TwoPoleHistory {
  double x1 = 0.0, x2 = 0.0;
  double y1 = 0.0, y2 = 0.0;
  std::uint64_t steps = 0;

  void shift(double x, double y) {
    y2 = y1;
    y1 = y;
    x2 = x1;
    x1 = x;
  }
};

// y = c1 (x - 2 x1 + x2) + c2 y1 + c3 y2; 0.0 for the first three steps
// (which still fill the history). A constant input gives 0.0 for ever.
class HighPass {
 public:
  explicit HighPass(TwoPoleCoefficients c) : c_(c) {}

  double next(double x) {
    h_.steps += 1;
    double y = 0.0;
    if (h_.steps > 3) {
      y = ((x - (h_.x1 + h_.x1)) + h_.x2) * c_.c1;
      y = y + c_.c2 * h_.y1;
      y = c_.c3 * h_.y2 + y;
    }
    h_.shift(x, y);
    return y;
  }

 private:
  TwoPoleCoefficients c_;
  TwoPoleHistory h_;
};

// y = (1 - c1) x + (2 c1 - c2) x1 - (c1 + c3) x2 + c2 y1 + c3 y2, summed left
// to right; the input itself for the first three steps. A constant input c
// gives c up to rounding.
class UltimateSmoother {
 public:
  explicit UltimateSmoother(TwoPoleCoefficients c) : c_(c) {}

  double next(double x) {
    h_.steps += 1;
    double y = x;
    if (h_.steps > 3) {
      y = (1.0 - c_.c1) * x + (2.0 * c_.c1 - c_.c2) * h_.x1 - (c_.c1 + c_.c3) * h_.x2 + c_.c2 * h_.y1 +
          c_.c3 * h_.y2;
    }
    h_.shift(x, y);
    return y;
  }

 private:
  TwoPoleCoefficients c_;
  TwoPoleHistory h_;
};

}  // namespace tessaline::indicators::two_pole
