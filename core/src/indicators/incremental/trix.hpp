#pragma once
// TRIX: the one-bar rate of change, in percent, of a triple seeded EMA. The
// triple average first exists on bar 3n - 2 and TRIX on bar 3n - 1; periods
// below 2 give NaN on every bar. A previous triple average of exactly 0 gives
// 0.0 instead of a division by zero.
#include <cmath>
#include <cstdint>

#include "indicators/incremental/talib_sma.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::trix {

class TRIX {
 public:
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

  // Steps over x[0..n) into out: the state runs in a local, so it stays in
  // registers instead of going through memory around every output store; the
  // fused steps are issued as the instruction where the processor has it.
  void next_block(const double* x, double* out, std::size_t n) {
    TRIX s(*this);
    if (::tessaline::detail::cpu_has_fma) {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.template next<true>(x[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.next(x[i]);
    }
    *this = s;
  }

 private:
  bool has_prev_ = false;  // the previous triple average, once there is one
  double prev_ = 0.0;
  std::uint64_t timeperiod_;
  SeededEma e1_;
  SeededEma e2_;
  SeededEma e3_;
};

}  // namespace tessaline::indicators::incremental::trix
