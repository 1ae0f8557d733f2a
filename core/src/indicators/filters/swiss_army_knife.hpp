#pragma once
// The swiss-army-knife filter and the AM/FM demodulators.
//
// SwissArmyKnife: one second-order recursion
//   out = a2 f2 + ((b2 x2 + (b0 x + b1 x1)) c0 + a1 f1) - c1 xP
// (f1, f2 the previous outputs, x1, x2 the previous inputs, xP the input
// `period` bars back in mode SMA and 0.0 otherwise) whose seven coefficients
// select one of nine responses. Bars 1 to `period` pass the input (0.0 in the
// two high-pass modes) and seed the recursion. In mode SMA (with a period) the
// recursion is out = (x / P + f1) - xP / P, the seed plus a running sum of the
// terms x / P that enter and leave a window of `period` inputs: it is kept as a
// utils::RunningSum, which forgets a term once it has left.
// AMDetector: the mean of the last `avg_len` envelopes, an envelope being the
//   largest bar body |close - open| of the last `highest_len` bars.
// FMDemodulator: the bar body times 10, limited to [-1, 1], through a super
//   smoother; bars 1 and 2 return the unlimited body.
//
// A NaN input stays in the recursions for good (in mode SMA, while it is in the
// window). A body window without a number
// has no envelope: that bar gives NaN and leaves the average as it is.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "indicators/averages/smoothing.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "indicators/talib/rolling.hpp"
#include "traits.hpp"
#include "utils/angles.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace swiss_army_knife {

enum class SwissMode { EMA, SMA, Gauss, Butterworth, Smooth, HighPass, TwoPoleHighPass, BandPass, BandStop };

struct SwissCoefficients {
  double c0, c1, b0, b1, b2, a1, a2;

  // theta = 2 pi / P, phi = 4 pi delta / P; a period of 0 makes every
  // coefficient NaN.
  static SwissCoefficients of(SwissMode mode, std::uint64_t period, double delta) {
    const double p = to_f64(period);
    const double theta = kTwoPi / p;
    const double phi = 12.566370614359172 * delta / p;
    const double alpha_e = (std::sin(theta) + std::cos(theta) - 1.0) / std::cos(theta);
    const double beta = (1.0 - std::cos(theta)) * 2.415;
    const double alpha_g = std::sqrt(beta * 2.0 + beta * beta) - beta;
    const double inv_gamma = 1.0 / std::cos(phi);
    const double alpha_b = inv_gamma - std::sqrt(inv_gamma * inv_gamma - 1.0);
    const double g = 1.0 - alpha_g;
    switch (mode) {
      case SwissMode::EMA: return {1.0, 0.0, alpha_e, 0.0, 0.0, 1.0 - alpha_e, 0.0};
      case SwissMode::SMA: return {1.0, 1.0 / p, 1.0 / p, 0.0, 0.0, 1.0, 0.0};
      case SwissMode::Gauss: return {alpha_g * alpha_g, 0.0, 1.0, 0.0, 0.0, 2.0 * g, -(g * g)};
      case SwissMode::Butterworth: return {alpha_g * alpha_g * 0.25, 0.0, 1.0, 2.0, 1.0, 2.0 * g, -(g * g)};
      case SwissMode::Smooth: return {0.25, 0.0, 1.0, 2.0, 1.0, 0.0, 0.0};
      case SwissMode::HighPass: return {1.0 - 0.5 * alpha_e, 0.0, 1.0, -1.0, 0.0, 1.0 - alpha_e, 0.0};
      case SwissMode::TwoPoleHighPass: {
        const double h = 1.0 - 0.5 * alpha_g;
        return {h * h, 0.0, 1.0, -2.0, 1.0, 2.0 * g, -(g * g)};
      }
      case SwissMode::BandPass:
        return {(1.0 - alpha_b) * 0.5, 0.0, 1.0, 0.0, -1.0, (alpha_b + 1.0) * std::cos(theta), -alpha_b};
      case SwissMode::BandStop:
        return {0.5 * (alpha_b + 1.0), 0.0,  1.0, -2.0 * std::cos(theta), 1.0, (alpha_b + 1.0) * std::cos(theta),
                -alpha_b};
    }
    return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  }
};

class SwissArmyKnife {
 public:
  SwissArmyKnife(SwissMode mode, std::uint64_t period, double delta)
      : c_(SwissCoefficients::of(mode, period, delta)),
        mode_(mode),
        period_(period),
        delayed_(mode == SwissMode::SMA ? period : 0) {}

