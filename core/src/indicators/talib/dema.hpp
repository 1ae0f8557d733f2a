#pragma once
// Double exponential average: 2 * e1 - e2 with e1 a seeded EMA of the price and
// e2 a seeded EMA of e1. The first value comes on bar 2n - 1; a NaN price is
// skipped by the stages and yields NaN for that bar.
#include <cmath>
#include <cstdint>

#include "indicators/talib/talib_sma.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"

namespace tessaline::indicators::incremental::dema {

class DEMA {
 public:
  // next_block takes NaN rows itself: NaN out, no
  // step (next skips a NaN price the same way).
  static constexpr bool kBlockTakesNaN = true;
  explicit DEMA(std::uint64_t timeperiod) : e1_(timeperiod), e2_(timeperiod) {}

  template <bool kFmaInstruction = false>
  double next(double x) {
    const double e1 = e1_.template next<kFmaInstruction>(x);
    if (std::isnan(e1)) return kNaN;
    const double e2 = e2_.template next<kFmaInstruction>(e1);
    if (std::isnan(e2)) return kNaN;
    return (e1 + e1) - e2;
  }

  // out[i] = next(x[i]) for i < n: bar by bar until the first value, then
  // the two averages in registers.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !e2_.seeded(); ++i) out[i] = next(x[i]);
    if (i == n) return;
    with_fma_flag([&](auto fma) { steady_block<decltype(fma)::value>(x + i, out + i, n - i); });
  }

 private:
  // next() once both stages are past their seeds. The second stage is stepped
  // without testing the first for NaN: a NaN first stage stays NaN on every
  // later bar, so from then on the second is NaN here (next() leaves it as it
  // was) and every output is NaN either way.
  template <bool Fma>
  void steady_block(const double* x, double* out, std::size_t n) {
    double e1 = e1_.value(), e2 = e2_.value();
    const double alpha = e1_.alpha();
    for (std::size_t i = 0; i < n; ++i) {
      utils::prefetch_ahead(x + i);
      double r = kNaN;
      if (!std::isnan(x[i])) [[likely]] {
        e1 = seeded_ema_step<Fma>(alpha, x[i], e1);
        e2 = seeded_ema_step<Fma>(alpha, e1, e2);
        if (!std::isnan(e2)) [[likely]] r = (e1 + e1) - e2;
      }
      out[i] = r;
    }
    // The stages' counts only tell whether they are past their seeds.
    e1_.stepped(e1, n);
    e2_.stepped(e2, n);
  }

  SeededEma e1_;
  SeededEma e2_;
};

}  // namespace tessaline::indicators::incremental::dema
