#pragma once
// Commodity channel index over (high, low, close) bars: the distance of the
// typical price from its mean over `timeperiod` bars, in units of 0.015 mean
// deviations. The total is a running sum moved by difference; the mean
// deviation is summed over the slots in slot order on every bar. First value on
// bar `timeperiod`; periods below 2 never give one. A window of one repeated
// typical price gives 0 (the running total need not divide back to that price,
// which would leave a mean deviation of rounding noise).
//
// The total is a utils::RunningSum: an infinite price is counted apart, and the
// total is added up again from the window, oldest first, when its rounding may
// have grown past 7e-10 of the window's magnitude, so a typical price that
// dwarfs the others (a spike) leaves nothing behind once it has left. A window
// of finite prices whose total passes the largest double takes its index from
// the prices scaled down (scaled_index); one whose mean deviation times 0.015
// falls below the normal range (subnormal prices: the product rounds to a few
// units of 2^-1074 or to 0 while the distance from the mean need not) from the
// prices scaled up, where the index is finite. The typical price of three
// finite prices is finite: where their sum overflows it is taken from their
// quarters (typical_price).
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "traits.hpp"
#include "utils/equal_run.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::cci {

// (high + low + close) / 3; for finite prices whose sum passes the largest
// double, (high / 4 + low / 4 + close / 4) / 3 x 4, which does not.
inline double typical_price(double high, double low, double close) {
  const double tp = (high + low + close) / 3.0;
  if (std::isfinite(tp) || !(std::isfinite(high) && std::isfinite(low) && std::isfinite(close))) [[likely]] {
    return tp;
  }
  return ((high * 0.25 + low * 0.25 + close * 0.25) / 3.0) * 4.0;
}

class CCI {
 public:
  explicit CCI(std::size_t timeperiod) : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)) {}

  double next(HLC bar) {
    if (timeperiod_ < 2) return kNaN;
    const double tp = typical_price(bar.high, bar.low, bar.close);
    run_.push(tp);
    if (slots_.size() < timeperiod_) {
      // Warm-up: the slots fill in order, so storage follows the bars seen.
      slots_.push_back(tp);
      total_.add(tp);
      total_.settle(slots_, slots_.size());
      if (slots_.size() < timeperiod_) return kNaN;
    } else {
      total_.exchange(tp, slots_[pos_]);
      slots_[pos_] = tp;
      pos_ = pos_ + 1 == timeperiod_ ? 0 : pos_ + 1;
      total_.settle(Oldest{slots_, pos_}, timeperiod_);
    }
    if (run_.flat(timeperiod_)) return 0.0;
    const double total = total_.value();
    const double mean = total / period_f_;
    const double dev = deviation(mean);
    if (!std::isfinite(total)) [[unlikely]] {
      if (double index; scaled_index(tp, 0x1p-64, index)) return index;
    }
    const double md = dev / period_f_;
    const double unit = md * 0.015;
    if (unit < std::numeric_limits<double>::min()) [[unlikely]] {
      if (double index; scaled_index(tp, 0x1p128, index)) return index;
    }
    return md > 0 ? (tp - mean) / unit : 0.0;
  }

 private:
  // The index from the window's prices times a power of two `scale` (the
  // index does not depend on their scale): false, leaving the index as the
  // total gives it, for a window holding an infinite or NaN price.
  // - 2^-64 for a window of finite prices whose total passed the largest
  //   double: no window of fewer than 2^63 finite prices sums or deviates past
  //   it at that scale.
  // - 2^128 for a window whose mean deviation is below 2^-1022 / 0.015: its
  //   distinct prices differ by at least 2^-53 of the largest, so every price
  //   is below 2^-960 x timeperiod and the sum stays finite; subnormal prices
  //   become normal (exactly), and a mean deviation of at least 2^-1074 /
  //   timeperiod before scaling keeps the product normal for any window of
  //   fewer than 2^63 prices.
  bool scaled_index(double tp, double scale, double& index) const {
    double sum = -0.0;
    for (const double s : slots_) sum = sum + s * scale;
    if (!std::isfinite(sum)) return false;
    const double mean = sum / period_f_;
    double dev = -0.0;
    for (const double s : slots_) dev = dev + std::fabs(s * scale - mean);
    const double md = dev / period_f_;
    index = md > 0 ? (tp * scale - mean) / (md * 0.015) : 0.0;
    return true;
  }

  // The sum of |slot - mean| over the slots, in slot order.
  double deviation(double mean) const {
    double dev = -0.0;
    for (const double s : slots_) dev = dev + std::fabs(s - mean);
    return dev;
  }

  // The slots oldest first: the oldest is the next to be overwritten.
  struct Oldest {
    const std::vector<double>& slots;
    std::size_t pos;
    double operator[](std::size_t i) const {
      const std::size_t j = pos + i;
      return slots[j < slots.size() ? j : j - slots.size()];
    }
  };

  std::size_t timeperiod_;
  double period_f_;
  std::vector<double> slots_;
  std::size_t pos_ = 0;  // next slot to overwrite once all are filled
  utils::RunningSum total_;
  utils::EqualRun run_;  // trailing equal typical prices
};

}  // namespace tessaline::indicators::incremental::cci
