#pragma once
// Wilder's relative strength index: smoothed gains against smoothed losses,
// mapped onto 0..100. The averages are seeded by the plain means of the first
// `period` price changes, so the first value comes on bar period + 1.
#include <cstddef>

#include "utils/numeric.hpp"

namespace tessaline::indicators::rsi {

class RSI {
 public:
  explicit RSI(std::size_t period) : period_(period), n_(to_f64(period)) {}

  double next(double x) {
    if (period_ < 2) return kNaN;
    if (!has_prev_) {
      prev_ = x;
      has_prev_ = true;
      return kNaN;
    }
    const double d = x - prev_;
    prev_ = x;
    // A NaN change fails the test and lands in the loss, so it sticks.
    double gain = 0.0;
    double loss = 0.0;
    if (d > -d) {
      gain = d;
    } else {
      loss = -d;
    }
    if (count_ < period_) {
      ++count_;
      seed_gain_ = seed_gain_ + gain;
      seed_loss_ = seed_loss_ + loss;
      if (count_ < period_) return kNaN;
      avg_gain_ = seed_gain_ / n_;
      avg_loss_ = seed_loss_ / n_;
    } else {
      avg_gain_ = ((n_ - 1.0) * avg_gain_ + gain) / n_;
      avg_loss_ = ((n_ - 1.0) * avg_loss_ + loss) / n_;
    }
    // No loss at all (a flat series included) reads as full strength.
    if (avg_loss_ == 0.0) return 100.0;
    return 100.0 - 100.0 / (avg_gain_ / avg_loss_ + 1.0);
  }

 private:
  std::size_t period_;
  double n_;
  bool has_prev_ = false;
  double prev_ = 0.0;
  double avg_gain_ = 0.0;
  double avg_loss_ = 0.0;
  std::size_t count_ = 0;
  double seed_gain_ = 0.0;
  double seed_loss_ = 0.0;
};

}  // namespace tessaline::indicators::rsi
