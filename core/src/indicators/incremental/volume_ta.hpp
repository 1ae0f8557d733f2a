#pragma once
// Accumulation/distribution line and the Chaikin oscillator.
#include <cmath>
#include <cstddef>

#include "indicators/incremental/talib_sma.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::incremental::volume_ta {

// Where the close sits in the bar's range, from -1 (at the low) to 1 (at the
// high); 0 for a bar without a positive range.
inline double close_location_value(double high, double low, double close) {
  const double range = high - low;
  if (range > 0.0) return ((close - low) - (high - close)) / range;
  return 0.0;
}

// Accumulation/distribution: running total of volume x close location value.
class AD {
 public:
  AD() = default;

  double next(HLCV bar) {
    total_ = bar.volume * close_location_value(bar.high, bar.low, bar.close) + total_;
    return total_;
  }

 private:
  double total_ = 0.0;
};

// Chaikin oscillator: fast minus slow seeded exponential average of the A/D line.
// Each average is seeded by the mean of its first `period` A/D values.
class ADOSC {
 public:
  ADOSC(std::size_t fastperiod, std::size_t slowperiod)
      : fast_(fastperiod), slow_(slowperiod), fastperiod_(fastperiod), slowperiod_(slowperiod) {}

  double next(HLCV bar) {
    ad_ = bar.volume * close_location_value(bar.high, bar.low, bar.close) + ad_;
    // Both stages see every A/D value, whatever the other returns.
    const double fast = fast_.next(ad_);
    const double slow = slow_.next(ad_);
    if (std::isnan(fast) || std::isnan(slow)) return kNaN;
    return fast - slow;
  }

  std::size_t fastperiod() const { return fastperiod_; }
  std::size_t slowperiod() const { return slowperiod_; }

 private:
  SeededEma fast_;
  SeededEma slow_;
  std::size_t fastperiod_;
  std::size_t slowperiod_;
  double ad_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::volume_ta
