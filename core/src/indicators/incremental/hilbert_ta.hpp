#pragma once
// Ehlers' Hilbert-transform cycle measurements with TA-Lib's steps and
// constants: dominant cycle period (HT_DCPERIOD), phasor (HT_PHASOR), dominant
// cycle phase (HT_DCPHASE), sine wave (HT_SINE), instantaneous trendline
// (HT_TRENDLINE) and trend/cycle mode (HT_TRENDMODE).
//
// Every bar runs the same pipeline: a four-bar weighted smoothing of the price,
// four Hilbert transforms on odd/even bar buffers, a homodyne period estimate
// with clamps and two smoothings; the 63-bar group adds the phase, the sine
// pair, the trendline and the trend decision. All state is fixed-size: the
// price history is a ring of the newest prices, long enough for the smoothing
// (3 bars back) and the trendline average (at most 50 bars).
//
// NaN: a NaN (or infinite) price enters the running smoothing sums and keeps
// them NaN, so every later output is NaN. The steps are arranged so that no
// output turns into a finite but meaningless number instead: the period clamps
// keep a NaN candidate, the trendline average is NaN while the smoothed period
// is NaN, and the trend mode is NaN when any value it is decided from is NaN.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "utils/error.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::hilbert_ta {

inline constexpr double kRad2Deg = 57.29577951308232;
inline constexpr double kDeg2Rad = 0.017453292519943295;
inline constexpr double kTwoPi = 6.283185307179586;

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
struct HilbertOutput {
  double detrender;
  double q1;
  double i2;
  double q2;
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

// The four Hilbert transforms and the homodyne period estimate.
class HilbertPeriodState {
 public:
  // One Hilbert step on bar index t with smoothed price s and adjusted period
  // adj; the parity of t selects the odd or even buffers.
  HilbertOutput step_hilbert(std::uint64_t t, double s, double adj) {
    const bool odd = (t & 1) != 0;
    Parity& set = odd ? odd_ : even_;
    const double i1 = set.i1_prev3;
    const double detrender = set.detrender.apply(s, index_, adj);
    const double q1 = set.q1.apply(detrender, index_, adj);
    const double ji = set.ji.apply(i1, index_, adj);
    const double jq = set.jq.apply(q1, index_, adj);
    if (!odd) index_ = index_ == 2 ? 0 : index_ + 1;

    const double q2 = 0.2 * (q1 + ji) + 0.8 * prev_q2_;
    const double i2 = 0.2 * (i1 - jq) + 0.8 * prev_i2_;

    // The detrender of this bar is read as I1 three bars later, on the other parity.
    Parity& other = odd ? even_ : odd_;
    other.i1_prev3 = other.i1_prev2;
    other.i1_prev2 = detrender;

    re_ = 0.2 * (i2 * prev_i2_ + q2 * prev_q2_) + 0.8 * re_;
    im_ = 0.2 * (i2 * prev_q2_ - q2 * prev_i2_) + 0.8 * im_;
    prev_i2_ = i2;
    prev_q2_ = q2;
    return {detrender, q1, i2, q2};
  }

  // The period-dependent gain of the next Hilbert step.
  double adjusted_period() const { return 0.075 * period_ + 0.54; }

  // Period update after a Hilbert step. The clamps are comparisons, so a NaN
  // candidate stays NaN rather than being replaced by a bound.
  void update_period() {
    const double prev = period_;
    double c = prev;
    if (im_ != 0.0 && re_ != 0.0) c = 360.0 / (std::atan(im_ / re_) * kRad2Deg);
    if (c > 1.5 * prev) c = 1.5 * prev;
    if (c < 0.67 * prev) c = 0.67 * prev;
    if (c < 6.0) {
      c = 6.0;
    } else if (c > 50.0) {
      c = 50.0;
    }
    period_ = 0.2 * c + 0.8 * prev;
    smoothed_period_ = 0.33 * period_ + 0.67 * smoothed_period_;
  }

  // I1 (the detrender three bars back) as bar index t will read it.
  double i1_prev3(std::uint64_t t) const { return (t & 1) ? odd_.i1_prev3 : even_.i1_prev3; }
  double period() const { return period_; }
  double smoothed_period() const { return smoothed_period_; }

 private:
  static constexpr double kA = 0.0962;
  static constexpr double kB = 0.5769;

  struct Transform {
    std::array<double, 3> buffer{};
    double prev_term = 0.0;
    double prev_input = 0.0;
    double apply(double u, std::size_t index, double adj) {
      const double term = kA * u;
      const double value = (term - buffer[index] - prev_term + kB * prev_input) * adj;
      buffer[index] = term;
      prev_term = kB * prev_input;
      prev_input = u;
      return value;
    }
  };
  struct Parity {
    Transform detrender, q1, ji, jq;
    double i1_prev2 = 0.0;
    double i1_prev3 = 0.0;
  };

  Parity odd_, even_;
  std::size_t index_ = 0;
  double period_ = 0.0;
  double smoothed_period_ = 0.0;
  double prev_i2_ = 0.0;
  double prev_q2_ = 0.0;
  double re_ = 0.0;
  double im_ = 0.0;
};

// The price history and the four-bar weighted smoothing shared by both
// engines. `History` (a power of two, at least 4) newest prices are kept;
// `Countdown` bars after the first full smoothing window yield nothing.
template <std::size_t History, std::uint8_t Countdown>
class PriceSmoother {
  static_assert(History >= 4 && (History & (History - 1)) == 0);

