#pragma once
// Band-limited oscillators normalised by their own recent amplitude: the price
// passes a band of high-pass and low-pass stages and is divided by a measure of
// its size.
//
// - UniversalOscillator(band_edge): a super smoother (with k = sqrt(2) pi) of the
//   two-bar white noise (x - x2) / 2, over a peak that decays by 0.991 per bar
//   and never falls below |filt|; 0.0 on bars 1 and 2. Within [-1, 1].
// - EhlersUltimateOscillator(band_edge, bandwidth): the high-pass of P1 =
//   bandwidth x band_edge (truncated) minus the high-pass of band_edge, over its
//   RMS of the last 100 bars.
// - CyberneticOscillator(hp_length, lp_length, rms_len): a super smoother of a
//   high-pass, over the square root of its sum of squares of the last rms_len
//   bars divided by rms_len (also before rms_len bars); 0.0 for rms_len 0.
// - EhlersLoops(lp_period, hp_period): for the price and the volume each, a
//   high-pass and a super smoother switched on at bar 3, over the square root of
//   their exponential mean square (factor 0.0242).
// - SyntheticOscillator(lower_bound, upper_bound): a sine synthesised from the
//   cycle period measured on the normalised band of the Hann-filtered price,
//   re-phased where the band of the raw price (period sqrt(lower x upper))
//   crosses zero, and held back where it would turn against the quarter it is in.
//
// The RMS windows keep a running sum of squares, one addition and one
// subtraction per bar, added up again from the window when its rounding may
// have grown past 7e-10 of it (a square that dwarfs the rest leaves nothing
// behind once it has left the window). The small-value guards (1e-10) stop divisions by zero;
// a NaN input stays in the recursions for good.
#include <cmath>
#include <cstdint>

#include "indicators/blocks/two_pole.hpp"
#include "indicators/filters/fir_filters.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "traits.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace normalised_detail {

// The squares of the last n values with their running sum (see
// utils::RunningWindowSum; a sum that rounding takes below 0 is added up again,
// so it is never negative).
class SquareWindow {
 public:
  explicit SquareWindow(std::uint64_t n) : squares_(n) {}

  void push(double v) { squares_.push(v * v); }
  double sum() const { return squares_.sum(); }
  // sqrt(sum / values held)
  double rms() const { return std::sqrt(squares_.sum() / to_f64(squares_.held())); }

 private:
  utils::RunningWindowSum squares_;
};

inline two_pole::HighPass high_pass(std::uint64_t period) {
  return two_pole::HighPass(two_pole::TwoPoleCoefficients::of(period));
}

}  // namespace normalised_detail

namespace universal_oscillator {

// sqrt(2) pi, in place of the two-pole filters' 1.414 pi.
inline constexpr double kUniversalK = 4.442882938158366;

class UniversalOscillator {
 public:
  explicit UniversalOscillator(std::uint64_t band_edge)
      : c_(super_smoother::SuperSmootherCoefficients::of(to_f64(band_edge), kUniversalK)) {}

  double next(double x) {
    if (bars_ < 2) {
      ++bars_;
      x2_ = x1_;
      x1_ = x;
      return 0.0;
    }
    const double wn = (x - x2_) / 2.0;
    const double filt = ((wn1_ + wn) * 0.5) * c_.c1 + c_.c2 * filt1_ + c_.c3 * filt2_;
    peak_ = std::fabs(filt) > 0.991 * peak_ ? std::fabs(filt) : 0.991 * peak_;
    filt2_ = filt1_;
    filt1_ = filt;
    wn1_ = wn;
    x2_ = x1_;
    x1_ = x;
    return peak_ != 0.0 ? filt / peak_ : 0.0;
  }

 private:
  super_smoother::SuperSmootherCoefficients c_;
  double x1_ = 0.0, x2_ = 0.0;
  double wn1_ = 0.0;
  double filt1_ = 0.0, filt2_ = 0.0;
  double peak_ = 1e-7;
  std::uint64_t bars_ = 0;  // counts bars 1 and 2 only
};

}  // namespace universal_oscillator

namespace ehlers_ultimate_oscillator {

class EhlersUltimateOscillator {
 public:
  EhlersUltimateOscillator(std::uint64_t band_edge, double bandwidth)
      : fast_(normalised_detail::high_pass(saturating_cast<std::uint64_t>(bandwidth * to_f64(band_edge)))),
        slow_(normalised_detail::high_pass(band_edge)),
        signals_(100) {}

  double next(double x) {
    const double s = fast_.next(x) - slow_.next(x);
    signals_.push(s);
    const double rms = signals_.rms();
    return rms > 1e-10 ? s / rms : 0.0;
  }

 private:
  two_pole::HighPass fast_;  // period P1
  two_pole::HighPass slow_;  // period band_edge
  normalised_detail::SquareWindow signals_;
};

}  // namespace ehlers_ultimate_oscillator

namespace cybernetic_oscillator {

class CyberneticOscillator {
 public:
  CyberneticOscillator(std::uint64_t hp_length, std::uint64_t lp_length, std::uint64_t rms_len)
      : hp_(normalised_detail::high_pass(hp_length)), lp_(lp_length), values_(rms_len), rms_len_(rms_len) {}

  double next(double x) {
    const double l = lp_.next(hp_.next(x));
    if (rms_len_ == 0) return 0.0;  // an empty window: ms is 0 by definition
    values_.push(l);
    const double ms = values_.sum() / to_f64(rms_len_);
    return ms == 0.0 ? 0.0 : l / std::sqrt(ms);
  }

