#pragma once
// TA-Lib-style rolling beta: the slope of one series' one-bar returns regressed
// on another's, over a window of returns. The running sums are taken about a
// return of the window in each series, count a return that is not finite (or
// large enough for a window of them to overflow) apart, so it only affects the
// bars whose window holds it, and are added up again from the window when
// their rounding may have grown past about 3e-9 of the spreads the slope
// divides by (a return that dwarfs the others leaves nothing behind).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "indicators/kernels/statistics.hpp"
#include "traits.hpp"
#include "utils/equal_run.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_sum.hpp"
#include "utils/simd.hpp"

namespace tessaline::indicators::incremental::statistics_ta {

// Rolling beta: slope of the second series' one-bar returns regressed on the
// first series' returns. A bar whose previous value of either series is absent
// or exactly 0 gives NaN and records no return. A window whose first-series
// returns are all one value has no slope: 0, as for a zero denominator (the
// running sums need not cancel to 0 there).
class TaBETA {
  static constexpr std::size_t kRun = 256;  // the most bars a block steps at once

 public:
  explicit TaBETA(std::size_t timeperiod)
      : rxs_(timeperiod),
        rys_(timeperiod),
        timeperiod_(timeperiod),
        n_(to_f64(timeperiod < 1 ? 1 : timeperiod)),
        inv_(1.0 / n_),
        cap_(std::sqrt(0x1p1020 / n_)) {}

  double next(Pair bar) {
    const utils::F64x2 v{bar.first, bar.second};
    const utils::F64x2 prev = prev_;
    prev_ = v;
    if (utils::any(prev == utils::F64x2{})) return kNaN;

    // The rings first: the sums then step in registers (the ring stores could alias them).
    const utils::F64x2 r = (v - prev) / prev;
    const Terms t{r, sums_.origin, cap_};
    const bool full = rxs_.len() >= timeperiod_ && !rxs_.empty();
    utils::F64x2 gone{};
    if (full) [[likely]] gone = utils::F64x2{*rxs_.pop_front(), *rys_.pop_front()};
    rxs_.push_back(r[0]);
    rys_.push_back(r[1]);
    run_.push(r[0]);
    if (full) [[likely]] sums_.leave(Terms{gone, sums_.origin, cap_});
    sums_.enter(t);
    sums_.settle(rxs_, rys_, rxs_.len(), cap_);
    // Origins placed among the first few returns may lie far out in the full
    // window's, where the rule may leave them for many rows: the window is
    // added up again once it first fills.
    if (!full && rxs_.len() == timeperiod_) [[unlikely]] sums_.add_up(rxs_, rys_, rxs_.len(), cap_);

    if (rxs_.len() < timeperiod_) return kNaN;
    if (run_.flat(rxs_.len())) return 0.0;
    double num, den;
    sums_.slope_terms(inv_, num, den);
    return den > 0.0 ? num / den : 0.0;
  }

  // Exactly `for i < n: out[i] = next(Pair{x[i], y[i]})`. When the run holds no
  // price of 0 (so every bar records a return once one bar is known) and is
  // longer than timeperiod + 2 bars, the bars after the window is full (at
  // once if it is, else after the first timeperiod + 2 through next) compute
  // their returns, and the return leaving the window, from x and y (by the
  // kernel), step the sums in registers up to kRun bars at a time (see pace)
  // and leave the quotients to the kernel. Otherwise every bar steps through
  // next.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    const std::size_t p = timeperiod_;
    const bool fast = p >= 2 && n > p + 2 && !kernels::any_zero(x, n) && !kernels::any_zero(y, n);
    const bool full = rxs_.len() == p && !utils::any(prev_ == utils::F64x2{});
    const std::size_t head = !fast ? n : full ? 0 : p + 2;
    for (std::size_t k = 0; k < head; ++k) out[k] = next(Pair{x[k], y[k]});
    if (head == n) return;
    // From here on the window holds the returns of bars k - p .. k - 1 at bar
    // k. The returns are computed `fill` bars at a time, each once, after the p
    // before them: at least kRun and p bars, so moving the p returns kept
    // forward costs at most one a bar. The buffers follow the rows: p + fill <
    // 2 n (beyond those on the stack).
    const std::size_t fill = std::min(std::max(kRun, p), n - head);
    const std::size_t cap = p + fill;
    double on_stack[4 * kRun];
    std::unique_ptr<double[]> on_heap;
    double* const rx = cap <= 2 * kRun ? on_stack : (on_heap = std::make_unique_for_overwrite<double[]>(2 * cap)).get();
    double* const ry = rx + cap;
    // rx[i], ry[i]: the returns of bar k0 - p + i, the first p the window's.
    for (std::size_t i = 0; i < p; ++i) rx[i] = rxs_[i], ry[i] = rys_[i];
    for (std::size_t k0 = head; k0 < n;) {
      const std::size_t m = std::min(fill, n - k0);
      std::size_t i = 0;
      if (k0 == 0) {  // bar 0's return is from the last bar before the run
        const utils::F64x2 r = (utils::F64x2{x[0], y[0]} - prev_) / prev_;
        rx[p] = r[0], ry[p] = r[1], i = 1;
      }
      kernels::one_bar_returns(x + (k0 + i - 1), m - i, rx + (p + i));
      kernels::one_bar_returns(y + (k0 + i - 1), m - i, ry + (p + i));
      for (std::size_t j = 0; j < m;) {
        const std::size_t run = std::min(run_rows_, m - j);
        double num[kRun], den[kRun];
        pace(step_sums(rx + j, ry + j, run, p, num, den), run);
        kernels::positive_quotients(num, den, run, out + k0 + j);
        j += run;
      }
      k0 += m;
      std::copy(rx + m, rx + (m + p), rx);
      std::copy(ry + m, ry + (m + p), ry);
    }
    // The windows end with the returns of the last p bars.
    for (std::size_t i = 0; i < p; ++i) {
      rxs_.pop_front();
      rys_.pop_front();
      rxs_.push_back(rx[i]);
      rys_.push_back(ry[i]);
    }
    prev_ = utils::F64x2{x[n - 1], y[n - 1]};
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  // The terms of the returns r = (rx, ry) in the sums about the origin k: a =
  // rx - kx and b = ry - ky, each product computed once.
  struct Terms {
    utils::F64x2 lin;  // (a, b)
    utils::F64x2 sq;   // (a a, b b)
    double xy;         // a b
    bool held;         // in the sums: both returns below the cap in magnitude

