#pragma once
// TA-Lib-style rolling statistics: the least-squares line family, variance and
// standard deviation, Pearson correlation and beta of one-bar returns.
//
// Running sums follow the usual rule (added on entry, subtracted on exit, never
// re-summed) as long as the values leaving the window are finite. When a value
// whose terms are not finite (an infinity, a NaN, or a square or product that
// overflowed) leaves, subtracting it would leave the sums NaN or infinite for
// good; instead the sums are re-added from the remaining window, oldest first,
// so a non-finite value only affects the bars whose window holds it.
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::statistics_ta {

// Window of the last `timeperiod` values (evict, then push) with a running sum
// and sum of squares. A `timeperiod` of 0 behaves as a window of one value.
class RollingWindow {
 public:
  explicit RollingWindow(std::size_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}

  // Returns true when the window holds at least `timeperiod` values.
  bool push(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) {
      const double v = *window_.pop_front();
      const double vv = v * v;
      if (std::isfinite(v) && std::isfinite(vv)) {
        sum_ = sum_ - v;
        sum_sq_ = sum_sq_ - vv;
      } else {
        resum();
      }
    }
    window_.push_back(x);
    sum_ = x + sum_;
    sum_sq_ = x * x + sum_sq_;
    return full();
  }

  bool full() const { return window_.len() >= timeperiod_; }
  double sum() const { return sum_; }
  double sum_sq() const { return sum_sq_; }
  std::size_t timeperiod() const { return timeperiod_; }
  const utils::RingBuffer<double>& values() const { return window_; }

 private:
  void resum() {
    double s = -0.0;
    double sq = -0.0;
    for (double v : window_) {
      s = s + v;
      sq = sq + v * v;
    }
    sum_ = s;
    sum_sq_ = sq;
  }

  utils::RingBuffer<double> window_;
  std::size_t timeperiod_;
  double sum_ = 0.0;
  double sum_sq_ = 0.0;
};

// Least-squares line over a RollingWindow, abscissa 0 at the oldest value. The
// window is walked in place on every full bar.
class LinRegCore {
 public:
  explicit LinRegCore(std::size_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}

  // (slope, intercept) once the window is full; both NaN for a degenerate fit.
  std::optional<std::pair<double, double>> push(double x) {
    if (!window_.push(x)) return std::nullopt;
    const auto& w = window_.values();
    const std::size_t len = w.len();
    double sx = 0.0;
    double sy = 0.0;
    double sxy = 0.0;
    double sxx = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double fi = to_f64(i);
      const double y = w[i];
      sx = sx + fi;
      sy = sy + y;
      sxy = sxy + y * fi;
      sxx = sxx + fi * fi;
    }
    const double n = to_f64(len);
    const double d = fused_multiply_add(n, sxx, -(sx * sx));
    if (d == 0.0) return std::pair{kNaN, kNaN};
    const double slope = fused_multiply_add(n, sxy, (-sx) * sy) / d;
    const double intercept = (sy - sx * slope) / n;
    return std::pair{slope, intercept};
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  RollingWindow window_;
  std::size_t timeperiod_;
};

namespace detail {

enum class LinRegOutput { Value, Slope, Intercept, Angle, Forecast };

// One layout and constructor for the five regression indicators; they differ
// only in which point of the fitted line they report.
template <LinRegOutput Out>
class LinRegIndicator {
 public:
  explicit LinRegIndicator(std::size_t timeperiod) : core_(timeperiod), timeperiod_(timeperiod) {}

  double next(double x) {
    const auto fit = core_.push(x);
    if (!fit) return kNaN;
    const auto [slope, intercept] = *fit;
    if constexpr (Out == LinRegOutput::Value) {
      return (to_f64(timeperiod_) - 1.0) * slope + intercept;
    } else if constexpr (Out == LinRegOutput::Slope) {
      return slope;
    } else if constexpr (Out == LinRegOutput::Intercept) {
      return intercept;
    } else if constexpr (Out == LinRegOutput::Angle) {
      return std::atan(slope) * 57.29577951308232;
    } else {
      return to_f64(timeperiod_) * slope + intercept;
    }
  }

