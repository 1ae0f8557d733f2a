#pragma once
// Wilder's parabolic stop-and-reverse over (high, low) bars, TA-Lib style.
// Bar 1 gives NaN; bar 2 picks the direction from the first two bars and gives
// the first stop. The parameters are used as given (an initial acceleration
// above its maximum is not clamped). min/max ignore a NaN operand.
#include <cmath>
#include <cstddef>

#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::sar {

// Short when the first two bars show a larger positive down move than up move.
inline bool starts_long(double first_high, double first_low, double high, double low) {
  const double down = first_low - low;
  const double up = high - first_high;
  return !(down > up && down > 0);
}

namespace detail {

// The stop-and-reverse engine: separate long and short schedules, a forced
// start and an offset on reversal. With `SignShort` a bar that ends short gives
// a negative output; without it every output is the stop itself.
template <bool SignShort>
class Parabolic {
 public:
  Parabolic(double startvalue, double offsetonreverse, double accelerationinitlong, double accelerationlong,
            double accelerationmaxlong, double accelerationinitshort, double accelerationshort,
            double accelerationmaxshort)
      : startvalue_(startvalue),
        offsetonreverse_(offsetonreverse),
        accelerationinitlong_(accelerationinitlong),
        accelerationlong_(accelerationlong),
        accelerationmaxlong_(accelerationmaxlong),
        accelerationinitshort_(accelerationinitshort),
        accelerationshort_(accelerationshort),
        accelerationmaxshort_(accelerationmaxshort),
        af_long_(accelerationinitlong),
        af_short_(accelerationinitshort) {}

  // bar = (high, low)
  double next(Pair bar) {
    const double high = bar.first;
    const double low = bar.second;
    if (count_ == 0) {
      count_ = 1;
      first_high_ = high;
      first_low_ = low;
      return kNaN;
    }
    if (count_ == 1) {
      count_ = 2;
      return second_bar(high, low);
    }
    const double s = stop_;
    const double pl = prev_low_;
    const double ph = prev_high_;
    prev_low_ = low;
    prev_high_ = high;
    if (long_) {
      if (low <= s) {
        const double o = leave_long(fmax_nan(fmax_nan(ep_, ph), high), low);
        stop_ = fmax_nan(fmax_nan(o + af_short_ * (low - o), ph), high);
        return short_output(o);
      }
      if (high > ep_) {
        ep_ = high;
        af_long_ = fmin_nan(af_long_ + accelerationlong_, accelerationmaxlong_);
      }
      stop_ = fmin_nan(fmin_nan(s + af_long_ * (ep_ - s), pl), low);
      return s;
    }
    if (high >= s) {
      const double o = leave_short(fmin_nan(fmin_nan(ep_, pl), low), high);
      stop_ = fmin_nan(fmin_nan(o + af_long_ * (high - o), pl), low);
      return o;
    }
    if (low < ep_) {
      ep_ = low;
      af_short_ = fmin_nan(af_short_ + accelerationshort_, accelerationmaxshort_);
    }
    stop_ = fmax_nan(fmax_nan(s + af_short_ * (ep_ - s), ph), high);
    return short_output(s);
  }

  // Steps over the bars (x[i], y[i]) for i < n into out: the state runs in a
  // local, so it stays in registers instead of going through memory around
  // every output store.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    Parabolic s(*this);
    for (std::size_t i = 0; i < n; ++i) out[i] = s.next(Pair{x[i], y[i]});
    *this = s;
  }

 private:
  // The output for a bar that ends short.
  static double short_output(double v) { return SignShort ? -v : v; }

  double second_bar(double high, double low) {
    af_long_ = accelerationinitlong_;
    af_short_ = accelerationinitshort_;
    double s;
    if (startvalue_ > 0) {
      long_ = true;
      s = startvalue_;
    } else if (startvalue_ < 0) {
      long_ = false;
      s = std::fabs(startvalue_);
    } else {
      long_ = starts_long(first_high_, first_low_, high, low);
      s = long_ ? first_low_ : first_high_;
    }
    double out;
    if (long_) {
      ep_ = high;
      if (low <= s) {
        const double o = leave_long(high, low);
        stop_ = fmax_nan(o + af_short_ * (low - o), high);
        out = short_output(o);
      } else {
        stop_ = fmin_nan(s + af_long_ * (high - s), low);
        out = s;
      }
    } else {
      ep_ = low;
      if (high >= s) {
        const double o = leave_short(low, high);
        stop_ = fmin_nan(o + af_long_ * (high - o), low);
        out = o;
      } else {
        stop_ = fmax_nan(s + af_short_ * (low - s), high);
        out = short_output(s);
      }
    }
    prev_low_ = low;
    prev_high_ = high;
    return out;
  }

  // Switches to short at override o (moved up by the offset) and returns it.
  double leave_long(double o, double low) {
    if (offsetonreverse_ != 0) o = o + o * offsetonreverse_;
    long_ = false;
    af_short_ = accelerationinitshort_;
    ep_ = low;
    return o;
  }

  // Switches to long at override o (moved down by the offset) and returns it.
  double leave_short(double o, double high) {
    if (offsetonreverse_ != 0) o = o - o * offsetonreverse_;
    long_ = true;
    af_long_ = accelerationinitlong_;
    ep_ = high;
    return o;
  }

  double startvalue_;
  double offsetonreverse_;
  double accelerationinitlong_;
  double accelerationlong_;
  double accelerationmaxlong_;
  double accelerationinitshort_;
  double accelerationshort_;
  double accelerationmaxshort_;
  std::size_t count_ = 0;  // bars seen, stops counting at 2
  double stop_ = 0.0;      // the stop for the next bar
  double ep_ = 0.0;        // extreme point
  double af_long_;
  double af_short_;
  double prev_low_ = 0.0;
  double prev_high_ = 0.0;
  double first_low_ = 0.0;
  double first_high_ = 0.0;
  bool long_ = false;
};

}  // namespace detail

// Wilder's SAR: one schedule for both sides, no forced start, no offset, and
// the stop itself as output.
class SAR : public detail::Parabolic<false> {
 public:
  SAR(double acceleration, double maximum)
      : detail::Parabolic<false>(0.0, 0.0, acceleration, acceleration, maximum, acceleration, acceleration, maximum) {}
};

// SAR with separate long and short schedules, a forced start and an offset on
// reversal. The sign of the output is the position: positive while long,
// negative while short (each including the bar of the switch).
class SAREXT : public detail::Parabolic<true> {
 public:
  using detail::Parabolic<true>::Parabolic;
};

}  // namespace tessaline::indicators::incremental::sar
