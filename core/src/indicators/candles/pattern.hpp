#pragma once
// Streaming candlestick-pattern types, one per TA-Lib candlestick function and
// named like it (`CDLMARUBOZU`, ...). Each keeps the last 32 bars and reports the
// code that its routine of the candlestick collection (this folder) gives
// the newest bar over that window: 0, +-100, or +-200 for a confirmation. A pattern
// that completed on an earlier bar is not reported again, and one that needs bars
// older than the window is not seen.
//
// All types are one template, `CandlePattern<Rule>`, instantiated once per row of
// TESSALINE_CANDLE_PATTERNS (candles/collection.hpp): adding a pattern there adds
// its type here. The doji detector `CDLDOJI` is a separate type
// (indicators/talib/cdl_doji.hpp).
#include <algorithm>
#include <cstddef>

#include "indicators/candles/bounded.hpp"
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
    bars_.push(bar);
    if constexpr (kHasStream) {
      return static_cast<double>(stream_.next(bars_.window()));
    } else {
      // Most bars of a full window are decided from bounds on the rule's
      // averages (candles/bounded.hpp); the others walk the window.
      if (const int code = bars_.bounded_code(); code != candles::kUndecided) return static_cast<double>(code);
      ++exact_evaluations_;
      return static_cast<double>(candles::evaluate_newest<Rule>(bars_.window()));
    }
  }

  // Exactly `for k < n: out[k] = next({open[k], high[k], low[k], close[k]})`.
  // Once the block holds a whole window, each bar's window is read from the
  // inputs in place; the held bars are refilled from the block's end.
  void next_block(const double* open, const double* high, const double* low, const double* close, double* out,
                  std::size_t n) {
    const std::size_t head = std::min(n, kWindow - 1);
    for (std::size_t k = 0; k < head; ++k) out[k] = next(OHLC{open[k], high[k], low[k], close[k]});
    if (n <= head) return;
    const candles::BlockBars b{open, high, low, close};
    if constexpr (kHasStream) {
      for (std::size_t k = head; k < n; ++k) out[k] = static_cast<double>(stream_.next(b.window<kWindow>(k)));
    } else {
      exact_evaluations_ += candles::bounded_block_codes<Rule, kWindow>(b, out, head, n);
    }
    bars_.reload(b, n);
  }

  // The bars held: the last min(bars seen, 32), oldest first.
  candles::Candles window() const { return bars_.window(); }

  // How many bars were answered by walking the whole window (the newest-bar
  // routine) rather than decided from bounds on the averages.
  std::size_t exact_evaluations() const { return exact_evaluations_; }

 private:
  candles::HeldBars<Rule, kWindow> bars_;
  std::size_t exact_evaluations_ = 0;
  [[no_unique_address]] typename detail::StreamOf<Rule>::type stream_{};
};

#define TESSALINE_CANDLE_TYPE(NAME, name) using CDL##NAME = CandlePattern<TESSALINE_CANDLE_RULE(NAME)>;
TESSALINE_CANDLE_PATTERNS(TESSALINE_CANDLE_TYPE)
#undef TESSALINE_CANDLE_TYPE

}  // namespace tessaline::indicators::pattern
