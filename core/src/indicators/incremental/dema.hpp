#pragma once
// Double exponential average: 2 * e1 - e2 with e1 a seeded EMA of the price and
// e2 a seeded EMA of e1. The first value comes on bar 2n - 1; a NaN price is
// skipped by the stages and yields NaN for that bar.
#include <cmath>
#include <cstdint>

#include "indicators/incremental/talib_sma.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::dema {

class DEMA {
 public:
  explicit DEMA(std::uint64_t timeperiod) : e1_(timeperiod), e2_(timeperiod) {}

  template <bool kFmaInstruction = false>
  double next(double x) {
    const double e1 = e1_.template next<kFmaInstruction>(x);
    if (std::isnan(e1)) return kNaN;
    const double e2 = e2_.template next<kFmaInstruction>(e1);
    if (std::isnan(e2)) return kNaN;
    return (e1 + e1) - e2;
  }

  // Steps over x[0..n) into out: the state runs in a local, so it stays in
  // registers instead of going through memory around every output store; the
  // fused steps are issued as the instruction where the processor has it.
  void next_block(const double* x, double* out, std::size_t n) {
    DEMA s(*this);
    if (::tessaline::detail::cpu_has_fma) {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.template next<true>(x[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = s.next(x[i]);
    }
    *this = s;
  }

 private:
  SeededEma e1_;
  SeededEma e2_;
};

}  // namespace tessaline::indicators::incremental::dema
