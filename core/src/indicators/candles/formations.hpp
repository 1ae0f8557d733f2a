#pragma once
// Formations of three to five candles: the crows and soldiers and their stalling
// forms (advance block, stalled pattern), the three line strike, the three stars
// in the south, the breakaway, the concealing baby swallow, the gap patterns
// (side-by-side white lines, tasuki gap, gap three methods), the ladder bottom,
// the stick sandwich and the continuation methods (mat hold, rising and falling
// three methods).
//
// Candles are named by their distance to the evaluated bar i: e = i - 4, d = i - 3,
// a = i - 2, b = i - 1 (the last five in order: e, d, a, b, i). An average of an
// earlier candle uses its shift: the average of the candles before that candle.
// A digit that leads a TA-Lib name is spelled out in the struct's name (an
// identifier cannot start with one); TESSALINE_CANDLE_RULE_<NAME> maps the table's
// name to it (collection.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "indicators/candles/routine.hpp"

namespace tessaline::indicators::candles::rules {

namespace detail {

// Candle `later` opens inside candle `earlier`'s body or within `near` of it.
template <class A>
inline bool opens_within_or_near_body(const Candles& c, std::size_t later, std::size_t earlier, A near) {
  return all(c.open[later] >= c.body_bottom(earlier) - near, c.open[later] <= c.body_top(earlier) + near);
}

// Candle `later` opens above candle `earlier`'s open and at most `near` above its
// close (white candles rising one on the other).
template <class A>
inline bool opens_up_within_near_close(const Candles& c, std::size_t later, std::size_t earlier, A near) {
  return all(c.open[later] > c.open[earlier], c.open[later] <= c.close[earlier] + near);
}

// |x - ref| <= tolerance, written as the two comparisons the definitions use.
template <class A>
inline bool within(double x, double ref, A tolerance) {
  return all(x <= ref + tolerance, x >= ref - tolerance);
}

}  // namespace detail

// A white candle, then three black ones with very short lower shadows, each
// opening inside the previous black body and closing lower, the first closing
// below the white high: -100.
struct THREEBLACKCROWS {
  static constexpr std::size_t kLookback = 13;
  static constexpr std::array kAverages{AverageOf{kShadowVeryShort, 2}, AverageOf{kShadowVeryShort, 1},
                                        AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    const std::size_t w = i - 3, a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.white(w), !c.white(a), !c.white(b), !c.white(i))) return 0;
    return code_if(all(c.white(w), !c.white(a), c.lower_shadow(a) < avg[0], !c.white(b), c.lower_shadow(b) < avg[1],
                       !c.white(i), c.lower_shadow(i) < avg[2], c.open[b] < c.open[a], c.open[b] > c.close[a],
                       c.open[i] < c.open[b], c.open[i] > c.close[b], c.high[w] > c.close[a], c.close[a] > c.close[b],
                       c.close[b] > c.close[i]), -100);
  }
};
#define TESSALINE_CANDLE_RULE_3BLACKCROWS ~, THREEBLACKCROWS

// Three candles of one colour, each opening inside or near the previous body and
// closing beyond the previous close, then one of the other colour opening beyond
// the third close and closing beyond the first open: +100 after three white
// candles, -100 after three black ones.
struct THREELINESTRIKE {
  static constexpr std::size_t kLookback = 8;
  static constexpr std::array kAverages{AverageOf{kNear, 3}, AverageOf{kNear, 2}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t d = i - 3, a = i - 2, b = i - 1;
    const int colour = c.color(b);
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.color(d) == colour, c.color(a) == colour, c.color(i) == -colour)) return 0;
    const bool shape = all(c.color(d) == colour, c.color(a) == colour, c.color(i) == -colour,
                           detail::opens_within_or_near_body(c, a, d, avg[0]),
                           detail::opens_within_or_near_body(c, b, a, avg[1]));
    const bool up = all(shape, colour > 0, c.close[b] > c.close[a], c.close[a] > c.close[d], c.open[i] > c.close[b],
                        c.close[i] < c.open[d]);
    const bool down = all(shape, colour < 0, c.close[b] < c.close[a], c.close[a] < c.close[d],
                          c.open[i] < c.close[b], c.close[i] > c.open[d]);
    return code_if(up, 100) + code_if(all(!up, down), -100);
  }
};
#define TESSALINE_CANDLE_RULE_3LINESTRIKE ~, THREELINESTRIKE

