#pragma once
// Streaming candlestick-pattern types, one per TA-Lib candlestick function and
// named like it (`CDLMARUBOZU`, ...). Each keeps the last 32 bars and reports the
// code that its routine of the candlestick collection (indicators/candles/) gives
// the newest bar over that window: 0, +-100, or +-200 for a confirmation. A pattern
// that completed on an earlier bar is not reported again, and one that needs bars
// older than the window is not seen.
//
// All types are one template, `CandlePattern<Rule>`, instantiated once per row of
// TESSALINE_CANDLE_PATTERNS (candles/collection.hpp): adding a pattern there adds
// its type here. The doji detector `CDLDOJI` is a separate type
// (indicators/incremental/cdl_doji.hpp).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "indicators/candles/collection.hpp"
#include "traits.hpp"

namespace tessaline::indicators::pattern {

namespace detail {

// The rule's own streaming evaluator, or an empty placeholder.
template <class Rule>
struct StreamOf {
  struct type {};
};
template <class Rule>
  requires requires { typename Rule::Stream; }
struct StreamOf<Rule> {
  using type = typename Rule::Stream;
};

}  // namespace detail

template <candles::CandleRule Rule>
class CandlePattern {
 public:
  static constexpr std::size_t kWindow = 32;
  static constexpr std::size_t kLookback = Rule::kLookback;
  // A rule may carry its own streaming evaluator (`Rule::Stream`, with
  // `next(const Candles& window)` giving the newest bar's code) that keeps state
  // from bar to bar instead of re-running the routine over the window.
  static constexpr bool kHasStream = requires { typename Rule::Stream; };

  CandlePattern() = default;

  // Input: (open, high, low, close). Appends the bar, drops bars beyond the newest
  // 32 and returns the routine's code for the newest bar. Allocates nothing.
  double next(OHLC bar) {
    if (end_ == kStore) {
      // Keep the newest kWindow - 1 bars at the front; the new bar completes the window.
      const std::size_t from = kStore - (kWindow - 1);
      for (auto* a : {&open_, &high_, &low_, &close_, &body_, &high_low_, &shadows_})
        std::copy(a->begin() + from, a->end(), a->begin());
      end_ = kWindow - 1;
    }
    open_[end_] = bar.open;
    high_[end_] = bar.high;
    low_[end_] = bar.low;
    close_[end_] = bar.close;
    // Each bar's ranges are computed once here, not on every step that rolls the
    // averages over it.
    body_[end_] = candles::candle_range<candles::RangeType::RealBody>(bar.open, bar.high, bar.low, bar.close);
    high_low_[end_] = candles::candle_range<candles::RangeType::HighLow>(bar.open, bar.high, bar.low, bar.close);
    shadows_[end_] = candles::candle_range<candles::RangeType::Shadows>(bar.open, bar.high, bar.low, bar.close);
    ++end_;
    if constexpr (kHasStream) {
      return static_cast<double>(stream_.next(window()));
    } else {
      return static_cast<double>(candles::evaluate_newest<Rule>(window()));
    }
  }

  // The bars held: the last min(bars seen, 32), oldest first.
  candles::Candles window() const {
    const std::size_t begin = end_ > kWindow ? end_ - kWindow : 0;
    const std::size_t n = end_ - begin;
    return {std::span<const double>(open_.data() + begin, n),
            std::span<const double>(high_.data() + begin, n),
            std::span<const double>(low_.data() + begin, n),
            std::span<const double>(close_.data() + begin, n),
            {body_.data() + begin, high_low_.data() + begin, shadows_.data() + begin}};
  }

 private:
  // Each series fills up to twice the window before the newest bars move back to
  // the front, so a bar is copied about once in its life.
  static constexpr std::size_t kStore = 2 * kWindow;
  std::array<double, kStore> open_{}, high_{}, low_{}, close_{};
  std::array<double, kStore> body_{}, high_low_{}, shadows_{};  // indexed like the bars
  std::size_t end_ = 0;
  [[no_unique_address]] typename detail::StreamOf<Rule>::type stream_{};
};

#define TESSALINE_CANDLE_TYPE(NAME, name) using CDL##NAME = CandlePattern<TESSALINE_CANDLE_RULE(NAME)>;
TESSALINE_CANDLE_PATTERNS(TESSALINE_CANDLE_TYPE)
#undef TESSALINE_CANDLE_TYPE

}  // namespace tessaline::indicators::pattern
