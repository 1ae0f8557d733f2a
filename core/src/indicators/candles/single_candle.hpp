#pragma once
// Patterns of one candle: its body and shadows measured against the averages of
// the candles before it.
#include <algorithm>
#include <array>
#include <cstddef>

#include "indicators/candles/routine.hpp"

namespace tessaline::indicators::candles::rules {

// Long body, no or very short shadows: +100 white, -100 black.
struct MARUBOZU {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyLong}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    return code_if(all(c.real_body(i) > avg[0], c.upper_shadow(i) < avg[1], c.lower_shadow(i) < avg[1]),
                       c.color(i) * 100);
  }
};

// Long body without (or with a very short) shadow at the closing end: the upper
// one when white, the lower one when black.
struct CLOSINGMARUBOZU {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyLong}, AverageOf{kShadowVeryShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    return code_if(all(c.real_body(i) > avg[0], select(c.white(i), c.upper_shadow(i), c.lower_shadow(i)) < avg[1]),
                       c.color(i) * 100);
  }
};

// Long body with short shadows.
struct LONGLINE {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyLong}, AverageOf{kShadowShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    return code_if(all(c.real_body(i) > avg[0], c.upper_shadow(i) < avg[1], c.lower_shadow(i) < avg[1]),
                       c.color(i) * 100);
  }
};

// Short body with short shadows.
struct SHORTLINE {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyShort}, AverageOf{kShadowShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    return code_if(all(c.real_body(i) < avg[0], c.upper_shadow(i) < avg[1], c.lower_shadow(i) < avg[1]),
                       c.color(i) * 100);
  }
};

// Short body, both shadows longer than the body.
struct SPINNINGTOP {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyShort}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 1>& avg) {
    const double body = c.real_body(i);
    return code_if(all(body < avg[0], c.upper_shadow(i) > body, c.lower_shadow(i) > body), c.color(i) * 100);
  }
};

// Short body, both shadows very long.
struct HIGHWAVE {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyShort}, AverageOf{kShadowVeryLong}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    return code_if(all(c.real_body(i) < avg[0], c.upper_shadow(i) > avg[1], c.lower_shadow(i) > avg[1]),
                       c.color(i) * 100);
  }
};

// Doji body with at least one long shadow: always +100.
struct LONGLEGGEDDOJI {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyDoji}, AverageOf{kShadowLong}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 2>& avg) {
    return code_if(all(c.real_body(i) <= avg[0], any(c.lower_shadow(i) > avg[1], c.upper_shadow(i) > avg[1])), 100);
  }
};

// Doji body with two long shadows, the body near the middle of the high-low range:
// always +100.
struct RICKSHAWMAN {
  static constexpr std::size_t kLookback = 10;
  static constexpr std::array kAverages{AverageOf{kBodyDoji}, AverageOf{kShadowLong}, AverageOf{kNear}};
  template <class A>
  static int test(const Candles& c, std::size_t i, const std::array<A, 3>& avg) {
    // Most bars already fail on the body or the shadows: leave early, on a jump rarely taken.
    if (!all(c.real_body(i) <= avg[0], c.lower_shadow(i) > avg[1], c.upper_shadow(i) > avg[1])) return 0;
    const double mid = c.low[i] + c.high_low(i) / 2.0;
    return code_if(all(c.real_body(i) <= avg[0], c.lower_shadow(i) > avg[1], c.upper_shadow(i) > avg[1],
                       c.body_bottom(i) <= mid + avg[2], c.body_top(i) >= mid - avg[2]), 100);
  }
};

}  // namespace tessaline::indicators::candles::rules