// Three black candles: a long one with a long lower shadow; a smaller one opening
// above its close within its range, trading below its close but not below its low,
// with a lower shadow; a small marubozu inside the second candle's range: +100.
struct THREESTARSINSOUTH {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2},        AverageOf{kShadowLong, 2},
                                        AverageOf{kShadowVeryShort, 1}, AverageOf{kBodyShort},
                                        AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 5>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(!c.white(a), !c.white(b), !c.white(i))) return 0;
    return code_if(all(!c.white(a), !c.white(b), !c.white(i), c.real_body(a) > avg[0], c.lower_shadow(a) > avg[1],
                       c.real_body(b) < c.real_body(a), c.open[b] > c.close[a], c.open[b] <= c.high[a],
                       c.low[b] < c.close[a],
                       c.low[b] >= c.low[a], c.lower_shadow(b) > avg[2], c.real_body(i) < avg[3],
                       c.lower_shadow(i) < avg[4],
                       c.upper_shadow(i) < avg[4], c.low[i] > c.low[b], c.high[i] < c.high[b]), 100);
  }
};
#define TESSALINE_CANDLE_RULE_3STARSINSOUTH ~, THREESTARSINSOUTH

// Three white candles with very short upper shadows and rising closes, each
// opening above the previous open and not far above the previous close, no body
// far shorter than the one before, the last longer than short: +100.
struct THREEWHITESOLDIERS {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{
      AverageOf{kShadowVeryShort, 2}, AverageOf{kShadowVeryShort, 1}, AverageOf{kShadowVeryShort},
      AverageOf{kNear, 2},            AverageOf{kNear, 1},            AverageOf{kFar, 2},
      AverageOf{kFar, 1},             AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 8>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.white(a), c.white(b), c.white(i))) return 0;
    return code_if(all(c.white(a), c.upper_shadow(a) < avg[0], c.white(b), c.upper_shadow(b) < avg[1], c.white(i),
                       c.upper_shadow(i) < avg[2], c.close[i] > c.close[b], c.close[b] > c.close[a],
                       detail::opens_up_within_near_close(c, b, a, avg[3]), detail::opens_up_within_near_close(c, i,
                       b, avg[4]),
                       c.real_body(b) > c.real_body(a) - avg[5], c.real_body(i) > c.real_body(b) - avg[6],
                       c.real_body(i) > avg[7]), 100);
  }
};
#define TESSALINE_CANDLE_RULE_3WHITESOLDIERS ~, THREEWHITESOLDIERS

// Three white candles with rising closes, each opening above the previous open and
// not far above the previous close, the first long with a short upper shadow, and
// the advance weakening: bodies shrinking far, or shrinking with long upper
// shadows on the later candles: -100.
struct ADVANCEBLOCK {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kShadowShort, 2}, AverageOf{kShadowShort, 1},
                                        AverageOf{kShadowShort},    AverageOf{kShadowLong, 1},
                                        AverageOf{kShadowLong},     AverageOf{kNear, 2},
                                        AverageOf{kNear, 1},        AverageOf{kFar, 2},
                                        AverageOf{kFar, 1},         AverageOf{kBodyLong, 2}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 10>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.white(a), c.white(b), c.white(i))) return 0;
    const bool rising = all(c.white(a), c.white(b), c.white(i), c.close[i] > c.close[b], c.close[b] > c.close[a],
                            detail::opens_up_within_near_close(c, b, a, avg[5]),
                            detail::opens_up_within_near_close(c, i, b, avg[6]), c.real_body(a) > avg[9],
                            c.upper_shadow(a) < avg[0]);
    const double ra = c.real_body(a), rb = c.real_body(b), ri = c.real_body(i);
    const bool second_far_smaller = all(rb < ra - avg[7], ri < rb + avg[6]);
    const bool third_far_smaller = ri < rb - avg[8];
    const bool shrinking_with_shadows =
        all(ri < rb, rb < ra, any(c.upper_shadow(i) > avg[2], c.upper_shadow(b) > avg[1]));
    const bool third_smaller_long_shadow = all(ri < rb, c.upper_shadow(i) > avg[4]);
    return code_if(all(rising, any(second_far_smaller, third_far_smaller, shrinking_with_shadows,
                       third_smaller_long_shadow)), -100);
  }
};

