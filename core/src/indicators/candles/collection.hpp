#pragma once
// The TA-Lib-compatible candlestick routine collection: one routine per pattern,
// named like TA-Lib's function (`CDLMARUBOZU(open, high, low, close)`), written
// from the published pattern definitions with TA-Lib's default candle settings
// (settings.hpp) and default penetrations.
//
// Routine contract (routine.hpp): four series of equal length, oldest bar first;
// one int32 code per bar (0, +-100, +-200 for a confirmation), entry k computed
// from bars 0..k only, 0 for the bars inside the pattern's lookback; unequal
// lengths throw CoreError.
//
// Adding a pattern takes two steps, neither touching another pattern's lines:
//   1. Write its rule in the file of its group (single_candle.hpp, or a new
//      <group>.hpp in this folder, included below): a struct in namespace `rules`
//      named like the TA-Lib function without "CDL", with kLookback, kAverages and
//      test() (or run() for a pattern with state), as routine.hpp describes. Build
//      it from the primitives of primitives.hpp, the settings constants and, in a
//      run(), RollingAverage.
//   2. Add one row X(NAME, name) to TESSALINE_CANDLE_PATTERNS below. A NAME
//      that starts with a digit is no identifier, so its rule struct spells the
//      digit out and the rule file maps the name to it with
//      `#define TESSALINE_CANDLE_RULE_<NAME> ~, <rule struct>` (see
//      TESSALINE_CANDLE_RULE).
// The row gives the routine `candles::CDL<NAME>` and the streaming type
// `pattern::CDL<NAME>` (indicators/candles/pattern.hpp); whoever expands the table with
// its own X gets one entry per pattern. The C++ tests of test_candles.cpp walk
// the table (lookback zeros, newest-bar evaluation equal to the routine, the
// 32-bar window), so they cover the new row at once; its crafted candles and the
// comparison with the TA-Lib oracle are written per pattern.
#include <cstdint>
#include <span>
#include <vector>

#include "indicators/candles/formations.hpp"
#include "indicators/candles/hikkake.hpp"
#include "indicators/candles/pairs_and_triples.hpp"
#include "indicators/candles/routine.hpp"
#include "indicators/candles/single_candle.hpp"
#include "indicators/candles/two_candle.hpp"

// X(NAME, name): NAME is the TA-Lib function's name without "CDL", name its lower
// case (the pattern's name in lower case).
#define TESSALINE_CANDLE_PATTERNS(X) \
  X(3BLACKCROWS, 3blackcrows)           \
  X(3LINESTRIKE, 3linestrike)           \
  X(3STARSINSOUTH, 3starsinsouth)       \
  X(3WHITESOLDIERS, 3whitesoldiers)     \
  X(ADVANCEBLOCK, advanceblock)         \
  X(BREAKAWAY, breakaway)               \
  X(CONCEALBABYSWALL, concealbabyswall) \
  X(GAPSIDESIDEWHITE, gapsidesidewhite) \
  X(HIKKAKE, hikkake)                   \
  X(HIKKAKEMOD, hikkakemod)             \
  X(IDENTICAL3CROWS, identical3crows)   \
  X(LADDERBOTTOM, ladderbottom)         \
  X(MATHOLD, mathold)                   \
  X(RISEFALL3METHODS, risefall3methods) \
  X(STALLEDPATTERN, stalledpattern)     \
  X(STICKSANDWICH, sticksandwich)       \
  X(TASUKIGAP, tasukigap)               \
  X(XSIDEGAP3METHODS, xsidegap3methods) \
  X(3INSIDE, 3inside)                 \
  X(3OUTSIDE, 3outside)               \
  X(2CROWS, 2crows)                   \
  X(INNECK, inneck)                   \
  X(ONNECK, onneck)                   \
  X(THRUSTING, thrusting)             \
  X(KICKING, kicking)                 \
  X(KICKINGBYLENGTH, kickingbylength) \
  X(SEPARATINGLINES, separatinglines) \
  X(UPSIDEGAP2CROWS, upsidegap2crows) \
  X(ABANDONEDBABY, abandonedbaby)     \
  X(MORNINGSTAR, morningstar)         \
  X(EVENINGSTAR, eveningstar)         \
  X(MORNINGDOJISTAR, morningdojistar) \
  X(EVENINGDOJISTAR, eveningdojistar) \
  X(TRISTAR, tristar)                 \
  X(UNIQUE3RIVER, unique3river)       \
  X(CLOSINGMARUBOZU, closingmarubozu) \
  X(HIGHWAVE, highwave)               \
  X(LONGLEGGEDDOJI, longleggeddoji)   \
  X(LONGLINE, longline)               \
  X(MARUBOZU, marubozu)               \
  X(RICKSHAWMAN, rickshawman)         \
  X(SHORTLINE, shortline)             \
  X(SPINNINGTOP, spinningtop)         \
  X(DRAGONFLYDOJI, dragonflydoji)     \
  X(GRAVESTONEDOJI, gravestonedoji)   \
  X(TAKURI, takuri)                   \
  X(HAMMER, hammer)                   \
  X(HANGINGMAN, hangingman)           \
  X(INVERTEDHAMMER, invertedhammer)   \
  X(SHOOTINGSTAR, shootingstar)       \
  X(BELTHOLD, belthold)               \
  X(DOJISTAR, dojistar)               \
  X(ENGULFING, engulfing)             \
  X(HARAMI, harami)                   \
  X(HARAMICROSS, haramicross)         \
  X(COUNTERATTACK, counterattack)     \
  X(DARKCLOUDCOVER, darkcloudcover)   \
  X(PIERCING, piercing)               \
  X(HOMINGPIGEON, homingpigeon)       \
  X(MATCHINGLOW, matchinglow)

// The rule struct of row NAME, fully qualified: rules::NAME, or the struct that
// TESSALINE_CANDLE_RULE_<NAME> names when the rule file defines that macro (as
// "~, STRUCT"; the table's consumers use this instead of rules::NAME).
#define TESSALINE_CANDLE_RULE(NAME) \
  ::tessaline::indicators::candles::rules::TESSALINE_CANDLE_SECOND(TESSALINE_CANDLE_RULE_##NAME, NAME, ~)
#define TESSALINE_CANDLE_SECOND(...) TESSALINE_CANDLE_SECOND_(__VA_ARGS__)
#define TESSALINE_CANDLE_SECOND_(first, second, ...) second

namespace tessaline::indicators::candles {

#define TESSALINE_CANDLE_ROUTINE(NAME, name)                                                              \
  inline std::vector<std::int32_t> CDL##NAME(std::span<const double> open, std::span<const double> high, \
                                             std::span<const double> low, std::span<const double> close) { \
    return routine<TESSALINE_CANDLE_RULE(NAME)>(open, high, low, close);                                  \
  }
TESSALINE_CANDLE_PATTERNS(TESSALINE_CANDLE_ROUTINE)
#undef TESSALINE_CANDLE_ROUTINE

}  // namespace tessaline::indicators::candles
