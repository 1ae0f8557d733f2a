#pragma once
// Overlap averages of the TA-Lib-compatible set: Tillson's T3, Kaufman's
// adaptive average KAMA, the triangular average TRIMA and the window midpoints
// MIDPOINT (of one series) and MIDPRICE (of high and low).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "indicators/incremental/rolling.hpp"
#include "indicators/incremental/talib_sma.hpp"
#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/prefetch.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/simd.hpp"

namespace tessaline::indicators::incremental::overlap_ta {

// T3: six chained seeded EMAs combined with Tillson's volume-factor
// coefficients. First value on bar 6n - 5; a NaN price is skipped.
//
// Once the sixth stage has given its first value, every stage is past its
// seed and is a plain exponential step; from then on the six values are kept
// here and stepped directly (the stages' own state is no longer read).
class T3 {
 public:
  // next_block takes NaN rows itself: NaN out, no
  // step (next skips a NaN price the same way).
  static constexpr bool kBlockTakesNaN = true;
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

  // out[i] = next(x[i]) for i < n, the stage values in locals.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !steady_; ++i) out[i] = next(x[i]);
    if (i == n) return;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (tessaline::detail::cpu_has_fma) return steady_block_avx(x + i, out + i, n - i);
#endif
    steady_block<false>(x + i, out + i, n - i);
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

  // step() over a run, the six values in registers. With Fma the processor is
  // known to have the instruction, so the loop holds no call that would force
  // them to memory.
  //
  // The stages are stepped without testing each for NaN: a NaN stage stays NaN
  // on every later bar (it is an operand of its own step), and so would every
  // stage after it here, while step() leaves those unchanged instead. Either
  // way the sixth stage's value and the output are NaN from that bar on, so the
  // outputs are the same, and step() over the values left here gives NaN as
  // well.
  template <bool Fma>
  [[gnu::always_inline]] void steady_block(const double* x, double* out, std::size_t n) {
    double e0 = e_[0], e1 = e_[1], e2 = e_[2], e3 = e_[3], e4 = e_[4], e5 = e_[5];
    const double alpha = alpha_, c4 = c4_, c3 = c3_, c2 = c2_, a = a_;
    for (std::size_t i = 0; i < n; ++i) {
      utils::prefetch_ahead(x + i);
      double r = kNaN;
      const double in = x[i];
      if (!std::isnan(in)) [[likely]] {
        e0 = seeded_ema_step<Fma>(alpha, in, e0);
        e1 = seeded_ema_step<Fma>(alpha, e0, e1);
        e2 = seeded_ema_step<Fma>(alpha, e1, e2);
        e3 = seeded_ema_step<Fma>(alpha, e2, e3);
        e4 = seeded_ema_step<Fma>(alpha, e3, e4);
        e5 = seeded_ema_step<Fma>(alpha, e4, e5);
        if (!std::isnan(e5)) [[likely]] r = e2 * c4 + (e3 * c3 + (e4 * c2 - e5 * a));
      }
      out[i] = r;
    }
    e_[0] = e0, e_[1] = e1, e_[2] = e2, e_[3] = e3, e_[4] = e4, e_[5] = e5;
  }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // With the instruction there, the processor also has the three-operand
  // encodings, which spare a register copy before every subtraction.
  [[gnu::target("avx,fma")]] void steady_block_avx(const double* x, double* out, std::size_t n) {
    steady_block<true>(x, out, n);
  }
#endif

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
  static constexpr double kFastest = 2.0 / 3.0;
  static constexpr double kSlowest = 2.0 / 31.0;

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
    const double er = volatility == 0.0 ? 0.0 : std::fabs(window_[n] - window_[0]) / volatility;
    const double f = (kFastest - kSlowest) * er + kSlowest;
    const double sc = f * f;
    prev_ = (x - prev_) * sc + prev_;
    return prev_;
  }

  // next_block takes NaN rows itself: NaN out, no
  // step. The exactness scan of a piece already fails on a NaN, so only the
  // pieces that hold one are split into runs.
  static constexpr bool kBlockTakesNaN = true;

  // out[i] = next(x[i]) for i < len, but a NaN row gives NaN and steps
  // nothing; in pieces of at most kPiece rows.
  void next_block(const double* x, double* out, std::size_t len) {
    for (std::size_t i = 0; i < len; i += kPiece) piece(x + i, out + i, len - i < kPiece ? len - i : kPiece);
  }

 private:
  static constexpr std::size_t kPiece = 2048;

