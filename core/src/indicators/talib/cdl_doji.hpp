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
#include <type_traits>

#include "traits.hpp"
#include "utils/numeric.hpp"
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
    return code(prior, bar.open, bar.close);
  }

  // next_block takes NaN rows itself: NaN out, no step.
  static constexpr bool kBlockTakesNaN = true;

  // Exactly `for i < n: out[i] = next(OHLC{open[i], high[i], low[i], close[i]})`,
  // but a row with a NaN price gives NaN and steps nothing. Past the first ten
  // bars, in pieces: the total steps in registers run by run (see
  // RunningSum::run), the range leaving it read from the ring for the piece's
  // first ten rows and taken again from the input after (the same bits); the
  // ring then takes the newest ranges. A piece ends before a row it cannot
  // take (a NaN price, or an infinite body: those rows go by next) and after a
  // run that next would have added up again, which next steps again.
  void next_block(const double* open, const double* high, const double* low, const double* close, double* out,
                  std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      const OHLC bar{open[i], high[i], low[i], close[i]};
      if (std::isnan(bar.open) || std::isnan(bar.high) || std::isnan(bar.low) || std::isnan(bar.close)) {
        out[i++] = kNaN;
        continue;
      }
      if (count_ >= kPeriod) {
        const std::size_t m = n - i < kPiece ? n - i : kPiece;
        const std::size_t k = piece(open + i, high + i, low + i, close + i, out + i, m);
        i += k;
        if (k > 0) continue;
      }
      out[i++] = next(bar);
    }
  }

 private:
  static constexpr std::size_t kPiece = 2048;

  // 100.0 for a doji against the total of the ten ranges before the bar, else
  // 0.0. 0.01 x total is a tenth of the ten-bar average range. A doji needs a
  // margin of +0.0 or more: a NaN margin (a NaN price now or in the total),
  // whatever its sign bit, and -0.0 are not. As bits those are exactly the
  // values above +inf's. The code is masked out of 100.0's bits: dojis come
  // irregularly, and a branch on them would be mispredicted.
  static double code(double prior, double open, double close) {
    const double margin = 0.01 * prior - std::fabs(close - open);
    const std::uint64_t doji = std::bit_cast<std::uint64_t>(margin) <= kPlusInfBits;
    return std::bit_cast<double>(kHundredBits & (0 - doji));
  }

  // Rows [0, m) past the first ten bars, up to a row it cannot take; returns
  // the rows taken.
  std::size_t piece(const double* open, const double* high, const double* low, const double* close, double* out,
                    std::size_t m) {
    const std::uint64_t base = count_;
    const double* const ring = ranges_.data();
    std::size_t k = 0;
    bool stop = false;
    auto rows = [&](auto run, std::size_t to, auto old, auto more) {
      const std::size_t start = k;
      auto one = [&run, open, high, low, close, out, old](std::size_t j, auto parity) __attribute__((always_inline)) {
        const double prior = run.value();
        run.exchange(high[j] - low[j], old(j));
        run.template mark<decltype(parity)::value>();
        out[j] = code(prior, open[j], close[j]);
      };
      std::size_t j = k;
      for (; j + 2 <= to && more(j) && more(j + 1); j += 2) {
        one(j, std::integral_constant<int, 0>{});
        one(j + 1, std::integral_constant<int, 1>{});
      }
      for (; j < to && more(j); ++j) one(j, std::integral_constant<int, 0>{});
      k = j;
      if (total_.fresh(run, j - start)) [[likely]] {
        total_.commit(run, j - start);
        return;
      }
      take(high, low, base, start);
      for (j = start; j < k; ++j) out[j] = next(OHLC{open[j], high[j], low[j], close[j]});
      stop = true;
    };
    // The range, NaN for a row the block does not take: a NaN price, or an
    // infinite body (whose product with 0 is NaN).
    auto range = [open, high, low, close](std::size_t j) { return (high[j] - low[j]) + (close[j] - open[j]) * 0.0; };
    // Plain rows: ranges from +0 to +inf (sign bit clear, not NaN), tested on their bits.
    auto plain = [range](std::size_t j) { return std::bit_cast<std::uint64_t>(range(j)) <= kPlusInfBits; };
    auto taken = [range](std::size_t j) { return !std::isnan(range(j)); };
    auto segment = [&](std::size_t to, auto old) {
      while (!stop && k < to) {
        if (total_.plain() && plain(k)) {
          rows(total_.plain_run(), to, old, plain);
        } else if (taken(k)) {
          rows(total_.signed_run(), to, old, taken);
        } else {
          stop = true;
          take(high, low, base, k);
        }
      }
    };
    const std::size_t head = m < kPeriod ? m : kPeriod;
    segment(head, [ring, base](std::size_t j) { return ring[(base + j - kPeriod) & kMask]; });
    segment(m, [high, low](std::size_t j) { return high[j - kPeriod] - low[j - kPeriod]; });
    if (!stop) take(high, low, base, k);
    return k;
  }

  // The ring and the count take the ranges of bars [0, to) of a block whose
  // bar 0 is bar `base`.
  void take(const double* high, const double* low, std::uint64_t base, std::size_t to) {
    for (std::size_t j = to > kMask ? to - kMask - 1 : 0; j < to; ++j) ranges_[(base + j) & kMask] = high[j] - low[j];
    count_ = base + to;
  }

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
