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

#include "traits.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators {

namespace donchian {

// The start values of the extreme scans: the most negative and the largest
// finite double. A window holding no value that beats them reports them.
inline constexpr double kLowest = std::numeric_limits<double>::lowest();
inline constexpr double kHighest = std::numeric_limits<double>::max();

// The extreme of the last `period` values as defined by a scan over them from
// the oldest to the newest that starts from kLowest (kHighest for the minimum)
// and takes a value only when it is strictly better than the best so far. NaN
// never wins, nor does a value no better than the start (such as -inf for the
// maximum), and of equal values (0.0 and -0.0 included) the oldest wins.
//
// Kept as the candidates of the scan: the values of the window that no newer
// value beats, oldest first, each no better than the one before. A new value
// removes the candidates it strictly beats and joins at the back; the front is
// the scan's result, its oldest equal extreme included, until it leaves the
// window. Each value enters and leaves once, so a step costs O(1) on average
// whatever the period.
template <bool IsMax>
class WindowExtreme {
 public:
  static constexpr double kStart = IsMax ? kLowest : kHighest;

  explicit WindowExtreme(std::uint64_t period) : kept_(period), period_(period) {}

  double next(double x) {
    const std::uint64_t bar = bars_++;
    if (better(x, kStart)) {
      while (!kept_.empty() && better(x, kept_[kept_.len() - 1].value)) kept_.pop_back();
      kept_.push_back({bar, x});
    }
    // The window holds the bars after bar - period (none with period 0).
    while (!kept_.empty() && bar - kept_[0].bar >= period_) kept_.pop_front();
    return kept_.empty() ? kStart : kept_[0].value;
  }

 private:
  static bool better(double x, double than) { return IsMax ? x > than : x < than; }

  struct Candidate {
    std::uint64_t bar;  // bars given before it
    double value;
  };
  utils::RingBuffer<Candidate> kept_;
  std::uint64_t period_;
  std::uint64_t bars_ = 0;
};

class DonchianChannels {
 public:
  explicit DonchianChannels(std::uint64_t period) : highs_(period), lows_(period) {}

  // (high, low) -> (upper, middle, lower): the window holds the last `period`
  // bars (fewer at first; none with period 0). With period 0, or a window of
  // NaN only, the start values are reported and middle is 0.0.
  BandsOutput next(Pair bar) {
    const double upper = highs_.next(bar.first);
    const double lower = lows_.next(bar.second);
    return {upper, (upper + lower) * 0.5, lower};
  }

 private:
  WindowExtreme<true> highs_;
  WindowExtreme<false> lows_;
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
    return {h[2] > h[0] && h[2] > h[1] && h[2] > h[3] && h[2] > h[4],
            l[2] < l[0] && l[2] < l[1] && l[2] < l[3] && l[2] < l[4]};
  }

 private:
  std::array<double, 5> highs_{};  // the last five, oldest first
  std::array<double, 5> lows_{};
  unsigned bars_ = 0;  // bars given, counted up to 5
};

}  // namespace fractals

}  // namespace tessaline::indicators
