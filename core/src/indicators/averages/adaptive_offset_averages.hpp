#pragma once
// Moving averages that adapt their smoothing or shift their output in time.
//
// - MAD(short_period, long_period): 100 (s - l) / l of two simple means over
//   the last short_period and long_period inputs (partial means from bar 1;
//   0.0 when l is 0).
// - DSMA(period): an exponential average whose factor is 5 / period times
//   |filt| / rms(filt), capped at 1, where filt is a super smoother (half
//   period, real-valued) of the two-bar momentum and rms its root mean square
//   over the last `period` values.
// - ZeroLag(length, gain_limit): an EMA of `length` and an error-corrected
//   average ec = alpha (ema + g (x - ec)) + (1 - alpha) ec whose gain g is the
//   one of -E/10 .. E/10 (E = gain_limit as a 32-bit integer) that brings ec
//   closest to x.
// - Alligator(): three smoothed means of periods 13, 8 and 5 (jaw, teeth,
//   lips) shifted 8, 5 and 3 bars into the past (SmmaOffset).
// - ProjectedMovingAverage(period): the simple mean of the window moved to its
//   newest end along the window's regression slope, and a prediction from the
//   slope's change over two bars.
// - FRAMA(length): an exponential average of the close whose factor follows the
//   fractal dimension of the high/low ranges of the two halves of the window.
//
// Windows are used newest first and sums that scan a window run from the newest
// value to the oldest, starting from 0.0. A NaN input stays for good in the
// running sums and recursive states (every one except the projected average's
// window, which it leaves).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "indicators/averages/smoothing.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace mad {

// The two means are the simple averages of the smoothing module (a running sum
// that takes the new input and gives back the one that leaves).
class MAD {
 public:
  MAD(std::uint64_t short_period, std::uint64_t long_period) : short_(short_period), long_(long_period) {}

  double next(double x) {
    const double s = short_.next(x);
    const double l = long_.next(x);
    return l != 0.0 ? 100.0 * (s - l) / l : 0.0;
  }

  // out[k] = next(x[k]) for k < n (no NaN): piece by piece, the short mean by
  // the average's block form into out, the long one into a buffer, then the
  // ratio.
  void next_block(const double* x, double* out, std::size_t n) {
    constexpr std::size_t kPiece = 1024;
    double l[kPiece];
    for (std::size_t from = 0; from < n; from += kPiece) {
      const std::size_t len = std::min(kPiece, n - from);
      double* s = out + from;
      short_.next_block(x + from, s, len);
      long_.next_block(x + from, l, len);
      for (std::size_t i = 0; i < len; ++i) s[i] = l[i] != 0.0 ? 100.0 * (s[i] - l[i]) / l[i] : 0.0;
    }
  }

 private:
  smoothing::SMA short_, long_;
};

}  // namespace mad

namespace dsma {

// State: the inputs one and two bars back (0.0 before they exist); the two-bar
// momentum and its super smoother's history; the last `period` smoothed values
// (older ones count as 0.0, which adds nothing to their sum of squares); the
// previous output; the bar count.
class DSMA {
 public:
  explicit DSMA(std::uint64_t period)
      : c_(super_smoother::SuperSmootherCoefficients::of(to_f64(period) / 2.0)), filts_(period), period_(period) {}

  double next(double x) {
    const double two_back = x2_;
    x2_ = x1_;
    x1_ = x;
    bars_ += 1;
    if (bars_ == 1) {
      out_ = x;
      return x;
    }
    const double zeros = x - two_back;
    const double filt = super_smoother::super_smooth(c_, zeros, zeros1_, filt1_, filt2_);
    zeros1_ = zeros;
    filt2_ = filt1_;
    filt1_ = filt;

    utils::push_newest(filts_, filt, period_);
    double squares = 0.0;
    for (double f : filts_) squares = squares + f * f;
    const double ms = squares / to_f64(period_);

    double a = ms != 0.0 ? std::fabs(filt / std::sqrt(ms)) * 5.0 / to_f64(period_) : 0.0;
    if (a > 1.0) a = 1.0;  // a NaN factor stays NaN
    out_ = a * x + (1.0 - a) * out_;
    return out_;
  }

 private:
  super_smoother::SuperSmootherCoefficients c_;
  double x1_ = 0.0, x2_ = 0.0;
  double zeros1_ = 0.0;
  double filt1_ = 0.0, filt2_ = 0.0;
  utils::RingBuffer<double> filts_;  // newest first, at most `period`
  std::uint64_t period_;
  double out_ = 0.0;
  std::uint64_t bars_ = 0;
};

}  // namespace dsma

