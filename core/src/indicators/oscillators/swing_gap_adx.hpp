#pragma once
// Three oscillators that report from the first bar on:
//
//   RODC                     the number of swings (reversals of at least a
//                            threshold) in the newest window_size + 1 values,
//                            as 100 x swings / window_size, averaged over
//                            smooth_period bars; 0.0 until the window is full
//   GapMomentum              over (open, close) bars: 100 x the sum of up-gaps
//                            over the sum of down-gaps of the last `period`
//                            bars (a gap: the open against the previous close),
//                            with a simple-average signal line
//   HarringtonADXOscillator  over (high, low, close) bars: the average
//                            directional index, negative while the average -DI
//                            of the last adx_smooth_length bars exceeds the
//                            average +DI
//
// Nothing fails on data: a window_size of 0 divides by 0.0 (an infinite rate),
// and a period of 0 in an average gives NaN (0 / 0).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/ta_atr.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators {

namespace rodc {

class RODC {
 public:
  // The window holds window_size + 1 values; a size with no successor fails
  // with "capacity overflow". Storage grows with the values given.
  RODC(std::uint64_t window_size, double threshold, std::uint64_t smooth_period)
      : rates_(smooth_period),
        prices_(checked_add(window_size, 1)),
        window_size_(window_size),
        threshold_(threshold) {}

  // x enters the window (push, then evict the oldest beyond window_size + 1
  // values); with at most window_size values held, 0.0 and the average is not
  // stepped. Otherwise the window is walked from its oldest value: one swing to
  // start, rising, the reference at the oldest value. A value beyond the
  // reference in the current direction becomes the reference; one at least
  // `threshold` against it turns the direction, counts a swing and becomes the
  // reference. A NaN value compares false everywhere, so it is passed over
  // (and as the oldest value leaves one swing).
  double next(double x) {
    prices_.push_back(x);
    if (prices_.len() > window_size_ + 1) prices_.pop_front();
    if (prices_.len() <= window_size_) return 0.0;
    std::uint64_t swings = 1;
    bool rising = true;
    double ref = prices_[0];
    for (std::size_t i = 1; i < prices_.len(); ++i) {
      const double v = prices_[i];
      if (rising) {
        if (v > ref) {
          ref = v;
        } else if (ref - v >= threshold_) {
          rising = false;
          swings += 1;
          ref = v;
        }
      } else {
        if (v < ref) {
          ref = v;
        } else if (v - ref >= threshold_) {
          rising = true;
          swings += 1;
          ref = v;
        }
      }
    }
    const double rate = to_f64(swings) * 100.0 / to_f64(window_size_);
    return rates_.next(rate);
  }

 private:
  smoothing::SMA rates_;
  utils::RingBuffer<double> prices_;
  std::uint64_t window_size_;
  double threshold_;
};

}  // namespace rodc

namespace gap_momentum {

struct GapMomentumOutput {
  double gap_ratio;
  double gap_signal;
};

// The sum of the last `period` values given (fewer at first): each value is
// added, then the one `period` values back is subtracted (utils::RunningSum).
// Infinities and NaN are counted apart rather than added, so the sum is +inf,
// -inf or NaN (both infinities, or a NaN) while they are in the window and
// finite again once they have left. The sum forgets a value once it has left:
// a spike's rounding goes with it, and a window of zeros sums to exactly 0.0,
// not the residue that adding and subtracting leave (0.3 + 0.4 - 0.3 - 0.4 is
// -5.6e-17), so a window without a down-gap gives the ratio 1.0. A +-0.0
// leaves the sum's bits.
class WindowSum {
 public:
  explicit WindowSum(std::uint64_t period) : window_(period) {}

  double next(double x) {
    sum_.add(x);
    if (!window_.full()) {
      window_.fill(x);
    } else {
      sum_.remove(window_.exchange(x));  // for period 0: x itself
    }
    sum_.settle(window_, window_.size());
    return sum_.value();
  }

  // The number of values in the window: min(values given, period).
  std::size_t size() const { return window_.size(); }

