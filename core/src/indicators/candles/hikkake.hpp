#pragma once
// The hikkake and the modified hikkake: an inside bar, then a bar breaking out of
// it on one side (a false breakout), confirmed when one of the next three bars
// closes beyond the inside bar on the other side. The pattern bar gives +-100, the
// confirming bar +-200, so both rules carry the last pattern from bar to bar and
// provide their own run().
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "indicators/candles/routine.hpp"

namespace tessaline::indicators::candles::rules {

namespace detail {

// Bars a confirmation may come after its pattern.
inline constexpr std::size_t kHikkakeConfirmBars = 3;

// Bar `inner`'s range lies strictly inside bar `outer`'s.
inline bool inside_bar(const Candles& c, std::size_t inner, std::size_t outer) {
  return c.high[inner] < c.high[outer] && c.low[inner] > c.low[outer];
}

// The breakout of bar i from the inside bar i - 1: +1 below it (lower high and
// lower low: the bullish false breakout), -1 above it, 0 neither.
inline int breakout_side(const Candles& c, std::size_t i) {
  const std::size_t b = i - 1;
  if (c.high[i] < c.high[b] && c.low[i] < c.low[b]) return 1;
  if (c.high[i] > c.high[b] && c.low[i] > c.low[b]) return -1;
  return 0;
}

// Fills `out` for a hikkake-type rule. `pattern(i)` is called once for every bar
// from `lookback - kHikkakeConfirmBars` on, in order, and gives the sign of a
// pattern completing at bar i (0: none). A pattern at bar p is confirmed by the
// first bar among p + 1 .. p + 3 that closes above the high of bar p - 1 (after a
// bullish pattern) or below its low (after a bearish one); a newer pattern replaces
// a pending one. Bars before `lookback` are evaluated only to carry a pattern into
// the reported bars; they give 0.
template <class Pattern>
void run_hikkake(const Candles& c, std::span<std::int32_t> out, std::size_t lookback, Pattern&& pattern) {
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n && i < lookback; ++i) out[i] = 0;
  if (n <= lookback) return;
  bool pending = false;
  int side = 0;
  std::size_t at = 0;
  for (std::size_t i = lookback - kHikkakeConfirmBars; i < n; ++i) {
    int code = 0;
    if (const int s = pattern(i); s != 0) {
      pending = true;
      side = s;
      at = i;
      code = 100 * s;
    } else if (pending && i <= at + kHikkakeConfirmBars &&
               ((side > 0 && c.close[i] > c.high[at - 1]) || (side < 0 && c.close[i] < c.low[at - 1]))) {
      pending = false;
      code = 200 * side;
    }
    if (i >= lookback) out[i] = code;
  }
}

}  // namespace detail

// Hikkake: an inside bar, then a bar with a lower high and lower low (+100) or a
// higher high and higher low (-100); +200 / -200 on the first of the next three
// bars that closes above the inside bar's high / below its low.
struct HIKKAKE {
  static constexpr std::size_t kLookback = 5;
  static void run(const Candles& c, std::span<std::int32_t> out) {
    detail::run_hikkake(c, out, kLookback, [&](std::size_t i) {
      return detail::inside_bar(c, i - 1, i - 2) ? detail::breakout_side(c, i) : 0;
    });
  }
};

// Modified hikkake: two inside bars in a row, the first closing near its low (for
// the bullish form) or near its high (bearish), then the breakout of the hikkake;
// confirmed as the hikkake is, against the second inside bar.
struct HIKKAKEMOD {
  static constexpr std::size_t kLookback = 10;
  static void run(const Candles& c, std::span<std::int32_t> out) {
    using Near = RollingAverage<AverageOf{kNear, 2}>;
    Near near;
    if (out.size() > kLookback) near.begin(c, kLookback - detail::kHikkakeConfirmBars);
    detail::run_hikkake(c, out, kLookback, [&](std::size_t i) {
      const std::size_t a = i - 2;
      int s = 0;
      if (detail::inside_bar(c, a, i - 3) && detail::inside_bar(c, i - 1, a)) {
        const double tolerance = near.at(c, i);
        s = detail::breakout_side(c, i);
        if ((s > 0 && !(c.close[a] <= c.low[a] + tolerance)) || (s < 0 && !(c.close[a] >= c.high[a] - tolerance))) s = 0;
      }
      near.advance(c, i);
      return s;
    });
  }
};

}  // namespace tessaline::indicators::candles::rules
