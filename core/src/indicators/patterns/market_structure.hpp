#pragma once
// Market structure: swing highs and swing lows confirmed by a symmetric window,
// the latest of each, and the bias they imply. With swing strength s, a bar's
// high is a swing high when no other high among the s bars on either side is
// strictly greater (likewise a swing low with the lows); it is confirmed s bars
// later. Two successive higher highs (counted from the first recorded swing
// high) make the bias bullish, two lower lows bearish. A lower high in a bullish
// structure, or a higher low in a bearish one, is a structure flip: the bias
// turns, and that swing point is not recorded.
//
// State: the newest 2s + 1 highs and lows, the bars seen, the last recorded
// swing high and swing low, the higher-high and lower-low counts (they only
// grow by one, stopping at the 32-bit maximum, or are set to 1; they are never
// reset to 0, so a structure flipped bearish turns bullish again at its next
// higher high) and the bias.
//
// A NaN high or low is never a swing point (it would otherwise be recorded as
// the first of its kind, and every later one would compare unordered with it);
// inside a window it disqualifies nothing. So a bar (NaN, NaN) acts as a bar
// (-inf, +inf) among finite bars.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "traits.hpp"
#include "utils/numeric.hpp"

namespace tessaline::indicators::market_structure {

// Codes 0, 1 and 2: every host reports the bias by its code.
enum class MarketBias : std::uint8_t { Neutral = 0, Bullish = 1, Bearish = 2 };

struct SwingPoint {
  std::uint64_t bar;  // counted from 0 at the first bar given
  double price;       // the bar's high for a swing high, its low for a swing low
  bool is_high;
};

struct FlipEvent {
  bool is_bearish;  // a bullish structure turned bearish
  double price;     // the swing point that caused the flip
  std::uint64_t bar;
  std::uint32_t structure_strength;  // the flipped structure's higher-high (lower-low) count
};

struct MarketStructureState {
  MarketBias bias;
  std::optional<SwingPoint> last_swing_high;
  std::optional<SwingPoint> last_swing_low;
  std::optional<FlipEvent> current_flip;  // only on the bar whose swing caused it
  std::size_t swing_depth_used;           // s
  std::uint64_t bar_index;                // bars given so far, this one included
};

class MarketStructure {
 public:
  // A strength of 0 is taken as 1. The windows' storage grows with the bars
  // given; a strength for which 2s + 4 overflows fails with "capacity overflow".
  explicit MarketStructure(std::size_t swing_strength)
      : s_(swing_strength == 0 ? 1 : swing_strength),
        highs_(window_length(s_)),
        lows_(window_length(s_)),
        spacing_(2 * s_) {}

  // bar = (high, low).
  MarketStructureState next(Pair bar) {
    highs_.push(bar.first);
    lows_.push(bar.second);
    ++bars_;
    std::optional<FlipEvent> flip;
    if (highs_.full()) {
      // The middle bar, s bars before this one.
      const std::uint64_t middle = bars_ - (s_ + 1);
      if (highs_.is_extreme_middle(s_, [](double other, double c) { return other > c; }))
        flip = update({middle, highs_.at(s_), true}, last_high_, higher_highs_, lower_lows_);
      if (lows_.is_extreme_middle(s_, [](double other, double c) { return other < c; }))
        if (auto f = update({middle, lows_.at(s_), false}, last_low_, lower_lows_, higher_highs_)) flip = f;
    }
    return {bias_, last_high_, last_low_, flip, s_, bars_};
  }

 private:
  // The newest n values, oldest first: appended while fewer than n, then each
  // new value overwrites the oldest (push, then evict).
  class Window {
   public:
    explicit Window(std::size_t n) : n_(n) {}
    void push(double x) {
      if (values_.size() < n_) {
        values_.push_back(x);
        return;
      }
      values_[oldest_] = x;
      oldest_ = oldest_ + 1 == n_ ? 0 : oldest_ + 1;
    }
    bool full() const { return values_.size() == n_; }
    double at(std::size_t k) const {  // k values from the oldest, k < n
      const std::size_t j = oldest_ + k;
      return values_[j >= n_ ? j - n_ : j];
    }
    // Whether the value k from the oldest is a number that no value of the
    // window beats (beats(other, candidate)); equal values do not disqualify.
    template <class Beats>
    bool is_extreme_middle(std::size_t k, Beats beats) const {
      const double c = at(k);
      if (std::isnan(c)) return false;
      for (double v : values_)
        if (beats(v, c)) return false;
      return true;
    }

   private:
    std::vector<double> values_;
    std::size_t oldest_ = 0;
    std::size_t n_;
  };

  static std::size_t window_length(std::size_t s) {
    checked_add(checked_mul(s, 2), 4);  // the room the windows would be made with
    return 2 * s + 1;
  }

  static void count_up(std::uint32_t& n) {
    if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
  }

  // The update of one kind of swing point p. For a swing high, `same` is the
  // higher-high count and `opposite` the lower-low count, the trend is bullish
  // and a higher price extends it; for a swing low the mirror. A point within
  // the minimum spacing of the last one, or at its price, is ignored.
  std::optional<FlipEvent> update(const SwingPoint& p, std::optional<SwingPoint>& last, std::uint32_t& same,
                                  std::uint32_t& opposite) {
    if (!last) {
      last = p;
      return std::nullopt;
    }
    if (p.bar - last->bar < spacing_) return std::nullopt;
    const MarketBias trend = p.is_high ? MarketBias::Bullish : MarketBias::Bearish;
    const bool extends = p.is_high ? p.price > last->price : p.price < last->price;
    const bool retreats = p.is_high ? p.price < last->price : p.price > last->price;
    if (extends) {
      count_up(same);
      if (same >= 2) bias_ = trend;
      last = p;
    } else if (retreats) {
      if (bias_ == trend && same >= 2) {
        bias_ = p.is_high ? MarketBias::Bearish : MarketBias::Bullish;
        opposite = 1;
        return FlipEvent{p.is_high, p.price, p.bar, same};
      }
      last = p;
    }
    return std::nullopt;
  }

  std::size_t s_;
  Window highs_;
  Window lows_;
  std::uint64_t spacing_;
  std::uint64_t bars_ = 0;
  std::optional<SwingPoint> last_high_;
  std::optional<SwingPoint> last_low_;
  std::uint32_t higher_highs_ = 0;
  std::uint32_t lower_lows_ = 0;
  MarketBias bias_ = MarketBias::Neutral;
};

}  // namespace tessaline::indicators::market_structure