  // For a block step: whether the window is full, of a period above 0, holds
  // only finite values and its sum may step plain runs (RunningSum::Plain);
  // the window, oldest first; the sum; and, once a run is committed, the
  // window's taking the newest `count` values x[0, count).
  bool plain() const { return window_.delay() > 0 && window_.full() && sum_.clean() && sum_.plain(); }
  const utils::DelayLine<double>& window() const { return window_; }
  utils::RunningSum& sum() { return sum_; }
  void take(const double* x, std::size_t count) {
    window_.exchange_block(x, count, [](std::size_t, double, double) {});
  }

 private:
  utils::DelayLine<double> window_;
  // 16-byte aligned, as the compiler moves its fields
  // in pairs: a pair across a cache line would split a store on every row.
  alignas(16) utils::RunningSum sum_;
};

class GapMomentum {
 public:
  GapMomentum(std::uint64_t period, std::uint64_t signal_period)
      : ups_(period), downs_(period), signal_(signal_period), period_(period) {}

  // bar = (open, close). The gap is open - previous close (0.0 on the first
  // bar); a positive gap is an up-gap, a negative one a down-gap of its size,
  // a zero or NaN gap neither. ratio = 100 x up-sum / down-sum, and 1.0 when
  // the down-sum is exactly 0.0 (a NaN down-sum divides).
  GapMomentumOutput next(Pair bar) {
    const double open = bar.first, close = bar.second;
    const double gap = prev_close_ ? open - *prev_close_ : 0.0;
    prev_close_ = close;
    const double up = gap > 0.0 ? gap : 0.0;
    const double down = gap < 0.0 ? -gap : 0.0;
    const double up_sum = ups_.next(up);
    const double down_sum = downs_.next(down);
    const double ratio = down_sum != 0.0 ? up_sum * 100.0 / down_sum : 1.0;
    const double ratio_sum = signal_.next(ratio);
    return {ratio, ratio_sum / to_f64(signal_.size())};
  }

  // outs[0][k], outs[1][k] = next(bar k) for k < n (no input NaN). Bar by bar
  // until the three windows are full (and for a period of 0) and while one
  // holds a value that is not finite; otherwise piece by piece: the piece's
  // gaps are checked first, up to the first that is not finite (which goes by
  // next), and the three sums stepped in registers as plain runs (every term
  // is >= 0). Each sequence (up-gaps, down-gaps, ratios) sits in a buffer
  // behind the oldest values of its window that the piece reads, so the value
  // leaving at bar i is the buffer's i-th. A fresh run is committed and the
  // windows take the piece's newest values; any other is stepped again by next.
  void next_block(const double* open, const double* close, double* const* outs, std::size_t n) {
    std::size_t k = 0;
    while (k < n) {
      const std::size_t end = plain() ? piece(open, close, outs[0], outs[1], k, std::min(n, k + kPiece)) : k;
      if (end == k) {
        const GapMomentumOutput o = next({open[k], close[k]});
        outs[0][k] = o.gap_ratio;
        outs[1][k] = o.gap_signal;
        ++k;
      } else {
        k = end;
      }
    }
  }

 private:
  // Bars a block steps in registers at a time.
  static constexpr std::size_t kPiece = 512;

  bool plain() const { return prev_close_ && ups_.plain() && downs_.plain() && signal_.plain(); }

