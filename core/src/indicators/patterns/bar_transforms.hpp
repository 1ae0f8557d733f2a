#pragma once
// Two bar transforms without parameters, both with values from the first bar:
//
//   HeikinAshi   smoothed candles from (open, high, low, close) bars
//   PivotPoints  the classic floor pivot and its first two resistance and
//                support levels, from the previous (high, low, close) bar
#include <optional>

#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators {

namespace heikin_ashi {

struct HeikinAshiOutput {
  double open;
  double high;
  double low;
  double close;
};

class HeikinAshi {
 public:
  HeikinAshi() = default;

  // The candle's close is the mean of the bar's four prices; its open the mean
  // of the previous candle's open and close (of the bar's own open and close on
  // the first bar); its high and low also take in the candle's open and close,
  // passing over a NaN operand. A NaN price makes the close NaN and, through
  // the remembered open, every later open.
  HeikinAshiOutput next(OHLC bar) {
    const double open = prev_ ? (prev_->open + prev_->close) * 0.5 : (bar.open + bar.close) * 0.5;
    const double close = (((bar.open + bar.high) + bar.low) + bar.close) * 0.25;
    prev_ = Candle{open, close};
    return {open, fmax_nan(fmax_nan(bar.high, open), close), fmin_nan(fmin_nan(bar.low, open), close), close};
  }

 private:
  struct Candle {
    double open;
    double close;
  };
  std::optional<Candle> prev_;  // the previous candle's open and close
};

}  // namespace heikin_ashi

namespace pivot_points {

struct PivotPointsOutput {
  double p;
  double r1;
  double s1;
  double r2;
  double s2;
};

class PivotPoints {
 public:
  PivotPoints() = default;

  // The levels of the previous bar (H, L, C); 0.0 in all five on the first bar.
  // The bar given is only remembered.
  PivotPointsOutput next(HLC bar) {
    PivotPointsOutput out{0.0, 0.0, 0.0, 0.0, 0.0};
    if (prev_) {
      const double h = prev_->high;
      const double l = prev_->low;
      const double p = (prev_->close + (h + l)) / 3.0;
      const double range = h - l;
      out = {p, 2.0 * p - l, 2.0 * p - h, range + p, p - range};
    }
    prev_ = bar;
    return out;
  }

 private:
  std::optional<HLC> prev_;
};

}  // namespace pivot_points

}  // namespace tessaline::indicators
