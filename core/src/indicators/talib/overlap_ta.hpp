#pragma once
// Overlap averages of the TA-Lib-compatible set: Tillson's T3, Kaufman's
// adaptive average KAMA, the triangular average TRIMA and the window midpoints
// MIDPOINT (of one series) and MIDPRICE (of high and low).
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "indicators/kernels/kama.hpp"
#include "indicators/kernels/t3.hpp"
#include "indicators/talib/rolling.hpp"
#include "indicators/talib/talib_sma.hpp"
#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::overlap_ta {

// T3: six chained seeded EMAs combined with Tillson's volume-factor
// coefficients. First value on bar 6n - 5; a NaN price is skipped.
//
// Once the sixth stage has given its first value, every stage is past its
// seed and is a plain exponential step; from then on the six values are kept
// here and stepped directly (the stages' own state is no longer read).
class T3 {
 public:
  T3(std::uint64_t timeperiod, double vfactor)
      : stages_{SeededEma(timeperiod), SeededEma(timeperiod), SeededEma(timeperiod),
                SeededEma(timeperiod), SeededEma(timeperiod), SeededEma(timeperiod)},
        alpha_(2.0 / (to_f64(timeperiod) + 1.0)) {
    // c1 = -v^3, c2 = 3v^2 + 3v^3, c3 = -6v^2 - 3v - 3v^3, c4 = 1 + 3v + v^3 + 3v^2,
    // evaluated in this order (the rounding is part of the result).
    const double v = vfactor;
    a_ = (v * v) * v;
    const double w = v * 3.0;
    c4_ = ((w + 1.0) + a_) + v * w;
    c3_ = ((-6.0 * v) * v - w) - 3.0 * a_;
    c2_ = v * w + 3.0 * a_;
  }

  double next(double x) {
    if (steady_) [[likely]] return step(e_, x);
    double in = x;
    for (int k = 0; k < 6; ++k) {
      in = stages_[k].next(in);
      if (std::isnan(in)) return kNaN;
      e_[k] = in;
    }
    steady_ = true;
    return combine(e_);
  }

  // next_block takes NaN rows itself: NaN out, no step (next skips a NaN
  // price the same way).
  static constexpr bool kBlockTakesNaN = true;

  // The warm-up through next, then the steady stages in the kernel.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !steady_; ++i) out[i] = next(x[i]);
    if (i < n) kernels::t3_steady(e_, kernels::T3Weights{alpha_, c4_, c3_, c2_, a_}, x + i, out + i, n - i);
  }

 private:
  double combine(const double (&e)[6]) const { return e[2] * c4_ + (e[3] * c3_ + (e[4] * c2_ - e[5] * a_)); }

  // The six stages past their seeds: a NaN input leaves a stage (and those
  // after it) unchanged and gives NaN.
  double step(double (&e)[6], double x) const {
    double in = x;
    for (int k = 0; k < 6; ++k) {
      if (std::isnan(in)) return kNaN;
      e[k] = fused_step(alpha_, in, e[k]);
      in = e[k];
    }
    if (std::isnan(in)) return kNaN;
    return combine(e);
  }

  SeededEma stages_[6];  // until steady_
  double alpha_;
  double a_;
  double c4_;
  double c3_;
  double c2_;
  bool steady_ = false;
  double e_[6] = {};  // the stage values once steady_
};

// KAMA: an average that moves toward the price by a factor between (2/31)^2
// and (2/3)^2 set by the efficiency ratio |net change| / sum of |changes| over
// the last n bars. First value on bar n + 1, seeded by the price one bar back.
// Only the newest n + 1 prices are ever read, so only they are kept.
// A period of 0 has no price to seed from and gives NaN on every bar.
class KAMA {
 public:
  explicit KAMA(std::uint64_t timeperiod)
      : window_(checked_add(timeperiod, 1)), timeperiod_(timeperiod) {}

