#pragma once
// RoofingFilter: a high-pass that removes the cycles longer than `hp_period`
// bars followed by a super smoother of `ss_period` that removes the noise, so
// only the band between the two periods remains.
//   high-pass: alpha1 = (sin(k/h) + cos(k/h) - 1) / cos(k/h) with the two-pole
//     k and h = hp_period; h1 = (1 - alpha1/2)^2, h2 = 2 (1 - alpha1),
//     h3 = -(1 - alpha1)^2; hp = h1 (x - 2 x1 + x2) + h2 hp1 + h3 hp2;
//   smoother: the super-smoother step over (hp, hp1).
// Bars 1 and 2 give 0.0 (and keep hp = 0.0); both stages switch on at bar 3.
// A constant input gives exactly 0.0.
#include <cmath>
#include <cstdint>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::roofing_filter {

class RoofingFilter {
 public:
  RoofingFilter(std::uint64_t hp_period, std::uint64_t ss_period)
      : ss_(super_smoother::SuperSmootherCoefficients::of(to_f64(ss_period))) {
    const double angle = two_pole::kTwoPoleK / to_f64(hp_period);
    const double cos_a = std::cos(angle);
    const double alpha1 = (std::sin(angle) + cos_a - 1.0) / cos_a;
    const double half = 1.0 - alpha1 / 2.0;
    const double rest = 1.0 - alpha1;
    h1_ = half * half;
    h2_ = 2.0 * rest;
    h3_ = -(rest * rest);
  }

  double next(double x) {
    count_ += 1;
    double hp = 0.0;
    double y = 0.0;
    if (count_ > 2) {
      hp = h1_ * (x - 2.0 * x1_ + x2_) + h2_ * hp1_ + h3_ * hp2_;
      y = super_smoother::super_smooth(ss_, hp, hp1_, y1_, y2_);
    }
    x2_ = x1_;
    x1_ = x;
    hp2_ = hp1_;
    hp1_ = hp;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double h1_, h2_, h3_;
  super_smoother::SuperSmootherCoefficients ss_;
  double x1_ = 0.0, x2_ = 0.0;
  double hp1_ = 0.0, hp2_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace tessaline::indicators::roofing_filter
