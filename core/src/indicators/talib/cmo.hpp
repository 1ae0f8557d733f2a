#pragma once
// Chande momentum oscillator over Wilder-smoothed sums of gains and losses.
//
// The first `timeperiod` one-bar differences are summed plainly; from then on
// each sum takes the step (sum - sum / timeperiod) + new value. The output is
// ((gains - losses) * 100) / (gains + losses), 0 when that total is not
// positive. NaN until the (timeperiod + 1)-th bar; every bar is NaN for
// periods below 2. Six scalars, no window.
#include <cstdint>
#include <type_traits>

#include "indicators/blocks/gain_loss.hpp"
#include "utils/numeric.hpp"
#include "utils/wilder.hpp"

namespace tessaline::indicators::incremental::cmo {

class CmoState {
 public:
  explicit CmoState(std::uint64_t timeperiod)
      : period_(timeperiod), period_f_(to_f64(timeperiod)), wilder_(period_f_) {}

  double next(double x) {
    if (period_ < 2) return kNaN;
    if (!has_prev_) {
      prev_ = x;
      has_prev_ = true;
      return kNaN;
    }
    // A difference of 0 (or NaN) counts as a loss of -d.
    const auto [gain, loss] = split_change(x - prev_);
    prev_ = x;
    if (count_ < period_) {
      ++count_;
      gain_sum_ = gain_sum_ + gain;
      loss_sum_ = loss_sum_ + loss;
      if (count_ < period_) return kNaN;
      gain_low_ = wilder_.low(gain_sum_);
      loss_low_ = wilder_.low(loss_sum_);
    } else {
      gain_sum_ = wilder_.step(gain_sum_, gain, gain_low_);
      loss_sum_ = wilder_.step(loss_sum_, loss, loss_low_);
    }
    const double total = gain_sum_ + loss_sum_;
    // A NaN total fails the test as well.
    if (total > 0) return ((gain_sum_ - loss_sum_) * 100.0) / total;
    return 0.0;
  }

  // Steps over x[0..n) into out: the warm-up bar by bar, then the smoothing
  // with the state in locals.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !(period_ >= 2 && has_prev_ && count_ == period_); ++i) out[i] = next(x[i]);
    if (i == n) return;
    const utils::WilderSum w = wilder_;
    double g = gain_sum_, l = loss_sum_, g_low = gain_low_, l_low = loss_low_;
    double prev = prev_;
    auto run = [&](auto fast) {
      constexpr bool kFast = decltype(fast)::value;
      for (; i < n; ++i) {
        const auto [gain, loss] = split_change(x[i] - prev);
        prev = x[i];
        g = w.step_as<kFast>(g, gain, g_low);
        l = w.step_as<kFast>(l, loss, l_low);
        const double total = g + l;
        out[i] = total > 0 ? ((g - l) * 100.0) / total : 0.0;
      }
    };
    if (w.fast()) run(std::true_type{});
    else run(std::false_type{});
    prev_ = prev;
    gain_sum_ = g, loss_sum_ = l, gain_low_ = g_low, loss_low_ = l_low;
  }

 private:
  bool has_prev_ = false;  // the previous value, once there is one
  double prev_ = 0.0;
  std::uint64_t period_;
  double period_f_;
  utils::WilderSum wilder_;  // s - s / timeperiod + v
  double gain_sum_ = 0.0;
  double loss_sum_ = 0.0;
  double gain_low_ = 0.0;  // the sums' low terms, once smoothing
  double loss_low_ = 0.0;
  std::uint64_t count_ = 0;  // differences summed while warming up, at most period_
};

}  // namespace tessaline::indicators::incremental::cmo