namespace zero_lag {

struct ZeroLagOutput {
  double value;    // ec
  double trigger;  // the EMA
};

// The candidate of gain i / 10 and its error |x - candidate|, as the scan
// evaluates them.
inline double candidate(double alpha, double ema, double x, double ec, std::int64_t i) {
  const double gain = static_cast<double>(i) / 10.0;
  return alpha * (ema + gain * (x - ec)) + (1.0 - alpha) * ec;
}
inline double error_of(double alpha, double ema, double x, double ec, std::int64_t i) {
  return std::fabs(x - candidate(alpha, ema, x, ec, i));
}

// The gain that the scan over i = -e .. e picks: the first i whose error is
// strictly below every earlier one and below the largest finite double (0 when
// none is, or e < 0).
//
// Found without visiting every i: with x, ema and ec finite (and alpha > 0),
// each rounded step of the candidate is monotone in i, so x - candidate is a
// monotone function of i that never gives NaN, and the error is its magnitude.
// Binary searches find where it changes sign and the first i holding the least
// magnitude. With x, ema or ec not finite every error is infinite or NaN, so no
// candidate wins.
inline double best_gain(double alpha, double ema, double x, double ec, std::int32_t e) {
  if (e < 0 || !std::isfinite(x) || !std::isfinite(ema) || !std::isfinite(ec)) return 0.0;
  const std::int64_t lo = -static_cast<std::int64_t>(e), hi = e;
  auto residual = [&](std::int64_t i) { return x - candidate(alpha, ema, x, ec, i); };
  // Orient the residual to be non-increasing in i.
  const double sign = residual(lo) >= residual(hi) ? 1.0 : -1.0;
  auto r = [&](std::int64_t i) { return sign * residual(i); };
  // The first i in [from, hi] with pred(i), hi + 1 when none; pred is monotone.
  auto first = [&](std::int64_t from, auto pred) {
    std::int64_t a = from, b = hi + 1;
    while (a < b) {
      const std::int64_t m = a + (b - a) / 2;
      if (pred(m)) b = m;
      else a = m + 1;
    }
    return a;
  };
  // The least magnitude sits at the last i with r > 0 or the first with r <= 0.
  const std::int64_t k = first(lo, [&](std::int64_t i) { return r(i) <= 0.0; });
  std::int64_t best = k;
  double least = k <= hi ? std::fabs(r(k)) : std::numeric_limits<double>::infinity();
  if (k > lo) {
    const double above = r(k - 1);
    if (above <= least) {
      // The first i where r already reached this value (r is non-increasing).
      best = first(lo, [&](std::int64_t i) { return r(i) <= above; });
      least = above;
    }
  }
  if (!(least < std::numeric_limits<double>::max())) return 0.0;
  return static_cast<double>(best) / 10.0;
}

class ZeroLag {
 public:
  ZeroLag(std::uint64_t length, double gain_limit)
      : ema_(length), alpha_(2.0 / (to_f64(length) + 1.0)), gain_limit_(gain_limit) {}

  ZeroLagOutput next(double x) {
    const double ema = ema_.next(x);
    if (!started_) {
      started_ = true;
      ec_ = x;
      return {x, ema};
    }
    const double gain = best_gain(alpha_, ema, x, ec_, saturating_cast<std::int32_t>(gain_limit_));
    ec_ = alpha_ * (ema + gain * (x - ec_)) + (1.0 - alpha_) * ec_;
    return {ec_, ema};
  }

 private:
  smoothing::EMA ema_;
  double alpha_;
  double gain_limit_;
  bool started_ = false;
  double ec_ = 0.0;
};

}  // namespace zero_lag

namespace alligator {

// A smoothed mean seeded with the input of bar `period` itself, then
// ((period - 1) smma + x) / period, reported `offset` bars late. NaN until it
// has a value that old. A period of 0 never seeds and reports 0.0.
class SmmaOffset {
 public:
  SmmaOffset(std::uint64_t period, std::uint64_t offset)
      : ring_(checked_add(offset, 1)), period_(period), offset_(offset) {}

  double next(double x) {
    bars_ += 1;
    if (seeded_) {
      smma_ = (to_f64(period_ - 1) * smma_ + x) / to_f64(period_);
    } else if (bars_ < period_) {
      return kNaN;
    } else if (bars_ == period_) {
      smma_ = x;
      seeded_ = true;
    }
    utils::push_newest(ring_, smma_, offset_ + 1);
    return ring_.len() > offset_ ? *ring_.back() : kNaN;
  }

 private:
  utils::RingBuffer<double> ring_;  // newest first, at most offset + 1
  std::uint64_t period_;
  std::uint64_t offset_;
  std::uint64_t bars_ = 0;
  bool seeded_ = false;
  double smma_ = 0.0;
};

struct AlligatorOutput {
  double jaw;
  double teeth;
  double lips;
};

// Jaw from bar 21, teeth from bar 13, lips from bar 8.
class Alligator {
 public:
  AlligatorOutput next(double x) { return {jaw_.next(x), teeth_.next(x), lips_.next(x)}; }

