#pragma once
// TA-Lib-style average true range: NaN for the first `timeperiod` bars, the
// plain mean of the first `timeperiod` true ranges, then Wilder smoothing.
#include <cmath>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "indicators/kernels/true_range.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/wilder.hpp"

namespace tessaline::indicators::incremental::ta_atr {

// max(high - low, |high - previous close|, |low - previous close|), each max
// ignoring a NaN operand (written beside its block kernel).
using kernels::true_range;

class TaATR {
 public:
  explicit TaATR(std::size_t timeperiod)
      : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)), wilder_(period_f_) {}

  double next(HLC bar) {
    if (timeperiod_ == 0) return kNaN;
    if (bars_ == 0) {
      prev_close_ = bar.close;
      bars_ = 1;
      return kNaN;
    }
    ++bars_;
    const double tr = true_range(bar.high, bar.low, *prev_close_);
    prev_close_ = bar.close;
    if (summed_ == timeperiod_) {
      atr_ = wilder_.step(atr_, tr);
      return atr_;
    }
    ++summed_;
    seed_sum_ = tr + seed_sum_;
    if (summed_ == timeperiod_) {
      atr_ = seed_sum_ / period_f_;
      return atr_;
    }
    return kNaN;
  }

  // Steps over the bars (high[i], low[i], close[i]) for i < n into out.
  void next_block(const double* high, const double* low, const double* close, double* out, std::size_t n) {
    next_block_with(high, low, close, n, [out](std::size_t i, double atr) { out[i] = atr; });
  }

  // Steps over the bars (high[i], low[i], close[i]) for i < n and calls
  // emit(i, value) with each bar's value: the warm-up bar by bar, then the
  // smoothing with the previous close read from the input and the state in
  // locals.
  template <class Emit>
  void next_block_with(const double* high, const double* low, const double* close, std::size_t n, Emit&& emit) {
    std::size_t i = 0;
    for (; i < n && !smoothing(); ++i) emit(i, next(HLC{high[i], low[i], close[i]}));
    if (i == n) return;
    bars_ += n - i;
    const utils::WilderAverage w = wilder_;
    double atr = atr_;
    double prev = *prev_close_;
    auto run = [&](auto fast) {
      for (; i < n; ++i) {
        atr = w.step_as<decltype(fast)::value>(atr, true_range(high[i], low[i], prev));
        prev = close[i];
        emit(i, atr);
      }
    };
    if (w.fast()) run(std::true_type{});
    else run(std::false_type{});
    atr_ = atr;
    prev_close_ = prev;
  }

 private:
  // Past the warm-up: every further bar takes the smoothing step.
  bool smoothing() const { return timeperiod_ != 0 && summed_ == timeperiod_; }

  std::optional<double> prev_close_;
  std::size_t timeperiod_;
  double period_f_;
  utils::WilderAverage wilder_;  // (x * (timeperiod - 1) + v) / timeperiod
  std::size_t bars_ = 0;
  std::size_t summed_ = 0;
  double seed_sum_ = 0.0;
  double atr_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::ta_atr
