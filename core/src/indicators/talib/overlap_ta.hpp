#pragma once
// Overlap averages of the TA-Lib-compatible set: Tillson's T3, Kaufman's
// adaptive average KAMA, the triangular average TRIMA and the window midpoints
// MIDPOINT (of one series) and MIDPRICE (of high and low).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
// bar n. A NaN price poisons the running sums for good.
class TRIMA {
 public:
  explicit TRIMA(std::uint64_t timeperiod) : first_(first_period(timeperiod)), second_(timeperiod / 2 + 1) {}

  double next(double x) {
    const double t = first_.next(x);
    if (std::isnan(t)) return kNaN;
    return second_.next(t);
  }

  // next_block takes NaN rows itself (NaN out, no step), found in its own
  // loop, so a caller need not split the input at them first.
  static constexpr bool kBlockTakesNaN = true;

  // out[i] = next(x[i]) for i < n, but a NaN row gives NaN and steps nothing;
  // once both windows are full, in pieces of at most kPiece rows that end
  // before a NaN row (see piece()).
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

  // Rows from 0 (not NaN) with both windows full, up to m or the first NaN
  // row; returns the rows taken. The first-stage averages go to a scratch
  // line; the first rows step the circular windows, the rest read the value
  // leaving each window from x and from that line instead, the sums in
  // registers, and the windows then take the newest values. A NaN first-stage
  // average means a NaN first sum, which stays NaN: from that row on every
  // output is NaN and the second stage stays as it was.
  std::size_t piece(const double* x, double* out, std::size_t m) {
    const std::size_t p1 = first_.period(), p2 = second_.period();
    const std::size_t lead = std::min<std::size_t>(m, std::max(p1, p2));
    line_.resize(m);
    double* const t = line_.data();
    Stage::Run a = first_.run(), b = second_.run();
    std::size_t k = 0;
    for (; k < lead && !std::isnan(x[k]); ++k) {
      utils::prefetch_ahead(x + k);
      t[k] = a.next(x[k]);
      out[k] = std::isnan(t[k]) ? kNaN : b.next(t[k]);
    }
    first_.keep(a);
    second_.keep(b);
    if (k < lead || k == m) return k;
    double s1 = a.sum, s2 = b.sum;
    // Two divides a row would wait on the divider; the first goes by multiplies.
    const utils::ConstDivisor d1(a.divisor);
    const double d2 = b.divisor;
    std::size_t stop = m;  // the first row past the lead with a NaN average
    for (; k < m; ++k) {
      utils::prefetch_ahead(x + k);
      if (std::isnan(x[k])) [[unlikely]] break;
      s1 = s1 - x[k - p1];
      s1 = x[k] + s1;
      const double tk = d1.divide(s1);
      t[k] = tk;
      if (std::isnan(tk)) [[unlikely]] {
        stop = k;
        out[k++] = kNaN;
        for (; k < m && !std::isnan(x[k]); ++k) {
          s1 = s1 - x[k - p1];
          s1 = x[k] + s1;
          out[k] = kNaN;
        }
        break;
      }
      s2 = s2 - t[k - p2];
      s2 = tk + s2;
      out[k] = s2 / d2;
    }
    first_.refill(x + (k - p1), s1);
    const std::size_t stepped = stop < k ? stop : k;  // rows the second stage took
    if (stepped > lead) second_.refill(t + (stepped - p2), s2);
    return k;
  }

  // (n + 1) / 2 for odd n (written so that it cannot overflow), n / 2 for even n.
  static std::uint64_t first_period(std::uint64_t n) { return n % 2 == 1 ? n / 2 + 1 : n / 2; }

  // A simple average with a NaN warm-up, its window a circular array once full
  // (the oldest value is subtracted, then the new one added). A period too long
  // for a ring of that many values fails as the ring would.
  class Stage {
   public:
    explicit Stage(std::uint64_t period) : period_(period) {
      check_allocation(utils::RingBuffer<double>::capacity_for(period), sizeof(double));
    }

    double next(double x) {
      if (period_ == 0) return kNaN;
      if (full()) {
        sum_ = sum_ - window_[pos_];
        window_[pos_] = x;
        if (++pos_ == period_) pos_ = 0;
      } else {
        window_.push_back(x);
      }
      sum_ = x + sum_;
      return full() ? sum_ / to_f64(period_) : kNaN;
    }

    bool full() const { return period_ != 0 && window_.size() >= period_; }

    // The state of a full stage in plain values, stepped as next() does.
    struct Run {
      double* window;
      std::uint64_t period;
      std::uint64_t pos;
      double sum;
      double divisor;
      double next(double x) {
        sum = sum - window[pos];
        window[pos] = x;
        if (++pos == period) pos = 0;
        sum = x + sum;
        return sum / divisor;
      }
    };
    Run run() { return {window_.data(), period_, pos_, sum_, to_f64(period_)}; }
    std::size_t period() const { return static_cast<std::size_t>(period_); }
    // A full stage after a loop that stepped it itself: `last` the newest
    // `period` values, oldest first, and the sum it reached.
    void refill(const double* last, double sum) {
      std::copy(last, last + period_, window_.begin());
      pos_ = 0;
      sum_ = sum;
    }
    void keep(const Run& r) {
      pos_ = r.pos;
      sum_ = r.sum;
    }

   private:
    std::vector<double> window_;
    std::uint64_t period_;
    std::uint64_t pos_ = 0;  // the oldest value's slot once full
    double sum_ = 0.0;
  };

  Stage first_;
  Stage second_;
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
