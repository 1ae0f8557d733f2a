#pragma once
// Absolute and percentage price oscillators: a fast and a slow TA-Lib-style
// stage of the same MA-type code (1 the seeded exponential stage, any other code
// the simple average), combined bar by bar. The periods are used as passed,
// never swapped.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "indicators/talib/talib_sma.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"

namespace tessaline::indicators::incremental::apo {

// Fast average minus slow average.
struct Difference {
  static double combine(double f, double s) { return std::isnan(f) || std::isnan(s) ? kNaN : f - s; }
};
// (fast - slow) / slow in percent; a slow average of exactly zero gives NaN.
struct PercentDifference {
  static double combine(double f, double s) {
    return std::isnan(f) || std::isnan(s) || s == 0.0 ? kNaN : ((f - s) / s) * 100.0;
  }
};

template <class Rule>
class PriceOscillator {
 public:
  PriceOscillator(std::size_t fastperiod, std::size_t slowperiod, std::uint8_t matype)
      : fast_(fastperiod, matype), slow_(slowperiod, matype) {}

  template <bool kFmaInstruction = false>
  double next(double x) {
    const double f = fast_.template next<kFmaInstruction>(x);
    const double s = slow_.template next<kFmaInstruction>(x);
    return Rule::combine(f, s);
  }

  // out[i] = next(x[i]) for i < n. Bar by bar through next until both stages
  // have values (and, for simple averages, until both lags lie inside the
  // block), then both stages in registers: the exponential ones stepped
  // directly, the simple ones side by side (sma_pair_block).
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    if (fast_.is_ema()) {
      SeededEma& f = fast_.ema();
      SeededEma& s = slow_.ema();
      for (; i < n && !(f.seeded() && s.seeded()); ++i) out[i] = next(x[i]);
      if (i == n) return;
      with_fma_flag([&](auto fma) {
        constexpr bool kFma = decltype(fma)::value;
        double fv = f.value(), sv = s.value();
        const double fa = f.alpha(), sa = s.alpha();
        for (std::size_t k = i; k < n; ++k) {
          utils::prefetch_ahead(x + k);
          double r = kNaN;  // a NaN input steps neither stage
          if (!std::isnan(x[k])) [[likely]] {
            fv = seeded_ema_step<kFma>(fa, x[k], fv);
            sv = seeded_ema_step<kFma>(sa, x[k], sv);
            r = Rule::combine(fv, sv);
          }
          out[k] = r;
        }
        // The stages' counts only tell whether they are past their seeds.
        f.stepped(fv, n - i);
        s.stepped(sv, n - i);
      });
      return;
    }
    sma_pair_block(fast_.sma(), slow_.sma(), x, n,
                   [out](std::size_t k, double f, double s) { out[k] = Rule::combine(f, s); });
  }

 private:
  MaStage fast_;
  MaStage slow_;
};

using APO = PriceOscillator<Difference>;
using PPO = PriceOscillator<PercentDifference>;

}  // namespace tessaline::indicators::incremental::apo
