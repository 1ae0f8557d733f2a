#pragma once
// Wilder's parabolic stop-and-reverse over (high, low) bars, TA-Lib style.
// Bar 1 gives NaN; bar 2 picks the direction from the first two bars and gives
// the first stop. The parameters are used as given (an initial acceleration
// above its maximum is not clamped). min/max ignore a NaN operand.
#include <cmath>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/scalar_barrier.hpp"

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

  // Steps over the bars (x[i], y[i]) for i < n into out. Past the second bar
  // the state runs in locals and a reversal goes through next. The new stop
  // takes the two bars' extreme first: fmin_nan(fmin_nan(a, b), c) is
  // fmin_nan(a, fmin_nan(b, c)) when b and c are not NaN (both keep the first
  // of equal values and skip a NaN a), and the bars' part is off the chain
  // from one stop to the next.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && count_ < 2; ++i) out[i] = next(Pair{x[i], y[i]});
    if (i == n) return;
    double stop = stop_, ep = ep_, af_long = af_long_, af_short = af_short_;
    double prev_low = prev_low_, prev_high = prev_high_;
    utils::keep_scalar(stop, ep, af_long, af_short);
    bool is_long = long_;
    for (; i < n; ++i) {
      const double high = x[i];
      const double low = y[i];
      const double s = stop;
      if (is_long ? low <= s : high >= s) [[unlikely]] {
        stop_ = stop, ep_ = ep, af_long_ = af_long, af_short_ = af_short, long_ = is_long;
        prev_low_ = prev_low, prev_high_ = prev_high;
        out[i] = next(Pair{high, low});
        stop = stop_, ep = ep_, af_long = af_long_, af_short = af_short_, is_long = long_;
      } else if (is_long) {
        af_long = pick_greater(high, ep, fmin_nan(af_long + accelerationlong_, accelerationmaxlong_), af_long);
        ep = larger(high, ep);
        stop = smaller_of_stop(s + af_long * (ep - s), smaller(low, prev_low));
        out[i] = s;
      } else {
        af_short = pick_greater(ep, low, fmin_nan(af_short + accelerationshort_, accelerationmaxshort_), af_short);
        ep = smaller(low, ep);
        stop = larger_of_stop(s + af_short * (ep - s), larger(high, prev_high));
        out[i] = short_output(s);
      }
      prev_low = low;
      prev_high = high;
      utils::keep_scalar(stop, ep, af_long, af_short, prev_low, prev_high);
    }
    stop_ = stop, ep_ = ep, af_long_ = af_long, af_short_ = af_short, long_ = is_long;
    prev_low_ = prev_low, prev_high_ = prev_high;
  }

 private:
  // Branch-free choices for the block loop, on values that are never NaN
  // unless said: which bar makes the new extreme follows the data.
  // a > b ? a : b and a < b ? a : b.
#if defined(__SSE2__)
  static double larger(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))); }
  static double smaller(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b))); }
  // a > b ? x : y.
  static double pick_greater(double a, double b, double x, double y) {
    const __m128d m = _mm_cmpgt_sd(_mm_set_sd(a), _mm_set_sd(b));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(m, _mm_set_sd(x)), _mm_andnot_pd(m, _mm_set_sd(y))));
  }
#else
  static double larger(double a, double b) { return a > b ? a : b; }
  static double smaller(double a, double b) { return a < b ? a : b; }
  static double pick_greater(double a, double b, double x, double y) { return a > b ? x : y; }
#endif
  // fmin_nan(x, m) and fmax_nan(x, m) for an m that is not NaN (x may be).
  static double smaller_of_stop(double x, double m) { return x != x ? m : smaller(m, x); }
  static double larger_of_stop(double x, double m) { return x != x ? m : larger(m, x); }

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