  // Bars [a, b) of a block from plain sums; returns the end of the bars
  // stepped (a when bar a's gap is not finite).
  std::size_t piece(const double* open, const double* close, double* ratios, double* signals, std::size_t a,
                    std::size_t b) {
    double prev = *prev_close_;
    std::size_t e = a;
    for (; e < b && std::fabs(open[e] - prev) <= DBL_MAX; ++e) prev = close[e];
    if (e == a) return a;
    const std::size_t len = e - a;
    const std::size_t hu = std::min(len, ups_.window().delay()), hs = std::min(len, signal_.window().delay());
    if (buffers_.size() < 6 * kPiece) buffers_.resize(6 * kPiece);
    double* const ub = buffers_.data();
    double* const db = ub + 2 * kPiece;
    double* const rb = db + 2 * kPiece;
    for (std::size_t i = 0; i < hu; ++i) ub[i] = ups_.window()[i], db[i] = downs_.window()[i];
    for (std::size_t i = 0; i < hs; ++i) rb[i] = signal_.window()[i];
    prev = *prev_close_;
    for (std::size_t i = 0; i < len; ++i) {
      const double gap = open[a + i] - prev;
      prev = close[a + i];
      ub[hu + i] = gap > 0.0 ? gap : 0.0;
      db[hu + i] = gap < 0.0 ? -gap : 0.0;
    }
    utils::RunningSum::Plain ru = ups_.sum().plain_run(), rd = downs_.sum().plain_run(),
                             rs = signal_.sum().plain_run();
    const double size = to_f64(signal_.size());
    auto step = [&ru, &rd, &rs, ub, db, rb, hu, hs, size, ratios = ratios + a, signals = signals + a](
                    std::size_t i, auto parity) {
      constexpr int kParity = decltype(parity)::value;
      ru.add(ub[hu + i]);
      ru.remove(ub[i]);
      ru.template mark<kParity>();
      rd.add(db[hu + i]);
      rd.remove(db[i]);
      rd.template mark<kParity>();
      const double ratio = rd.s != 0.0 ? ru.s * 100.0 / rd.s : 1.0;
      rb[hs + i] = ratio;
      rs.add(ratio);
      rs.remove(rb[i]);
      rs.template mark<kParity>();
      ratios[i] = ratio;
      signals[i] = rs.s / size;
    };
    std::size_t i = 0;
    for (; i + 2 <= len; i += 2) {
      step(i, std::integral_constant<int, 0>{});
      step(i + 1, std::integral_constant<int, 1>{});
    }
    if (i < len) step(i, std::integral_constant<int, 0>{});
    if (ups_.sum().fresh(ru, len) && downs_.sum().fresh(rd, len) && signal_.sum().fresh(rs, len)) [[likely]] {
      ups_.sum().commit(ru, len);
      downs_.sum().commit(rd, len);
      signal_.sum().commit(rs, len);
      ups_.take(ub + len, hu);
      downs_.take(db + len, hu);
      signal_.take(rb + len, hs);
      prev_close_ = close[e - 1];
    } else {
      for (std::size_t k = a; k < e; ++k) {
        const GapMomentumOutput o = next({open[k], close[k]});
        ratios[k] = o.gap_ratio;
        signals[k] = o.gap_signal;
      }
    }
    return e;
  }

  std::optional<double> prev_close_;
  WindowSum ups_;
  WindowSum downs_;
  WindowSum signal_;  // of the ratios; the signal is their mean
  std::uint64_t period_;
  std::vector<double> buffers_;  // the block step's buffers of a piece (not state)
};

}  // namespace gap_momentum

namespace harrington_adx {

class HarringtonADXOscillator {
 public:
  HarringtonADXOscillator(std::uint64_t adx_length, std::uint64_t adx_smooth_length)
      : plus_di_mean_(adx_smooth_length),
        minus_di_mean_(adx_smooth_length),
        adx_length_(adx_length),
        adx_smooth_length_(adx_smooth_length),
        alpha_(1.0 / to_f64(adx_length)) {}

  // The first bar seeds the previous bar and the true-range average with
  // high - low and gives 0.0. Later bars: Wilder averages (factor 1 /
  // adx_length) of the true range and of the directional movements (+DM the
  // rise of the high when it is positive and beats the fall of the low; -DM
  // the fall of the low when it beats the rise, never below 0), +DI and -DI
  // as 100 x their averages over the true-range average (0.0 unless that is
  // positive), DX = 100 x |+DI - -DI| / (+DI + -DI) (0.0 unless the sum is
  // positive), the ADX as the Wilder average of DX from 0.0. The result is the
  // ADX, negated when the mean of the last adx_smooth_length +DI values is
  // below that of the -DI values or the difference is NaN.
  double next(HLC bar) {
    count_ += 1;
    if (count_ == 1) {
      wilder_.shift(bar);
      wilder_.tr = bar.high - bar.low;
      return 0.0;
    }
    double plus_di, minus_di;
    const double adx = wilder_.step(bar, alpha_, plus_di, minus_di);
    const double spread = plus_di_mean_.next(plus_di) - minus_di_mean_.next(minus_di);
    return spread >= 0.0 ? adx : -adx;
  }