// A long candle; a second of the same colour whose body gaps away from it; a third
// and fourth going further, each with a higher high and low (lower after a black
// start), the fourth of the same colour; a fifth of the other colour closing inside
// the gap between the first two bodies: +100 after a black start, -100 after a
// white one.
struct BREAKAWAY {
  static constexpr std::size_t kLookback = 14;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 4}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t e = i - 4, d = i - 3, a = i - 2, b = i - 1;
    const int colour = c.color(e);
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.color(d) == colour, c.color(b) == colour, c.color(i) == -colour)) return 0;
    const bool shape =
        !any(c.real_body(e) <= avg[0], c.color(d) != colour, c.color(b) != colour, c.color(i) != -colour);
    const bool up = all(shape, colour < 0, c.real_body_gap_down(d, e), c.high[a] < c.high[d], c.low[a] < c.low[d],
                        c.high[b] < c.high[a], c.low[b] < c.low[a], c.close[i] > c.open[d], c.close[i] < c.close[e]);
    const bool down = all(shape, colour > 0, c.real_body_gap_up(d, e), c.high[a] > c.high[d], c.low[a] > c.low[d],
                          c.high[b] > c.high[a], c.low[b] > c.low[a], c.close[i] < c.open[d],
                          c.close[i] > c.close[e]);
    return code_if(up, 100) + code_if(all(!up, down), -100);
  }
};

// Four black candles: two marubozu; a third whose body gaps down and whose upper
// shadow reaches into the second body; a fourth engulfing the third, shadows
// included: +100.
struct CONCEALBABYSWALL {
  static constexpr std::size_t kLookback = 13;
  static constexpr std::array kAverages{AverageOf{kShadowVeryShort, 3}, AverageOf{kShadowVeryShort, 2},
                                        AverageOf{kShadowVeryShort, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    const std::size_t d = i - 3, a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(!c.white(d), !c.white(a), !c.white(b), !c.white(i))) return 0;
    return code_if(all(!c.white(d), !c.white(a), !c.white(b), !c.white(i), c.lower_shadow(d) < avg[0],
                       c.upper_shadow(d) < avg[0], c.lower_shadow(a) < avg[1], c.upper_shadow(a) < avg[1],
                       c.real_body_gap_down(b, a), c.upper_shadow(b) > avg[2], c.high[b] > c.close[a],
                       c.high[i] > c.high[b],
                       c.low[i] < c.low[b]), 100);
  }
};

// Two white candles of about the same size opening at about the same price, both
// bodies gapping away from the candle before: +100 for a gap up, -100 for a gap
// down.
struct GAPSIDESIDEWHITE {
  static constexpr std::size_t kLookback = 7;
  static constexpr std::array kAverages{AverageOf{kNear, 1}, AverageOf{kEqual, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours or the gaps: leave early, on a jump rarely taken.
    if (!all(c.white(b), c.white(i),
             any(all(c.real_body_gap_up(b, a), c.real_body_gap_up(i, a)),
                 all(c.real_body_gap_down(b, a), c.real_body_gap_down(i, a)))))
      return 0;
    const bool pair = all(c.white(b), c.white(i), detail::within(c.real_body(i), c.real_body(b), avg[0]),
                          detail::within(c.open[i], c.open[b], avg[1]));
    const bool up = all(pair, c.real_body_gap_up(b, a), c.real_body_gap_up(i, a));
    const bool down = all(pair, c.real_body_gap_down(b, a), c.real_body_gap_down(i, a));
    return code_if(up, 100) + code_if(all(!up, down), -100);
  }
};

// Three black candles with very short lower shadows and falling closes, each
// opening at (within the equal distance of) the previous close: -100.
struct IDENTICAL3CROWS {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kShadowVeryShort, 2}, AverageOf{kShadowVeryShort, 1},
                                        AverageOf{kShadowVeryShort},    AverageOf{kEqual, 2},
                                        AverageOf{kEqual, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 5>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(!c.white(a), !c.white(b), !c.white(i))) return 0;
    return code_if(all(!c.white(a), c.lower_shadow(a) < avg[0], !c.white(b), c.lower_shadow(b) < avg[1], !c.white(i),
                       c.lower_shadow(i) < avg[2], c.close[a] > c.close[b], c.close[b] > c.close[i],
                       detail::within(c.open[b], c.close[a], avg[3]), detail::within(c.open[i], c.close[b], avg[4])),
                       -100);
  }
};

