#pragma once
// TA-Lib's MESA adaptive moving average (MAMA, with its following average
// FAMA), step by step as TA-Lib defines it: the Hilbert front end that the HT_*
// indicators share (hilbert.hpp: the 4-3-2-1 price smoothing warmed up over
// the first 12 bars, the transforms and the homodyne period estimate) and the
// phase-driven adaptive factor. The averages start from 0.0 on bar 13 and are
// reported from bar 33 (index 32) on; earlier bars give NaN.
//
// The state is fixed-size; the batch routines step the same object over the
// whole series.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "indicators/talib/routines/hilbert.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::ta_routines {

struct MamaPair {
  double mama;
  double fama;
};

// Index of the first reported bar.
inline constexpr std::size_t kMamaLookback = 32;

class TaMama {
 public:
  TaMama(double fastlimit, double slowlimit) : fastlimit_(fastlimit), slowlimit_(slowlimit) {}

  MamaPair next(double x) {
    if (!front_.step(x)) return {kNaN, kNaN};
    // Phase of (I1, Q1) and the adaptive factor from its change.
    const double i1 = front_.in_phase();
    const double q1 = front_.quadrature();
    const double phase = i1 != 0.0 ? std::atan(q1 / i1) * kRad2Deg : 0.0;
    double delta = prev_phase_ - phase;
    prev_phase_ = phase;
    if (delta < 1.0) delta = 1.0;
    double alpha;
    if (delta > 1.0) {
      alpha = fastlimit_ / delta;
      if (alpha < slowlimit_) alpha = slowlimit_;
    } else {
      alpha = fastlimit_;
    }
    mama_ = alpha * x + (1.0 - alpha) * mama_;
    alpha = alpha * 0.5;
    fama_ = alpha * mama_ + (1.0 - alpha) * fama_;

    if (front_.index() < kMamaLookback) return {kNaN, kNaN};
    return {mama_, fama_};
  }

 private:
  double fastlimit_;
  double slowlimit_;
  hilbert::FrontEnd<4, 9> front_;
  double prev_phase_ = 0.0;
  double mama_ = 0.0;
  double fama_ = 0.0;
};

}  // namespace tessaline::indicators::ta_routines
