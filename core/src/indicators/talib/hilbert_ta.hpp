#pragma once
// Ehlers' Hilbert-transform cycle measurements with TA-Lib's steps and
// constants: dominant cycle period (HT_DCPERIOD), phasor (HT_PHASOR), dominant
// cycle phase (HT_DCPHASE), sine wave (HT_SINE), instantaneous trendline
// (HT_TRENDLINE) and trend/cycle mode (HT_TRENDMODE).
//
// Every bar runs the same pipeline: the Hilbert front end TA-Lib's MAMA shares
// (routines/hilbert.hpp: a four-bar weighted smoothing of the price, four
// Hilbert transforms on odd/even bar buffers, the homodyne period estimate),
// then a smoothing of the period; the 63-bar group adds the phase, the sine
// pair, the trendline and the trend decision. All state is fixed-size: the
// price history is a ring of the newest prices, long enough for the smoothing
// (3 bars back) and the trendline average (at most 50 bars).
//
// A huge or infinite price: the front end makes no Hilbert step while its
// transforms hold it (routines/hilbert.hpp), so the 22 bars from it give NaN,
// and the steps resume after them. No output turns into a finite but
// meaningless number instead: the period limits keep a NaN candidate, the
// trendline average is NaN while the smoothed period is NaN, and the trend
// mode is NaN when any value it is decided from is NaN.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "indicators/talib/routines/hilbert.hpp"
#include "utils/angles.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::hilbert_ta {

// Length of the smoothed-price ring the phase sum walks; also the largest
// number of phase terms (the smoothed period is clamped to at most 50).
inline constexpr std::size_t kPhaseRing = 50;

struct PhasorOutput {
  double in_phase;
  double quadrature;
};
struct SineOutput {
  double sine;
  double leadsine;
};

// sin and cos of i * 2pi / n for every n in 1..50 and i in 0..n-1, computed
// once at run time with the same expression and math-library calls the phase
// sum would make. The builder is a plain (not constexpr) function and reads
// the constant through a volatile, so the compiler cannot evaluate the calls
// at compile time: its folded results are correctly rounded and differ in the
// last bit from the library's for a few angles.
struct SinCos {
  double sin;
  double cos;
};
inline constexpr std::size_t kPhaseTableSize = kPhaseRing * (kPhaseRing + 1) / 2;
inline std::array<SinCos, kPhaseTableSize> build_phase_table() {
  std::array<SinCos, kPhaseTableSize> t{};
  volatile double two_pi = kTwoPi;
  std::size_t k = 0;
  for (std::size_t n = 1; n <= kPhaseRing; ++n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double theta = static_cast<double>(i) * two_pi / static_cast<double>(n);
      t[k++] = SinCos{std::sin(theta), std::cos(theta)};
    }
  }
  return t;
}
inline const std::array<SinCos, kPhaseTableSize>& phase_table() {
  static const std::array<SinCos, kPhaseTableSize> table = build_phase_table();
  return table;
}
// First table entry of the row for n terms (1 <= n <= 50).
inline std::size_t phase_row(std::size_t n) { return (n - 1) * n / 2; }

// The period smoothed once more (0.33 / 0.67), as the HT_* indicators read it.
inline double smooth_period(double period, double smoothed) { return 0.33 * period + 0.67 * smoothed; }

// Engine of HT_DCPERIOD and HT_PHASOR: Hilbert steps from bar 13 on. The
// smoothing needs the newest 4 prices (`History` may be larger).
template <std::size_t History>
class BasicHtEngine32 {
 public:
  // Takes the newest price; true when the bar made a Hilbert step.
  bool step(double x) {
    if (!front_.step(x)) return false;
    smoothed_period_ = smooth_period(front_.period(), smoothed_period_);
    return true;
  }

  // Index (bar number - 1) of the newest bar.
  std::uint64_t index() const { return front_.index(); }
  double smoothed_price() const { return front_.smoothed_price(); }
  double period() const { return front_.period(); }
  double smoothed_period() const { return smoothed_period_; }
  double in_phase() const { return front_.in_phase(); }
  double quadrature() const { return front_.quadrature(); }

 private:
  ta_routines::hilbert::FrontEnd<History, 9> front_;
  double smoothed_period_ = 0.0;
};