 private:
  SmmaOffset jaw_{13, 8};
  SmmaOffset teeth_{8, 5};
  SmmaOffset lips_{5, 3};
};

}  // namespace alligator

namespace pma {

struct PmaOutput {
  double pma;
  double predict;
};

// State: the last `period` inputs; Sx and Sxx, the sums of i and i^2 over
// i = 1..period (computed when the window first fills, so their cost follows
// the data); the slopes of the last two bars (0.0 at first).
class ProjectedMovingAverage {
 public:
  explicit ProjectedMovingAverage(std::uint64_t period) : window_(period), n_(period) {}

  PmaOutput next(double x) {
    utils::push_newest(window_, x, n_);
    if (window_.len() < n_) return {x, x};
    if (!sums_ready_) {
      for (std::uint64_t i = 1; i <= n_; ++i) {
        sx_ = sx_ + to_f64(i);
        sxx_ = sxx_ + to_f64(i) * to_f64(i);
      }
      sums_ready_ = true;
    }
    // Index 1 is the newest value; the sums are taken about it (the slope is a
    // covariance, which keeps a small spread at a high price level only in sums
    // about a value of the window), and the mean adds it back.
    const double origin = window_[0];
    double sxy = 0.0, sy = 0.0;
    for (std::size_t k = 0; k < window_.len(); ++k) {
      const double y = window_[k] - origin;
      sxy = sxy + to_f64(k + 1) * y;
      sy = sy + y;
    }
    const double n = to_f64(n_);
    const double h = n * sxx_ - sx_ * sx_;
    // Per bar backwards in the window's index, so negated: per bar forward.
    const double slope = h != 0.0 ? -(n * sxy - sx_ * sy) / h : 0.0;
    const double slope2 = slope2_;
    slope2_ = slope1_;
    slope1_ = slope;
    const double pma = slope * n * 0.5 + (sy / n + origin);
    return {pma, (slope - slope2) * 0.5 * n + pma};
  }

 private:
  utils::RingBuffer<double> window_;  // newest first
  std::uint64_t n_;
  bool sums_ready_ = false;
  double sx_ = 0.0, sxx_ = 0.0;
  double slope1_ = 0.0, slope2_ = 0.0;  // one and two bars back
};

}  // namespace pma

namespace frama {

// State: N = length rounded up to even and half = N / 2; the last N highs and
// lows; the previous output; whether the first full window has passed.
class FRAMA {
 public:
  explicit FRAMA(std::uint64_t length)
      : n_(checked_add(length, length % 2)), half_(n_ / 2), highs_(n_), lows_(n_) {}

  double next(const HLC& bar) {
    utils::push_newest(highs_, bar.high, n_);
    utils::push_newest(lows_, bar.low, n_);
    if (highs_.len() < n_) {
      prev_ = bar.close;
      return bar.close;
    }
    // Extremes skip NaN; a half with no number gives NaN and so alpha 1.
    double hh1 = kNaN, ll1 = kNaN, hh2 = kNaN, ll2 = kNaN;
    for (std::size_t k = 0; k < half_; ++k) {
      hh1 = fmax_nan(hh1, highs_[k]);
      ll1 = fmin_nan(ll1, lows_[k]);
    }
    for (std::size_t k = half_; k < n_; ++k) {
      hh2 = fmax_nan(hh2, highs_[k]);
      ll2 = fmin_nan(ll2, lows_[k]);
    }
    const double n1 = (hh1 - ll1) / to_f64(half_);
    const double n2 = (hh2 - ll2) / to_f64(half_);
    const double n3 = (fmax_nan(hh1, hh2) - fmin_nan(ll1, ll2)) / to_f64(n_);
    double alpha = 1.0;
    if (n1 > 0.0 && n2 > 0.0 && n3 > 0.0) {
      const double d = (std::log(n1 + n2) - std::log(n3)) / kLn2;
      alpha = std::exp(-4.6 * (d - 1.0));
    }
    if (!started_) {
      started_ = true;
      prev_ = bar.close;
      return bar.close;
    }
    if (alpha < 0.01) alpha = 0.01;  // a NaN alpha stays NaN
    if (alpha > 1.0) alpha = 1.0;
    prev_ = alpha * bar.close + (1.0 - alpha) * prev_;
    return prev_;
  }

 private:
  static constexpr double kLn2 = 0.6931471805599453;

  std::uint64_t n_;
  std::uint64_t half_;
  utils::RingBuffer<double> highs_, lows_;  // newest first, at most N
  double prev_ = 0.0;
  bool started_ = false;
};

}  // namespace frama

}  // namespace tessaline::indicators