 private:
  LinRegCore core_;
  std::size_t timeperiod_;
};

// Population variance of a full window from its running sums, clamped at 0
// (a NaN variance also gives 0).
inline double window_variance(const RollingWindow& w) {
  const double n = to_f64(w.timeperiod());
  const double mean = w.sum() / n;
  const double mean_sq = w.sum_sq() / n;
  return fmax_nan(mean_sq - mean * mean, 0.0);
}

// One layout and constructor for the variance (`StdDev` false) and the standard
// deviation times `nbdev` (`StdDev` true) of a RollingWindow.
template <bool StdDev>
class DeviationIndicator {
 public:
  DeviationIndicator(std::size_t timeperiod, double nbdev)
      : window_(timeperiod), timeperiod_(timeperiod), nbdev_(nbdev) {}

  double next(double x) {
    if (!window_.push(x)) return kNaN;
    if constexpr (StdDev) {
      return std::sqrt(window_variance(window_)) * nbdev_;
    } else {
      return window_variance(window_);
    }
  }

  std::size_t timeperiod() const { return timeperiod_; }
  double nbdev() const { return nbdev_; }

 private:
  RollingWindow window_;
  std::size_t timeperiod_;
  double nbdev_;
};

}  // namespace detail

// Fitted value at the newest bar of the window.
using TaLINEARREG = detail::LinRegIndicator<detail::LinRegOutput::Value>;
using TaLINEARREG_SLOPE = detail::LinRegIndicator<detail::LinRegOutput::Slope>;
// Fitted value at the oldest bar of the window.
using TaLINEARREG_INTERCEPT = detail::LinRegIndicator<detail::LinRegOutput::Intercept>;
// Slope as an angle in degrees.
using TaLINEARREG_ANGLE = detail::LinRegIndicator<detail::LinRegOutput::Angle>;
// Fitted line extended one bar past the newest.
using TaTSF = detail::LinRegIndicator<detail::LinRegOutput::Forecast>;

// Rolling population variance; `nbdev` is kept but not used.
using TaVAR = detail::DeviationIndicator<false>;
// Rolling population standard deviation times `nbdev`.
using TaSTDDEV = detail::DeviationIndicator<true>;

// Rolling Pearson correlation of (x, y); NaN for a window without variance in
// either series. The sums are re-added from both windows in place on every bar.
class TaCORREL {
 public:
  explicit TaCORREL(std::size_t timeperiod) : xs_(timeperiod), ys_(timeperiod), timeperiod_(timeperiod) {}

  double next(Pair bar) {
    if (xs_.len() >= timeperiod_) {
      xs_.pop_front();
      ys_.pop_front();
    }
    xs_.push_back(bar.first);
    ys_.push_back(bar.second);
    if (xs_.len() < timeperiod_) return kNaN;

    const std::size_t len = xs_.len();
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double x = xs_[i];
      const double y = ys_[i];
      sx = sx + x;
      sy = sy + y;
      sxx = sxx + x * x;
      syy = syy + y * y;
      sxy = sxy + x * y;
    }
    const double n = to_f64(len);
    const double dx = fused_multiply_add(n, sxx, -(sx * sx));
    const double dy = fused_multiply_add(n, syy, -(sy * sy));
    if (dy == 0.0 || dx == 0.0) return kNaN;
    const double num = fused_multiply_add(n, sxy, sy * (-sx));
    return num / (std::sqrt(dx) * std::sqrt(dy));
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  utils::RingBuffer<double> xs_;
  utils::RingBuffer<double> ys_;
  std::size_t timeperiod_;
};

// Rolling beta: slope of the second series' one-bar returns regressed on the
// first series' returns. A bar whose previous value of either series is absent
// or exactly 0 gives NaN and records no return.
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
    sx_ = sx_ + rx;
    sy_ = sy_ + ry;
    sxx_ = sxx_ + rx * rx;
    sxy_ = sxy_ + rx * ry;

    if (rxs_.len() < timeperiod_) return kNaN;
    const double n = to_f64(timeperiod_);
    const double d = sxx_ * n - sx_ * sx_;
    if (d > 0.0) return (sxy_ * n - sy_ * sx_) / d;
    return 0.0;
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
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
};

}  // namespace tessaline::indicators::incremental::statistics_ta
