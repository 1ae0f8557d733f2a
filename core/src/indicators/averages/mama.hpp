#pragma once
// MESA adaptive moving average (MAMA) and its following average (FAMA), after
// Ehlers: a Hilbert transform of the smoothed price estimates the dominant
// cycle period and the phase; the phase's rate of change sets the smoothing
// factor between `slowlimit` and `fastlimit`. Computed incrementally with its
// own warm-up: the first five bars pass the price through, so the first values
// differ from TA-Lib's MAMA; the two converge as the start is forgotten.
//
// A price beyond homodyne::kPriceLimit (2^492, an infinity included) would
// overflow the Hilbert stage and leave the period NaN for good: that bar gives
// NaN and is not stepped (nor counted), so later bars are those of the series
// without it.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "indicators/blocks/homodyne.hpp"
#include "utils/angles.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::mama {

struct MamaOutput {
  double mama;
  double fama;
};

class MAMA {
 public:
  MAMA(double fastlimit, double slowlimit) : fastlimit_(fastlimit), slowlimit_(slowlimit) {}

  // Throws CoreError from bar 6 on when the limits give no valid range for the
  // adaptive factor (slowlimit above fastlimit, or a NaN limit).
  MamaOutput next(double x) {
    if (std::fabs(x) > homodyne::kPriceLimit) return {kNaN, kNaN};
    ++count_;
    enter(prices_, x);
    if (count_ < 6) {
      mama_ = x;
      fama_ = x;
      return {x, x};
    }
    if (!(slowlimit_ <= fastlimit_)) throw CoreError("MAMA: slowlimit must not exceed fastlimit");

    const double s = (((3.0 * prices_[1] + 4.0 * prices_[0]) + 2.0 * prices_[2]) + prices_[3]) / 10.0;
    enter(smooth_, s);
    const double f = homodyne_.transform_gain();  // from the previous bar's period
    enter(detrender_, hilbert(smooth_, f));
    const double q1 = hilbert(detrender_, f);
    const double i1 = detrender_[3];
    enter(i1_, i1);
    enter(q1_, q1);
    const double ji = hilbert(i1_, f);
    const double jq = hilbert(q1_, f);

    // The period for the next bar's gain. Once the estimate is NaN it stays
    // NaN (see blocks/homodyne.hpp), and so do the outputs.
    homodyne_.step(i1, q1, ji, jq);

    const double ph = i1 != 0.0 ? std::atan(q1 / i1) * kRad2Deg : 0.0;
    double delta = phase_ - ph;
    phase_ = ph;
    if (delta < 1.0) delta = 1.0;
    double alpha = fastlimit_ / delta;
    if (alpha < slowlimit_) alpha = slowlimit_;
    if (alpha > fastlimit_) alpha = fastlimit_;

    mama_ = (1.0 - alpha) * mama_ + x * alpha;
    fama_ = (1.0 - 0.5 * alpha) * fama_ + 0.5 * alpha * mama_;
    return {mama_, fama_};
  }

 private:
  // Newest-first windows of constant length, starting full of zeros: a new
  // value enters at index 0 and the oldest leaves.
  template <std::size_t N>
  static void enter(std::array<double, N>& w, double v) {
    for (std::size_t j = N - 1; j > 0; --j) w[j] = w[j - 1];
    w[0] = v;
  }

  static double hilbert(const std::array<double, 7>& w, double f) {
    return (((0.0962 * w[0] + 0.5769 * w[2]) - 0.5769 * w[4]) - 0.0962 * w[6]) * f;
  }

  std::array<double, 4> prices_{};
  std::array<double, 7> smooth_{};
  std::array<double, 7> detrender_{};
  std::array<double, 7> i1_{};
  std::array<double, 7> q1_{};
  double fastlimit_;
  double slowlimit_;
  homodyne::Homodyne homodyne_;
  double phase_ = 0.0;
  double mama_ = 0.0;
  double fama_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace tessaline::indicators::mama
