#pragma once
// Patterns of two and three candles: the neck lines and thrusting line after a long
// black candle, the kicking and separating lines, the confirmed harami and
// engulfing (three inside, three outside), the crows above a long white candle,
// the stars (abandoned baby, morning and evening star, their doji forms, tri-star)
// and the unique three river bottom.
//
// In a pair, p = i - 1 is the first candle; in a triple, a = i - 2 and b = i - 1.
// Averages of an earlier candle use its shift: the average of the candles before
// that candle.
#include <array>
#include <cstddef>

#include "indicators/candles/routine.hpp"

// The rule structs of the table rows whose names start with a digit.
#define TESSALINE_CANDLE_RULE_3INSIDE ~, THREEINSIDE
#define TESSALINE_CANDLE_RULE_3OUTSIDE ~, THREEOUTSIDE
#define TESSALINE_CANDLE_RULE_2CROWS ~, TWOCROWS

namespace tessaline::indicators::candles::rules {

namespace detail {

// A long black candle, then a white one opening below its low (the start of the
// in-neck, on-neck and thrusting lines). avg: body long of the black candle.
template <class A>
inline bool black_then_white_below_low(const Candles& c, std::size_t i, A body_long) {
  const std::size_t p = i - 1;
  return all(!c.white(p), c.real_body(p) > body_long, c.white(i), c.open[i] < c.low[p]);
}

// A long body with very short shadows.
template <class A>
inline bool marubozu(const Candles& c, std::size_t i, A body_long, A shadow_very_short) {
  return all(c.real_body(i) > body_long, c.upper_shadow(i) < shadow_very_short, c.lower_shadow(i) < shadow_very_short);
}

// Two marubozu of opposite colours, the second gapping away from the first (above
// its high after a black one, below its low after a white one). avg: body long and
// shadow very short of the first candle, then of the second.
template <class A>
inline bool kicking_pair(const Candles& c, std::size_t i, const std::array<A, 4>& avg) {
  const std::size_t p = i - 1;
  const bool white = c.white(p);
  // Most bars already fail on the colours or the gap: leave early, on a jump rarely taken.
  if (!all(c.color(p) == -c.color(i), any(all(!white, c.candle_gap_up(i, p)), all(white, c.candle_gap_down(i, p)))))
    return false;
  return all(c.color(p) == -c.color(i), marubozu(c, p, avg[0], avg[1]), marubozu(c, i, avg[2], avg[3]),
             any(all(!white, c.candle_gap_up(i, p)), all(white, c.candle_gap_down(i, p))));
}

// Three candles: a long one, a small middle one whose body gaps away from it in its
// direction (up after white, down after black), and a third of the other colour,
// longer than short, closing into the first body by more than `penetration` of it.
// `small` is the middle body's upper bound (short body, or doji body).
// +100 after a black first candle, -100 after a white one.
template <class A>
inline int star(const Candles& c, std::size_t i, A body_long, A small, A body_short,
                double penetration) {
  const std::size_t a = i - 2, b = i - 1;
  const bool sizes = !any(c.real_body(a) <= body_long, c.real_body(b) > small, c.real_body(i) <= body_short);
  // Most bars already fail on the sizes: leave early, on a jump rarely taken.
  if (!sizes) return 0;
  const double reach = c.real_body(a) * penetration;
  const bool up = all(sizes, !c.white(a), c.real_body_gap_down(b, a), c.white(i), c.close[i] > c.close[a] + reach);
  const bool down = all(sizes, c.white(a), c.real_body_gap_up(b, a), !c.white(i), c.close[i] < c.close[a] - reach);
  return code_if(up, 100) + code_if(all(!up, down), -100);
}

}  // namespace detail

// A long black candle, then a white one opening below its low and closing at or
// just above the black close (within the equal distance): -100.
struct INNECK {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kEqual, 1}, AverageOf{kBodyLong, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t p = i - 1;
    // Most bars already fail on the colours or the opening: leave early, on a jump rarely taken.
    if (!all(!c.white(p), c.white(i), c.open[i] < c.low[p])) return 0;
    return code_if(all(detail::black_then_white_below_low(c, i, avg[1]), c.close[i] <= c.close[p] + avg[0],
                       c.close[i] >= c.close[p]), -100);
  }
};

// A long black candle, then a white one opening below its low and closing at (within
// the equal distance of) the black low: -100.
struct ONNECK {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kEqual, 1}, AverageOf{kBodyLong, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t p = i - 1;
    // Most bars already fail on the colours or the opening: leave early, on a jump rarely taken.
    if (!all(!c.white(p), c.white(i), c.open[i] < c.low[p])) return 0;
    return code_if(all(detail::black_then_white_below_low(c, i, avg[1]), c.close[i] <= c.low[p] + avg[0],
                       c.close[i] >= c.low[p] - avg[0]), -100);
  }
};

