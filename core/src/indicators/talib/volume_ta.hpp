#pragma once
// Accumulation/distribution line and the Chaikin oscillator.
#include <cmath>
#include <cstddef>

#include "indicators/talib/talib_sma.hpp"
#include "traits.hpp"
#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::volume_ta {

// Where the close sits in the bar's range, from -1 (at the low) to 1 (at the
// high); 0 for a bar without a positive range.
inline double close_location_value(double high, double low, double close) {
  const double range = high - low;
  if (range > 0.0) return ((close - low) - (high - close)) / range;
  return 0.0;
}

// Accumulation/distribution: running total of volume x close location value.
class AD {
 public:
  AD() = default;

  double next(HLCV bar) {
    total_ = bar.volume * close_location_value(bar.high, bar.low, bar.close) + total_;
    return total_;
  }

  // Exactly `for i < n: out[i] = next(HLCV{h[i], l[i], c[i], v[i]})`, the total
  // in a register. A row with NaN gives kNaN and does not step; eight rows are
  // tested at a time, in the same pass as the step.
  static constexpr bool kBlockTakesNaN = true;
  void next_block(const double* h, const double* l, const double* c, const double* v, double* out, std::size_t n) {
    double total = total_;
    auto step = [&](std::size_t i) {
      total = v[i] * close_location_value(h[i], l[i], c[i]) + total;
      out[i] = total;
    };
    auto row = [&](std::size_t i) {
      if (std::isnan(h[i]) || std::isnan(l[i]) || std::isnan(c[i]) || std::isnan(v[i])) {
        out[i] = kNaN;
      } else {
        step(i);
      }
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (!utils::any_nan8(i, h, l, c, v)) [[likely]] {
        for (std::size_t k = i; k < i + 8; ++k) step(k);
      } else {
        for (std::size_t k = i; k < i + 8; ++k) row(k);
      }
    }
    for (; i < n; ++i) row(i);
    total_ = total;
  }

 private:
  double total_ = 0.0;
};

// Chaikin oscillator: fast minus slow seeded exponential average of the A/D line.
// Each average is seeded by the mean of its first `period` A/D values.
class ADOSC {
 public:
  ADOSC(std::size_t fastperiod, std::size_t slowperiod)
      : fast_(fastperiod), slow_(slowperiod), fastperiod_(fastperiod), slowperiod_(slowperiod) {}

  double next(HLCV bar) { return step<false>(bar.high, bar.low, bar.close, bar.volume); }

  // Exactly `for i < n: out[i] = next(HLCV{h[i], l[i], c[i], v[i]})`, on a copy
  // of the state kept in registers (the output stores cannot alias it).
  // A row with NaN gives kNaN and does not step; eight rows are tested at a
  // time, in the same pass as the step.
  static constexpr bool kBlockTakesNaN = true;
  void next_block(const double* h, const double* l, const double* c, const double* v, double* out, std::size_t n) {
    auto nan_row = [&](std::size_t k) {
      return std::isnan(h[k]) || std::isnan(l[k]) || std::isnan(c[k]) || std::isnan(v[k]);
    };
    ADOSC s = *this;
    std::size_t i = 0;
    if (tessaline::detail::cpu_has_fma) {
      for (; i < n && !(s.fast_.seeded() && s.slow_.seeded()); ++i) {
        out[i] = nan_row(i) ? kNaN : s.step<true>(h[i], l[i], c[i], v[i]);
      }
      // Both averages seeded: their steps in registers until the A/D line turns NaN.
      double ad = s.ad_, fast = s.fast_.value(), slow = s.slow_.value();
      const double fa = s.fast_.alpha(), sa = s.slow_.alpha();
      std::size_t steps = 0;
      // One bar; false (nothing stepped) when the A/D line turns NaN.
      auto fast_row = [&](std::size_t k) {
        const double next_ad = v[k] * close_location_value(h[k], l[k], c[k]) + ad;
        if (std::isnan(next_ad)) return false;
        ad = next_ad;
        fast = utils::fma_instruction(fa, ad - fast, fast);
        slow = utils::fma_instruction(sa, ad - slow, slow);
        out[k] = std::isnan(fast) || std::isnan(slow) ? kNaN : fast - slow;
        ++steps;
        return true;
      };
      while (i < n) {
        if (i + 8 > n || utils::any_nan8(i, h, l, c, v)) {
          // One row by the row rule, then look at the next eight.
          if (nan_row(i)) {
            out[i++] = kNaN;
            continue;
          }
          if (!fast_row(i)) break;
          ++i;
          continue;
        }
        const std::size_t end = i + 8;
        while (i < end && fast_row(i)) ++i;
        if (i < end) break;
      }
      if (steps > 0) {
        s.ad_ = ad;
        s.fast_.stepped(fast, steps);
        s.slow_.stepped(slow, steps);
      }
      for (; i < n; ++i) out[i] = nan_row(i) ? kNaN : s.step<true>(h[i], l[i], c[i], v[i]);
    } else {
      for (; i < n; ++i) out[i] = nan_row(i) ? kNaN : s.step<false>(h[i], l[i], c[i], v[i]);
    }
    *this = s;
  }

  std::size_t fastperiod() const { return fastperiod_; }
  std::size_t slowperiod() const { return slowperiod_; }

 private:
  // One bar; the averages' fused step is issued as the instruction when kFma.
  template <bool kFma>
  double step(double high, double low, double close, double volume) {
    ad_ = volume * close_location_value(high, low, close) + ad_;
    // Both stages see every A/D value, whatever the other returns.
    const double fast = fast_.template next<kFma>(ad_);
    const double slow = slow_.template next<kFma>(ad_);
    if (std::isnan(fast) || std::isnan(slow)) return kNaN;
    return fast - slow;
  }

  SeededEma fast_;
  SeededEma slow_;
  std::size_t fastperiod_;
  std::size_t slowperiod_;
  double ad_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::volume_ta
