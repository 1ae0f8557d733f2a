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
#include <optional>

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
    const std::optional<double> px = prev_x_;
    const std::optional<double> py = prev_y_;
    prev_x_ = bar.first;
    prev_y_ = bar.second;
    if (!px || !py || *px == 0.0 || *py == 0.0) return kNaN;

    const double rx = (bar.first - *px) / *px;
    const double ry = (bar.second - *py) / *py;

    if (rxs_.len() >= timeperiod_ && !rxs_.empty()) {
      const double a = *rxs_.pop_front();
      const double b = *rys_.pop_front();
      sums_.leave(a, b, rxs_, rys_, rxs_.len());
    }
    rxs_.push_back(rx);
    rys_.push_back(ry);
    run_.push(rx);
    sums_.enter(rx, ry, rxs_, rys_, rxs_.len(), limit_, n_);

    if (rxs_.len() < timeperiod_) return kNaN;
    if (run_.flat(rxs_.len())) return 0.0;
    const double n = to_f64(timeperiod_);
    const double d = sums_.xx() * n - sums_.x() * sums_.x();
    if (d > 0.0) return (sums_.xy_() * n - sums_.y() * sums_.x()) / d;
    return 0.0;
  }

  // Exactly `for i < n: out[i] = next(Pair{x[i], y[i]})`. When the run holds no
  // price of 0 (so every bar after the first records a return) and the window is
  // at most 256 returns, the bars after the first timeperiod + 2 compute their
  // returns, and the return leaving the window, from x and y (by the kernel),
  // step the sums in registers and leave the quotients to the kernel.
  // Otherwise every bar steps through next.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    constexpr std::size_t kRun = 256;
    const std::size_t p = timeperiod_;
    const bool fast = p >= 2 && p <= kRun && n > p + 2 && !kernels::any_zero(x, n) && !kernels::any_zero(y, n);
    const std::size_t head = fast ? p + 2 : n;
    for (std::size_t k = 0; k < head; ++k) out[k] = next(Pair{x[k], y[k]});
    if (head == n) return;
    // Bars 1 .. head - 1 recorded returns, so from here on the window holds the
    // returns of bars k - p .. k - 1 at bar k.
    // rx[i], ry[i]: the returns of bar k0 - p + i.
    double rx[2 * kRun], ry[2 * kRun];
    std::size_t count = 0;
    for (std::size_t k0 = head; k0 < n; k0 += kRun) {
      const std::size_t m = std::min(kRun, n - k0);
      count = m + p;
      kernels::one_bar_returns(x + (k0 - p - 1), count, rx);
      kernels::one_bar_returns(y + (k0 - p - 1), count, ry);
      double num[kRun], den[kRun];
      step_sums(rx, ry, m, p, num, den);
      kernels::positive_quotients(num, den, m, out + k0);
    }
    // The windows end with the returns of the last p bars.
    for (std::size_t i = count - p; i < count; ++i) {
      rxs_.pop_front();
      rys_.pop_front();
      rxs_.push_back(rx[i]);
      rys_.push_back(ry[i]);
    }
    prev_x_ = x[n - 1];
    prev_y_ = y[n - 1];
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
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

    static bool finite_terms(double a, double b) {
      return std::isfinite(a) && std::isfinite(b) && std::isfinite(a * a) && std::isfinite(b * b) &&
             std::isfinite(a * b);
    }

    void subtract(double a, double b) {
      lin.update(lin.sum - utils::F64x2{a, b});
      sq.update(sq.sum - utils::F64x2{a * a, b * b});
      xy.update(xy.sum - a * b);
    }
    void add(double a, double b) {
      lin.update(lin.sum + utils::F64x2{a, b});
      sq.update(sq.sum + utils::F64x2{a * a, b * b});
      xy.update(xy.sum + a * b);
    }

    // The return (a, b) has left; xs[0, len), ys[0, len) is the window without it.
    template <class W>
    void leave(double a, double b, const W& xs, const W& ys, std::size_t len) {
      if (finite_terms(a, b)) [[likely]] {
        subtract(a, b);
      } else {
        --non_finite;
        add_up(xs, ys, len);
      }
    }

    // (a, b) has entered as the newest return of xs[0, len), ys[0, len).
    template <class W>
    void enter(double a, double b, const W& xs, const W& ys, std::size_t len, double limit, double n) {
      add(a, b);
      if (stale(limit, n)) [[unlikely]] {
        non_finite += std::size_t{!finite_terms(a, b)};
        if (non_finite == 0) add_up(xs, ys, len);
      }
    }

    // Whether any sum is stale against its scale (see above), the scales taken
    // from the magnitudes m of the sums (their own, or, for a run, the smallest
    // each held).
    bool stale(double limit, double n) const {
      return stale(limit, n, utils::magnitude(lin.sum), utils::magnitude(sq.sum), std::fabs(xy.sum));
    }
    bool stale(double limit, double n, utils::F64x2 m_lin, utils::F64x2 m_sq, double m_xy) const {
      // Against the sums' own magnitudes first: the scales are no smaller.
      if (!utils::any(lin.stale(limit, m_lin)) && !utils::any(sq.stale(limit, m_sq)) && !xy.stale(limit, m_xy)) {
        return false;
      }
      const double sx = std::sqrt(n * m_sq[0]), sy = std::sqrt(n * m_sq[1]);
      const double sxy = std::sqrt(m_sq[0]) * std::sqrt(m_sq[1]);
      const utils::F64x2 scale_lin{m_lin[0] < sx ? sx : m_lin[0], m_lin[1] < sy ? sy : m_lin[1]};
      return utils::any(lin.stale(limit, scale_lin)) || utils::any(sq.stale(limit, m_sq)) ||
             xy.stale(limit, m_xy < sxy ? sxy : m_xy);
    }

    // The sums of xs[0, len), ys[0, len), oldest first.
    template <class W>
    void add_up(const W& xs, const W& ys, std::size_t len) {
      lin.restart();
      sq.restart();
      xy.restart();
      for (std::size_t i = 0; i < len; ++i) add(xs[i], ys[i]);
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
    const Sums start = sums_;
    const utils::EqualRun run_start = run_;
    Sums s = sums_;
    __m128d least_sq = _mm_set1_pd(HUGE_VAL);
    for (std::size_t j = 0; j < m; ++j) {
      s.subtract(rx[j], ry[j]);
      const double rxk = rx[j + p];
      s.add(rxk, ry[j + p]);
      least_sq = _mm_min_pd(least_sq, reinterpret_cast<__m128d>(utils::magnitude(s.sq.sum)));
      run_.push(rxk);
      den[j] = run_.flat(p) ? 0.0 : s.xx() * fn - s.x() * s.x();
      num[j] = s.xy_() * fn - s.y() * s.x();
    }
    // The scales of sx, sy and sxy are at least their parts from the sums of
    // squares (their own magnitudes taken as 0).
    if (!s.stale(limit_, n_, utils::F64x2{0.0, 0.0}, reinterpret_cast<utils::F64x2>(least_sq), 0.0)) [[likely]] {
      sums_ = s;
      return;
    }
    sums_ = start;
    run_ = run_start;
    for (std::size_t j = 0; j < m; ++j) {
      // The window after the eviction is rx[j + 1 .. j + p), after the push rx[j + 1 .. j + p].
      sums_.leave(rx[j], ry[j], rx + (j + 1), ry + (j + 1), p - 1);
      const double rxk = rx[j + p];
      sums_.enter(rxk, ry[j + p], rx + (j + 1), ry + (j + 1), p, limit_, n_);
      run_.push(rxk);
      den[j] = run_.flat(p) ? 0.0 : sums_.xx() * fn - sums_.x() * sums_.x();
      num[j] = sums_.xy_() * fn - sums_.y() * sums_.x();
    }
  }

  std::optional<double> prev_x_;
  std::optional<double> prev_y_;
  utils::RingBuffer<double> rxs_;
  utils::RingBuffer<double> rys_;
  std::size_t timeperiod_;
  double limit_;  // see BoundedRunningSum
  double n_;      // timeperiod as a double, for the scales
  Sums sums_;
  utils::EqualRun run_;  // trailing equal first-series returns
};

}  // namespace tessaline::indicators::incremental::statistics_ta
