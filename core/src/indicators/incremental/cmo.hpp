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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/branchless.hpp"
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
    const double d = x - prev_;
    prev_ = x;
    // A difference of 0 (or NaN) counts as a loss of -d. Chosen by mask: the
    // sign of a price change is a coin toss for a branch predictor.
    const bool up = d > 0;
    const double gain = utils::select(up, d, 0.0);
    const double loss = utils::select(up, 0.0, -d);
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
  // with the state in locals and the gain or loss chosen by float masks.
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
        double gain, loss;
        split_change(x[i] - prev, gain, loss);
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
  // The gain and the loss of a change d, as next chooses them, by float masks.
  static void split_change(double d, double& gain, double& loss) {
#if defined(__SSE2__)
    const __m128d v = _mm_set_sd(d);
    const __m128d up = _mm_cmpgt_sd(v, _mm_setzero_pd());
    gain = _mm_cvtsd_f64(_mm_and_pd(up, v));
    loss = _mm_cvtsd_f64(_mm_andnot_pd(up, _mm_xor_pd(v, _mm_set_sd(-0.0))));
#else
    const bool up = d > 0;
    gain = utils::select(up, d, 0.0);
    loss = utils::select(up, 0.0, -d);
#endif
  }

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