  // out[k] = next(bar k) for k < n (no input NaN). After the first bar, piece
  // by piece: the Wilder averages row by row (on a copy, in registers), the
  // ADX into out and +DI, -DI into buffers; then each DI's mean by the
  // average's block form (a NaN DI, which that would pass over, by its next);
  // then the signs. Kept out of line: inlined into a caller's flattened block
  // loop, the Wilder loop loses its registers to the caller's.
  [[gnu::noinline]] void next_block(const double* high, const double* low, const double* close, double* out,
                                    std::size_t n) {
    std::size_t k = 0;
    for (; k < n && count_ == 0; ++k) out[k] = next({high[k], low[k], close[k]});
    constexpr std::size_t kPiece = 256;
    double plus[kPiece], minus[kPiece], plus_mean[kPiece], minus_mean[kPiece];
    while (k < n) {
      const std::size_t len = std::min(kPiece, n - k);
      Wilder w = wilder_;
      for (std::size_t i = 0; i < len; ++i) {
        out[k + i] = w.step({high[k + i], low[k + i], close[k + i]}, alpha_, plus[i], minus[i]);
      }
      wilder_ = w;
      count_ += len;
      smoothing::sma_line(plus_di_mean_, plus, plus_mean, len);
      smoothing::sma_line(minus_di_mean_, minus, minus_mean, len);
      for (std::size_t i = 0; i < len; ++i) {
        const double adx = out[k + i];
        out[k + i] = plus_mean[i] - minus_mean[i] >= 0.0 ? adx : -adx;
      }
      k += len;
    }
  }

 private:
  // The Wilder averages and the previous bar.
  struct Wilder {
    double tr = 0.0, plus_dm = 0.0, minus_dm = 0.0, adx = 0.0;
    double high = 0.0, low = 0.0, close = 0.0;  // of the previous bar

    // A bar after the first: the averages stepped (factor a), +DI and -DI,
    // and the ADX returned; the bar becomes the previous one.
    double step(HLC bar, double a, double& plus_di, double& minus_di) {
      const double range = incremental::ta_atr::true_range(bar.high, bar.low, close);
      const double up = bar.high - high;
      const double down = low - bar.low;
      // Selected, not branched on: which way a bar moves is a coin toss. A
      // rise excludes up < down.
      const bool rise = (up > 0.0) & (up > down);
      const double plus_move = rise ? up : 0.0;
      const double minus_move = up < down ? fmax_nan(down, 0.0) : 0.0;
      tr = a * range + (1.0 - a) * tr;
      plus_dm = (1.0 - a) * plus_dm + a * plus_move;
      minus_dm = (1.0 - a) * minus_dm + a * minus_move;
      plus_di = 0.0, minus_di = 0.0;
      if (tr > 0.0) {
        plus_di = plus_dm * 100.0 / tr;
        minus_di = minus_dm * 100.0 / tr;
      }
      const double di_sum = plus_di + minus_di;
      const double dx = di_sum > 0.0 ? std::fabs(plus_di - minus_di) * 100.0 / di_sum : 0.0;
      adx = (1.0 - a) * adx + dx * a;
      shift(bar);
      return adx;
    }

    void shift(HLC bar) {
      high = bar.high;
      low = bar.low;
      close = bar.close;
    }
  };


  smoothing::SMA plus_di_mean_;
  smoothing::SMA minus_di_mean_;
  std::uint64_t adx_length_;
  std::uint64_t adx_smooth_length_;
  double alpha_;
  Wilder wilder_;
  std::uint64_t count_ = 0;
};

}  // namespace harrington_adx

}  // namespace tessaline::indicators
