#pragma once
// Doji recogniser (TA-Lib's CDLDOJI with its default body-doji setting): a bar
// is a doji when its real body is at most a tenth of the average high-low range
// of the ten bars before it. The ten ranges are kept in a ring with a running
// total; the current bar's range enters the total only for the next bar.
#include <cmath>
#include <cstdint>

#include "traits.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::cdl_doji {

class CDLDOJI {
 public:
  CDLDOJI() : ranges_(kPeriod) {}

  // 0.0 for the first ten bars; afterwards 100.0 for a doji, else 0.0.
  double next(OHLC bar) {
    const double range = bar.high - bar.low;
    if (count_ < kPeriod) {
      ++count_;
      ranges_.push_back(range);
      total_ = total_ + range;
      return 0.0;
    }
    const double prior = total_;
    const double oldest = *ranges_.pop_front();
    total_ = (range - oldest) + prior;
    ranges_.push_back(range);
    // 0.01 x total is a tenth of the ten-bar average range. A NaN margin (a NaN
    // price now or in the total) is never a doji, whatever the NaN's sign bit.
    const double margin = 0.01 * prior - std::fabs(bar.close - bar.open);
    return !std::isnan(margin) && !std::signbit(margin) ? 100.0 : 0.0;
  }

 private:
  static constexpr std::uint64_t kPeriod = 10;
  utils::RingBuffer<double> ranges_;
  std::uint64_t count_ = 0;  // bars seen, counted up to ten
  double total_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::cdl_doji