// A long black candle, then a white one opening below its low and closing into the
// black body, beyond the in-neck zone but not above its midpoint: -100.
struct THRUSTING {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kEqual, 1}, AverageOf{kBodyLong, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t p = i - 1;
    // Most bars already fail on the colours or the opening: leave early, on a jump rarely taken.
    if (!all(!c.white(p), c.white(i), c.open[i] < c.low[p])) return 0;
    return code_if(all(detail::black_then_white_below_low(c, i, avg[1]), c.close[i] > c.close[p] + avg[0],
                       c.close[i] <= c.close[p] + c.real_body(p) * 0.5), -100);
  }
};

// Two marubozu of opposite colours with a candle gap between them: the second one's
// colour, +100 or -100.
struct KICKING {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}, AverageOf{kShadowVeryShort, 1},
                                        AverageOf{kBodyLong}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 4>& avg) {
    if (detail::kicking_pair(c, i, avg)) return c.color(i) * 100;
    return 0;
  }
};

// Kicking, signed by the colour of the longer marubozu (the first one on equal
// bodies).
struct KICKINGBYLENGTH {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}, AverageOf{kShadowVeryShort, 1},
                                        AverageOf{kBodyLong}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 4>& avg) {
    if (!detail::kicking_pair(c, i, avg)) return 0;
    return (c.real_body(i) > c.real_body(i - 1) ? c.color(i) : c.color(i - 1)) * 100;
  }
};

// Two candles of opposite colours opening at (within the equal distance of) the same
// price, the second a long belt hold (no or a very short shadow at its opening
// end): the second one's colour, +100 or -100.
struct SEPARATINGLINES {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kShadowVeryShort}, AverageOf{kBodyLong}, AverageOf{kEqual, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    const std::size_t p = i - 1;
    // Most bars already fail on the colours or the openings: leave early, on a jump rarely taken.
    if (!all(c.color(p) == -c.color(i), c.open[i] <= c.open[p] + avg[2], c.open[i] >= c.open[p] - avg[2])) return 0;
    return code_if(all(c.color(p) == -c.color(i), c.open[i] <= c.open[p] + avg[2], c.open[i] >= c.open[p] - avg[2],
                       c.real_body(i) > avg[1], select(c.white(i), c.lower_shadow(i), c.upper_shadow(i)) < avg[0]),
                       c.color(i) * 100);
  }
};

// A harami (a long body, then a short one strictly inside it) confirmed by a third
// candle of the other colour closing beyond the first candle's open: +100 after a
// black first candle, -100 after a white one.
struct THREEINSIDE {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyShort, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours or the containment: leave early, on a jump rarely taken.
    if (!all(c.white(a) != c.white(i), c.body_top(b) < c.body_top(a), c.body_bottom(b) > c.body_bottom(a))) return 0;
    return code_if(all(c.real_body(a) > avg[0], c.real_body(b) <= avg[1], c.body_top(b) < c.body_top(a),
                       c.body_bottom(b) > c.body_bottom(a),
                       any(all(c.white(a), !c.white(i), c.close[i] < c.open[a]),
                           all(!c.white(a), c.white(i), c.close[i] > c.open[a]))), -c.color(a) * 100);
  }
};

// An engulfing pair (the second body engulfs the first, of the other colour)
// confirmed by a third candle closing beyond the second one's close in its
// direction: +100 after a white engulfing candle, -100 after a black one.
struct THREEOUTSIDE {
  static constexpr std::size_t kLookback = 3;
  static constexpr std::array<AverageOf, 0> kAverages{};
  static int test(const Candles& c, std::size_t i, const std::array<double, 0>&) {
    const std::size_t a = i - 2, b = i - 1;
    const bool up =
        all(c.white(b), !c.white(a), c.close[b] > c.open[a], c.open[b] < c.close[a], c.close[i] > c.close[b]);
    const bool down =
        all(!c.white(b), c.white(a), c.open[b] > c.close[a], c.close[b] < c.open[a], c.close[i] < c.close[b]);
    return code_if(up, 100) + code_if(all(!up, down), -100);
  }
};

// A long white candle, a black one whose body gaps up from it, and a black one
// opening inside the second body and closing inside the first: -100.
struct TWOCROWS {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.white(a), !c.white(b), !c.white(i))) return 0;
    return code_if(all(c.white(a), c.real_body(a) > avg[0], !c.white(b), c.real_body_gap_up(b, a), !c.white(i),
                       c.open[i] < c.open[b], c.open[i] > c.close[b], c.close[i] > c.open[a],
                       c.close[i] < c.close[a]), -100);
  }
};