// Three black candles with falling opens and closes, a fourth black one with an
// upper shadow, and a white one opening above the fourth body and closing above
// its high: +100.
struct LADDERBOTTOM {
  static constexpr std::size_t kLookback = 14;
  static constexpr std::array kAverages{AverageOf{kShadowVeryShort, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t e = i - 4, d = i - 3, a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(!c.white(e), !c.white(d), !c.white(a), !c.white(b), c.white(i))) return 0;
    return code_if(all(!c.white(e), !c.white(d), !c.white(a), c.open[e] > c.open[d], c.open[d] > c.open[a],
                       c.close[e] > c.close[d], c.close[d] > c.close[a], !c.white(b), c.upper_shadow(b) > avg[0],
                       c.white(i),
                       c.open[i] > c.open[b], c.close[i] > c.high[b]), 100);
  }
};

// A long white candle; a short black one whose body gaps up; two more short
// candles sliding down, their bodies dipping into the white body by less than the
// penetration (0.5) of it; a white candle opening above the last close and closing
// above the highs of the three small ones: +100.
struct MATHOLD {
  static constexpr std::size_t kLookback = 14;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 4}, AverageOf{kBodyShort, 3}, AverageOf{kBodyShort, 2},
                                        AverageOf{kBodyShort, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 4>& avg) {
    const std::size_t e = i - 4, d = i - 3, a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.white(e), !c.white(d), c.white(i))) return 0;
    const double floor = c.close[e] - c.real_body(e) * kPenetrationMatHold;
    return code_if(all(c.real_body(e) > avg[0], c.real_body(d) < avg[1], c.real_body(a) < avg[2],
                       c.real_body(b) < avg[3],
                       c.white(e), !c.white(d), c.white(i), c.real_body_gap_up(d, e), c.body_bottom(a) < c.close[e],
                       c.body_bottom(b) < c.close[e], c.body_bottom(a) > floor, c.body_bottom(b) > floor,
                       c.body_top(a) < c.open[d], c.body_top(b) < c.body_top(a), c.open[i] > c.close[b],
                       c.close[i] > std::max({c.high[d], c.high[a], c.high[b]})), 100);
  }
};

// A long candle, three short ones of the other colour drifting against it with
// their bodies inside its range, and a long one of the first colour opening beyond
// the last close and closing beyond the first close: +100 rising (white start),
// -100 falling (black start).
struct RISEFALL3METHODS {
  static constexpr std::size_t kLookback = 14;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 4}, AverageOf{kBodyShort, 3}, AverageOf{kBodyShort, 2},
                                        AverageOf{kBodyShort, 1}, AverageOf{kBodyLong}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 5>& avg) {
    const std::size_t e = i - 4, d = i - 3, a = i - 2, b = i - 1;
    const int colour = c.color(e);
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.color(d) == -colour, c.color(a) == -colour, c.color(b) == -colour, c.color(i) == colour)) return 0;
    const bool sizes = all(c.real_body(e) > avg[0], c.real_body(d) < avg[1], c.real_body(a) < avg[2],
                           c.real_body(b) < avg[3], c.real_body(i) > avg[4], c.color(d) == -colour,
                           c.color(a) == -colour, c.color(b) == -colour, c.color(i) == colour);
    const bool inside = all(c.body_bottom(d) < c.high[e], c.body_top(d) > c.low[e], c.body_bottom(a) < c.high[e],
                            c.body_top(a) > c.low[e], c.body_bottom(b) < c.high[e], c.body_top(b) > c.low[e]);
    const double s = colour;
    return code_if(all(sizes, inside, c.close[a] * s < c.close[d] * s, c.close[b] * s < c.close[a] * s,
                       c.open[i] * s > c.close[b] * s, c.close[i] * s > c.close[e] * s), colour * 100);
  }
};

