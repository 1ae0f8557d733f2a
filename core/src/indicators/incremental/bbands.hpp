#pragma once
// Bollinger bands: a middle band averaging the last `timeperiod` prices and
// bands `nbdevup` and `nbdevdn` population standard deviations above and below
// it; next returns (upper, middle, lower), NaN during warm-up.
//
// Code 0 (simple average) runs on its own running sums; every other code gives
// what the TA-Lib-compatible Bollinger routine gives on the whole history up to
// the bar. That routine is causal, so its stream form produces the same last
// element bar by bar from state bounded by the period: no history is kept and a
// bar costs the same however many bars came before. Codes above 8 and periods
// below 2 are outside the routine's range and give NaN bands.
#include <cmath>
#include <cstdint>

#include "indicators/incremental/talib_sma.hpp"
#include "indicators/ta_routines/bbands.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::bbands {

class BBANDS {
 public:
  BBANDS(std::uint64_t timeperiod, double nbdevup, double nbdevdn, MaType matype)
      : window_(timeperiod == 0 ? 1 : timeperiod),
        n_(timeperiod),
        nbdevup_(nbdevup),
        nbdevdn_(nbdevdn),
        matype_(matype),
        routine_(timeperiod, static_cast<int>(matype), nbdevup, nbdevdn) {}

  BandsOutput next(double x) {
    if (matype_ != MaType::SMA) return routine_.next(x);
    // Evict, then push.
    if (n_ == 0) return {kNaN, kNaN, kNaN};
    if (window_.len() == n_) {
      const double v = *window_.pop_front();
      sum_ = sum_ - v;
      sum_sq_ = sum_sq_ - v * v;
    }
    window_.push_back(x);
    sum_ = x + sum_;
    sum_sq_ = x * x + sum_sq_;
    if (window_.len() < n_) return {kNaN, kNaN, kNaN};
    const double inv = 1.0 / to_f64(n_);
    const double mean = inv * sum_;
    const double variance = sum_sq_ * inv - mean * mean;
    const double deviation = std::sqrt(variance > 0.0 ? variance : 0.0);
    return {nbdevup_ * deviation + mean, mean, mean - deviation * nbdevdn_};
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t n_;
  double nbdevup_;
  double nbdevdn_;
  MaType matype_;
  double sum_ = 0.0;
  double sum_sq_ = 0.0;
  ta_routines::BbandsStream routine_;  // used for every code but 0
};

}  // namespace tessaline::indicators::incremental::bbands
