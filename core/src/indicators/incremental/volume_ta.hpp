#pragma once
// Accumulation/distribution line and the Chaikin oscillator.
#include <cmath>
#include <cstddef>

#include "indicators/incremental/talib_sma.hpp"
#include "traits.hpp"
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
  // in a register.
  void next_block(const double* h, const double* l, const double* c, const double* v, double* out, std::size_t n) {
    double total = total_;
    for (std::size_t i = 0; i < n; ++i) {
      total = v[i] * close_location_value(h[i], l[i], c[i]) + total;
      out[i] = total;
    }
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
  void next_block(const double* h, const double* l, const double* c, const double* v, double* out, std::size_t n) {
    ADOSC s = *this;
    std::size_t i = 0;
    if (tessaline::detail::cpu_has_fma) {
      for (; i < n && !(s.fast_.seeded() && s.slow_.seeded()); ++i) out[i] = s.step<true>(h[i], l[i], c[i], v[i]);
      // Both averages seeded: their steps in registers until the A/D line turns NaN.
      double ad = s.ad_, fast = s.fast_.value(), slow = s.slow_.value();
      const double fa = s.fast_.alpha(), sa = s.slow_.alpha();
      const std::size_t from = i;
      for (; i < n; ++i) {
        const double next_ad = v[i] * close_location_value(h[i], l[i], c[i]) + ad;
        if (std::isnan(next_ad)) break;
        ad = next_ad;
        fast = utils::fma_instruction(fa, ad - fast, fast);
        slow = utils::fma_instruction(sa, ad - slow, slow);
        out[i] = std::isnan(fast) || std::isnan(slow) ? kNaN : fast - slow;
      }
      if (i > from) {
        s.ad_ = ad;
        s.fast_.stepped(fast, i - from);
        s.slow_.stepped(slow, i - from);
      }
      for (; i < n; ++i) out[i] = s.step<true>(h[i], l[i], c[i], v[i]);
    } else {
      for (; i < n; ++i) out[i] = s.step<false>(h[i], l[i], c[i], v[i]);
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
