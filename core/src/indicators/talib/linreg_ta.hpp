#pragma once
// TA-Lib-style least-squares line over a rolling window: the fitted value at the
// newest bar (LINEARREG), the slope, the intercept, the slope as an angle, and
// the line extended one bar (TSF).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "indicators/kernels/statistics.hpp"
#include "traits.hpp"
#include "utils/angles.hpp"
#include "utils/const_divide.hpp"
#include "utils/equal_run.hpp"
#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::statistics_ta {

namespace detail {

// Whether any input is NaN in the `count` rows from i (count a multiple of 8).
template <class... V>
bool any_nan(std::size_t count, std::size_t i, const V*... in) {
  for (std::size_t j = i; j < i + count; j += 8) {
    if (utils::any_nan8(j, in...)) return true;
  }
  return false;
}

// The first row at or after i (below stop) where any input is NaN, or stop.
template <class... V>
std::size_t nan_free_end(std::size_t i, std::size_t stop, const V*... in) {
  std::size_t j = i;
  while (j + 8 <= stop && !utils::any_nan8(j, in...)) j += 8;
  while (j < stop && !((in[j] != in[j]) || ...)) ++j;
  return j;
}

}  // namespace detail

// Least-squares line over the last `timeperiod` values (evict, then push),
// abscissa 0 at the oldest value. The sums over the window are re-added on every
// full bar, oldest first from +0.0, about the bar's own value (y - y_newest: the
// slope is a covariance, which a small spread at a high price level keeps only
// in sums about a value of the window; the intercept adds y_newest back); the
// abscissa sums depend on the window length only and are added once. A `timeperiod` of 0 behaves as a window of one
// value. A window of one repeated finite value fits the flat line through it
// (slope 0, intercept that value), which the sums need not give exactly.
class LinRegCore {
 public:
  explicit LinRegCore(std::size_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}

