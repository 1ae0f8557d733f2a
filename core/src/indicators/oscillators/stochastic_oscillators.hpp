#pragma once
// Stochastics of filtered prices: where the newest value stands in the range of
// its recent window, in percent.
//
// EhlersStochastic: the stochastic of a roofing-filtered price over the last
//   `stoch_period` filtered values; 50 for a flat window (also on bar 1).
// MESAStochastic: the same over `len` values (0 for a range within 1e-10),
//   smoothed again by a super smoother of `ss` bars.
// StochasticEma: the stochastic of its input over `period` values (0 until the
//   window is full and for a flat one), averaged with factor 0.5, the first
//   value taken as it is: the stage of the Schaff trend cycle.
// SchaffTrendCycle: two StochasticEma stages over the difference of a fast and
//   a slow exponential average.
//
// A window length of 0 holds nothing: the flat-window value (50, or a
// stochastic of 0) without reading a window. A NaN value is never an extreme;
// a NaN price stays in the filters' state.
#include <cmath>
#include <cstdint>
#include <optional>

#include "indicators/averages/smoothing.hpp"
#include "indicators/blocks/window_range.hpp"
#include "indicators/filters/roofing_filter.hpp"
#include "indicators/filters/super_smoother.hpp"

namespace tessaline::indicators {

namespace ehlers_stochastic {

class EhlersStochastic {
 public:
  EhlersStochastic(std::uint64_t hp_period, std::uint64_t ss_period, std::uint64_t stoch_period)
      : roof_(hp_period, ss_period), window_(stoch_period), stoch_period_(stoch_period) {}

  double next(double x) {
    const double f = roof_.next(x);
    if (stoch_period_ == 0) return 50.0;
    window_.push(f);
    const double hi = window_.highest();
    const double lo = window_.lowest();
    if (hi == lo) return 50.0;
    return (f - lo) * 100.0 / (hi - lo);
  }

 private:
  roofing_filter::RoofingFilter roof_;
  window_range::WindowRange window_;
  std::uint64_t stoch_period_;
};

}  // namespace ehlers_stochastic

namespace mesa_stochastic {

class MESAStochastic {
 public:
  MESAStochastic(std::uint64_t len, std::uint64_t hp, std::uint64_t ss)
      : roof_(hp, ss), window_(len), smooth_(ss), len_(len) {}

  double next(double x) {
    const double f = roof_.next(x);
    double t = 0.0;
    if (len_ != 0) {
      window_.push(f);
      const double hi = window_.highest();
      const double lo = window_.lowest();
      if (std::fabs(hi - lo) > 1e-10) t = (f - lo) / (hi - lo) * 100.0;
    }
    return smooth_.next(t);
  }

 private:
  roofing_filter::RoofingFilter roof_;
  window_range::WindowRange window_;
  super_smoother::SuperSmoother smooth_;  // first three values pass through
  std::uint64_t len_;
};

}  // namespace mesa_stochastic

namespace stc {

class StochasticEma {
 public:
  explicit StochasticEma(std::uint64_t period) : window_(period), period_(period) {}

  double next(double v) {
    double s = 0.0;
    if (period_ != 0) {
      window_.push(v);
      if (window_.full()) {
        const double hi = window_.highest();
        const double lo = window_.lowest();
        s = hi == lo ? 0.0 : (v - lo) * 100.0 / (hi - lo);
      }
    }
    average_ = average_ ? s * 0.5 + (1.0 - 0.5) * *average_ : s;
    return *average_;
  }

 private:
  window_range::WindowRange window_;
  std::uint64_t period_;
  std::optional<double> average_;
};

class SchaffTrendCycle {
 public:
  SchaffTrendCycle(std::uint64_t cycle_period, std::uint64_t fast_period, std::uint64_t slow_period)
      : fast_(fast_period), slow_(slow_period), stage1_(cycle_period), stage2_(cycle_period) {}

  double next(double x) {
    const double m = fast_.next(x) - slow_.next(x);
    return stage2_.next(stage1_.next(m));
  }

 private:
  smoothing::EMA fast_;
  smoothing::EMA slow_;
  StochasticEma stage1_;
  StochasticEma stage2_;
};

}  // namespace stc

}  // namespace tessaline::indicators
