#pragma once
// Hull moving average: a weighted average, over a window of sqrt(n) bars, of
// twice the n/2-bar weighted average minus the n-bar one. The weighted
// averages report from the first bar on, so HMA has no warm-up: bar 1 returns
// the price for every n >= 1.
#include <cmath>
#include <cstdint>

#include "indicators/averages/smoothing.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::hma {

class HMA {
 public:
  // Period 1 gets a half window of 1 rather than 0: an empty half average would
  // make the result -x, while a half window of 1 gives (x + x) - x = x.
  // Period 0 keeps three empty windows and returns 0.0 on every bar.
  explicit HMA(std::uint64_t period)
      : half_(period == 1 ? 1 : period / 2),
        full_(period),
        root_(saturating_cast<std::uint64_t>(std::sqrt(to_f64(period)))) {}

  double next(double x) {
    const double h = half_.next(x);
    const double f = full_.next(x);
    return root_.next((h + h) - f);
  }

 private:
  smoothing::WMA half_;
  smoothing::WMA full_;
  smoothing::WMA root_;
};

}  // namespace tessaline::indicators::hma
