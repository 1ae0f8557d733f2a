#pragma once
// Range indicators over (high, low) bars, given as Pair{high, low}:
//
//   DonchianChannels      the highest high and the lowest low of the last
//                         `period` bars and their midpoint
//   IchimokuCloud         three Donchian midpoints (tenkan, kijun, senkou B) and
//                         the mean of the first two (senkou A), all for the bar
//                         just given: no forward shift, no lagging line
//   BillWilliamsFractals  five-bar peaks and troughs, flagged on the bar that
//                         completes them (two bars after the peak or trough)
//
// None has a warm-up: the first bar already has values.
#include <array>
#include <cstdint>
#include <limits>

#include "indicators/talib/rolling.hpp"
#include "traits.hpp"

namespace tessaline::indicators {

namespace donchian {

// The start values of the extreme scans: the most negative and the largest
// finite double.
inline constexpr double kLowest = std::numeric_limits<double>::lowest();
inline constexpr double kHighest = std::numeric_limits<double>::max();

class DonchianChannels {
 public:
  explicit DonchianChannels(std::uint64_t period) : window_(period == 0 ? 1 : period), period_(period) {}

  // (high, low) -> (upper, middle, lower): upper is the largest of the last
  // `period` highs (fewer at first; none with period 0) by a scan from the
  // oldest that starts from kLowest and takes a value only when it is strictly
  // greater, lower the smallest low likewise from kHighest. NaN and values no
  // better than the start (-inf for upper) never win; of equal values (0.0 and
  // -0.0) the oldest does. A window with no winner, period 0 included, reports
  // the start value; middle is then 0.0 when both are.
  BandsOutput next(Pair bar) {
    double upper = kLowest, lower = kHighest;
    if (period_ != 0) {
      window_.push(bar.first, bar.second);
      // The tracker's extremes are the same scan's from -inf / +inf.
      if (window_.high() > kLowest) upper = window_.high();
      if (window_.low() < kHighest) lower = window_.low();
    }
    return {upper, (upper + lower) * 0.5, lower};
  }

 private:
  // Extremes of the newest `period` bars in O(1) per bar, oldest of equal
  // values winning, NaN never.
  incremental::rolling::detail::BlockHiLo<false, false> window_;
  std::uint64_t period_;
};

}  // namespace donchian

namespace ichimoku {

struct IchimokuOutput {
  double tenkan;
  double kijun;
  double senkou_a;
  double senkou_b;
};

class IchimokuCloud {
 public:
  IchimokuCloud(std::uint64_t tenkan, std::uint64_t kijun, std::uint64_t senkou_b)
      : tenkan_(tenkan), kijun_(kijun), senkou_b_(senkou_b) {}

  // (high, low) -> the three channel midpoints and senkou A = (t + k) x 0.5.
  // A window of length 0 gives a midpoint of 0.0.
  IchimokuOutput next(Pair bar) {
    const double t = tenkan_.next(bar).middle;
    const double k = kijun_.next(bar).middle;
    const double s = senkou_b_.next(bar).middle;
    return {t, k, (t + k) * 0.5, s};
  }

 private:
  donchian::DonchianChannels tenkan_;
  donchian::DonchianChannels kijun_;
  donchian::DonchianChannels senkou_b_;
};

}  // namespace ichimoku

namespace fractals {

struct FractalsOutput {
  bool bearish;  // the middle high of the last five is above the other four
  bool bullish;  // the middle low of the last five is below the other four
};

class BillWilliamsFractals {
 public:
  BillWilliamsFractals() = default;

  // (high, low) -> flags for the bar two bars back, judged against the two bars
  // on each side; all comparisons strict, so ties and NaN give no flag. The
  // first four bars give (false, false).
  FractalsOutput next(Pair bar) {
    for (std::size_t i = 0; i + 1 < 5; ++i) {
      highs_[i] = highs_[i + 1];
      lows_[i] = lows_[i + 1];
    }
    highs_[4] = bar.first;
    lows_[4] = bar.second;
    if (bars_ < 5) ++bars_;
    if (bars_ < 5) return {false, false};
    const auto& h = highs_;
    const auto& l = lows_;
    // Every comparison is made (& rather than &&): no branch on the data.
    const bool bearish = (h[2] > h[0]) & (h[2] > h[1]) & (h[2] > h[3]) & (h[2] > h[4]);
    const bool bullish = (l[2] < l[0]) & (l[2] < l[1]) & (l[2] < l[3]) & (l[2] < l[4]);
    return {bearish, bullish};
  }

 private:
  std::array<double, 5> highs_{};  // the last five, oldest first
  std::array<double, 5> lows_{};
  unsigned bars_ = 0;  // bars given, counted up to 5
};

}  // namespace fractals

}  // namespace tessaline::indicators
