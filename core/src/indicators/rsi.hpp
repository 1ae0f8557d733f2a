#pragma once
// Wilder's relative strength index: smoothed gains against smoothed losses,
// mapped onto 0..100. The averages are seeded by the plain means of the first
// `period` price changes, so the first value comes on bar period + 1.
#include <cstddef>

#include "utils/branchless.hpp"
#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/wilder.hpp"

namespace tessaline::indicators::rsi {

class RSI {
 public:
  explicit RSI(std::size_t period) : period_(period), n_(to_f64(period)), div_(n_), wilder_(n_) {}

  double next(double x) {
    if (period_ < 2) return kNaN;
    if (!has_prev_) {
      prev_ = x;
      has_prev_ = true;
      return kNaN;
    }
    const double d = x - prev_;
    prev_ = x;
    // A NaN change fails the test and lands in the loss, so it sticks. Chosen
    // by mask: on a random walk a branch here would be mispredicted half the time.
    const bool up = d > -d;
    const double gain = utils::select(up, d, 0.0);
    const double loss = utils::select(up, 0.0, -d);
    if (count_ < period_) {
      ++count_;
      seed_gain_ = seed_gain_ + gain;
      seed_loss_ = seed_loss_ + loss;
      if (count_ < period_) return kNaN;
      avg_gain_ = div_.divide(seed_gain_);
      avg_loss_ = div_.divide(seed_loss_);
    } else {
      avg_gain_ = wilder_.step(avg_gain_, gain);
      avg_loss_ = wilder_.step(avg_loss_, loss);
    }
    // No loss at all (a flat series included) reads as full strength.
    if (avg_loss_ == 0.0) return 100.0;
    return 100.0 - 100.0 / (avg_gain_ / avg_loss_ + 1.0);
  }

  // Steps over x[0..n) into out: the state runs in a local, so it stays in
  // registers instead of going through memory around every output store.
  void next_block(const double* x, double* out, std::size_t n) {
    RSI s(*this);
    for (std::size_t i = 0; i < n; ++i) out[i] = s.next(x[i]);
    *this = s;
  }

 private:
  std::size_t period_;
  double n_;
  utils::ConstDivisor div_;  // x / n
  utils::WilderAverage wilder_;  // (x * (n - 1) + v) / n
  bool has_prev_ = false;
  double prev_ = 0.0;
  double avg_gain_ = 0.0;
  double avg_loss_ = 0.0;
  std::size_t count_ = 0;
  double seed_gain_ = 0.0;
  double seed_loss_ = 0.0;
};

}  // namespace tessaline::indicators::rsi