 private:
  two_pole::HighPass hp_;
  super_smoother::SuperSmoother lp_;
  normalised_detail::SquareWindow values_;
  std::uint64_t rms_len_;
};

}  // namespace cybernetic_oscillator

namespace ehlers_loops {

struct EhlersLoopsOutput {
  double price_rms;
  double vol_rms;
};

// One series of the loops: high-pass, super smoother and mean square.
class LoopSeries {
 public:
  LoopSeries(std::uint64_t lp_period, std::uint64_t hp_period)
      : hp_c_(two_pole::TwoPoleCoefficients::of(hp_period)),
        lp_c_(super_smoother::SuperSmootherCoefficients::of(to_f64(lp_period))) {}

  double next(double s) {
    double hp = 0.0, f = 0.0;
    if (bars_ < 2) {
      ++bars_;
    } else {
      hp = hp_c_.c1 * ((s - 2.0 * s1_) + s2_) + hp_c_.c2 * hp1_ + hp_c_.c3 * hp2_;
      f = lp_c_.c1 * (hp + hp1_) / 2.0 + lp_c_.c2 * f1_ + lp_c_.c3 * f2_;
    }
    ms_ = (1.0 - 0.0242) * ms_ + 0.0242 * (f * f);
    s2_ = s1_;
    s1_ = s;
    hp2_ = hp1_;
    hp1_ = hp;
    f2_ = f1_;
    f1_ = f;
    return ms_ > 0.0 ? f / std::sqrt(ms_) : 0.0;
  }

 private:
  two_pole::TwoPoleCoefficients hp_c_;
  super_smoother::SuperSmootherCoefficients lp_c_;
  double s1_ = 0.0, s2_ = 0.0;
  double hp1_ = 0.0, hp2_ = 0.0;
  double f1_ = 0.0, f2_ = 0.0;
  double ms_ = 0.0;
  std::uint64_t bars_ = 0;  // counts bars 1 and 2 only
};

class EhlersLoops {
 public:
  EhlersLoops(std::uint64_t lp_period, std::uint64_t hp_period)
      : price_(lp_period, hp_period), volume_(lp_period, hp_period) {}

  // (price, volume)
  EhlersLoopsOutput next(Pair in) { return {price_.next(in.first), volume_.next(in.second)}; }

 private:
  LoopSeries price_;
  LoopSeries volume_;
};

}  // namespace ehlers_loops

namespace synthetic_oscillator {

class SyntheticOscillator {
 public:
  // M = sqrt(lower x upper), the product wrapping modulo 2^64.
  SyntheticOscillator(std::uint64_t lower_bound, std::uint64_t upper_bound)
      : hann_(12),
        hp_(normalised_detail::high_pass(upper_bound)),
        lp_(lower_bound),
        re_window_(100),
        im_window_(100),
        period_(to_f64(lower_bound)),
        band_hp_(normalised_detail::high_pass(band_period(lower_bound, upper_bound))),
        band_us_(two_pole::TwoPoleCoefficients::of(band_period(lower_bound, upper_bound))),
        lower_(to_f64(lower_bound)),
        upper_(to_f64(upper_bound)) {}

  static std::uint64_t band_period(std::uint64_t lower_bound, std::uint64_t upper_bound) {
    return saturating_cast<std::uint64_t>(std::sqrt(to_f64(lower_bound * upper_bound)));
  }

  double next(double x) {
    const double lp = lp_.next(hp_.next(hann_.next(x)));
    re_window_.push(lp);
    const double r1 = re_window_.rms();
    const double re = r1 > 1e-10 ? lp / r1 : 0.0;
    double im = re - re1_;
    im_window_.push(im);
    const double r2 = im_window_.rms();
    im = r2 > 1e-10 ? im / r2 : 0.0;

    const double den = (re - re1_) * im - (im - im1_) * re;
    double period = std::fabs(den) > 1e-10 ? kTwoPi * (re * re + im * im) / den : period_;
    const double u = band_us_.next(band_hp_.next(x));
    if (period < lower_) period = lower_;
    if (period > upper_) period = upper_;

    angle_ = angle_ + kTwoPi / period;
    if (u > 0.0 && u1_ <= 0.0) {
      angle_ = kPi / period;
    } else if (u < 0.0 && u1_ >= 0.0) {
      angle_ = kPi + kPi / period;
    }
    // Within the rising first quarter the sine may not fall, within the
    // falling third quarter it may not rise.
    double out = std::sin(angle_);
    const double a = std::fmod(angle_, kTwoPi);
    if ((0.0 < a && a < kPi / 2.0 && out < out1_) || (kPi < a && a < 4.71238898038469 && out > out1_)) out = out1_;

    re1_ = re;
    im1_ = im;
    period_ = period;
    u1_ = u;
    out1_ = out;
    return out;
  }

 private:
  hann::HannFilter hann_;
  two_pole::HighPass hp_;
  super_smoother::SuperSmoother lp_;
  normalised_detail::SquareWindow re_window_;
  normalised_detail::SquareWindow im_window_;
  double re1_ = 0.0, im1_ = 0.0;
  double period_;
  two_pole::HighPass band_hp_;
  two_pole::UltimateSmoother band_us_;
  double u1_ = 0.0;
  double angle_ = 0.0;
  double out1_ = 0.0;
  double lower_, upper_;
};

}  // namespace synthetic_oscillator

}  // namespace tessaline::indicators