  // (slope, intercept) once the window is full; both NaN for a degenerate fit.
  std::optional<std::pair<double, double>> push(double x) {
    run_.push(x);
    if (!enter(x)) return std::nullopt;
    const std::size_t len = window_.len();
    constants(len);
    if (flat()) return std::pair{0.0, x};
    double sy = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double y = window_[i] - x;
      sy = sy + y;
      sxy = sxy + y * to_f64(i);
    }
    return fit(sy, sxy, x);
  }

  // Steps x[0..n) as n calls of push would, a NaN row left out of the window:
  // calls emit(k, slope, intercept) for every bar k whose window is full, warm(k)
  // for the others and nan(k) for a NaN row. Bars whose window lies in a run of
  // x without NaN are summed from x: kLinRegBars at a time by the kernel (the
  // rows tested for NaN 8 at a time just before), the rest of the run one by
  // one; the window takes the rows they skipped before the next bar needs it.
  // Without Intercepts the bars that take the kernel emit an intercept of 0
  // (for a caller that reads slopes only).
  template <bool Intercepts, class Emit, class Warm, class Nan>
  void push_block(const double* x, std::size_t n, Emit&& emit, Warm&& warm, Nan&& nan) {
    constexpr std::size_t B = kernels::kLinRegBars;
    const std::size_t len = timeperiod_;
    std::size_t clean = 0;   // rows before i since the last NaN (or since x[0])
    std::size_t synced = 0;  // the window holds every row before this one
    auto sync = [&](std::size_t i) {
      for (std::size_t j = std::max(synced, i - std::min(i, len)); j < i; ++j) enter(x[j]);
      synced = i;
    };
    std::optional<kernels::LinRegShape> shape;  // made on first use
    std::size_t i = 0;
    while (i < n) {
      if (std::isnan(x[i]) || len < 2 || clean + 1 < len) {
        // A NaN row, or a bar whose window reaches back before the run (every
        // bar for a window of one value, which never lies in x).
        sync(i);
        if (std::isnan(x[i])) {
          nan(i);
          clean = 0;
        } else if (const auto f = push(x[i])) {
          emit(i, f->first, f->second);
          ++clean;
        } else {
          warm(i);
          ++clean;
        }
        synced = ++i;
        continue;
      }
      constants(len);
      if (!shape) {
        shape.emplace(kernels::LinRegShape{n_, sx_, d_, utils::ConstDivisor(d_), utils::ConstDivisor(n_)});
      }
      // Whole groups without NaN (d is not 0 for a window of two values or
      // more; fit() says what 0 gives), then the run's rows before the next NaN.
      for (; d_ != 0.0 && i + B <= n && !detail::any_nan(B, i, x); i += B, clean += B) {
        alignas(64) double slope[B], intercept[B];
        kernels::linreg_fits(x + (i + 1 - len), len, *shape, slope, Intercepts ? intercept : nullptr);
        utils::EqualRun run = run_;  // a local copy: the stores emit makes cannot alias it
        for (std::size_t j = 0; j < B; ++j) {
          run.push(x[i + j]);
          if (run.flat(len)) {  // flat(): d is not 0 here
            emit(i + j, 0.0, x[i + j]);
          } else {
            emit(i + j, slope[j], Intercepts ? intercept[j] : 0.0);
          }
        }
        run_ = run;
      }
      for (const std::size_t end = detail::nan_free_end(i, std::min(n, i + B), x); i < end; ++i, ++clean) {
        run_.push(x[i]);
        if (flat()) {
          emit(i, 0.0, x[i]);
          continue;
        }
        const double* w = x + (i + 1 - len);
        double sy = 0.0;
        double sxy = 0.0;
        for (std::size_t k = 0; k < len; ++k) {
          const double y = w[k] - x[i];
          sy = sy + y;
          sxy = sxy + y * to_f64(k);
        }
        const auto [slope, intercept] = fit(sy, sxy, x[i]);
        emit(i, slope, intercept);
      }
    }
    sync(n);
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  // Evicts, then pushes; true when the window is full.
  bool enter(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) window_.pop_front();
    window_.push_back(x);
    return window_.len() >= timeperiod_;
  }

  // Whether the full window is one repeated finite value (constants() made).
  bool flat() const { return d_ != 0.0 && run_.flat(len_); }

  // The abscissa sums of a full window of `len` values, added once.
  void constants(std::size_t len) {
    if (len_ == len) return;
    double sx = 0.0;
    double sxx = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double fi = to_f64(i);
      sx = sx + fi;
      sxx = sxx + fi * fi;
    }
    n_ = to_f64(len);
    sx_ = sx;
    d_ = fused_multiply_add(n_, sxx, -(sx * sx));
    len_ = len;
  }

  // The fit from the window sums about `origin`; the constants are those of a
  // full window.
  std::pair<double, double> fit(double sy, double sxy, double origin) const {
    if (d_ == 0.0) return {kNaN, kNaN};
    const double slope = fused_multiply_add(n_, sxy, (-sx_) * sy) / d_;
    const double intercept = (sy - sx_ * slope) / n_ + origin;
    return {slope, intercept};
  }

  utils::RingBuffer<double> window_;
  std::size_t timeperiod_;
  std::size_t len_ = 0;  // window length the constants below are for (0: none yet)
  double n_ = 0.0;
  double sx_ = 0.0;
  double d_ = 0.0;
  utils::EqualRun run_;  // trailing equal values (NaN rows are not pushed)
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
    return output(fit->first, fit->second);
  }

  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  void next_block(const double* x, double* out, std::size_t n) {
    const auto none = [out](std::size_t k) { out[k] = kNaN; };
    constexpr bool kIntercepts = Out != LinRegOutput::Slope && Out != LinRegOutput::Angle;
    // The period by value: a stored output cannot alias it.
    const double period = to_f64(timeperiod_);
    core_.push_block<kIntercepts>(
        x, n,
        [out, period](std::size_t k, double slope, double intercept) { out[k] = output(period, slope, intercept); },
        none, none);
  }

 private:
  double output(double slope, double intercept) const { return output(to_f64(timeperiod_), slope, intercept); }

  // The reported point of the line, for a window of `period` values.
  static double output(double period, double slope, double intercept) {
    if constexpr (Out == LinRegOutput::Value) {
      return (period - 1.0) * slope + intercept;
    } else if constexpr (Out == LinRegOutput::Slope) {
      return slope;
    } else if constexpr (Out == LinRegOutput::Intercept) {
      return intercept;
    } else if constexpr (Out == LinRegOutput::Angle) {
      return std::atan(slope) * kRad2Deg;
    } else {
      return period * slope + intercept;
    }
  }

  LinRegCore core_;
  std::size_t timeperiod_;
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

}  // namespace tessaline::indicators::incremental::statistics_ta
