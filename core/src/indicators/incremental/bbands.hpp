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
        inv_(1.0 / to_f64(timeperiod)),
        nbdevup_(nbdevup),
        nbdevdn_(nbdevdn),
        matype_(matype),
        routine_(timeperiod, static_cast<int>(matype), nbdevup, nbdevdn) {}

  BandsOutput next(double x) {
    if (matype_ != MaType::SMA) return routine_.next(x);
    // Evict, then push.
    if (n_ == 0) return {kNaN, kNaN, kNaN};
    if (window_.len() == n_) moments_.leave(*window_.pop_front());
    window_.push_back(x);
    moments_.enter(x);
    if (window_.len() < n_) return {kNaN, kNaN, kNaN};
    return bands(moments_);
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
    ta_routines::WindowMoments m = moments_;
    double* const o0 = out[0];
    double* const o1 = out[1];
    double* const o2 = out[2];
    for (std::size_t k = i; k < n; ++k) {
      utils::prefetch_ahead(x + k);
      m.leave(x[k - p]);
      m.enter(x[k]);
      const BandsOutput r = bands(m);
      o0[k] = r.upper, o1[k] = r.middle, o2[k] = r.lower;
    }
    moments_ = m;
    while (!window_.empty()) (void)window_.pop_front();
    for (std::size_t k = n - p; k < n; ++k) window_.push_back(x[k]);
  }

 private:
  // The bands around the window mean, code 0.
  BandsOutput bands(const ta_routines::WindowMoments& m) const {
    const double mean = m.mean(inv_);
    const double deviation = m.deviation(inv_, mean);
    return {nbdevup_ * deviation + mean, mean, mean - deviation * nbdevdn_};
  }

  utils::RingBuffer<double> window_;
  std::uint64_t n_;
  double inv_;
  double nbdevup_;
  double nbdevdn_;
  MaType matype_;
  ta_routines::WindowMoments moments_;
  ta_routines::BbandsStream routine_;  // used for every code but 0
};

}  // namespace tessaline::indicators::incremental::bbands