  double next(double x) {
    const std::uint64_t n = timeperiod_;
    if (n == 0) return kNaN;
    // Push, then evict: the window holds the newest min(bars, n + 1) prices,
    // index n being the current one once it is full.
    window_.push_back(x);
    if (window_.len() > n + 1) window_.pop_front();
    if (window_.len() <= n) return kNaN;
    if (!seeded_) {
      prev_ = window_[n - 1];
      seeded_ = true;
    }
    // Sum of absolute one-bar changes, newest change first, from 0.0.
    double volatility = 0.0;
    for (std::uint64_t k = 1; k <= n; ++k)
      volatility = volatility + std::fabs(window_[n - k + 1] - window_[n - k]);
    prev_ = kernels::kama_step(prev_, x, window_[0], volatility);
    return prev_;
  }

  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  void next_block(const double* x, double* out, std::size_t len) {
    if (timeperiod_ == 0) {
      std::fill(out, out + len, kNaN);
      return;
    }
    kernels::kama_block(x, out, len, timeperiod_, window_, seeded_, prev_, scratch_);
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t timeperiod_;
  bool seeded_ = false;
  double prev_ = 0.0;
  std::vector<double> scratch_;  // the block step's prices and changes (not state)
};

// TRIMA: a simple average of a simple average. Odd n uses two stages of
// (n + 1) / 2, even n stages of n / 2 and n / 2 + 1; the first value comes on
// bar n. The stages are TalibSma, whose sums forget a value once it has left.
// Every first-stage average from the first on enters the second stage, a NaN
// one included (+inf and -inf in its window): the second is NaN while its
// window holds one.
class TRIMA {
 public:
  explicit TRIMA(std::uint64_t timeperiod) : first_(first_period(timeperiod)), second_(timeperiod / 2 + 1) {}

  double next(double x) {
    const double t = first_.next(x);
    if (!first_.full()) return kNaN;
    return second_.next(t);
  }

  // next_block takes NaN rows itself (NaN out, no step), found in its own
  // loop, so a caller need not split the input at them first.
  static constexpr bool kBlockTakesNaN = true;

