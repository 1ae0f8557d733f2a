#pragma once
// The hikkake and the modified hikkake: an inside bar, then a bar breaking out of
// it on one side (a false breakout), confirmed when one of the next three bars
// closes beyond the inside bar on the other side. The pattern bar gives +-100, the
// confirming bar +-200, so both rules carry the last pattern from bar to bar and
// provide their own run(), plus a Stream that gives the newest bar's code of run()
// over a window of the last bars in O(1) per bar (the modified hikkake rolls its
// Near total over the window only on the rare bars that have its bar structure).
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
  return (int{c.high[inner] < c.high[outer]} & int{c.low[inner] > c.low[outer]}) != 0;
}

// The breakout of bar i from the inside bar i - 1: +1 below it (lower high and
// lower low: the bullish false breakout), -1 above it, 0 neither.
inline int breakout_side(const Candles& c, std::size_t i) {
  const std::size_t b = i - 1;
  // Both comparisons of each side are made (no early exit): the two sides exclude
  // each other, and a branch per comparison would be mispredicted on real data.
  const int below = int{c.high[i] < c.high[b]} & int{c.low[i] < c.low[b]};
  const int above = int{c.high[i] > c.high[b]} & int{c.low[i] > c.low[b]};
  return below - above;
}

// Bar i confirms a pattern of sign `side` completed at bar `at`: it closes above
// the inside bar's high (bullish) or below its low (bearish).
inline bool hikkake_confirms(const Candles& c, std::size_t i, int side, std::size_t at) {
  return (side > 0 && c.close[i] > c.high[at - 1]) || (side < 0 && c.close[i] < c.low[at - 1]);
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
    } else if (pending && i <= at + kHikkakeConfirmBars && hikkake_confirms(c, i, side, at)) {
      pending = false;
      code = 200 * side;
    }
    if (i >= lookback) out[i] = code;
  }
}

// The code run_hikkake gives the newest bar of a window, kept from bar to bar.
//
// Why the last few bars decide it: let i = n - 1 be the newest bar (i >= lookback,
// so the machine starts at lookback - 3 <= i - 3). If bar i completes a pattern,
// the code is its +-100. Otherwise a +-200 needs the machine pending on a pattern
// at some p with i <= p + 3, and the pending pattern is always the latest one, so
// p is the latest pattern bar among i - 3 .. i - 1 (all evaluated by the machine);
// with none there, the code is 0. The bars p + 1 .. i - 1 complete no pattern and
// lie within three bars of p, so the machine is still pending at i exactly when
// none of them confirmed p; then bar i gives +-200 when it confirms p. Patterns
// older than i - 3 cannot reach bar i.
//
// `Rule` gives kLookback, kShapeBars (bars a shape reads: i - kShapeBars + 1 .. i),
// shape(c, i) (the side of the pattern's bar structure at bar i, 0 none; it reads
// only those bars, so it is computed once per bar and carried) and accept(c, i, s)
// (the pattern's sign at bar i of window c given its shape s != 0, or 0).
template <class Rule>
class HikkakeStream {
 public:
  std::int32_t next(const Candles& c) {
    const std::size_t n = c.size();
    const int newest = n >= Rule::kShapeBars ? Rule::shape(c, n - 1) : 0;
    // One byte per bar, the newest lowest; the oldest of the four drops out.
    shapes_ = (shapes_ << 8) | static_cast<std::uint8_t>(newest);
    if (n <= Rule::kLookback || shapes_ == 0) return 0;
    const std::size_t i = n - 1;
    for (std::size_t k = 0; k <= kHikkakeConfirmBars; ++k) {
      const int shape = static_cast<std::int8_t>(shapes_ >> (8 * k));
      if (shape == 0) continue;
      const std::size_t p = i - k;
      const int s = Rule::accept(c, p, shape);
      if (s == 0) continue;
      if (k == 0) return 100 * s;
      for (std::size_t j = p + 1; j < i; ++j)
        if (hikkake_confirms(c, j, s, p)) return 0;
      return hikkake_confirms(c, i, s, p) ? 200 * s : 0;
    }
    return 0;
  }

 private:
  std::uint32_t shapes_ = 0;  // shapes of bars i, i - 1, i - 2, i - 3 as signed bytes
};

