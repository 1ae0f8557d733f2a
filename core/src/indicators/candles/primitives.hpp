#pragma once
// Candle primitives over a series of bars: the ranges, colour and gaps that every
// pattern definition is written in. Indices count bars from the oldest (0).
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "indicators/candles/settings.hpp"

namespace tessaline::indicators::candles {

// The range of one candle that a setting measures.
template <RangeType T>
inline double candle_range(double open, double high, double low, double close) {
  if constexpr (T == RangeType::RealBody) {
    return std::fabs(close - open);
  } else if constexpr (T == RangeType::HighLow) {
    return high - low;
  } else {
    const double top = close >= open ? close : open;
    const double bottom = close >= open ? open : close;
    return (high - top) + (bottom - low);
  }
}

// `pick ? a : b` without a jump. A candle's colour is as often one way as the
// other, so a jump on it would be mispredicted half of the time.
inline double select(bool pick, double a, double b) {
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(pick);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// `x >= y ? a : b` without a jump, the mask built in the vector registers where
// the processor has them (x86-64 always does).
inline double select_ge(double x, double y, double a, double b) {
#if defined(__SSE2__)
  const __m128d mask = _mm_cmpge_sd(_mm_set_sd(x), _mm_set_sd(y));
  return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(a)), _mm_andnot_pd(mask, _mm_set_sd(b))));
#else
  return select(x >= y, a, b);
#endif
}

// Whether all / any of the conditions hold, every one of them evaluated. A
// pattern's conditions are cheap and each alone is close to a coin toss on
// ordinary bars, while the pattern as a whole is rare: one jump on the outcome
// predicts far better than a jump per condition. The combined flag passes
// through an empty asm statement, so that the compiler cannot split it back into
// one jump per condition.
inline bool opaque(int x) {
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+r"(x));
#endif
  return x != 0;
}
template <class... B>
inline bool all(B... b) {
  return opaque((static_cast<int>(static_cast<bool>(b)) & ...));
}
template <class... B>
inline bool any(B... b) {
  return opaque((static_cast<int>(static_cast<bool>(b)) | ...));
}

// `hit ? code : 0`, computed rather than jumped to: a jump on the verdict of a
// frequent pattern is mispredicted about as often as the pattern occurs.
inline int code_if(bool hit, int code) { return code * static_cast<int>(hit); }

// Four equal-length series, oldest bar first. Built by the routine driver, which
// checks the lengths, or by a holder of bars that also keeps each bar's ranges
// (`ranges`, indexed by RangeType; null when not kept), colours (`whites`, 1
// for white) and body ends (`tops`, `bottoms`), all null when not kept and
// computed exactly as below when kept.
struct Candles {
  std::span<const double> open, high, low, close;
  std::array<const double*, 3> ranges{};
  const std::uint8_t* whites = nullptr;
  const double* tops = nullptr;
  const double* bottoms = nullptr;

  std::size_t size() const { return open.size(); }

  bool white(std::size_t i) const {
    if (whites) return whites[i] != 0;
    return close[i] >= open[i];
  }
  // +1 white (close >= open), -1 black.
  int color(std::size_t i) const { return white(i) ? 1 : -1; }
  double body_top(std::size_t i) const {
    if (tops) return tops[i];
    const double o = open[i], c = close[i];
    return select_ge(c, o, c, o);
  }
  double body_bottom(std::size_t i) const {
    if (bottoms) return bottoms[i];
    const double o = open[i], c = close[i];
    return select_ge(c, o, o, c);
  }

  double real_body(std::size_t i) const { return range<RangeType::RealBody>(i); }
  double high_low(std::size_t i) const { return range<RangeType::HighLow>(i); }
  double upper_shadow(std::size_t i) const { return high[i] - body_top(i); }
  double lower_shadow(std::size_t i) const { return body_bottom(i) - low[i]; }

  template <RangeType T>
  double range(std::size_t i) const {
    if (const double* kept = ranges[static_cast<std::size_t>(T)]) return kept[i];
    return candle_range<T>(open[i], high[i], low[i], close[i]);
  }

  // Bar `later`'s real body lies entirely above / below bar `earlier`'s.
  bool real_body_gap_up(std::size_t later, std::size_t earlier) const {
    return body_bottom(later) > body_top(earlier);
  }
  bool real_body_gap_down(std::size_t later, std::size_t earlier) const {
    return body_top(later) < body_bottom(earlier);
  }
  // Bar `later`'s whole candle lies above / below bar `earlier`'s.
  bool candle_gap_up(std::size_t later, std::size_t earlier) const { return low[later] > high[earlier]; }
  bool candle_gap_down(std::size_t later, std::size_t earlier) const { return high[later] < low[earlier]; }
};

}  // namespace tessaline::indicators::candles
