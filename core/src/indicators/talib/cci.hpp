#pragma once
// Commodity channel index over (high, low, close) bars: the distance of the
// typical price from its mean over `timeperiod` bars, in units of 0.015 mean
// deviations. The total is a running sum moved by difference; the mean
// deviation is summed over the slots in slot order on every bar. First value on
// bar `timeperiod`; periods below 2 never give one. A window of one repeated
// typical price gives 0 (the running total need not divide back to that price,
// which would leave a mean deviation of rounding noise).
#include <cmath>
#include <cstddef>
#include <vector>

#include "traits.hpp"
#include "utils/equal_run.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::cci {

class CCI {
 public:
  explicit CCI(std::size_t timeperiod) : timeperiod_(timeperiod), period_f_(to_f64(timeperiod)) {}

  double next(HLC bar) {
    if (timeperiod_ < 2) return kNaN;
    const double tp = (bar.high + bar.low + bar.close) / 3.0;
    run_.push(tp);
    if (slots_.size() < timeperiod_) {
      // Warm-up: the slots fill in order, so storage follows the bars seen.
      slots_.push_back(tp);
      total_ = tp + total_;
      if (slots_.size() < timeperiod_) return kNaN;
    } else {
      total_ = (tp - slots_[pos_]) + total_;
      slots_[pos_] = tp;
      pos_ = pos_ + 1 == timeperiod_ ? 0 : pos_ + 1;
    }
    if (run_.flat(timeperiod_)) return 0.0;
    const double mean = total_ / period_f_;
    double dev = -0.0;
    for (const double s : slots_) dev = dev + std::fabs(s - mean);
    const double md = dev / period_f_;
    return md > 0 ? (tp - mean) / (md * 0.015) : 0.0;
  }

 private:
  std::size_t timeperiod_;
  double period_f_;
  std::vector<double> slots_;
  std::size_t pos_ = 0;  // next slot to overwrite once all are filled
  double total_ = 0.0;
  utils::EqualRun run_;  // trailing equal typical prices
};

}  // namespace tessaline::indicators::incremental::cci
