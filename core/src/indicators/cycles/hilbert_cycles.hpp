#pragma once
// Hilbert-transform cycle tools: a four-bar weighted smoother, a seven-tap
// Hilbert transformer whose gain follows the period, and four indicators built
// from them (none shares state with the TA-Lib-style Hilbert family).
//
// - EhlersWma4: (4 x + 3 x1 + 2 x2 + x3) / 10, the missing older inputs read as 0.
// - HilbertFIR: (0.0962 x + 0.5769 x2 - 0.5769 x4 - 0.0962 x6) (0.075 period + 0.54).
// - Phasor: the in-phase (the detrended price three bars back) and quadrature
//   components of the smoothed price for a given period, clamped to [6, 50].
// - SineWave: the sine of the phasor's angle at the period 6 and the sine 45
//   degrees ahead of it.
// - HomodyneDiscriminator: the dominant cycle period, from the phase advance of
//   the smoothed phasor per bar.
// - InstantaneousTrendline: the mean of the inputs over the smoothed dominant
//   period, smoothed by EhlersWma4.
//
// Every delay line is a fixed ring that starts full of zeros. The indicators
// answer (0, 0), 0.0 or the input itself on the first six bars while the
// smoother fills. A NaN input stays in the delay lines until it has left them;
// once it reaches the homodyne period, the period is NaN for good. The two
// built on the homodyne period answer NaN for a price beyond
// homodyne::kPriceLimit (2^492, an infinity included), which would overflow
// the period's products, and are not stepped by it.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "indicators/blocks/homodyne.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators {

namespace hilbert_transform {

// N values, index 0 the newest and index i the value i updates back; zeros
// before the first update. Each update drops the oldest value.
template <std::size_t N>
class DelayLine {
 public:
  void push(double x) {
    front_ = front_ == 0 ? N - 1 : front_ - 1;
    v_[front_] = x;
  }
  double operator[](std::size_t i) const { return v_[(front_ + i) % N]; }

 private:
  std::array<double, N> v_{};
  std::size_t front_ = 0;
};

class EhlersWma4 {
 public:
  double next(double x) {
    w_.push(x);
    return (((3.0 * w_[1] + 4.0 * x) + 2.0 * w_[2]) + w_[3]) / 10.0;
  }

 private:
  DelayLine<4> w_;
};

class HilbertFIR {
 public:
  double next(double x, double period) {
    h_.push(x);
    return (((0.5769 * h_[2] + 0.0962 * x) - 0.5769 * h_[4]) - 0.0962 * h_[6]) * (0.075 * period + 0.54);
  }

 private:
  DelayLine<7> h_;
};

// The smoother, the detrender and its delay line, the quadrature transformer and
// the bar count that the phasor, the sine wave and the homodyne chain share.
class PhasorStage {
 public:
  struct Components {
    double in_phase;    // the detrended price three bars back
    double quadrature;  // the Hilbert transform of the detrended price
  };

  // Counts the bar and smooths x; false on bars 1 to 6, which go no further.
  bool smooth(double x) {
    if (bars_ < 7) ++bars_;
    s_ = smoother_.next(x);
    return bars_ > 6;
  }

  Components components(double period) {
    const double det = detrender_.next(s_, period);
    dets_.push(det);
    return {dets_[3], quadrature_.next(det, period)};
  }

  // 1 to 6 for the warm-up bars, then 7 for good.
  std::uint64_t bars() const { return bars_; }

 private:
  EhlersWma4 smoother_;
  HilbertFIR detrender_;
  HilbertFIR quadrature_;
  DelayLine<7> dets_;
  double s_ = 0.0;
  std::uint64_t bars_ = 0;
};

// The homodyne period update (blocks/homodyne.hpp) from one bar's components and
// their transforms at the previous period; the period starts at 6.
class HomodyneChain {
 public:
  // One bar; false during the warm-up, when the period is left as it is.
  bool next(double x) {
    if (!stage_.smooth(x)) return false;
    const double p = homodyne_.period();
    const auto [i1, q1] = stage_.components(p);
    homodyne_.step(i1, q1, rotate_i_.next(i1, p), rotate_q_.next(q1, p));
    return true;
  }