// Three white candles with rising closes: two long ones, the second opening inside
// or just above the first body and with a very short upper shadow, then a small one
// riding on the second one's shoulder: -100.
struct STALLEDPATTERN {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2},        AverageOf{kBodyLong, 1},
                                        AverageOf{kShadowVeryShort, 1}, AverageOf{kNear, 2},
                                        AverageOf{kNear, 1},            AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 6>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.white(a), c.white(b), c.white(i))) return 0;
    return code_if(all(c.white(a), c.white(b), c.white(i), c.close[i] > c.close[b], c.close[b] > c.close[a],
                       c.real_body(a) > avg[0], c.real_body(b) > avg[1], c.upper_shadow(b) < avg[2],
                       detail::opens_up_within_near_close(c, b, a, avg[3]), c.real_body(i) < avg[5],
                       c.open[i] >= c.close[b] - c.real_body(i) - avg[4]), -100);
  }
};

// A black candle, a white one trading above its close, and a black one closing at
// (within the equal distance of) the first close: +100.
struct STICKSANDWICH {
  static constexpr std::size_t kLookback = 7;
  static constexpr std::array kAverages{AverageOf{kEqual, 2}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(!c.white(a), c.white(b), !c.white(i))) return 0;
    return code_if(all(!c.white(a), c.white(b), !c.white(i), c.low[b] > c.close[a],
                       detail::within(c.close[i], c.close[a], avg[0])), 100);
  }
};

// A candle, a second whose body gaps away from it, and a third of the other colour
// of about the second one's size, opening inside the second body and closing
// inside the gap: +100 upside (white second candle), -100 downside.
struct TASUKIGAP {
  static constexpr std::size_t kLookback = 7;
  static constexpr std::array kAverages{AverageOf{kNear, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the gap or the colours: leave early, on a jump rarely taken.
    if (!any(all(c.real_body_gap_up(b, a), c.white(b), !c.white(i)),
             all(c.real_body_gap_down(b, a), !c.white(b), c.white(i))))
      return 0;
    const bool same_size = std::fabs(c.real_body(b) - c.real_body(i)) < avg[0];
    const bool up = all(c.real_body_gap_up(b, a), c.white(b), !c.white(i), c.open[i] < c.close[b],
                        c.open[i] > c.open[b], c.close[i] < c.open[b], c.close[i] > c.body_top(a), same_size);
    const bool down = all(c.real_body_gap_down(b, a), !c.white(b), c.white(i), c.open[i] < c.open[b],
                          c.open[i] > c.close[b], c.close[i] > c.open[b], c.close[i] < c.body_bottom(a), same_size);
    return code_if(up, 100) + code_if(all(!up, down), -100);
  }
};

// Two candles of one colour with a body gap between them, and a third of the
// other colour opening inside the second body and closing inside the first: +100
// upside (white), -100 downside (black).
struct XSIDEGAP3METHODS {
  static constexpr std::size_t kLookback = 2;
  static constexpr std::array<AverageOf, 0> kAverages{};
  static int test(const Candles& c, std::size_t i, const std::array<double, 0>&) {
    const std::size_t a = i - 2, b = i - 1;
    const int colour = c.color(a);
    // Most bars already fail on the colours or the gap: leave early, on a jump rarely taken.
    if (!all(c.color(b) == colour, c.color(i) == -colour,
             any(all(colour > 0, c.real_body_gap_up(b, a)), all(colour < 0, c.real_body_gap_down(b, a)))))
      return 0;
    const bool shape = all(c.color(b) == colour, c.color(i) == -colour, c.open[i] < c.body_top(b),
                           c.open[i] > c.body_bottom(b), c.close[i] < c.body_top(a), c.close[i] > c.body_bottom(a));
    const bool up = all(shape, colour > 0, c.real_body_gap_up(b, a));
    const bool down = all(shape, colour < 0, c.real_body_gap_down(b, a));
    return code_if(up, 100) + code_if(all(!up, down), -100);
  }
};

}  // namespace tessaline::indicators::candles::rules