  // out[i] = next(x[i]) for i < n, but a NaN row gives NaN and steps nothing;
  // once both windows are full, in pieces of at most kPiece rows (see piece()).
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (std::isnan(x[i])) {
        out[i++] = kNaN;
      } else if (!(first_.full() && second_.full())) {
        out[i] = next(x[i]);
        ++i;
      } else {
        i += piece(x + i, out + i, n - i < kPiece ? n - i : kPiece);
      }
    }
  }

 private:
  static constexpr std::size_t kPiece = 2048;
  static constexpr std::uint64_t kPlusInfBits = 0x7ff0000000000000;

  // Rows from 0 (not NaN) with both windows full, up to m, the first NaN row
  // or the end of a run stepped again by next; returns the rows taken. Both
  // sums step in registers, run by run (see RunningSum::run); the first-stage
  // averages go to a scratch line. The value leaving the first window at row
  // k is its k-th oldest for k < p1, else x[k - p1]; the second's its k-th
  // oldest for k < p2, else line[k - p2]. The windows take the rows at the
  // end. A run either stage would have added up again is stepped again by
  // next, after which the piece ends: the line holds the run's averages, not
  // next's, so it no longer gives the second window's leaving values. Runs
  // take at most the first stage's pace of rows (RunningSum::pace). While
  // either sum is not clean (it holds an infinity or a NaN average, or is
  // scaled down) the runs are Counted; a NaN average (both infinities in the
  // first window) enters the second sum there as next enters it.
  //
  // Within a fresh Plain run no first-stage sum is below 0 (its least
  // magnitude is its least sum), so no average entering the second stage is.
  std::size_t piece(const double* x, double* out, std::size_t m) {
    const std::size_t p1 = first_.period(), p2 = second_.period();  // p1 <= p2
    utils::RunningSum& r1 = first_.sums();
    utils::RunningSum& r2 = second_.sums();
    if (line_.size() < m) line_.resize(m);
    double* const t = line_.data();
    const utils::DelayLine<double>& w1 = first_.window();
    const utils::DelayLine<double>& w2 = second_.window();
    // Two divides a row would wait on the divider; the first goes by multiplies.
    const utils::ConstDivisor d1(first_.divisor());
    const double d2 = second_.divisor();
    std::size_t k = 0;
    bool again = false;
    // `div` gives the first-stage average of a sum; `valid` tells whether it
    // gave it right on every row of the run.
    auto rows = [&](auto fr, auto sr, std::size_t to, auto old1, auto old2, auto more, auto div, auto valid) {
      const std::size_t start = k;
      to = to - k > r1.run_rows() ? k + r1.run_rows() : to;  // the pace of the first stage's runs
      auto one = [&fr, &sr, x, t, out, d2, old1, old2, div](std::size_t j, auto parity) __attribute__((always_inline)) {
        constexpr int a = decltype(parity)::value;
        fr.remove(old1(j));
        fr.add(x[j]);
        fr.template mark<a>();
        const double tj = div(fr.value());
        t[j] = tj;
        sr.remove(old2(j));
        sr.add(tj);
        sr.template mark<a>();
        out[j] = sr.value() / d2;
      };
      std::size_t j = k;
      for (; j + 2 <= to && more(j) && more(j + 1); j += 2) {
        utils::prefetch_ahead(x + j);
        one(j, std::integral_constant<int, 0>{});
        one(j + 1, std::integral_constant<int, 1>{});
      }
      for (; j < to && more(j); ++j) one(j, std::integral_constant<int, 0>{});
      k = j;
      const bool ok = r1.fresh(fr, j - start) && r2.fresh(sr, j - start) && valid(fr);
      r1.pace(ok, j - start);
      if (ok) [[likely]] {
        r1.commit(fr, j - start);
        r2.commit(sr, j - start);
        return;
      }
      take(x, t, start);
      for (j = start; j < k; ++j) out[j] = next(x[j]);
      again = true;
    };
    auto checked = [d1](double s) { return d1.divide(s); };
    auto always = [](const auto&) { return true; };
    // Plain rows: x from +0 up to the largest double (sign bit clear, finite),
    // tested on its bits; an infinity goes to a Counted run.
    auto plain = [x](std::size_t j) { return std::bit_cast<std::uint64_t>(x[j]) < kPlusInfBits; };
    auto segment = [&](std::size_t to, auto old1, auto old2) {
      while (!again && k < to && !std::isnan(x[k])) {
        if (!(r1.clean() && r2.clean() && std::fabs(x[k]) <= DBL_MAX)) [[unlikely]] {
          rows(r1.counted_run(), r2.counted_run(), to, old1, old2, [x](std::size_t j) { return !std::isnan(x[j]); },
               checked, always);
        } else if (r1.plain() && r2.plain() && plain(k)) {
          if (d1.fast()) {
            // A Plain run's sums lie between its least and its peak: the
            // multiply path, unchecked, is right on every row when the least
            // is in its range (a fresh run's peak is).
            const double hi = d1.hi(), lo = d1.lo();
            rows(r1.plain_run(), r2.plain_run(), to, old1, old2, plain,
                 [hi, lo](double s) { return utils::fma_instruction(s, hi, s * lo); },
                 [](const utils::RunningSum::Plain& r) {
                   return std::min(r.least0, r.least1) >= utils::ConstDivisor::min_fast();
                 });
          } else {
            rows(r1.plain_run(), r2.plain_run(), to, old1, old2, plain, checked, always);
          }
        } else {
          rows(r1.signed_run(), r2.signed_run(), to, old1, old2,
               [x](std::size_t j) { return std::fabs(x[j]) <= DBL_MAX; }, checked, always);
        }
      }
    };
    const std::size_t h1 = std::min(m, p1), h2 = std::min(m, p2);
    segment(h1, [&w1](std::size_t j) { return w1[j]; }, [&w2](std::size_t j) { return w2[j]; });
    segment(h2, [x, p1](std::size_t j) { return x[j - p1]; }, [&w2](std::size_t j) { return w2[j]; });
    segment(m, [x, p1](std::size_t j) { return x[j - p1]; }, [t, p2](std::size_t j) { return t[j - p2]; });
    if (!again) take(x, t, k);
    return k;
  }

  // The windows take rows [0, to) of the piece: x and their averages t.
  void take(const double* x, const double* t, std::size_t to) {
    first_.take(x, to, to);
    second_.take(t, to, to);
  }

  // (n + 1) / 2 for odd n (written so that it cannot overflow), n / 2 for even n.
  static std::uint64_t first_period(std::uint64_t n) { return n % 2 == 1 ? n / 2 + 1 : n / 2; }

  TalibSma first_;
  TalibSma second_;
  std::vector<double> line_;  // the block step's first-stage averages (not state)
};