 public:
  // Appends the price; returns the smoothed price
  // (4 p(t) + 3 p(t-1) + 2 p(t-2) + p(t-3)) / 10 once the countdown has run out.
  std::optional<double> step(double p) {
    prices_[count_ & kMask] = p;
    ++count_;
    if (count_ < 3) return std::nullopt;
    if (count_ == 3) {
      const double p1 = price_at(1), p2 = price_at(2), p3 = price_at(3);
      plain_sum_ = p1 + p2 + p3;
      weighted_sum_ = p1 + 2.0 * p2 + 3.0 * p3;
      trailing_ = 0.0;
      return std::nullopt;
    }
    plain_sum_ = plain_sum_ + p - trailing_;
    weighted_sum_ = p * 4.0 + weighted_sum_;
    const double smoothed = 0.1 * weighted_sum_;
    trailing_ = price_at(count_ - 3);
    weighted_sum_ = weighted_sum_ - plain_sum_;
    if (countdown_ > 0) {
      --countdown_;
      return std::nullopt;
    }
    return smoothed;
  }

  // Bars received so far.
  std::uint64_t count() const { return count_; }
  // Price of bar number b (counted from 1); b must be among the newest History bars.
  double price_at(std::uint64_t b) const { return prices_[(b - 1) & kMask]; }

 private:
  static constexpr std::size_t kMask = History - 1;
  std::array<double, History> prices_{};
  std::uint64_t count_ = 0;
  double plain_sum_ = 0.0;
  double weighted_sum_ = 0.0;
  double trailing_ = 0.0;
  std::uint8_t countdown_ = Countdown;
};

// Engine of HT_DCPERIOD and HT_PHASOR: Hilbert steps from bar 13 on. The
// smoothing needs the newest 4 prices (`History` may be larger).
template <std::size_t History>
class BasicHtEngine32 {
 public:
  std::optional<double> step_wma(double x) { return smoother_.step(x); }

  // Smoothing, then (when it yields a value) the Hilbert step and the period
  // update. Returns false on bars without a Hilbert step.
  bool step(double x) {
    const std::optional<double> s = step_wma(x);
    if (!s) return false;
    const std::uint64_t t = smoother_.count() - 1;
    in_phase_ = state_.i1_prev3(t);
    q1_ = state_.step_hilbert(t, *s, state_.adjusted_period()).q1;
    state_.update_period();
    return true;
  }

  // Index (bar number - 1) of the newest bar.
  std::uint64_t index() const { return smoother_.count() - 1; }
  const HilbertPeriodState& state() const { return state_; }
  double in_phase() const { return in_phase_; }
  double quadrature() const { return q1_; }

 private:
  PriceSmoother<History, 9> smoother_;
  HilbertPeriodState state_;
  double in_phase_ = 0.0;
  double q1_ = 0.0;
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
    const std::optional<double> s = smoother_.step(x);
    if (!s) return false;
    const std::uint64_t t = smoother_.count() - 1;
    smooth_price_ = *s;
    ring_[ring_pos_] = *s;
    state_.step_hilbert(t, *s, state_.adjusted_period());
    state_.update_period();
    const double sp = state_.smoothed_period();

    const std::int32_t n = saturating_cast<std::int32_t>(sp + 0.5);
    if (n > static_cast<std::int32_t>(kPhaseRing)) throw CoreError("Hilbert cycle period out of range");
    if constexpr (kPhase) step_phase(n, sp);
    ring_pos_ = ring_pos_ == kPhaseRing - 1 ? 0 : ring_pos_ + 1;

    // Instantaneous trendline: the mean of the last n raw prices, smoothed.
    double average;
    if (n > 0) {
      const std::uint64_t count = smoother_.count();
      const std::uint64_t terms = static_cast<std::uint64_t>(n) < count ? static_cast<std::uint64_t>(n) : count;
      double sum = 0.0;
      for (std::uint64_t i = 0; i < terms; ++i) sum = sum + smoother_.price_at(count - i);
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
  std::uint64_t index() const { return smoother_.count() - 1; }
  const HilbertPeriodState& state() const { return state_; }
  double phase() const { return phase_; }
  double sine() const { return sine_; }
  double lead_sine() const { return lead_sine_; }
  double trendline() const { return trendline_; }
  double trend_mode() const { return trend_mode_; }
  double smooth_price() const { return smooth_price_; }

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
    if (trendline_ != 0.0 && std::fabs((smooth_price_ - trendline_) / trendline_) >= 0.015) trend = 1.0;
    const bool undecidable = std::isnan(sp) || std::isnan(d) || std::isnan(sine_) || std::isnan(lead_sine_) ||
                             std::isnan(prev_sine_) || std::isnan(prev_lead_sine_) || std::isnan(trendline_) ||
                             std::isnan(smooth_price_);
    trend_mode_ = undecidable ? kNaN : trend;
  }

  PriceSmoother<History, 34> smoother_;
  HilbertPeriodState state_;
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
  double smooth_price_ = 0.0;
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
    return engine_.state().smoothed_period();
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