    // The origin is a return held, so a held return's a and b are below twice
    // the cap in magnitude, their squares and product below 4 cap^2 = 2^1022 /
    // n: no window of n of them sums past the largest double. A NaN return is
    // not held.
    // a and b are formed apart, each product of them once.
    Terms(utils::F64x2 r, utils::F64x2 k, double cap) : Terms(r[0] - k[0], r[1] - k[1], r, cap) {}
    Terms(double a, double b, utils::F64x2 r, double cap)
        : lin{a, b}, sq(lin * lin), xy(a * b),
          held(_mm_movemask_pd(_mm_cmplt_pd(reinterpret_cast<__m128d>(utils::magnitude(r)), _mm_set1_pd(cap))) ==
               3) {}
  };

  // The returns w[i] held (below the cap in magnitude), the others NaN: the
  // values an origin is placed among.
  template <class W>
  struct Held {
    const W& w;
    double cap;
    double operator[](std::size_t i) const { return std::fabs(w[i]) < cap ? w[i] : kNaN; }
  };

  // The returns of both windows, pair by pair.
  template <class W>
  struct Pairs {
    const W& xs;
    const W& ys;
    utils::F64x2 operator[](std::size_t i) const { return utils::F64x2{xs[i], ys[i]}; }
  };

  // The five sums as four_sums adds them, and the count of the returns not
  // held: sxy and the count in the lanes of `xy_apart`.
  struct Totals {
    utils::F64x2 lin{}, sq{}, xy_apart{};
    Totals operator-() const { return Totals{-lin, -sq, -xy_apart}; }
    friend Totals operator+(const Totals& u, const Totals& v) {
      return Totals{u.lin + v.lin, u.sq + v.sq, u.xy_apart + v.xy_apart};
    }
  };

  // The window's sums of the terms (a, b) of its returns about the origin (kx,
  // ky): (sx, sy), (sxx, syy) and sxy, taken out on exit and put in on entry
  // (sum - t, sum + t: while a sum keeps its binade, a term's roundings on
  // entry and on exit cancel); and the returns not held (see Terms), counted
  // apart: while the window holds one, the slope's terms read NaN (the slope
  // is 0, as for a zero denominator).
  //
  // The slope (sxy - sy (sx / n)) / (sxx - sx (sx / n)) is the same about any
  // origin, and the sums read it as the moments of a variance read theirs
  // (utils::RunningMoments): each origin is the return of its window nearest
  // the window's mean when it is added up (utils::nearest_mean), so the spreads
  // sxx - sx^2 / n and syy - sy^2 / n are of the sums' own size, however close
  // the returns lie to each other. A row rounds sx and sy by 2^-53 of at most
  // sqrt(n sxx) (sqrt(n syy)), sxx and syy by 2^-53 of their peaks (the most
  // each has held since the window was added up), and sxy by 2^-53 of
  // sqrt(sxx syy), so the spreads, and the covariance on the scale of their
  // geometric mean, are within some 12 x 2^-53 x rows x peak of the window's.
  // The window is added up again when either spread is stale against its peak
  // (utils::stale with the running sums' limit: about 3e-9 of the spread),
  // which also moves the origin where the returns' level has wandered from it.
  // The slope is then within about 3e-9 x (|slope| + sqrt(vy / vx)) of the
  // window's, vx and vy the variances of its returns.
  struct Sums {
    utils::F64x2 lin{};  // (sx, sy)
    utils::F64x2 sq{};   // (sxx, syy)
    double xy = 0.0;     // sxy
    double rows = 0.0;
    utils::F64x2 peak{};    // the largest (sxx, syy) since the adding-up
    utils::F64x2 origin{};  // (kx, ky)
    std::size_t apart = 0;

