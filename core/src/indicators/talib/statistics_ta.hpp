#pragma once
// TA-Lib-style rolling statistics: variance and standard deviation and Pearson
// correlation (the least-squares line family in linreg_ta.hpp and the beta of
// one-bar returns in beta_ta.hpp are included here).
//
// The variance's window keeps running sums about a value of the window
// (RollingWindow, utils::RunningMoments): an infinity or NaN is counted apart
// (the variance is NaN while the window holds it), and the sums are added up
// again when their rounding may have grown past 4.7e-10 of the window's
// spread. A window of up to kernels::kFreshRows values has its sums added up
// afresh on every row instead, about its newest value.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "indicators/kernels/statistics.hpp"
#include "indicators/talib/beta_ta.hpp"
#include "indicators/talib/linreg_ta.hpp"
#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/equal_run.hpp"
#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/running_moments_run.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::statistics_ta {

// Window of the last `timeperiod` values (evict, then push) and the sums a
// variance is read from: for a window of more than kernels::kFreshRows values
// running sums about an origin (utils::RunningMoments), for a shorter one sums
// added up afresh on every row about its newest value (kernels::fresh_moments).
// A `timeperiod` of 0 behaves as a window of one value.
class RollingWindow {
 public:
  explicit RollingWindow(std::size_t timeperiod)
      : window_(timeperiod),
        timeperiod_(timeperiod),
        inv_(1.0 / to_f64(length())),
        fresh_(length() <= kernels::kFreshRows) {}

  // Returns true when the window holds at least `timeperiod` values.
  bool push(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) {
      const double v = *window_.pop_front();
      window_.push_back(x);
      if (fresh_) return full();
      sums_.exchange(x, v);
    } else {
      window_.push_back(x);
      if (fresh_) return full();
      sums_.add(x);
    }
    sums_.settle(window_, window_.len(), inv_);
    return full();
  }

  // Pushes x[k] for k in [from, to) as push would, storing the sums after each
  // push in sum[k - from] and sum_sq[k - from] and writing the outputs `out`
  // of each (utils::step_moments); the window must not take its sums afresh.
  // The values leaving the window are read from x: x holds the `length()`
  // values before `from` and the window is full. The window is brought up to
  // date by `settle`.
  void push_run(const double* x, std::size_t from, std::size_t to, double* sum, double* sum_sq,
                const kernels::MomentOut& out) {
    utils::step_moments(sums_, nullptr, x, from, to, length(), inv_, sum, sum_sq, nullptr, out);
  }

  // After push_run over x[from, to): the window holds the values push would have
  // left in it.
  void settle(const double* x, std::size_t from, std::size_t to) {
    const std::size_t len = length();
    for (std::size_t k = std::max(from, to - std::min(to, len)); k < to; ++k) {
      if (window_.len() >= timeperiod_ && !window_.empty()) window_.pop_front();
      window_.push_back(x[k]);
    }
  }

  // The number of values a full window holds (one for a `timeperiod` of 0).
  std::size_t length() const { return timeperiod_ == 0 ? 1 : timeperiod_; }
  bool full() const { return window_.len() >= timeperiod_; }
  // The sums of a full window (about the origin, or about its newest value).
  utils::F64x2 sums() const {
    return fresh_ ? kernels::fresh_moments(window_, window_.len(), inv_) : sums_.value();
  }
  std::size_t timeperiod() const { return timeperiod_; }
  const utils::RingBuffer<double>& values() const { return window_; }
  // Whether the sums are added up afresh on every row; 1 / length().
  bool fresh() const { return fresh_; }
  double inv() const { return inv_; }

 private:
  utils::RingBuffer<double> window_;
  std::size_t timeperiod_;
  double inv_;  // 1 / length()
  bool fresh_;  // sums added up afresh on every row
  utils::RunningMoments sums_;  // unused where fresh_
};