// Engine of HT_DCPHASE, HT_SINE, HT_TRENDLINE and HT_TRENDMODE: the full
// pipeline from bar 38 on. The trendline needs the newest 50 prices
// (`History` may be larger).
template <std::size_t History>
class BasicHtEngine63 {
  static_assert(History > kPhaseRing);

 public:
  // Processes the newest price; true when a full Hilbert step was made.
  // `kPhase` false skips the phase, the sine pair and the trend decision, which
  // the trendline does not read (phase(), sine(), lead_sine() and trend_mode()
  // are then not kept up to date).
  template <bool kPhase = true>
  bool step_core(double x) {
    if (!front_.step(x)) return false;
    smoothed_period_ = smooth_period(front_.period(), smoothed_period_);
    const double sp = smoothed_period_;
    ring_[ring_pos_] = front_.smoothed_price();

    const std::int32_t n = saturating_cast<std::int32_t>(sp + 0.5);
    if (n > static_cast<std::int32_t>(kPhaseRing)) throw CoreError("Hilbert cycle period out of range");
    if constexpr (kPhase) step_phase(n, sp);
    ring_pos_ = ring_pos_ == kPhaseRing - 1 ? 0 : ring_pos_ + 1;

    // Instantaneous trendline: the mean of the last n raw prices, smoothed.
    double average;
    if (n > 0) {
      const std::uint64_t count = front_.count();
      const std::uint64_t terms = static_cast<std::uint64_t>(n) < count ? static_cast<std::uint64_t>(n) : count;
      double sum = 0.0;
      for (std::uint64_t i = 0; i < terms; ++i) sum = sum + front_.price_at(count - i);
      average = sum / static_cast<double>(n);
    } else {
      // No cycle length: 0 while the period is still tiny, NaN once it is NaN.
      average = std::isnan(sp) ? kNaN : 0.0;
    }
    trendline_ = (4.0 * average + 3.0 * avg1_ + 2.0 * avg2_ + avg3_) / 10.0;
    avg3_ = avg2_;
    avg2_ = avg1_;
    avg1_ = average;
    if constexpr (kPhase) step_trend_mode(sp);
    return true;
  }

  // Index (bar number - 1) of the newest bar.
  std::uint64_t index() const { return front_.index(); }
  double smoothed_period() const { return smoothed_period_; }
  double phase() const { return phase_; }
  double sine() const { return sine_; }
  double lead_sine() const { return lead_sine_; }
  double trendline() const { return trendline_; }
  double trend_mode() const { return trend_mode_; }
  double smooth_price() const { return front_.smoothed_price(); }

 private:
  // Dominant cycle phase from one cycle of smoothed prices, newest first (the
  // ring's current slot holds the newest), and its sine pair.
  void step_phase(std::int32_t n, double sp) {
    prev_phase_ = phase_;
    double real = 0.0;
    double imag = 0.0;
    if (n > 0) {
      const SinCos* row = phase_table().data() + phase_row(static_cast<std::size_t>(n));
      std::size_t idx = ring_pos_;
      for (std::int32_t i = 0; i < n; ++i) {
        const double v = ring_[idx];
        real = real + row[i].sin * v;
        imag = imag + row[i].cos * v;
        idx = idx == 0 ? kPhaseRing - 1 : idx - 1;
      }
    }
    if (imag != 0.0) {
      phase_ = std::atan(real / imag) * kRad2Deg + 90.0 + 360.0 / sp;
      if (imag < 0.0) phase_ = phase_ + 180.0;
    } else {
      // A zero (or NaN) imaginary part: step on from the previous phase. An
      // empty sum (no full cycle term) lands here with real = imag = 0.
      if (std::fabs(imag) <= 0.01) {
        if (real < 0.0) {
          phase_ = phase_ - 90.0;
        } else if (real > 0.0) {
          phase_ = phase_ + 90.0;
        }
      }
      phase_ = phase_ + 90.0 + 360.0 / sp;
    }
    if (phase_ > 315.0) phase_ = phase_ - 360.0;

    prev_sine_ = sine_;
    prev_lead_sine_ = lead_sine_;
    sine_ = std::sin(phase_ * kDeg2Rad);
    lead_sine_ = std::sin((45.0 + phase_) * kDeg2Rad);
  }