// A long white candle, a short black one whose body gaps up from it, and a black
// one engulfing the second body while still closing above the first close: -100.
struct UPSIDEGAP2CROWS {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyShort, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(c.white(a), !c.white(b), !c.white(i))) return 0;
    return code_if(all(c.white(a), c.real_body(a) > avg[0], !c.white(b), c.real_body(b) <= avg[1],
                       c.real_body_gap_up(b, a),
                       !c.white(i), c.open[i] > c.open[b], c.close[i] < c.close[b], c.close[i] > c.close[a]), -100);
  }
};

// A long candle, a doji whose whole candle gaps away from it, and a candle of the
// other colour, longer than short, gapping back the other way and closing into the
// first body by more than the penetration (0.3) of it: +100 after a black first
// candle, -100 after a white one.
struct ABANDONEDBABY {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyDoji, 1}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    const bool sizes = !any(c.real_body(a) <= avg[0], c.real_body(b) > avg[1], c.real_body(i) <= avg[2]);
    // Most bars already fail on the sizes: leave early, on a jump rarely taken.
    if (!sizes) return 0;
    const double reach = c.real_body(a) * kPenetrationAbandonedBaby;
    const bool up = all(sizes, !c.white(a), c.white(i), c.candle_gap_down(b, a), c.candle_gap_up(i, b),
                        c.close[i] > c.close[a] + reach);
    const bool down = all(sizes, c.white(a), !c.white(i), c.candle_gap_up(b, a), c.candle_gap_down(i, b),
                          c.close[i] < c.close[a] - reach);
    return code_if(up, 100) + code_if(all(!up, down), -100);
  }
};

// A long black candle, a short one whose body gaps down, and a white one closing
// into the black body: +100.
struct MORNINGSTAR {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyShort, 1}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the colours or the gap: leave early, on a jump rarely taken.
    if (!all(!c.white(i - 2), c.real_body_gap_down(i - 1, i - 2), c.white(i))) return 0;
    const int code = detail::star(c, i, avg[0], avg[1], avg[2], kPenetrationMorningStar);
    return code > 0 ? code : 0;
  }
};

// A long white candle, a short one whose body gaps up, and a black one closing into
// the white body: -100.
struct EVENINGSTAR {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyShort, 1}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the colours or the gap: leave early, on a jump rarely taken.
    if (!all(c.white(i - 2), c.real_body_gap_up(i - 1, i - 2), !c.white(i))) return 0;
    const int code = detail::star(c, i, avg[0], avg[1], avg[2], kPenetrationEveningStar);
    return code < 0 ? code : 0;
  }
};

// The morning star with a doji in the middle: +100.
struct MORNINGDOJISTAR {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyDoji, 1}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the colours or the gap: leave early, on a jump rarely taken.
    if (!all(!c.white(i - 2), c.real_body_gap_down(i - 1, i - 2), c.white(i))) return 0;
    const int code = detail::star(c, i, avg[0], avg[1], avg[2], kPenetrationMorningDojiStar);
    return code > 0 ? code : 0;
  }
};

// The evening star with a doji in the middle: -100.
struct EVENINGDOJISTAR {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyDoji, 1}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the colours or the gap: leave early, on a jump rarely taken.
    if (!all(c.white(i - 2), c.real_body_gap_up(i - 1, i - 2), !c.white(i))) return 0;
    const int code = detail::star(c, i, avg[0], avg[1], avg[2], kPenetrationEveningDojiStar);
    return code < 0 ? code : 0;
  }
};

// Three dojis (each measured against the doji average before the first), the middle
// one's body gapping away from the first and the third turning back: -100 when the
// middle gaps up and the third body tops below it, +100 when it gaps down and the
// third body bottoms above it.
struct TRISTAR {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyDoji, 2}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    const bool dojis = !any(c.real_body(a) > avg[0], c.real_body(b) > avg[0], c.real_body(i) > avg[0]);
    // Most bars already fail on the sizes: leave early, on a jump rarely taken.
    if (!dojis) return 0;
    const bool top = all(dojis, c.real_body_gap_up(b, a), c.body_top(i) < c.body_top(b));
    const bool bottom = all(dojis, c.real_body_gap_down(b, a), c.body_bottom(i) > c.body_bottom(b));
    return code_if(top, -100) + code_if(all(!top, bottom), 100);
  }
};

// A long black candle, a black harami-like candle (body inside the first's close
// and open) with a lower low, and a short white candle opening above that low:
// +100.
struct UNIQUE3RIVER {
  static constexpr std::size_t kLookback = 12;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 2}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t a = i - 2, b = i - 1;
    // Most bars already fail on the colours: leave early, on a jump rarely taken.
    if (!all(!c.white(a), !c.white(b), c.white(i))) return 0;
    return code_if(all(!c.white(a), c.real_body(a) > avg[0], !c.white(b), c.close[b] > c.close[a],
                       c.open[b] <= c.open[a],
                       c.low[b] < c.low[a], c.white(i), c.real_body(i) < avg[1], c.open[i] > c.low[b]), 100);
  }
};

}  // namespace tessaline::indicators::candles::rules
