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
#include "utils/running_sum.hpp"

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
  // directly, the simple ones reading the value leaving each window from the
  // input itself.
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
    TalibSma& f = fast_.sma();
    TalibSma& s = slow_.sma();
    for (; i < n && !(f.full() && s.full()); ++i) out[i] = next(x[i]);
    const std::size_t lf = f.period(), ls = s.period();
    const std::size_t lag = lf > ls ? lf : ls;
    for (; i < n && i < lag; ++i) out[i] = next(x[i]);
    if (i == n) return;
    // Every row of the block has entered both windows, so the value leaving
    // at row k is x[k - period]: the sums step in registers, run by run (see
    // RunningSum::run); the rows of a run that next would have added up again
    // are stepped again by next, after the lines have taken the rows before.
    utils::RunningSum& fsum = f.sums();
    utils::RunningSum& ssum = s.sums();
    const double fd = f.divisor(), sd = s.divisor();
    std::size_t synced = i;
    auto sync = [&](std::size_t to) {
      f.take(x, to, to - synced);
      s.take(x, to, to - synced);
      synced = to;
    };
    auto rows = [&](auto fr, auto sr, std::size_t k, auto more) {
      const std::size_t start = k;
      // At most RunningSum::kRunRows rows a run, as RunningSum::run takes.
      const std::size_t end = n - k > utils::RunningSum::kRunRows ? k + utils::RunningSum::kRunRows : n;
      auto one = [&fr, &sr, x, out, lf, ls, fd, sd](std::size_t j, auto parity) {
        constexpr int a = decltype(parity)::value;
        utils::prefetch_ahead(x + j);
        fr.remove(x[j - lf]);
        fr.add(x[j]);
        fr.template mark<a>();
        sr.remove(x[j - ls]);
        sr.add(x[j]);
        sr.template mark<a>();
        out[j] = Rule::combine(fr.value() / fd, sr.value() / sd);
      };
      for (; k + 2 <= end && more(k) && more(k + 1); k += 2) {
        one(k, std::integral_constant<int, 0>{});
        one(k + 1, std::integral_constant<int, 1>{});
      }
      for (; k < end && more(k); ++k) one(k, std::integral_constant<int, 0>{});
      if (fsum.fresh(fr, k - start) && ssum.fresh(sr, k - start)) [[likely]] {
        fsum.commit(fr, k - start);
        ssum.commit(sr, k - start);
      } else {
        sync(start);
        for (std::size_t j = start; j < k; ++j) out[j] = next(x[j]);
        synced = k;
      }
      return k;
    };
    for (std::size_t k = i; k < n;) {
      if (fsum.plain() && ssum.plain() && x[k] >= 0.0) {
        k = rows(fsum.plain_run(), ssum.plain_run(), k, [&](std::size_t j) { return x[j] >= 0.0; });
      } else {
        k = rows(fsum.signed_run(), ssum.signed_run(), k, [](std::size_t) { return true; });
      }
    }
    sync(n);
  }

 private:
  MaStage fast_;
  MaStage slow_;
};

using APO = PriceOscillator<Difference>;
using PPO = PriceOscillator<PercentDifference>;

}  // namespace tessaline::indicators::incremental::apo