    // The slope's numerator and denominator, sxy - sy (sx inv) and sxx - sx (sx
    // inv) (inv = 1 / n): NaN while the window holds a return counted apart.
    void slope_terms(double inv, double& num, double& den) const {
      const double m = lin[0] * inv;
      num = apart == 0 ? xy - lin[1] * m : kNaN;
      den = apart == 0 ? sq[0] - lin[0] * m : kNaN;
    }

    void subtract(const Terms& t) {
      lin = lin - t.lin;
      sq = sq - t.sq;
      xy = xy - t.xy;
    }
    void add(const Terms& t) {
      lin = lin + t.lin;
      sq = sq + t.sq;
      xy = xy + t.xy;
    }
    void leave(const Terms& t) {
      if (t.held) [[likely]] {
        subtract(t);
      } else {
        --apart;
      }
    }
    void enter(const Terms& t) {
      if (t.held) [[likely]] {
        add(t);
      } else {
        ++apart;
      }
    }

    // The spreads (sxx - sx^2 / n, syy - sy^2 / n) of sums of `lin` and `sq`.
    static utils::F64x2 spreads(utils::F64x2 lin, utils::F64x2 sq, double inv) { return sq - lin * (lin * inv); }
    static bool stale(double rows, utils::F64x2 peak, utils::F64x2 spread) {
      return utils::stale(rows, peak[0], spread[0], utils::RunningSum::kLimit) ||
             utils::stale(rows, peak[1], spread[1], utils::RunningSum::kLimit);
    }

    // After a row: xs[0, len), ys[0, len) is the window.
    template <class W>
    void settle(const W& xs, const W& ys, std::size_t len, double cap) {
      rows = rows + 1.0;
      peak = utils::F64x2{peak[0] > sq[0] ? peak[0] : sq[0], peak[1] > sq[1] ? peak[1] : sq[1]};
      if (stale(rows, peak, spreads(lin, sq, 1.0 / to_f64(len)))) [[unlikely]] add_up(xs, ys, len, cap);
    }

    // The sums of xs[0, len), ys[0, len), from scratch, about the held
    // returns nearest the means of those held (the origins stay where there
    // are none), as four_sums adds.
    template <class W>
    void add_up(const W& xs, const W& ys, std::size_t len, double cap) {
      origin = utils::F64x2{utils::nearest_mean(Held<W>{xs, cap}, len, origin[0]),
                            utils::nearest_mean(Held<W>{ys, cap}, len, origin[1])};
      const Totals t = utils::four_sums<Totals>(Pairs<W>{xs, ys}, len, [k = origin, cap](utils::F64x2 r) {
        const Terms u{r, k, cap};
        return u.held ? Totals{u.lin, u.sq, utils::F64x2{u.xy, 0.0}} : Totals{{}, {}, utils::F64x2{0.0, 1.0}};
      });
      lin = t.lin, sq = t.sq, xy = t.xy_apart[0];
      apart = static_cast<std::size_t>(t.xy_apart[1]);
      rows = 0.0;
      peak = sq;
    }
  };