namespace detail {

// Population variance of a full window from its sums (about any origin), a
// negative rounding clamped to +0.0 (-0.0 stays). A NaN stays NaN: a window
// holding an infinity has no variance, and 0 would claim one.
inline double window_variance(const RollingWindow& w) {
  const double n = to_f64(w.length());
  const utils::F64x2 s = w.sums();
  const double mean = s[0] / n;
  const double mean_sq = s[1] / n;
  const double diff = mean_sq - mean * mean;
  return diff < 0.0 ? 0.0 : diff;
}

// One layout and constructor for the variance (`StdDev` false) and the standard
// deviation times `nbdev` (`StdDev` true) of a RollingWindow.
template <bool StdDev>
class DeviationIndicator {
 public:
  DeviationIndicator(std::size_t timeperiod, double nbdev)
      : window_(timeperiod), timeperiod_(timeperiod), nbdev_(nbdev), by_len_(to_f64(window_.length())) {}

  // A window of one repeated finite value has a variance of exactly 0: running
  // sums about a value of the window that is not that value leave at most
  // rounding, which makes them stale, and added up about it they are 0; sums
  // about its newest value are 0.
  double next(double x) {
    if (!window_.push(x)) return kNaN;
    const double variance = window_variance(window_);
    if constexpr (StdDev) {
      return std::sqrt(variance) * nbdev_;
    } else {
      return variance;
    }
  }

  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  // Bars whose window lies in a run of rows without NaN go through push_run,
  // kRun at a time, their deviations from the kernel; the window takes the rows
  // they stepped before the next bar that needs it.
  void next_block(const double* x, double* out, std::size_t n) {
    const std::size_t len = window_.length();
    std::size_t clean = 0;  // rows before i since the last NaN (or since x[0])
    std::size_t from = n;   // first row that push_run stepped and the window has not taken (n: none)
    auto settle = [&](std::size_t i) {
      if (from != n) window_.settle(x, from, i), from = n;
    };
    std::size_t i = 0;
    while (i < n) {
      if (std::isnan(x[i])) {
        settle(i);
        out[i++] = kNaN;
        clean = 0;
        continue;
      }
      const std::size_t end = i + kernels::nan_free_length(x + i, std::min(n - i, kRun));
      for (; i < end && !(clean >= len && window_.full()); ++i, ++clean) out[i] = next(x[i]);
      if (i == end) continue;
      if (from == n) from = i;
      run(x, i, end, out);
      clean += end - i;
      i = end;
    }
    settle(n);
  }

  std::size_t timeperiod() const { return timeperiod_; }
  double nbdev() const { return nbdev_; }

 private:
  static constexpr std::size_t kRun = 1024;

  // Rows [from, to) (at most kRun) through push_run; the window itself is
  // brought up to date by settle afterwards.
  void run(const double* x, std::size_t from, std::size_t to, double* out) {
    if (window_.fresh()) {
      return kernels::fresh_deviations(x + from, window_.length(), to - from, window_.inv(), by_len_, StdDev, nbdev_,
                                       out + from);
    }
    double sum[kRun], sum_sq[kRun];
    kernels::MomentOut o;
    o.kind = kernels::MomentOut::Kind::kDeviations;
    o.by = &by_len_, o.stddev = StdDev, o.nbdev = nbdev_, o.out = out + from;
    window_.push_run(x, from, to, sum, sum_sq, o);
  }

  RollingWindow window_;
  std::size_t timeperiod_;
  double nbdev_;
  utils::ConstDivisor by_len_;  // the window's length, for the kernel's quotients
};

}  // namespace detail

// Rolling population variance; `nbdev` is kept but not used.
using TaVAR = detail::DeviationIndicator<false>;
// Rolling population standard deviation times `nbdev`.
using TaSTDDEV = detail::DeviationIndicator<true>;

