#pragma once
// TA-Lib-style rolling beta: the slope of one series' one-bar returns regressed
// on another's, over a window of returns. The running sums are subtracted on
// exit while the returns leaving are finite, and re-added from the window
// otherwise (a non-finite return only affects the bars whose window holds it).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "indicators/kernels/statistics.hpp"
#include "traits.hpp"
#include "utils/equal_run.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::statistics_ta {

// Rolling beta: slope of the second series' one-bar returns regressed on the
// first series' returns. A bar whose previous value of either series is absent
// or exactly 0 gives NaN and records no return. A window whose first-series
// returns are all one value has no slope: 0, as for a zero denominator (the
// running sums need not cancel to 0 there).
class TaBETA {
 public:
  explicit TaBETA(std::size_t timeperiod) : rxs_(timeperiod), rys_(timeperiod), timeperiod_(timeperiod) {}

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
      const double aa = a * a;
      const double ab = a * b;
      if (std::isfinite(a) && std::isfinite(b) && std::isfinite(aa) && std::isfinite(ab)) {
        sx_ = sx_ - a;
        sy_ = sy_ - b;
        sxx_ = sxx_ - aa;
        sxy_ = sxy_ - ab;
      } else {
        resum();
      }
    }
    rxs_.push_back(rx);
    rys_.push_back(ry);
    run_.push(rx);
    sx_ = sx_ + rx;
    sy_ = sy_ + ry;
    sxx_ = sxx_ + rx * rx;
    sxy_ = sxy_ + rx * ry;

    if (rxs_.len() < timeperiod_) return kNaN;
    if (run_.flat(rxs_.len())) return 0.0;
    const double n = to_f64(timeperiod_);
    const double d = sxx_ * n - sx_ * sx_;
    if (d > 0.0) return (sxy_ * n - sy_ * sx_) / d;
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
    Sums s{sx_, sy_, sxx_, sxy_};
    // rx[i], ry[i]: the returns of bar k0 - p + i.
    double rx[2 * kRun], ry[2 * kRun];
    std::size_t count = 0;
    for (std::size_t k0 = head; k0 < n; k0 += kRun) {
      const std::size_t m = std::min(kRun, n - k0);
      count = m + p;
      kernels::one_bar_returns(x + (k0 - p - 1), count, rx);
      kernels::one_bar_returns(y + (k0 - p - 1), count, ry);
      double num[kRun], den[kRun];
      step_sums(rx, ry, m, p, s, num, den);
      kernels::positive_quotients(num, den, m, out + k0);
    }
    sx_ = s.x, sy_ = s.y, sxx_ = s.xx, sxy_ = s.xy;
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
  struct Sums {
    double x, y, xx, xy;
  };

  // The window sums stepped over m bars, as next steps them: bar j evicts the
  // return rx[j], ry[j] and enters rx[j + p], ry[j + p]; num[j] and den[j] are
  // its slope's numerator and denominator.
  void step_sums(const double* rx, const double* ry, std::size_t m, std::size_t p, Sums& s, double* num,
                 double* den) {
    const double fn = to_f64(p);
    for (std::size_t j = 0; j < m; ++j) {
      const double a = rx[j];
      const double b = ry[j];
      const double aa = a * a;
      const double ab = a * b;
      if (std::isfinite(a) && std::isfinite(b) && std::isfinite(aa) && std::isfinite(ab)) [[likely]] {
        s.x = s.x - a;
        s.y = s.y - b;
        s.xx = s.xx - aa;
        s.xy = s.xy - ab;
      } else {
        // The window after the eviction: the returns of bars k - p + 1 .. k - 1.
        s = Sums{-0.0, -0.0, -0.0, -0.0};
        for (std::size_t i = j + 1; i < j + p; ++i) {
          s.x = s.x + rx[i];
          s.y = s.y + ry[i];
          s.xx = s.xx + rx[i] * rx[i];
          s.xy = s.xy + rx[i] * ry[i];
        }
      }
      const double rxk = rx[j + p];
      const double ryk = ry[j + p];
      s.x = s.x + rxk;
      s.y = s.y + ryk;
      s.xx = s.xx + rxk * rxk;
      s.xy = s.xy + rxk * ryk;
      run_.push(rxk);
      den[j] = run_.flat(p) ? 0.0 : s.xx * fn - s.x * s.x;
      num[j] = s.xy * fn - s.y * s.x;
    }
  }

  // Re-adds the four sums over the returns held, oldest first.
  void resum() {
    double sx = -0.0;
    double sy = -0.0;
    double sxx = -0.0;
    double sxy = -0.0;
    const std::size_t len = rxs_.len();
    for (std::size_t i = 0; i < len; ++i) {
      const double a = rxs_[i];
      const double b = rys_[i];
      sx = sx + a;
      sy = sy + b;
      sxx = sxx + a * a;
      sxy = sxy + a * b;
    }
    sx_ = sx;
    sy_ = sy;
    sxx_ = sxx;
    sxy_ = sxy;
  }

  std::optional<double> prev_x_;
  std::optional<double> prev_y_;
  utils::RingBuffer<double> rxs_;
  utils::RingBuffer<double> rys_;
  std::size_t timeperiod_;
  double sx_ = 0.0;
  double sy_ = 0.0;
  double sxx_ = 0.0;
  double sxy_ = 0.0;
  utils::EqualRun run_;  // trailing equal first-series returns
};

}  // namespace tessaline::indicators::incremental::statistics_ta