namespace detail {

inline double midpoint(double hi, double lo) {
  if (std::isnan(hi) || std::isnan(lo)) return kNaN;
  return (hi + lo) * 0.5;
}

// The highest of one series and the lowest of another over the newest n bars
// (one bar for n = 0), NaN values skipped, as MAX and MIN define them, tracked
// together; their midpoint once the window holds n bars.
class MidWindow {
 public:
  explicit MidWindow(std::uint64_t timeperiod) : window_(timeperiod == 0 ? 1 : timeperiod), timeperiod_(timeperiod) {}

  double next(double high, double low) {
    window_.push(high, low);
    return window_.bars() >= timeperiod_ ? midpoint(window_.high(), window_.low()) : kNaN;
  }

  void next_block(const double* high, const double* low, double* out, std::size_t n) {
    const std::uint64_t timeperiod = timeperiod_;
    std::size_t i = 0;
    if (window_.bars() < timeperiod) {
      // Until the window is full, as next() does.
      const std::uint64_t left = timeperiod - window_.bars();
      i = left < n ? static_cast<std::size_t>(left) : n;
      window_.run(high, low, i, [&](std::size_t k, const Window::State& s) {
        out[k] = s.bars >= timeperiod ? midpoint(s.hi.value, s.lo.value) : kNaN;
      });
    }
    if (i == n) return;
    // The tracked extremes are never NaN (NaN never wins), so midpoint() is
    // the plain formula here.
    if (window_.bars() >= window_.span() && rolling::detail::window_run_pays(window_.span(), n - i)) {
      rolling::detail::hilo_midpoints_run(window_, high + i, low + i, n - i, scratch_, out + i);
      return;
    }
    window_.run(high + i, low + i, n - i, [&](std::size_t k, const Window::State& s) {
      out[i + k] = (s.hi.value + s.lo.value) * 0.5;
    });
  }

 private:
  using Window = rolling::detail::BlockHiLo<false, false>;
  Window window_;
  std::uint64_t timeperiod_;
  std::vector<double> scratch_;  // for the whole-run midpoints
};

}  // namespace detail

// (highest + lowest) / 2 over the newest n values, NaN values skipped.
class MIDPOINT {
 public:
  explicit MIDPOINT(std::uint64_t timeperiod) : window_(timeperiod) {}

  double next(double x) { return window_.next(x, x); }

  // out[i] = next(x[i]) for i < n.
  void next_block(const double* x, double* out, std::size_t n) { window_.next_block(x, x, out, n); }

 private:
  detail::MidWindow window_;
};

// (highest high + lowest low) / 2 over the newest n bars; takes (high, low).
class MIDPRICE {
 public:
  explicit MIDPRICE(std::uint64_t timeperiod) : window_(timeperiod) {}

  double next(Pair high_low) { return window_.next(high_low.first, high_low.second); }

  // out[i] = next(Pair{high[i], low[i]}) for i < n.
  void next_block(const double* high, const double* low, double* out, std::size_t n) {
    window_.next_block(high, low, out, n);
  }

 private:
  detail::MidWindow window_;
};

}  // namespace tessaline::indicators::incremental::overlap_ta