  // The window sums stepped over m bars, as next steps them: bar j evicts the
  // return rx[j], ry[j] and enters rx[j + p], ry[j + p]; num[j] and den[j] are
  // its slope's numerator and denominator. The bars are first stepped with the
  // arithmetic of subtract and add alone, keeping the largest sums of squares
  // and the least spreads; rows and peaks never fall, so when the rule holds
  // with the rows at the end, the largest and the least, no bar was stale (and
  // none held a return counted apart: its square about the origin would make
  // the largest at least cap^2 / 8, or the sums not finite). Otherwise the bars
  // are stepped again by leave and enter. Says whether the first stepping held.
  bool step_sums(const double* rx, const double* ry, std::size_t m, std::size_t p, double* num, double* den) {
    if (sums_.apart != 0) {  // it cannot hold
      restep_sums(rx, ry, m, p, num, den);
      return false;
    }
    Sums s = sums_;
    utils::EqualRun run = run_;  // a local copy: the stores to num and den may not alias it
    const double inv = inv_;  // 1 / p
    // The least spreads and largest sums of squares in two accumulators each,
    // by the row's parity, so that no chain of minima binds the loop.
    __m128d least[2] = {_mm_set1_pd(HUGE_VAL), _mm_set1_pd(HUGE_VAL)};
    __m128d top_sq[2] = {reinterpret_cast<__m128d>(s.peak), reinterpret_cast<__m128d>(s.peak)};
    auto row = [&](std::size_t j, int a) __attribute__((always_inline)) {
      s.subtract(Terms{utils::F64x2{rx[j], ry[j]}, s.origin, cap_});
      const double rxk = rx[j + p];
      s.add(Terms{utils::F64x2{rxk, ry[j + p]}, s.origin, cap_});
      // Lane 0 of the spreads is the slope's denominator (see slope_terms).
      const utils::F64x2 means = s.lin * inv;
      const utils::F64x2 spread = s.sq - s.lin * means;
      least[a] = _mm_min_pd(reinterpret_cast<__m128d>(spread), least[a]);
      top_sq[a] = _mm_max_pd(reinterpret_cast<__m128d>(s.sq), top_sq[a]);
      run.push(rxk);
      // The sums as held (a run holding a return counted apart is stepped again).
      den[j] = run.flat(p) ? 0.0 : spread[0];
      num[j] = s.xy - s.lin[1] * means[0];
    };
    std::size_t j = 0;
    for (; j + 2 <= m; j += 2) {
      row(j, 0);
      row(j + 1, 1);
    }
    if (j < m) row(j, 0);
    const utils::F64x2 top = reinterpret_cast<utils::F64x2>(_mm_max_pd(top_sq[0], top_sq[1]));
    const __m128d least_both = _mm_min_pd(least[0], least[1]);
    // With the origin within half the cap in magnitude, a return entering at
    // or above the cap has a square about it of at least cap^2 / 4, and the sum
    // of squares after it falls short of that by the square leaving (below the
    // peak) and its rounding at most: while the largest stays below cap^2 / 8,
    // none entered.
    const double top_cap = 0.125 * (cap_ * cap_);
    const utils::F64x2 k = utils::magnitude(s.origin);
    const bool held = top[0] < top_cap && top[1] < top_cap && k[0] <= 0.5 * cap_ && k[1] <= 0.5 * cap_;
    // A return that is not finite leaves the sums so for good, whether it is
    // still held or has left (which the extremes, blind to NaN, may miss).
    const bool finite = std::isfinite(s.sq[0] + s.sq[1] + s.xy + s.lin[0] + s.lin[1]);
    if (finite && held &&
        !Sums::stale(s.rows + to_f64(m), top, reinterpret_cast<utils::F64x2>(least_both))) [[likely]] {
      s.rows = s.rows + to_f64(m);
      s.peak = top;
      sums_ = s;
      run_ = run;
      return true;
    }
    restep_sums(rx, ry, m, p, num, den);
    return false;
  }

  // The bars a block steps at once, as RunningSum paces its runs: a quarter
  // after each run stepped again (down to RunningSum::kMinRunRows) and twice as
  // many after each whole run that held (up to kRun), so that windows added up
  // every few bars (short windows of nearly equal returns) step most bars once.
  void pace(bool held, std::size_t rows) {
    if (held) {
      if (rows == run_rows_) run_rows_ = std::min(2 * run_rows_, kRun);
    } else {
      run_rows_ = std::max(run_rows_ / 4, utils::RunningSum::kMinRunRows);
    }
  }

  // step_sums' bars stepped by leave and enter, from the sums before them.
  [[gnu::noinline]] void restep_sums(const double* rx, const double* ry, std::size_t m, std::size_t p, double* num,
                                     double* den) {
    for (std::size_t j = 0; j < m; ++j) {
      sums_.leave(Terms{utils::F64x2{rx[j], ry[j]}, sums_.origin, cap_});
      const double rxk = rx[j + p];
      sums_.enter(Terms{utils::F64x2{rxk, ry[j + p]}, sums_.origin, cap_});
      // The window after the push is rx[j + 1 .. j + p].
      sums_.settle(rx + (j + 1), ry + (j + 1), p, cap_);
      run_.push(rxk);
      sums_.slope_terms(inv_, num[j], den[j]);
      if (run_.flat(p)) den[j] = 0.0;
    }
  }

  utils::F64x2 prev_{};  // the previous bar's (x, y); before the first, (0, 0) as it acts alike
  utils::RingBuffer<double> rxs_;
  utils::RingBuffer<double> rys_;
  std::size_t timeperiod_;
  double n_;    // the window's length as a double (1 for timeperiod 0)
  double inv_;  // 1 / n_
  double cap_;  // returns at or above it in magnitude are counted apart (see Terms)
  Sums sums_;
  utils::EqualRun run_;  // trailing equal first-series returns
  std::size_t run_rows_ = kRun;  // the bars of a block's next run (see pace)
};

}  // namespace tessaline::indicators::incremental::statistics_ta
