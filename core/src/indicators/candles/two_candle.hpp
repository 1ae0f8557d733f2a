#pragma once
// Patterns decided by at most two candles: the doji and hammer shapes (a hammer
// also reads where the candle before it lies), the belt hold, and the pairs whose
// second candle answers the first (star, engulfing, harami, counterattack,
// piercing and dark cloud, homing pigeon, matching low).
//
// Averages of the earlier candle of a pair use shift 1: the average of the
// candles before that candle, not before the newest one.
#include <array>
#include <cstddef>

#include "indicators/candles/routine.hpp"

namespace tessaline::indicators::candles::rules {

// Doji with no (or a very short) upper shadow and a lower shadow that is not very
// short: +100.
struct DRAGONFLYDOJI {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyDoji}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    // Most bars already fail on the body or the upper shadow: leave early, on a jump rarely taken.
    if (!all(c.real_body(i) <= avg[0], c.upper_shadow(i) < avg[1])) return 0;
    return code_if(all(c.real_body(i) <= avg[0], c.upper_shadow(i) < avg[1], c.lower_shadow(i) > avg[1]), 100);
  }
};

// Doji with no (or a very short) lower shadow and an upper shadow that is not very
// short: +100.
struct GRAVESTONEDOJI {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyDoji}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    // Most bars already fail on the body or the lower shadow: leave early, on a jump rarely taken.
    if (!all(c.real_body(i) <= avg[0], c.lower_shadow(i) < avg[1])) return 0;
    return code_if(all(c.real_body(i) <= avg[0], c.lower_shadow(i) < avg[1], c.upper_shadow(i) > avg[1]), 100);
  }
};

// Dragonfly doji with a very long lower shadow: +100.
struct TAKURI {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyDoji}, AverageOf{kShadowVeryShort},
                                        AverageOf{kShadowVeryLong}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the body or the upper shadow: leave early, on a jump rarely taken.
    if (!all(c.real_body(i) <= avg[0], c.upper_shadow(i) < avg[1])) return 0;
    return code_if(all(c.real_body(i) <= avg[0], c.upper_shadow(i) < avg[1], c.lower_shadow(i) > avg[2]), 100);
  }
};

namespace two_candle {

// Small body, long lower shadow, very short upper shadow (hammer and hanging man),
// against the averages of those three settings.
template <class A>
inline bool hammer_shape(const Candles& c, std::size_t i, A body_short, A shadow_long, A shadow_very_short) {
  return all(c.real_body(i) < body_short, c.lower_shadow(i) > shadow_long, c.upper_shadow(i) < shadow_very_short);
}

// Small body, long upper shadow, very short lower shadow (inverted hammer and
// shooting star).
template <class A>
inline bool inverted_hammer_shape(const Candles& c, std::size_t i, A body_short, A shadow_long,
                                  A shadow_very_short) {
  return all(c.real_body(i) < body_short, c.upper_shadow(i) > shadow_long, c.lower_shadow(i) < shadow_very_short);
}

}  // namespace two_candle

// Hammer shape whose body lies at or near the low of the candle before: +100.
struct HAMMER {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyShort}, AverageOf{kShadowLong}, AverageOf{kShadowVeryShort},
                                        AverageOf{kNear, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 4>& avg) {
    // Most bars already fail on the shadows: leave early, on a jump rarely taken.
    if (!all(c.lower_shadow(i) > avg[1], c.upper_shadow(i) < avg[2])) return 0;
    return code_if(all(two_candle::hammer_shape(c, i, avg[0], avg[1], avg[2]),
                       c.body_bottom(i) <= c.low[i - 1] + avg[3]), 100);
  }
};