  // Each bar's sum of changes is its own chain of adds, so the sums of kLanes
  // bars run side by side (in the same order each, so with the same roundings)
  // before the serial average.
  //
  // In a long piece the bars from n + 1 on read all their prices from x; when
  // the piece's sums of changes are exact (see sums_are_exact) they run
  // straight over x, the running total and the average side by side, with no
  // copy of the prices or the changes.
  void piece(const double* x, double* out, std::size_t len) {
    if (timeperiod_ == 0) {
      for (std::size_t i = 0; i < len; ++i) out[i] = kNaN;
      return;
    }
    const std::size_t head = static_cast<std::size_t>(timeperiod_) + 1;
    if (len >= 2 && timeperiod_ < len - 1 && prices_sum_exactly(x, len, timeperiod_)) {
      for (std::size_t t = 0; t < head; t += kTile) tile(x + t, out + t, head - t < kTile ? head - t : kTile);
      return direct(x, out, head, len);
    }
    // Runs between NaN rows, in tiles.
    std::size_t i = 0;
    while (i < len) {
      if (std::isnan(x[i])) {
        out[i++] = kNaN;
        continue;
      }
      std::size_t j = i + 1;
      while (j < len && !std::isnan(x[j])) ++j;
      for (std::size_t t = i; t < j; t += kTile) tile(x + t, out + t, j - t < kTile ? j - t : kTile);
      i = j;
    }
  }