// Rolling Pearson correlation of (x, y); NaN for a window without variance in
// either series. The sums are re-added from both windows in place on every bar,
// about the bar's own pair (the sums of x - x_newest, y - y_newest and their
// squares and products: a small spread at a high price level keeps its
// digits); a window whose sums leave no correct digit in a variance term, or
// give a value outside [-1, 1], is recomputed from its centred sums (in the
// block path, by a kernel a group of bars at once). A window holding a value
// that is not finite is NaN (its sums are not finite whichever way they are
// added): the windows count such pairs, and the block path finds the last such
// row before each bar, so that such windows are not added up again.
class TaCORREL {
 public:
  explicit TaCORREL(std::size_t timeperiod) : xs_(timeperiod), ys_(timeperiod), timeperiod_(timeperiod) {}

  double next(Pair bar) {
    enter(bar.first, bar.second);
    if (xs_.len() < timeperiod_ || bad_ > 0) return kNaN;

    const std::size_t len = xs_.len();
    return checked(about_newest(xs_, ys_, len), xs_, ys_, len);
  }

  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  // Bars whose windows lie in a run of rows without NaN are summed from x and
  // y: kCorrelBars at a time by the kernel, the rest of the run one by one; the
  // windows take the rows they skipped before the next bar needs them. A NaN in
  // a window leaves its correlation NaN, so only a group with a correlation
  // that is NaN or outside [-1, 1] has its rows tested for NaN (and, without
  // one, its bars checked as `checked` checks them, by a kernel: NaN where
  // every window holds a value that is not finite).
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    constexpr std::size_t B = kernels::kCorrelBars;
    const std::size_t len = timeperiod_;
    const double fn = to_f64(len);
    std::size_t clean = 0;   // rows before i since the last NaN (or since row 0)
    std::size_t synced = 0;  // the windows hold every row before this one
    auto sync = [&](std::size_t i) {
      for (std::size_t j = std::max(synced, i - std::min(i, len)); j < i; ++j) enter(x[j], y[j]);
      synced = i;
    };
    // Whether bar i's windows (rows i + 1 - len .. i, all in x and y) hold a
    // value that is not finite. The rows are looked at once each, in order:
    // those before `seen` have been, and `bad_end` is one past the last such
    // row among them (0: none).
    std::size_t seen = 0, bad_end = 0;
    auto holds_bad = [&](std::size_t i) {
      const std::size_t from = i + 1 - len;
      for (std::size_t j = std::max(seen, from); j <= i; ++j) {
        if (!std::isfinite(x[j]) || !std::isfinite(y[j])) bad_end = j + 1;
      }
      seen = std::max(seen, i + 1);
      return bad_end > from;
    };
    std::size_t i = 0;
    while (i < n) {
      const bool nan = std::isnan(x[i]) || std::isnan(y[i]);
      if (nan || len < 2 || clean + 1 < len) {
        // A NaN row, or a bar whose windows reach back before the run (every
        // bar for a window of one pair, which never lies in x).
        sync(i);
        out[i] = nan ? kNaN : next(Pair{x[i], y[i]});
        clean = nan ? 0 : clean + 1;
        synced = ++i;
        continue;
      }
      for (; i + B <= n; i += B, clean += B) {
        if (!kernels::correlations(x + (i + 1 - len), y + (i + 1 - len), len, fn, out + i)) [[unlikely]] {
          if (detail::any_nan(B, i, x, y)) break;  // its rows go one by one
          bool all_bad = true;
          for (std::size_t j = i; j < i + B; ++j) all_bad = holds_bad(j) && all_bad;
          if (all_bad) {
            std::fill(out + i, out + (i + B), kNaN);
          } else {
            kernels::checked_correlations(x + (i + 1 - len), y + (i + 1 - len), len, fn, out + i);
          }
        }
      }
      for (const std::size_t end = detail::nan_free_end(i, std::min(n, i + B), x, y); i < end; ++i, ++clean) {
        const double* wx = x + (i + 1 - len);
        const double* wy = y + (i + 1 - len);
        out[i] = holds_bad(i) ? kNaN : checked(about_newest(wx, wy, len), wx, wy, len);
      }
    }
    sync(n);
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  // Evicts (once the windows hold `timeperiod` pairs), then pushes.
  void enter(double a, double b) {
    if (xs_.len() >= timeperiod_ && !xs_.empty()) {
      bad_ -= std::size_t{!finite_pair(*xs_.pop_front(), *ys_.pop_front())};
    }
    xs_.push_back(a);
    ys_.push_back(b);
    bad_ += std::size_t{!finite_pair(a, b)};
  }