  double period() const { return homodyne_.period(); }
  std::uint64_t bars() const { return stage_.bars(); }

 private:
  PhasorStage stage_;
  HilbertFIR rotate_i_;
  HilbertFIR rotate_q_;
  homodyne::Homodyne homodyne_{6.0};
};

}  // namespace hilbert_transform

namespace phasor {

using PhasorOutput = hilbert_transform::PhasorStage::Components;

class Phasor {
 public:
  // The period is clamped to [6, 50] and kept (a NaN period is kept as NaN).
  PhasorOutput next_with_period(double x, double period) {
    double p = period < 6.0 ? 6.0 : period;
    p = p > 50.0 ? 50.0 : p;
    period_ = p;
    if (!stage_.smooth(x)) return {0.0, 0.0};
    return stage_.components(p);
  }

  PhasorOutput next(double x) { return next_with_period(x, period_); }

  double period() const { return period_; }

 private:
  hilbert_transform::PhasorStage stage_;
  double period_ = 6.0;
};

}  // namespace phasor

namespace sine_wave {

struct SineWaveOutput {
  double sine;
  double lead_sine;
};

// The angle is atan(Q1 / I1) in degrees, 0 while |I1| <= 0.0001.
class SineWave {
 public:
  SineWaveOutput next(double x) {
    if (!stage_.smooth(x)) return {0.0, 0.0};
    const auto [i1, q1] = stage_.components(6.0);
    const double angle = std::fabs(i1) > 0.0001 ? std::atan(q1 / i1) * kRad2Deg : 0.0;
    return {std::sin(angle * kDeg2Rad), std::sin((angle + 45.0) * kDeg2Rad)};
  }

 private:
  hilbert_transform::PhasorStage stage_;
};

}  // namespace sine_wave

namespace homodyne_discriminator {

// 0.0 on bars 1 to 6, then the period.
class HomodyneDiscriminator {
 public:
  double next(double x) {
    if (std::fabs(x) > homodyne::kPriceLimit) return kNaN;
    return chain_.next(x) ? chain_.period() : 0.0;
  }

 private:
  hilbert_transform::HomodyneChain chain_;
};

}  // namespace homodyne_discriminator

namespace instantaneous_trendline {

// The period is smoothed again, SP = 0.67 SP' + 0.33 P (from 6); the trend is
// the mean of the n = SP + 0.5 (truncated) newest inputs, 0.0 when n is 0 (a
// NaN period), smoothed by EhlersWma4. The input itself on bars 1 to 11.
class InstantaneousTrendline {
 public:
  double next(double x) {
    if (std::fabs(x) > homodyne::kPriceLimit) return kNaN;
    inputs_.push(x);
    if (!chain_.next(x)) return x;
    sp_ = 0.67 * sp_ + 0.33 * chain_.period();
    std::uint64_t n = saturating_cast<std::uint64_t>(sp_ + 0.5);
    if (n > kInputs) n = kInputs;  // the period limits keep n within [6, 50]
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) sum = sum + inputs_[i];
    const double itrend = n == 0 ? 0.0 : sum / to_f64(n);
    const double tl = trend_.next(itrend);
    if (trend_bars_ < 5) {
      ++trend_bars_;
      return x;
    }
    return tl;
  }

 private:
  static constexpr std::size_t kInputs = 50;
  hilbert_transform::HomodyneChain chain_;
  hilbert_transform::DelayLine<kInputs> inputs_;
  hilbert_transform::EhlersWma4 trend_;
  double sp_ = 6.0;
  std::uint64_t trend_bars_ = 0;  // bars 7 to 11 answer the input
};

}  // namespace instantaneous_trendline

}  // namespace tessaline::indicators
