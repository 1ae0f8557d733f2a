#pragma once
// Moving average with a variable period: each bar brings a value and the period
// to average it over, rounded half away from zero and clamped to
// [minperiod, maxperiod]. Every MA-type code gives the simple average. With
// minperiod above maxperiod there is no clamp range: the first bar that would
// give a value throws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "traits.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::mavp {

class MAVP {
 public:
  MAVP(std::size_t minperiod, std::size_t maxperiod, std::uint8_t matype)
      : window_(maxperiod), minperiod_(minperiod), maxperiod_(maxperiod), matype_(matype) {}

  // in.first is the value, in.second the period for this bar.
  double next(Pair in) {
    if (maxperiod_ == 0) return kNaN;
    // Only the last maxperiod values are ever read: evict, then push.
    if (window_.len() >= maxperiod_) window_.pop_front();
    window_.push_back(in.first);
    const std::size_t len = window_.len();
    if (len < maxperiod_) return kNaN;
    if (minperiod_ > maxperiod_)
      throw CoreError("min > max. min = " + std::to_string(minperiod_) + ", max = " + std::to_string(maxperiod_));
    std::size_t p = saturating_cast<std::uint64_t>(std::round(in.second));
    if (p < minperiod_) p = minperiod_;
    if (p > maxperiod_) p = maxperiod_;
    double sum = -0.0;
    for (std::size_t i = len - p; i < len; ++i) sum = sum + window_[i];
    return sum / to_f64(p);  // p = 0 gives NaN
  }

 private:
  utils::RingBuffer<double> window_;
  std::size_t minperiod_;
  std::size_t maxperiod_;
  [[maybe_unused]] std::uint8_t matype_;  // kept as passed; every code averages simply
};

}  // namespace tessaline::indicators::incremental::mavp