// Hammer shape whose body lies at or near the high of the candle before: -100.
struct HANGINGMAN {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyShort}, AverageOf{kShadowLong}, AverageOf{kShadowVeryShort},
                                        AverageOf{kNear, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 4>& avg) {
    // Most bars already fail on the shadows: leave early, on a jump rarely taken.
    if (!all(c.lower_shadow(i) > avg[1], c.upper_shadow(i) < avg[2])) return 0;
    return code_if(all(two_candle::hammer_shape(c, i, avg[0], avg[1], avg[2]),
                       c.body_bottom(i) >= c.high[i - 1] - avg[3]), -100);
  }
};

// Inverted hammer shape whose body gaps down from the body before: +100.
struct INVERTEDHAMMER {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyShort}, AverageOf{kShadowLong}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the gap or the upper shadow: leave early, on a jump rarely taken.
    if (!all(c.real_body_gap_down(i, i - 1), c.upper_shadow(i) > avg[1])) return 0;
    return code_if(all(two_candle::inverted_hammer_shape(c, i, avg[0], avg[1], avg[2]), c.real_body_gap_down(i,
                       i - 1)), 100);
  }
};

// Inverted hammer shape whose body gaps up from the body before: -100.
struct SHOOTINGSTAR {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyShort}, AverageOf{kShadowLong}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the gap or the upper shadow: leave early, on a jump rarely taken.
    if (!all(c.real_body_gap_up(i, i - 1), c.upper_shadow(i) > avg[1])) return 0;
    return code_if(all(two_candle::inverted_hammer_shape(c, i, avg[0], avg[1], avg[2]), c.real_body_gap_up(i, i - 1)),
                       -100);
  }
};

// Long body opening on (or very near) its extreme: a white candle without a lower
// shadow, a black one without an upper shadow. +100 white, -100 black.
struct BELTHOLD {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyLong}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    return code_if(all(c.real_body(i) > avg[0], select(c.white(i), c.lower_shadow(i), c.upper_shadow(i)) < avg[1]),
                       c.color(i) * 100);
  }
};

// A long candle, then a doji whose body gaps away in the long candle's direction:
// -100 after a white candle, +100 after a black one.
struct DOJISTAR {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}, AverageOf{kBodyDoji}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const bool white = c.white(i - 1);
    // Most bars already fail on the doji or the gap: leave early, on a jump rarely taken.
    if (!all(c.real_body(i) <= avg[1], any(all(white, c.real_body_gap_up(i, i - 1)),
                                           all(!white, c.real_body_gap_down(i, i - 1)))))
      return 0;
    return code_if(all(c.real_body(i - 1) > avg[0], c.real_body(i) <= avg[1],
                       any(all(white, c.real_body_gap_up(i, i - 1)), all(!white, c.real_body_gap_down(i, i - 1)))),
                       -c.color(i - 1) * 100);
  }
};

// The second body engulfs the first, of the other colour, both edges strictly
// beyond: +100 white over black, -100 black over white. An edge that only touches
// is not engulfing.
struct ENGULFING {
  static constexpr std::size_t kLookback = 2;
  static constexpr std::array<AverageOf, 0> kAverages{};
  static int test(const Candles& c, std::size_t i, const std::array<double, 0>&) {
    const std::size_t p = i - 1;
    const bool white = c.white(i), white_before = c.white(p);
    const bool up = all(white, !white_before, c.close[i] > c.open[p], c.open[i] < c.close[p]);
    const bool down = all(!white, white_before, c.open[i] > c.close[p], c.close[i] < c.open[p]);
    return 100 * (static_cast<int>(up) - static_cast<int>(down));  // never both: the colours differ
  }
};

namespace two_candle {

// The body of bar i lies strictly inside the body of bar i - 1 (no edge touching).
inline bool body_inside_previous(const Candles& c, std::size_t i) {
  return all(c.body_top(i) < c.body_top(i - 1), c.body_bottom(i) > c.body_bottom(i - 1));
}

}  // namespace two_candle