  static bool finite_pair(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

  // The correlation of the window wx[0, len), wy[0, len) (len >= 1) from its
  // sums about the newest pair.
  template <class X, class Y>
  static double about_newest(const X& wx, const Y& wy, std::size_t len) {
    const double kx = wx[len - 1], ky = wy[len - 1];
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (std::size_t k = 0; k < len; ++k) {
      const double a = wx[k] - kx;
      const double b = wy[k] - ky;
      sx = sx + a;
      sy = sy + b;
      sxx = sxx + a * a;
      syy = syy + b * b;
      sxy = sxy + a * b;
    }
    return correlation(to_f64(len), sx, sy, sxx, syy, sxy);
  }

  // The correlation from the sums (about any origin); NaN where either variance
  // term is within rounding of 0 (the difference of two nearly equal sums has no
  // correct digit left there), for `checked` to recompute.
  static double correlation(double n, double sx, double sy, double sxx, double syy, double sxy) {
    const double dx = fused_multiply_add(n, sxx, -(sx * sx));
    const double dy = fused_multiply_add(n, syy, -(sy * sy));
    const double bound = kernels::correl_rounding_bound(n);
    if (dx <= (n * sxx) * bound || dy <= (n * syy) * bound) return kNaN;
    const double num = fused_multiply_add(n, sxy, sy * (-sx));
    return num / (std::sqrt(dx) * std::sqrt(dy));
  }

  // r when it is a possible correlation, else the window's correlation from
  // its centred sums: NaN for a window whose x or y values are all equal (an
  // exact test), and a value clamped to [-1, 1]. Where the sum of either
  // window's values is not finite (it holds a value that is not, or its sum
  // overflows), a mean is not finite, so is every deviation from it, and the
  // correlation is NaN: the centred sums are not added up. Every NaN it gives
  // is the canonical one.
  template <class W>
  static double checked(double r, const W& wx, const W& wy, std::size_t len) {
    if (std::fabs(r) <= 1.0) return r;
    bool x_flat = true;
    bool y_flat = true;
    double sx = -0.0;
    double sy = -0.0;
    for (std::size_t i = 0; i < len; ++i) {
      x_flat = x_flat && wx[i] == wx[0];
      y_flat = y_flat && wy[i] == wy[0];
      sx = sx + wx[i];
      sy = sy + wy[i];
    }
    if (x_flat || y_flat || !std::isfinite(sx) || !std::isfinite(sy)) return kNaN;
    const double n = to_f64(len);
    const double mx = sx / n;
    const double my = sy / n;
    double cxx = -0.0;
    double cyy = -0.0;
    double cxy = -0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double a = wx[i] - mx;
      const double b = wy[i] - my;
      cxx = cxx + a * a;
      cyy = cyy + b * b;
      cxy = cxy + a * b;
    }
    if (!(cxx > 0.0 && cyy > 0.0)) return kNaN;
    const double c = cxy / (std::sqrt(cxx) * std::sqrt(cyy));
    if (std::isnan(c)) return kNaN;  // sums that overflowed
    return c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c;
  }

  utils::RingBuffer<double> xs_;
  utils::RingBuffer<double> ys_;
  std::size_t timeperiod_;
  std::size_t bad_ = 0;  // pairs held with a value that is not finite
};

}  // namespace tessaline::indicators::incremental::statistics_ta