// The same code for a rule whose pattern at a bar is its shape (it reads only its
// own kShapeBars bars, nothing of the window before them): by the argument above, the newest code of any run
// of the machine that started at least three bars back depends only on the bars
// from i - 5 on, so the machine run once over every bar seen, from the third on,
// gives the window's code at each bar past the lookback. Its step is written with
// selects rather than branches: patterns come too irregularly to predict.
template <class Rule>
class HikkakeMachine {
 public:
  [[gnu::always_inline]] std::int32_t next(const Candles& c) {
    const std::size_t n = c.size();
    if (n < Rule::kShapeBars) return 0;
    const std::size_t i = n - 1;
    const int s = Rule::shape(c, i);
    ++age_;
    const int live = int{pending_} & int{age_ <= kHikkakeConfirmBars};
    const bool confirms =
        (live & ((int{side_ > 0} & int{c.close[i] > high_}) | (int{side_ < 0} & int{c.close[i] < low_}))) != 0;
    const bool fresh = s != 0;
    // A pattern on this bar outranks a confirmation of the previous one.
    const int code = 100 * s + 200 * side_ * static_cast<int>(confirms & !fresh);
    pending_ = fresh | (pending_ & !confirms);
    side_ = fresh ? s : side_;
    age_ = fresh ? 0 : age_;
    high_ = fresh ? c.high[i - 1] : high_;
    low_ = fresh ? c.low[i - 1] : low_;
    return n > Rule::kLookback ? code : 0;
  }

 private:
  bool pending_ = false;
  int side_ = 0;
  std::uint64_t age_ = 0;        // bars since the latest pattern
  double high_ = 0.0, low_ = 0.0;  // its inside bar's high and low
};

}  // namespace detail

// Hikkake: an inside bar, then a bar with a lower high and lower low (+100) or a
// higher high and higher low (-100); +200 / -200 on the first of the next three
// bars that closes above the inside bar's high / below its low.
struct HIKKAKE {
  static constexpr std::size_t kLookback = 5;
  static constexpr std::size_t kShapeBars = 3;

  static int shape(const Candles& c, std::size_t i) {
    return detail::inside_bar(c, i - 1, i - 2) * detail::breakout_side(c, i);
  }

  static void run(const Candles& c, std::span<std::int32_t> out) {
    detail::run_hikkake(c, out, kLookback, [&](std::size_t i) { return shape(c, i); });
  }

  using Stream = detail::HikkakeMachine<HIKKAKE>;
};

// Modified hikkake: two inside bars in a row, the first closing near its low (for
// the bullish form) or near its high (bearish), then the breakout of the hikkake;
// confirmed as the hikkake is, against the second inside bar.
struct HIKKAKEMOD {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::size_t kShapeBars = 4;
  using Near = RollingAverage<AverageOf{kNear, 2}>;
  // The first bar run() evaluates; the Near total starts there.
  static constexpr std::size_t kFirst = kLookback - detail::kHikkakeConfirmBars;

  static int shape(const Candles& c, std::size_t i) {
    return (int{detail::inside_bar(c, i - 2, i - 3)} & int{detail::inside_bar(c, i - 1, i - 2)}) * detail::breakout_side(c, i);
  }
  // Shape s at bar i stands when the first inside bar closes within `tolerance` of
  // its low (s > 0) or its high (s < 0).
  static int near_check(const Candles& c, std::size_t i, int s, double tolerance) {
    const std::size_t a = i - 2;
    if ((s > 0 && !(c.close[a] <= c.low[a] + tolerance)) || (s < 0 && !(c.close[a] >= c.high[a] - tolerance))) return 0;
    return s;
  }
  // The Near tolerance is the rolled total of this window at bar i, so it is rolled
  // from the window's start here, as run() does, for the rare bars with a shape.
  static int accept(const Candles& c, std::size_t i, int s) {
    Near near;
    near.begin(c, kFirst);
    for (std::size_t j = kFirst; j < i; ++j) near.advance(c, j);
    return near_check(c, i, s, near.at(c, i));
  }

  static void run(const Candles& c, std::span<std::int32_t> out) {
    Near near;
    if (out.size() > kLookback) near.begin(c, kFirst);
    detail::run_hikkake(c, out, kLookback, [&](std::size_t i) {
      int s = 0;
      if (detail::inside_bar(c, i - 2, i - 3) && detail::inside_bar(c, i - 1, i - 2))
        s = near_check(c, i, detail::breakout_side(c, i), near.at(c, i));
      near.advance(c, i);
      return s;
    });
  }

  using Stream = detail::HikkakeStream<HIKKAKEMOD>;
};

}  // namespace tessaline::indicators::candles::rules