  double next(double x) {
    count_ += 1;
    if (mode_ == SwissMode::SMA && period_ > 0) return running_mean(x);
    // Mode SMA needs only the input `period` bars back: a delay line of that
    // many inputs, whose storage follows the bars seen.
    double xp = 0.0;
    if (mode_ == SwissMode::SMA) {
      if (delayed_.full()) {
        xp = delayed_.exchange(x);
      } else {
        delayed_.fill(x);
      }
    }
    double out;
    if (count_ > period_) {
      out = c_.a2 * f2_ + ((c_.b2 * x2_ + (c_.b0 * x + c_.b1 * x1_)) * c_.c0 + c_.a1 * f1_) - c_.c1 * xp;
    } else {
      out = mode_ == SwissMode::HighPass || mode_ == SwissMode::TwoPoleHighPass ? 0.0 : x;
    }
    x2_ = x1_;
    x1_ = x;
    f2_ = f1_;
    f1_ = out;
    // A NaN (coefficients of a degenerate period, or infinities that cancel)
    // as the canonical one: its sign would follow the order the compiler
    // picked for the operands.
    return std::isnan(out) ? kNaN : out;
  }

  // Exactly `for i < n: out[i] = next(x[i])` (a caller hands no NaN). In mode
  // SMA, from the bar after the seed's inputs have left (bar 2P + 1), the sum
  // steps in registers over pieces of the input (see run_piece); other modes
  // and the bars before step by next.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      const bool past_seed = mode_ == SwissMode::SMA && period_ > 0 && count_ >= period_ && count_ - period_ >= period_;
      if (!past_seed) {
        out[i] = next(x[i]);
        ++i;
        continue;
      }
      const std::size_t len = std::min(kPiece, n - i);
      const std::size_t done = run_piece(x + i, out + i, len);
      i += done;
      if (done < len) {  // a term that is NaN
        out[i] = next(x[i]);
        ++i;
      }
    }
  }

 private:
  static constexpr std::size_t kPiece = 512;

  // Rows [0, len) of x past the seed's inputs, len <= kPiece, up to the first
  // whose term is NaN; returns where it stopped. As the simple average's
  // block form: the terms b0 x in a buffer, the sum in registers
  // (RunningSum::run, add first), the leaving terms c1 xP from the line and
  // then from the buffer; the line takes the rows once they are committed, or
  // before next steps rows again.
  std::size_t run_piece(const double* x, double* out, std::size_t len) {
    double terms[kPiece];
    const double b0 = c_.b0, c1 = c_.c1;
    for (std::size_t k = 0; k < len; ++k) terms[k] = b0 * x[k];
    auto row = [out](std::size_t k, double sum) { out[k] = sum; };
    auto again = [&](std::size_t a, std::size_t b) {
      for (std::size_t k = a; k < b; ++k) out[k] = next(x[k]);
    };
    return utils::run_over_line(
        sum_, delayed_, x, terms, 0, len, [c1](double v) { return c1 * v; }, row, again,
        [this](std::size_t rows) { count_ += rows; });
  }

  // Mode SMA, period P > 0: b0 = c1 = 1 / P, c0 = a1 = 1 and the other
  // coefficients 0, so the recursion is out = (t + f1) - tP with t = b0 x and
  // tP = c1 xP. Dropping the terms with a zero coefficient changes no finite
  // result (but for the sign of a zero) and lets an infinite input leave: 0 x
  // inf would be NaN for good. The output is then a running sum: the seed (the
  // input of bar P), plus the terms of the later inputs while they are in the
  // window, less the terms of the seed's own inputs once they have left. Those
  // last make a fixed offset, the seed less their terms, summed as they leave;
  // the window is added up again as the offset and then the terms of the
  // newest min(bars - P, P) inputs. The sum starts at the seed with the seed's
  // magnitude, which the seed's inputs take their own from as they leave: no
  // more than the offset's and the window's magnitude, so adding up never
  // comes later than theirs would have it.
  double running_mean(double x) {
    if (!delayed_.full()) {
      delayed_.fill(x);
      if (delayed_.full()) {
        offset_ = x;
        sum_.start(&offset_, 1);
      }
      return x;
    }
    const double leaving = c_.c1 * delayed_.exchange(x);
    sum_.add(c_.b0 * x);
    sum_.remove(leaving);
    const std::uint64_t entered = count_ - period_;
    if (entered <= period_) offset_ = offset_ - leaving;
    const std::size_t held = entered < period_ ? entered : period_;
    sum_.settle(Terms{offset_, delayed_, c_.c1, held}, held + 1);
    return sum_.value();
  }

  // The offset, then the terms of the newest `held` inputs of the line, oldest first.
  struct Terms {
    double offset;
    const utils::DelayLine<double>& line;
    double scale;
    std::size_t held;
    double operator[](std::size_t i) const {
      return i == 0 ? offset : scale * line[line.size() - held + (i - 1)];
    }
  };

  SwissCoefficients c_;
  SwissMode mode_;
  std::uint64_t period_;
  utils::DelayLine<double> delayed_;  // mode SMA only
  double x1_ = 0.0, x2_ = 0.0;
  double f1_ = 0.0, f2_ = 0.0;
  std::uint64_t count_ = 0;
  utils::RunningSum sum_;  // mode SMA: the output
  double offset_ = 0.0;    // mode SMA: the seed less the terms of the seed's inputs that have left
};

}  // namespace swiss_army_knife

