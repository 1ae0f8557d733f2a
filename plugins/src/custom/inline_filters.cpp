// Filters with no type in the core, defined here beside their plug-ins: the
// constant-velocity Kalman filter `kinematic_kalman`, the zero-lag average
// `zlema`, the reverse EMA wave `reverse_ema` and the smoothed typical-price
// on-balance volume `obvm`. A row with a missing value is missing, one with NaN
// or an infinity is NaN; neither steps the filter, since one such value would
// stay in the recursive state for the rest of the column. The first stepped row
// seeds each filter.
#include <cmath>
#include <cstddef>
#include <utility>

#include "lib/row.hpp"
#include "traits.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(KinematicKalmanKwargs, (double, q_pos), (double, q_vel), (double, r));
TESSALINE_KWARGS(ZlemaKwargs, (std::size_t, period));
TESSALINE_KWARGS(ReverseEmaKwargs, (double, alpha));
TESSALINE_KWARGS(ObvmKwargs, (std::size_t, obvm_period), (std::size_t, signal_period));
}  // namespace tessaline::plugins

namespace tessaline::plugins::inline_filters {

// Two-state Kalman filter of a constant-velocity motion: the hidden state is a
// position x and its change per row v; each value observes the position. The
// model is transition [[1, 1], [0, 1]], observation [1, 0], process noise
// diag(q_pos, q_vel) and observation noise r. The first value passes through
// and sets x; the filter then starts from v 0 and covariance [[1, 0], [0, 1]].
// No noise is validated: with all three 0 the gains become 0 / 0 once the
// position variance has gone to 0.
struct KinematicKalman {
  double q_pos, q_vel, r;
  bool seeded = false;
  double x = 0.0, v = 0.0;
  double pxx = 1.0, pxv = 0.0, pvv = 1.0;  // covariance; pxv serves both off-diagonal entries

  KinematicKalman(double q_pos, double q_vel, double r) : q_pos(q_pos), q_vel(q_vel), r(r) {}

  double next(double z) {
    if (!seeded) {
      seeded = true;
      x = z;
      return z;
    }
    // Predict.
    const double x_pred = x + v;
    const double pxx_pred = ((pxx + 2.0 * pxv) + pvv) + q_pos;
    const double pxv_pred = pxv + pvv;
    const double pvv_pred = pvv + q_vel;
    // Gain.
    const double s = r + pxx_pred;
    const double kx = pxx_pred / s;
    const double kv = pxv_pred / s;
    // Update with the innovation.
    const double y = z - x_pred;
    x = x_pred + kx * y;
    v = v + kv * y;
    pxx = pxx_pred * (1.0 - kx);
    pxv = pxv_pred * (1.0 - kx);
    pvv = pvv_pred - kv * pxv_pred;
    return x;
  }
};

// Zero-lag EMA: 2·e1 − e2, with e1 the exponential average of the values and e2
// that of e1, both by α = 2 / (period + 1) and seeded with the first value. No
// period is refused: period 0 gives α = 2.
struct ZLEMA {
  double alpha, beta;
  bool seeded = false;
  double e1 = 0.0, e2 = 0.0;

  explicit ZLEMA(std::size_t period) : alpha(2.0 / (static_cast<double>(period) + 1.0)), beta(1.0 - alpha) {}

  double next(double x) {
    if (!seeded) {
      seeded = true;
      e1 = x;
      e2 = x;
    } else {
      e1 = e1 * beta + x * alpha;
      e2 = e2 * beta + alpha * e1;
    }
    return (e1 + e1) - e2;
  }
};

// Reverse EMA wave: the exponential average E of the values minus α times an
// eight-stage cascade over it, stage k adding its input's previous value to its
// input's new value weighted by β^(2^(k−1)), β = 1 − α. The state is seeded as if
// the first value had always been the input, so a constant c gives β^256·c. The
// powers from β⁴ on come from the C library's pow, once, with the first value.
struct ReverseEMA {
  double alpha, beta;
  bool seeded = false;
  double b[8] = {};  // β^(2^k), k = 0 … 7
  double e = 0.0;
  double s[7] = {};  // the first seven stages at the previous row