  // Trend (1) or cycle (0) mode, from the phase, the sine pair and the trendline.
  void step_trend_mode(double sp) {
    double trend = 1.0;
    if ((sine_ > lead_sine_ && prev_sine_ <= prev_lead_sine_) ||
        (sine_ < lead_sine_ && prev_sine_ >= prev_lead_sine_)) {
      days_in_trend_ = 0;
      trend = 0.0;
    }
    // Saturates instead of overflowing; beyond 25 days the count no longer matters.
    if (days_in_trend_ < std::numeric_limits<std::int32_t>::max()) ++days_in_trend_;
    if (static_cast<double>(days_in_trend_) < 0.5 * sp) trend = 0.0;
    const double d = phase_ - prev_phase_;
    if (sp != 0.0 && 241.20000000000002 / sp < d && d < 540.0 / sp) trend = 0.0;
    const double smooth_price = front_.smoothed_price();
    if (trendline_ != 0.0 && std::fabs((smooth_price - trendline_) / trendline_) >= 0.015) trend = 1.0;
    const bool undecidable = std::isnan(sp) || std::isnan(d) || std::isnan(sine_) || std::isnan(lead_sine_) ||
                             std::isnan(prev_sine_) || std::isnan(prev_lead_sine_) || std::isnan(trendline_) ||
                             std::isnan(smooth_price);
    trend_mode_ = undecidable ? kNaN : trend;
  }

  ta_routines::hilbert::FrontEnd<History, 34> front_;
  double smoothed_period_ = 0.0;
  std::array<double, kPhaseRing> ring_{};
  std::size_t ring_pos_ = 0;
  double phase_ = 0.0;
  double prev_phase_ = 0.0;
  double avg1_ = 0.0;
  double avg2_ = 0.0;
  double avg3_ = 0.0;
  double prev_sine_ = 0.0;
  double prev_lead_sine_ = 0.0;
  double sine_ = 0.0;
  double lead_sine_ = 0.0;
  double trendline_ = 0.0;
  double trend_mode_ = 0.0;
  std::int32_t days_in_trend_ = 0;
};

using HtEngine32 = BasicHtEngine32<4>;
using HtEngine63 = BasicHtEngine63<64>;

// Index of the first bar with a value: 32 for the period group, 63 for the phase group.
inline constexpr std::uint64_t kFirst32 = 32;
inline constexpr std::uint64_t kFirst63 = 63;

// Smoothed dominant cycle period; NaN for bars 1 to 32.
class HT_DCPERIOD {
 public:
  double next(double x) {
    if (!engine_.step(x) || engine_.index() < kFirst32) return kNaN;
    return engine_.smoothed_period();
  }

 private:
  HtEngine32 engine_;
};

// (in_phase, quadrature): I1 and Q1 of the Hilbert step; NaN for bars 1 to 32.
class HT_PHASOR {
 public:
  PhasorOutput next(double x) {
    if (!engine_.step(x) || engine_.index() < kFirst32) return {kNaN, kNaN};
    return {engine_.in_phase(), engine_.quadrature()};
  }

 private:
  HtEngine32 engine_;
};

// Dominant cycle phase in degrees; NaN for bars 1 to 63.
class HT_DCPHASE {
 public:
  double next(double x) {
    if (!engine_.step_core(x) || engine_.index() < kFirst63) return kNaN;
    return engine_.phase();
  }

 private:
  HtEngine63 engine_;
};

// (sine, leadsine) of the dominant cycle phase; NaN for bars 1 to 63.
class HT_SINE {
 public:
  SineOutput next(double x) {
    if (!engine_.step_core(x) || engine_.index() < kFirst63) return {kNaN, kNaN};
    return {engine_.sine(), engine_.lead_sine()};
  }

 private:
  HtEngine63 engine_;
};

// Instantaneous trendline; NaN for bars 1 to 63.
class HT_TRENDLINE {
 public:
  double next(double x) {
    if (!engine_.template step_core<false>(x) || engine_.index() < kFirst63) return kNaN;
    return engine_.trendline();
  }

 private:
  HtEngine63 engine_;
};

// 1.0 in trend mode, 0.0 in cycle mode; NaN for bars 1 to 63.
class HT_TRENDMODE {
 public:
  double next(double x) {
    if (!engine_.step_core(x) || engine_.index() < kFirst63) return kNaN;
    return engine_.trend_mode();
  }

 private:
  HtEngine63 engine_;
};

}  // namespace tessaline::indicators::incremental::hilbert_ta