namespace amfm {

class AMDetector {
 public:
  AMDetector(std::uint64_t highest_len, std::uint64_t avg_len)
      : bodies_(highest_len == 0 ? 1 : highest_len), average_(avg_len), highest_len_(highest_len) {}

  // (close, open).
  double next(Pair bar) {
    const double d = std::fabs(bar.first - bar.second);
    if (highest_len_ == 0) return kNaN;  // the window never holds a body
    bodies_.push(d);
    if (bodies_.bars() == bodies_.span()) [[unlikely]] bodies_.reserve_window();  // no growth after the window fills
    // A body is never -inf, so -inf is a window without a number.
    const double envelope = bodies_.value();
    if (envelope == -std::numeric_limits<double>::infinity()) return kNaN;
    return average_.next(envelope);
  }

  // out[k] = next({close[k], open[k]}) for k < n (no NaN): piece by piece, the
  // envelopes row by row into a buffer, then their mean by the average's block
  // form between the rows it does not step (no envelope: NaN) and those it
  // would pass over (a NaN envelope, from a body inf - inf: by next).
  void next_block(const double* close, const double* open, double* out, std::size_t n) {
    if (highest_len_ == 0) {
      for (std::size_t k = 0; k < n; ++k) out[k] = kNaN;
      return;
    }
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    constexpr std::size_t kPiece = 512;
    double env[kPiece];
    for (std::size_t from = 0; from < n; from += kPiece) {
      const std::size_t len = std::min(kPiece, n - from);
      for (std::size_t i = 0; i < len; ++i) {
        bodies_.push(std::fabs(close[from + i] - open[from + i]));
        if (bodies_.bars() == bodies_.span()) [[unlikely]] bodies_.reserve_window();
        env[i] = bodies_.value();
      }
      double* o = out + from;
      for (std::size_t i = 0; i < len;) {
        std::size_t j = i;
        while (j < len && env[j] != kNone && !std::isnan(env[j])) ++j;
        if (j > i) average_.next_block(env + i, o + i, j - i);
        for (; j < len && (env[j] == kNone || std::isnan(env[j])); ++j) {
          o[j] = env[j] == kNone ? kNaN : average_.next(env[j]);
        }
        i = j;
      }
    }
  }

 private:
  incremental::rolling::detail::ExtremeDeque<true> bodies_;  // the largest of the last highest_len bodies
  smoothing::SMA average_;
  std::uint64_t highest_len_;
};

class FMDemodulator {
 public:
  explicit FMDemodulator(std::uint64_t period) : c_(super_smoother::SuperSmootherCoefficients::of(to_f64(period))) {}

  // (close, open).
  double next(Pair bar) {
    count_ += 1;
    const double d = bar.first - bar.second;
    double hl = 10.0 * d;
    if (hl < -1.0) hl = -1.0;
    if (hl > 1.0) hl = 1.0;
    const double ss = count_ > 2 ? ss2_ * c_.c3 + ((hl1_ + hl) * c_.c1 * 0.5 + ss1_ * c_.c2) : d;
    ss2_ = ss1_;
    ss1_ = ss;
    hl1_ = hl;
    return ss;
  }

 private:
  super_smoother::SuperSmootherCoefficients c_;
  double ss1_ = 0.0, ss2_ = 0.0;
  double hl1_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace amfm

}  // namespace tessaline::indicators
