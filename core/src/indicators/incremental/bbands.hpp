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
#include "utils/prefetch.hpp"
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

  // Exactly `for i < n: (out[0][i], out[1][i], out[2][i]) = next(x[i])`. With
  // code 0, once the window is full and the block reaches `timeperiod` rows
  // past its start, the value leaving the window is read from the input itself
  // and the sums stay in registers; the window then takes the block's newest
  // `timeperiod` inputs, as next leaves it.
  void next_block(const double* x, double* const* out, std::size_t n) {
    std::size_t i = 0;
    auto by_next = [&](std::size_t end) {
      for (; i < end; ++i) {
        const BandsOutput r = next(x[i]);
        out[0][i] = r.upper, out[1][i] = r.middle, out[2][i] = r.lower;
      }
    };
    if (matype_ != MaType::SMA || n_ == 0 || n <= n_) return by_next(n);
    const std::size_t p = n_;
    while (i < n && window_.len() < p) by_next(i + 1);
    by_next(i > p ? i : p);
    if (i == n) return;
    const double inv = 1.0 / to_f64(p);
    const double up = nbdevup_, dn = nbdevdn_;
    double sum = sum_, sum_sq = sum_sq_;
    double* const o0 = out[0];
    double* const o1 = out[1];
    double* const o2 = out[2];
    for (std::size_t k = i; k < n; ++k) {
      utils::prefetch_ahead(x + k);
      const double v = x[k - p];
      sum = sum - v;
      sum_sq = sum_sq - v * v;
      const double y = x[k];
      sum = y + sum;
      sum_sq = y * y + sum_sq;
      const double mean = inv * sum;
      const double variance = sum_sq * inv - mean * mean;
      const double deviation = std::sqrt(variance > 0.0 ? variance : 0.0);
      o0[k] = up * deviation + mean;
      o1[k] = mean;
      o2[k] = mean - deviation * dn;
    }
    sum_ = sum, sum_sq_ = sum_sq;
    while (!window_.empty()) (void)window_.pop_front();
    for (std::size_t k = n - p; k < n; ++k) window_.push_back(x[k]);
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
