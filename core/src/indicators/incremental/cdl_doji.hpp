#pragma once
// Doji recogniser (TA-Lib's CDLDOJI with its default body-doji setting): a bar
// is a doji when its real body is at most a tenth of the average high-low range
// of the ten bars before it. The ten ranges are kept in a ring with a running
// total; the current bar's range enters the total only for the next bar.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "traits.hpp"

namespace tessaline::indicators::incremental::cdl_doji {

class CDLDOJI {
 public:
  CDLDOJI() = default;

  // 0.0 for the first ten bars; afterwards 100.0 for a doji, else 0.0.
  double next(OHLC bar) {
    const double range = bar.high - bar.low;
    const double prior = total_;
    // Range k lives in slot k mod 16; the range leaving the total is the one ten
    // bars back. The ring is a fixed 16 slots, so no wrap test per bar.
    const double oldest = ranges_[(count_ - kPeriod) & kMask];
    ranges_[count_ & kMask] = range;
    ++count_;
    if (count_ <= kPeriod) [[unlikely]] {
      total_ = prior + range;
      return 0.0;
    }
    total_ = (range - oldest) + prior;
    // 0.01 x total is a tenth of the ten-bar average range. A doji needs a margin
    // of +0.0 or more: a NaN margin (a NaN price now or in the total), whatever its
    // sign bit, and -0.0 are not. As bits those are exactly the values above +inf's.
    // The code is masked out of 100.0's bits: dojis come irregularly, and a branch
    // on them would be mispredicted.
    const double margin = 0.01 * prior - std::fabs(bar.close - bar.open);
    const std::uint64_t doji = std::bit_cast<std::uint64_t>(margin) <= kPlusInfBits;
    return std::bit_cast<double>(kHundredBits & (0 - doji));
  }

  // Exactly `for k < n: out[k] = next({open[k], high[k], low[k], close[k]})`.
  // After the first ten bars of the block the range leaving the total is read
  // from the inputs, and the ring is refilled from the block's last ten bars.
  void next_block(const double* open, const double* high, const double* low, const double* close, double* out,
                  std::size_t n) {
    const std::size_t head = n < kPeriod ? n : kPeriod;
    for (std::size_t k = 0; k < head; ++k) out[k] = next(OHLC{open[k], high[k], low[k], close[k]});
    if (n == head) return;
    // count_ >= kPeriod from here on: every bar is past the first ten.
    double total = total_;
    for (std::size_t k = head; k < n; ++k) {
      const double range = high[k] - low[k];
      const double oldest = high[k - kPeriod] - low[k - kPeriod];
      const double prior = total;
      total = (range - oldest) + prior;
      const double margin = 0.01 * prior - std::fabs(close[k] - open[k]);
      const std::uint64_t doji = std::bit_cast<std::uint64_t>(margin) <= kPlusInfBits;
      out[k] = std::bit_cast<double>(kHundredBits & (0 - doji));
    }
    total_ = total;
    count_ += n - head;
    for (std::size_t k = n - kPeriod; k < n; ++k) ranges_[(count_ - (n - k)) & kMask] = high[k] - low[k];
  }

 private:
  static constexpr std::uint64_t kPeriod = 10;
  static constexpr std::uint64_t kMask = 15;  // ring slots - 1, slots >= kPeriod
  static constexpr std::uint64_t kPlusInfBits = 0x7ff0000000000000;
  static constexpr std::uint64_t kHundredBits = std::bit_cast<std::uint64_t>(100.0);
  std::array<double, kMask + 1> ranges_{};
  std::uint64_t count_ = 0;  // bars seen
  double total_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::cdl_doji
