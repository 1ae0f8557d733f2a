#pragma once
// TA-Lib-style rolling beta: the slope of one series' one-bar returns regressed
// on another's, over a window of returns. The running sums are subtracted on
// exit while the returns leaving are finite, and re-added from the window
// otherwise (a non-finite return only affects the bars whose window holds it),
// or when their rounding may have grown past 2^-29 of the scale the slope uses
// them on (a return that dwarfs the others leaves nothing behind).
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
 public:
  explicit TaBETA(std::size_t timeperiod)
      : rxs_(timeperiod),
        rys_(timeperiod),
        timeperiod_(timeperiod),
        limit_(utils::BoundedRunningSum<>::limit(timeperiod)),
        n_(to_f64(timeperiod)) {}

  double next(Pair bar) {
    const utils::F64x2 v{bar.first, bar.second};
    const utils::F64x2 prev = prev_;
    prev_ = v;
    if (utils::any(prev == utils::F64x2{})) return kNaN;

    // The rings first: the sums then step in registers (the ring stores could alias them).
    const Terms t{(v - prev) / prev};
    const bool full = rxs_.len() >= timeperiod_ && !rxs_.empty();
    utils::F64x2 gone{};
    if (full) [[likely]] gone = utils::F64x2{*rxs_.pop_front(), *rys_.pop_front()};
    rxs_.push_back(t.lin[0]);
    rys_.push_back(t.lin[1]);
    run_.push(t.lin[0]);
    // The window without the return leaving is the ring without its newest.
    if (full) [[likely]] sums_.leave(Terms{gone}, rxs_, rys_, rxs_.len() - 1);
    sums_.enter(t, rxs_, rys_, rxs_.len(), limit_, n_);

    if (rxs_.len() < timeperiod_) return kNaN;
    if (run_.flat(rxs_.len())) return 0.0;
    const double d = sums_.xx() * n_ - sums_.x() * sums_.x();
    if (d > 0.0) return (sums_.xy_() * n_ - sums_.y() * sums_.x()) / d;
    return 0.0;
  }

  // Exactly `for i < n: out[i] = next(Pair{x[i], y[i]})`. When the run holds no
  // price of 0 (so every bar records a return once one bar is known) and is
  // longer than timeperiod + 2 bars, the bars after the window is full (at
  // once if it is, else after the first timeperiod + 2 through next) compute
  // their returns, and the return leaving the window, from x and y (by the
  // kernel), step the sums in registers kRun bars at a time and leave the
  // quotients to the kernel. Otherwise every bar steps through next.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    constexpr std::size_t kRun = 256;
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
      for (std::size_t j = 0; j < m; j += kRun) {
        const std::size_t run = std::min(kRun, m - j);
        double num[kRun], den[kRun];
        step_sums(rx + j, ry + j, run, p, num, den);
        kernels::positive_quotients(num, den, run, out + k0 + j);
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
  // The terms of the return (a, b) in the sums, each product computed once.
  struct Terms {
    utils::F64x2 lin;  // (a, b)
    utils::F64x2 sq;   // (a a, b b)
    double xy;         // a b

    explicit Terms(utils::F64x2 r) : lin(r), sq(r * r), xy(r[0] * r[1]) {}

    // All five are finite when the squares are (below infinity, as they are not
    // negative): a NaN or infinite a or b makes its square so, and |a b| rounds
    // to at most the larger square.
    bool finite() const {
      return _mm_movemask_pd(_mm_cmplt_pd(reinterpret_cast<__m128d>(sq), _mm_set1_pd(HUGE_VAL))) == 3;
    }
  };

  // The window's sums of the returns (a, b): (sx, sy), (sxx, syy) and sxy, each
  // a BoundedRunningSum (syy only sets the scale of sxy), and the number of
  // returns held whose terms are not all finite. All are added up again from
  // the window, oldest first, when such a return leaves (subtracting it would
  // leave them NaN or infinite for good) and when any is stale against the
  // scale the slope (n sxy - sy sx) / (n sxx - sx^2) uses it on: sxx and syy
  // against themselves, sx and sy against the larger of themselves and
  // sqrt(n sxx) (sqrt(n syy)), as for a variance, and sxy against the larger of
  // itself and sqrt(sxx syy), the bound of |sxy| (against themselves, windows
  // whose returns cancel would be added up on almost every bar). Staleness is
  // not acted on while the window holds a return whose terms are not finite.
  struct Sums {
    using Pairs = utils::BoundedRunningSum<utils::F64x2>;
    Pairs lin;                      // (sx, sy)
    Pairs sq;                       // (sxx, syy)
    utils::BoundedRunningSum<> xy;  // sxy
    std::size_t non_finite = 0;

    double x() const { return lin.sum[0]; }
    double y() const { return lin.sum[1]; }
    double xx() const { return sq.sum[0]; }
    double xy_() const { return xy.sum; }

    void subtract(const Terms& t) {
      lin.update(lin.sum - t.lin);
      sq.update(sq.sum - t.sq);
      xy.update(xy.sum - t.xy);
    }
    void add(const Terms& t) {
      lin.update(lin.sum + t.lin);
      sq.update(sq.sum + t.sq);
      xy.update(xy.sum + t.xy);
    }

    // The return of terms t has left; xs[0, len), ys[0, len) is the window without it.
    template <class W>
    void leave(const Terms& t, const W& xs, const W& ys, std::size_t len) {
      if (t.finite()) [[likely]] {
        subtract(t);
      } else {
        --non_finite;
        add_up(xs, ys, len);
      }
    }

    // The return of terms t has entered as the newest of xs[0, len), ys[0, len).
    template <class W>
    void enter(const Terms& t, const W& xs, const W& ys, std::size_t len, double limit, double n) {
      add(t);
      if (may_be_stale(limit)) [[unlikely]] settle(xs, ys, len, limit, n);
    }

    // True whenever a sum is stale against its own magnitude, in one compare a
    // lane: bounding limit x magnitude below by the least double above 0 leaves
    // out drift 0 as the stale test does (and nothing else).
    bool may_be_stale(double limit) const {
      constexpr double kLeast = std::numeric_limits<double>::denorm_min();
      const __m128d least = _mm_set1_pd(kLeast), by = _mm_set1_pd(limit);
      const auto below = [&](const Pairs& s) {
        const __m128d bound = _mm_max_pd(_mm_mul_pd(reinterpret_cast<__m128d>(utils::magnitude(s.sum)), by), least);
        return _mm_cmplt_pd(reinterpret_cast<__m128d>(s.drift), bound);
      };
      return _mm_movemask_pd(_mm_and_pd(below(lin), below(sq))) != 3 ||
             !(xy.drift < std::max(std::fabs(xy.sum) * limit, kLeast));
    }

    // The rest of enter: the exact test, and the sums added up again when they
    // are stale. The return entered is the window's newest.
    template <class W>
    [[gnu::noinline]] void settle(const W& xs, const W& ys, std::size_t len, double limit, double n) {
      if (stale(limit, n, utils::magnitude(lin.sum), utils::magnitude(sq.sum), std::fabs(xy.sum))) {
        non_finite += std::size_t{!Terms{utils::F64x2{xs[len - 1], ys[len - 1]}}.finite()};
        if (non_finite == 0) add_up(xs, ys, len);
      }
    }

    // Whether any sum is stale against its scale (see above), the scales taken
    // from the magnitudes m of the sums (their own, or, for a run, the smallest
    // each held). Against the magnitudes alone first: the scales are no smaller.
    bool stale(double limit, double n, utils::F64x2 m_lin, utils::F64x2 m_sq, double m_xy) const {
      return stale_alone(limit, m_lin, m_sq, m_xy) && stale_scaled(limit, n, m_lin, m_sq, m_xy);
    }
    bool stale_alone(double limit, utils::F64x2 m_lin, utils::F64x2 m_sq, double m_xy) const {
      return utils::any(lin.stale(limit, m_lin) | sq.stale(limit, m_sq)) || xy.stale(limit, m_xy);
    }
    bool stale_scaled(double limit, double n, utils::F64x2 m_lin, utils::F64x2 m_sq, double m_xy) const {
      const double sx = std::sqrt(n * m_sq[0]), sy = std::sqrt(n * m_sq[1]);
      const double sxy = std::sqrt(m_sq[0]) * std::sqrt(m_sq[1]);
      const utils::F64x2 scale_lin{m_lin[0] < sx ? sx : m_lin[0], m_lin[1] < sy ? sy : m_lin[1]};
      return utils::any(lin.stale(limit, scale_lin) | sq.stale(limit, m_sq)) ||
             xy.stale(limit, m_xy < sxy ? sxy : m_xy);
    }

    // The sums of xs[0, len), ys[0, len), oldest first.
    template <class W>
    void add_up(const W& xs, const W& ys, std::size_t len) {
      lin.restart();
      sq.restart();
      xy.restart();
      for (std::size_t i = 0; i < len; ++i) add(Terms{utils::F64x2{xs[i], ys[i]}});
    }
  };

  // The window sums stepped over m bars, as next steps them: bar j evicts the
  // return rx[j], ry[j] and enters rx[j + p], ry[j + p]; num[j] and den[j] are
  // its slope's numerator and denominator. The bars are first stepped with the
  // arithmetic of subtract and add alone, keeping the smallest sums of squares;
  // drift never falls and the scales grow with those sums, so when the sums at
  // the end are not stale against the scales of the smallest sums of squares,
  // no bar was stale (a return whose terms are not finite leaves
  // the drift non-finite: the test fails then too). Otherwise the bars are
  // stepped again by leave and enter.
  void step_sums(const double* rx, const double* ry, std::size_t m, std::size_t p, double* num, double* den) {
    const double fn = to_f64(p);
    Sums s = sums_;
    utils::EqualRun run = run_;  // a local copy: the stores to num and den may not alias it
    __m128d least_sq = _mm_set1_pd(HUGE_VAL);
    for (std::size_t j = 0; j < m; ++j) {
      s.subtract(Terms{utils::F64x2{rx[j], ry[j]}});
      const double rxk = rx[j + p];
      s.add(Terms{utils::F64x2{rxk, ry[j + p]}});
      least_sq = _mm_min_pd(least_sq, reinterpret_cast<__m128d>(utils::magnitude(s.sq.sum)));
      run.push(rxk);
      den[j] = run.flat(p) ? 0.0 : s.xx() * fn - s.x() * s.x();
      num[j] = s.xy_() * fn - s.y() * s.x();
    }
    // The scales of sx, sy and sxy are at least their parts from the sums of
    // squares (their own magnitudes taken as 0).
    if (!s.stale(limit_, n_, utils::F64x2{0.0, 0.0}, reinterpret_cast<utils::F64x2>(least_sq), 0.0)) [[likely]] {
      sums_ = s;
      run_ = run;
      return;
    }
    restep_sums(rx, ry, m, p, num, den);
  }

  // step_sums' bars stepped by leave and enter, from the sums before them.
  [[gnu::noinline]] void restep_sums(const double* rx, const double* ry, std::size_t m, std::size_t p, double* num,
                                     double* den) {
    const double fn = to_f64(p);
    for (std::size_t j = 0; j < m; ++j) {
      // The window after the eviction is rx[j + 1 .. j + p), after the push rx[j + 1 .. j + p].
      sums_.leave(Terms{utils::F64x2{rx[j], ry[j]}}, rx + (j + 1), ry + (j + 1), p - 1);
      const double rxk = rx[j + p];
      sums_.enter(Terms{utils::F64x2{rxk, ry[j + p]}}, rx + (j + 1), ry + (j + 1), p, limit_, n_);
      run_.push(rxk);
      den[j] = run_.flat(p) ? 0.0 : sums_.xx() * fn - sums_.x() * sums_.x();
      num[j] = sums_.xy_() * fn - sums_.y() * sums_.x();
    }
  }

  utils::F64x2 prev_{};  // the previous bar's (x, y); before the first, (0, 0) as it acts alike
  utils::RingBuffer<double> rxs_;
  utils::RingBuffer<double> rys_;
  std::size_t timeperiod_;
  double limit_;  // see BoundedRunningSum
  double n_;      // timeperiod as a double
  Sums sums_;
  utils::EqualRun run_;  // trailing equal first-series returns
};

}  // namespace tessaline::indicators::incremental::statistics_ta
