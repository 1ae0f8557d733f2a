#pragma once
// Doji recogniser (TA-Lib's CDLDOJI with its default body-doji setting): a bar
// is a doji when its real body is at most a tenth of the average high-low range
// of the ten bars before it. The ten ranges are kept in a ring with a running
// total that forgets a range once it has left (utils::RunningSum); the current
// bar's range enters the total only for the next bar.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "traits.hpp"
#include "utils/running_sum.hpp"

namespace tessaline::indicators::incremental::cdl_doji {

class CDLDOJI {
 public:
  CDLDOJI() = default;

  // 0.0 for the first ten bars; afterwards 100.0 for a doji, else 0.0.
  double next(OHLC bar) {
    const double range = bar.high - bar.low;
    const double prior = total_.value();
    // Range k lives in slot k mod 16; the range leaving the total is the one ten
    // bars back. The ring is a fixed 16 slots, so no wrap test per bar.
    const double oldest = ranges_[(count_ - kPeriod) & kMask];
    ranges_[count_ & kMask] = range;
    ++count_;
    if (count_ <= kPeriod) [[unlikely]] {
      total_.add(range);  // range + prior: the bits of prior + range
      total_.settle(Ranges{ranges_.data(), 0}, static_cast<std::size_t>(count_));
      return 0.0;
    }
    total_.exchange(range, oldest);  // (range - oldest) + prior
    total_.settle(Ranges{ranges_.data(), count_ - kPeriod}, kPeriod);
    // 0.01 x total is a tenth of the ten-bar average range. A doji needs a margin
    // of +0.0 or more: a NaN margin (a NaN price now or in the total), whatever its
    // sign bit, and -0.0 are not. As bits those are exactly the values above +inf's.
    // The code is masked out of 100.0's bits: dojis come irregularly, and a branch
    // on them would be mispredicted.
    const double margin = 0.01 * prior - std::fabs(bar.close - bar.open);
    const std::uint64_t doji = std::bit_cast<std::uint64_t>(margin) <= kPlusInfBits;
    return std::bit_cast<double>(kHundredBits & (0 - doji));
  }

 private:
  // The ranges in the total, oldest first: range `first` + i in its slot.
  struct Ranges {
    const double* slots;
    std::uint64_t first;
    double operator[](std::size_t i) const { return slots[(first + i) & kMask]; }
  };

  static constexpr std::uint64_t kPeriod = 10;
  static constexpr std::uint64_t kMask = 15;  // ring slots - 1, slots >= kPeriod
  static constexpr std::uint64_t kPlusInfBits = 0x7ff0000000000000;
  static constexpr std::uint64_t kHundredBits = std::bit_cast<std::uint64_t>(100.0);
  std::array<double, kMask + 1> ranges_{};
  std::uint64_t count_ = 0;  // bars seen
  utils::RunningSum total_;
};

}  // namespace tessaline::indicators::incremental::cdl_doji