// A long body, then a short one strictly inside it: -100 after a white candle,
// +100 after a black one.
struct HARAMI {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    // Most bars already fail on the second body: leave early, on a jump rarely taken.
    if (!all(c.real_body(i) <= avg[1], two_candle::body_inside_previous(c, i))) return 0;
    return code_if(all(c.real_body(i - 1) > avg[0], c.real_body(i) <= avg[1], two_candle::body_inside_previous(c, i)),
                       -c.color(i - 1) * 100);
  }
};

// A harami whose second candle is a doji.
struct HARAMICROSS {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}, AverageOf{kBodyDoji}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    // Most bars already fail on the second body: leave early, on a jump rarely taken.
    if (!all(c.real_body(i) <= avg[1], two_candle::body_inside_previous(c, i))) return 0;
    return code_if(all(c.real_body(i - 1) > avg[0], c.real_body(i) <= avg[1], two_candle::body_inside_previous(c, i)),
                       -c.color(i - 1) * 100);
  }
};

// Two long candles of opposite colours closing at (nearly) the same price: the
// second one's colour, +100 or -100.
struct COUNTERATTACK {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kEqual, 1}, AverageOf{kBodyLong, 1}, AverageOf{kBodyLong}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    const std::size_t p = i - 1;
    // Most bars already fail on the colours or the closes: leave early, on a jump rarely taken.
    if (!all(c.color(i) == -c.color(p), c.close[i] <= c.close[p] + avg[0], c.close[i] >= c.close[p] - avg[0])) return 0;
    return code_if(all(c.color(i) == -c.color(p), c.real_body(p) > avg[1], c.real_body(i) > avg[2],
                       c.close[i] <= c.close[p] + avg[0], c.close[i] >= c.close[p] - avg[0]), c.color(i) * 100);
  }
};

// A long white candle, then a black one opening above its high and closing inside
// its body, below its close by more than half the body: -100.
struct DARKCLOUDCOVER {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t p = i - 1;
    // Most bars already fail on the colours or the opening: leave early, on a jump rarely taken.
    if (!all(c.white(p), !c.white(i), c.open[i] > c.high[p])) return 0;
    return code_if(all(c.white(p), c.real_body(p) > avg[0], !c.white(i), c.open[i] > c.high[p], c.close[i] > c.open[p],
                       c.close[i] < c.close[p] - c.real_body(p) * kPenetrationDarkCloudCover), -100);
  }
};

// A long black candle, then a long white one opening below its low and closing
// inside its body, above its midpoint: +100.
struct PIERCING {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}, AverageOf{kBodyLong}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t p = i - 1;
    // Most bars already fail on the colours or the opening: leave early, on a jump rarely taken.
    if (!all(!c.white(p), c.white(i), c.open[i] < c.low[p])) return 0;
    return code_if(all(!c.white(p), c.real_body(p) > avg[0], c.white(i), c.real_body(i) > avg[1], c.open[i] < c.low[p],
                       c.close[i] < c.open[p], c.close[i] > c.close[p] + c.real_body(p) * 0.5), 100);
  }
};

// A long black candle, then a short black one whose body lies inside it: +100.
struct HOMINGPIGEON {
  static constexpr std::size_t kLookback = 11;
  static constexpr std::array kAverages{AverageOf{kBodyLong, 1}, AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    const std::size_t p = i - 1;
    return code_if(all(!c.white(p), !c.white(i), c.real_body(p) > avg[0], c.real_body(i) <= avg[1],
                       c.open[i] < c.open[p],
                       c.close[i] > c.close[p]), 100);
  }
};

// Two black candles closing at (nearly) the same price: +100.
struct MATCHINGLOW {
  static constexpr std::size_t kLookback = 6;
  static constexpr std::array kAverages{AverageOf{kEqual, 1}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const std::size_t p = i - 1;
    return code_if(all(!c.white(p), !c.white(i), c.close[i] <= c.close[p] + avg[0],
                       c.close[i] >= c.close[p] - avg[0]), 100);
  }
};

}  // namespace tessaline::indicators::candles::rules