  static constexpr std::size_t kTile = 1024;
  static constexpr std::size_t kLanes = 16;
  using Pair2 = double __attribute__((vector_size(16)));
  static Pair2 load2(const double* p) {
    Pair2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  void tile(const double* x, double* out, std::size_t m) {
    const std::uint64_t n = timeperiod_;
    // a: the window's prices, then the tile's; c[q] = |a[q] - a[q - 1]|.
    const std::size_t h = window_.len();
    scratch_.resize(2 * (h + m));
    double* a = scratch_.data();
    double* c = a + h + m;
    for (std::size_t k = 0; k < h; ++k) a[k] = window_[k];
    std::copy(x, x + m, a + h);
    c[0] = 0.0;
    for (std::size_t q = 1; q < h + m; ++q) c[q] = std::fabs(a[q] - a[q - 1]);

    // Bar j of the tile sits at a[h + j]; it has a value once n prices precede it.
    std::size_t j = 0;
    for (; j < m && h + j < n; ++j) out[j] = kNaN;
    const std::size_t first = j;
    if (first < m && !seeded_) {
      prev_ = a[h + first - 1];
      seeded_ = true;
    }
    // The average's running value in a local: a member could alias out.
    double prev = prev_;
    // One bar of the average from its sum of changes.
    auto average = [&](std::size_t p, double volatility) {
      const double er = volatility == 0.0 ? 0.0 : std::fabs(a[p] - a[p - n]) / volatility;
      const double f = (kFastest - kSlowest) * er + kSlowest;
      const double sc = f * f;
      prev = (a[p] - prev) * sc + prev;
      return prev;
    };
    if (first < m && sums_are_exact(a, c, h + m, n)) {
      // Every sum of changes here is exact, so a running total (the newest
      // change added, the one leaving subtracted) has the same bits; it runs
      // in the same loop as the average, the two chains side by side.
      const std::size_t p0 = h + first;
      double volatility = 0.0;
      for (std::uint64_t k = 0; k < n; ++k) volatility = volatility + c[p0 - k];
      out[first] = average(p0, volatility);
      for (j = first + 1; j < m; ++j) {
        volatility = (volatility + c[h + j]) - c[h + j - n];
        out[j] = average(h + j, volatility);
      }
    } else {
      // The sums of changes, newest change first, from 0.0, into out.
      for (; j + kLanes <= m; j += kLanes) {
        // Lane l adds c[h + j + l], then the change before it, and so on; pairs
        // of lanes in vector registers, each lane an ordinary double add.
        Pair2 a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
        for (std::uint64_t k = 0; k < n; ++k) {
          const double* src = c + (h + j - k);
          a0 = a0 + load2(src), a1 = a1 + load2(src + 2), a2 = a2 + load2(src + 4), a3 = a3 + load2(src + 6);
          a4 = a4 + load2(src + 8), a5 = a5 + load2(src + 10), a6 = a6 + load2(src + 12), a7 = a7 + load2(src + 14);
        }
        const Pair2 acc[kLanes / 2] = {a0, a1, a2, a3, a4, a5, a6, a7};
        std::memcpy(out + j, acc, sizeof acc);
      }
      for (; j < m; ++j) {
        double acc = 0.0;
        for (std::uint64_t k = 0; k < n; ++k) acc = acc + c[h + j - k];
        out[j] = acc;
      }
      // The average, bar by bar.
      for (j = first; j < m; ++j) out[j] = average(h + j, out[j]);
    }
    prev_ = prev;
    // The window after the tile, as next() leaves it: the newest n + 1
    // prices (only the last n + 1 of the tile can remain).
    const std::size_t keep = n + 1 < m ? static_cast<std::size_t>(n + 1) : m;
    if (keep == n + 1) {
      while (!window_.empty()) (void)window_.pop_front();
    }
    for (std::size_t i = m - keep; i < m; ++i) {
      window_.push_back(x[i]);
      if (window_.len() > n + 1) (void)window_.pop_front();
    }
  }

  // Bars j0 <= j < len of x (j0 > n), every sum of changes exact; the window
  // and the average as tile() leaves them.
  void direct(const double* x, double* out, std::size_t j0, std::size_t len) {
    const std::size_t n = static_cast<std::size_t>(timeperiod_);
    double prev = prev_;
    auto average = [&](std::size_t j, double volatility) {
      const double er = volatility == 0.0 ? 0.0 : std::fabs(x[j] - x[j - n]) / volatility;
      const double f = (kFastest - kSlowest) * er + kSlowest;
      const double sc = f * f;
      prev = (x[j] - prev) * sc + prev;
      return prev;
    };
    double volatility = 0.0;
    for (std::size_t k = 0; k < n; ++k) volatility = volatility + std::fabs(x[j0 - k] - x[j0 - k - 1]);
    out[j0] = average(j0, volatility);
    for (std::size_t j = j0 + 1; j < len; ++j) {
      utils::prefetch_ahead(x + j);
      volatility = (volatility + std::fabs(x[j] - x[j - 1])) - std::fabs(x[j - n] - x[j - n - 1]);
      out[j] = average(j, volatility);
    }
    prev_ = prev;
    while (!window_.empty()) (void)window_.pop_front();
    for (std::size_t i = len - (n + 1); i < len; ++i) window_.push_back(x[i]);
  }

  // sums_are_exact over the prices p[0..len) and their changes, four prices
  // at a time in two pairs of lanes (one running minimum would wait on the
  // one before every price).
  static bool prices_sum_exactly(const double* p, std::size_t len, std::uint64_t n) {
    using V = utils::F64x2;
    using M = std::int64_t __attribute__((vector_size(16)));
    const V zero = {0.0, 0.0};
    const V first = {p[0], p[0]};
    V lo[2] = {first, first}, hi[2] = {first, first}, top[2] = {zero, zero};
    M ok[2] = {first > zero, first > zero};  // false for NaN too
    std::size_t q = 1;
    for (; q + 4 <= len; q += 4) {
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        V a, b;
        std::memcpy(&a, p + q + 2 * h, sizeof a);
        std::memcpy(&b, p + q + 2 * h - 1, sizeof b);
        V d = a - b;
        const V neg = -d;
        d = d > neg ? d : neg;
        ok[h] = ok[h] & (a > zero);
        lo[h] = a < lo[h] ? a : lo[h];
        hi[h] = a > hi[h] ? a : hi[h];
        top[h] = d > top[h] ? d : top[h];
      }
    }
    bool positive = true;
    double low = p[0], high = p[0], big = 0.0;
    for (int h = 0; h < 2; ++h) {
      for (int l = 0; l < 2; ++l) {
        positive = positive && ok[h][l] != 0;
        low = lo[h][l] < low ? lo[h][l] : low;
        high = hi[h][l] > high ? hi[h][l] : high;
        big = top[h][l] > big ? top[h][l] : big;
      }
    }
    for (; q < len; ++q) {
      const double c = std::fabs(p[q] - p[q - 1]);
      positive = positive && p[q] > 0.0;
      low = p[q] < low ? p[q] : low;
      high = p[q] > high ? p[q] : high;
      big = c > big ? c : big;
    }
    if (!positive || !(high <= std::numeric_limits<double>::max())) return false;
    int e = 0;
    (void)std::frexp(low, &e);
    return big * (to_f64(n) + 2.0) <= std::ldexp(1.0, e);
  }

  // Whether every sum of up to n + 1 of the changes c[1..len) is exact: the
  // prices a[0..len) are positive and finite, the lowest in [2^(e-1), 2^e),
  // so all are whole multiples of 2^(e-53); so are their differences, and
  // when (n + 1) times the largest change stays within 2^e, every partial sum
  // is such a multiple below 2^53 of them, which a double holds exactly.
  static bool sums_are_exact(const double* a, const double* c, std::size_t len, std::uint64_t n) {
    double lo = a[0], hi = a[0], top = 0.0;
    bool positive = true;  // also false for NaN
    for (std::size_t q = 0; q < len; ++q) {
      positive = positive & (a[q] > 0.0);
      lo = a[q] < lo ? a[q] : lo;
      hi = a[q] > hi ? a[q] : hi;
      top = c[q] > top ? c[q] : top;
    }
    if (!positive || !(hi <= std::numeric_limits<double>::max())) return false;
    int e = 0;
    (void)std::frexp(lo, &e);
    // With a margin for the rounding of the product.
    return top * (to_f64(n) + 2.0) <= std::ldexp(1.0, e);
  }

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

  // next_block takes NaN rows itself: NaN out, no
  // step. It finds them in its own loop, so the frame skips its scan for them.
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