  explicit ReverseEMA(double alpha) : alpha(alpha), beta(1.0 - alpha) {}

  double next(double x) {
    if (!seeded) {
      seeded = true;
      b[0] = beta;
      b[1] = beta * beta;
      for (int k = 2; k < 8; ++k) b[k] = std::pow(beta, static_cast<double>(1 << k));
      e = x;
      s[0] = (1.0 + b[0]) * x;
      for (int k = 1; k < 7; ++k) s[k] = (1.0 + b[k]) * s[k - 1];
    }
    const double e_new = beta * e + alpha * x;
    double stage = beta * e_new + e;  // stage 1
    for (int k = 1; k < 8; ++k) {
      // Stage k + 1: stage k's previous value plus β^(2^k) times its new one.
      const double next_stage = s[k - 1] + b[k] * stage;
      s[k - 1] = stage;
      stage = next_stage;
    }
    e = e_new;
    return e_new - alpha * stage;
  }
};

// On-balance volume of the typical price ((high + low) + close) / 3, smoothed by
// an exponential average over obvm_period, with a signal line that averages the
// smoothed line over signal_period. Both averages start from 0.0; the first row
// only sets the previous typical price and gives (0, 0).
struct OBVM {
  double a1, a2, c1, c2;
  bool seeded = false;
  double prev_tp = 0.0, obv = 0.0, line = 0.0, signal = 0.0;

  OBVM(std::size_t obvm_period, std::size_t signal_period)
      : a1(2.0 / (static_cast<double>(obvm_period) + 1.0)),
        a2(2.0 / (static_cast<double>(signal_period) + 1.0)),
        c1(1.0 - a1),
        c2(1.0 - a2) {}

  std::pair<double, double> next(HLCV bar) {
    const double tp = ((bar.high + bar.low) + bar.close) / 3.0;
    if (!seeded) {
      seeded = true;
      prev_tp = tp;
      return {0.0, 0.0};
    }
    if (tp > prev_tp) {
      obv = obv + bar.volume;
    } else if (tp < prev_tp) {
      obv = obv - bar.volume;
    }
    line = line * c1 + a1 * obv;
    signal = signal * c2 + a2 * line;
    prev_tp = tp;
    return {line, signal};
  }
};

}  // namespace tessaline::plugins::inline_filters

TESSALINE_ROW(kinematic_kalman, inputs(f64("series")), skip_missing_and_infinite_rows,
              float64_column("kinematic_kalman").named_after_first(), topic::cycles_filters.warm_up(0),
              [](const KinematicKalmanKwargs& kw) { return inline_filters::KinematicKalman(kw.q_pos, kw.q_vel, kw.r); })
TESSALINE_ROW(zlema, inputs(f64("series")), skip_missing_and_infinite_rows,
              float64_column("zlema").named_after_first(), topic::averages.warm_up(0),
              [](const ZlemaKwargs& kw) { return inline_filters::ZLEMA(kw.period); })
TESSALINE_ROW(reverse_ema, inputs(f64("series")), skip_missing_and_infinite_rows,
              float64_column("reverse_ema").named_after_first(), topic::cycles_filters.warm_up(0),
              [](const ReverseEmaKwargs& kw) { return inline_filters::ReverseEMA(kw.alpha); })
TESSALINE_ROW(obvm, inputs(f64("high"), f64("low"), f64("close"), f64("volume")), skip_missing_and_infinite_rows,
              float64_struct("obvm_data", "obvm", "signal"), topic::volume.warm_up(0),
              [](const ObvmKwargs& kw) { return inline_filters::OBVM(kw.obvm_period, kw.signal_period); })
