#pragma once
// Wilder's relative strength index: smoothed gains against smoothed losses,
// mapped onto 0..100. The averages are seeded by the plain means of the first
// `period` price changes, so the first value comes on bar period + 1.
#include <cstddef>
#include <type_traits>

#include "indicators/blocks/gain_loss.hpp"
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
    // A NaN change lands in the loss, so it sticks.
    const auto [gain, loss] = split_change(x - prev_);
    prev_ = x;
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

  // Steps over x[0..n) into out: the warm-up bar by bar, then the smoothing
  // with the state in locals.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !smoothing(); ++i) out[i] = next(x[i]);
    if (i == n) return;
    const utils::WilderAverage w = wilder_;
    double g = avg_gain_, l = avg_loss_;
    double prev = prev_;
    auto run = [&](auto fast) {
      for (; i < n; ++i) {
        const auto [gain, loss] = split_change(x[i] - prev);
        prev = x[i];
        g = w.step_as<decltype(fast)::value>(g, gain);
        l = w.step_as<decltype(fast)::value>(l, loss);
        out[i] = l == 0.0 ? 100.0 : 100.0 - 100.0 / (g / l + 1.0);
      }
    };
    if (w.fast()) run(std::true_type{});
    else run(std::false_type{});
    prev_ = x[n - 1];
    avg_gain_ = g;
    avg_loss_ = l;
  }

 private:
  // Past the warm-up: every further bar takes the smoothing step.
  bool smoothing() const { return period_ >= 2 && has_prev_ && count_ == period_; }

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
