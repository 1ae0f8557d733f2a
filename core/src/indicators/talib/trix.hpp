#pragma once
// TRIX: the one-bar rate of change, in percent, of a triple seeded EMA. The
// triple average first exists on bar 3n - 2 and TRIX on bar 3n - 1; periods
// below 2 give NaN on every bar. A previous triple average of exactly 0 gives
// 0.0 instead of a division by zero.
#include <cmath>
#include <cstdint>

#include "indicators/talib/talib_sma.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"

namespace tessaline::indicators::incremental::trix {

class TRIX {
 public:
  // next_block takes NaN rows itself: NaN out, no
  // step (next skips a NaN price the same way).
  static constexpr bool kBlockTakesNaN = true;
  explicit TRIX(std::uint64_t timeperiod)
      : timeperiod_(timeperiod), e1_(timeperiod), e2_(timeperiod), e3_(timeperiod) {}

  template <bool kFmaInstruction = false>
  double next(double x) {
    if (timeperiod_ < 2) return kNaN;
    // Stop at the first NaN stage output: later stages and the previous value
    // stay as they were.
    const double e1 = e1_.template next<kFmaInstruction>(x);
    if (std::isnan(e1)) return kNaN;
    const double e2 = e2_.template next<kFmaInstruction>(e1);
    if (std::isnan(e2)) return kNaN;
    const double e3 = e3_.template next<kFmaInstruction>(e2);
    if (std::isnan(e3)) return kNaN;
    double result = kNaN;
    if (has_prev_) {
      const double m = prev_;
      result = m == 0.0 ? 0.0 : ((e3 - m) / m) * 100.0;
    }
    prev_ = e3;
    has_prev_ = true;
    return result;
  }

  // out[i] = next(x[i]) for i < n: bar by bar until the first value, then
  // the three averages and the previous one in registers.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !(timeperiod_ >= 2 && has_prev_); ++i) out[i] = next(x[i]);
    if (i == n) return;
    with_fma_flag([&](auto fma) { steady_block<decltype(fma)::value>(x + i, out + i, n - i); });
  }

 private:
  // next() once every stage is past its seed. The stages are stepped without
  // testing each for NaN: next() stops at a NaN stage and leaves the later ones
  // as they were, here they turn NaN too; a NaN stage stays NaN on every later
  // bar (it is an operand of its own step), so either way the third stage is
  // NaN from that bar on, every output is NaN and the previous value stays.
  template <bool Fma>
  void steady_block(const double* x, double* out, std::size_t n) {
    double e1 = e1_.value(), e2 = e2_.value(), e3 = e3_.value(), m = prev_;
    const double alpha = e1_.alpha();
    for (std::size_t i = 0; i < n; ++i) {
      utils::prefetch_ahead(x + i);
      double r = kNaN;
      if (!std::isnan(x[i])) [[likely]] {
        e1 = seeded_ema_step<Fma>(alpha, x[i], e1);
        e2 = seeded_ema_step<Fma>(alpha, e1, e2);
        e3 = seeded_ema_step<Fma>(alpha, e2, e3);
        if (!std::isnan(e3)) [[likely]] {
          r = m == 0.0 ? 0.0 : ((e3 - m) / m) * 100.0;
          m = e3;
        }
      }
      out[i] = r;
    }
    // The stages' counts only tell whether they are past their seeds.
    e1_.stepped(e1, n);
    e2_.stepped(e2, n);
    e3_.stepped(e3, n);
    prev_ = m;
  }

  bool has_prev_ = false;  // the previous triple average, once there is one
  double prev_ = 0.0;
  std::uint64_t timeperiod_;
  SeededEma e1_;
  SeededEma e2_;
  SeededEma e3_;
};

}  // namespace tessaline::indicators::incremental::trix
