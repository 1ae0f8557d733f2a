#pragma once
// The routine driver of the candlestick collection: runs a pattern rule over a
// series of bars and gives one TA-Lib code per bar.
//
// A rule is a struct with
//   static constexpr std::size_t kLookback;   // bars 0 .. kLookback-1 give 0
//   static constexpr std::array<AverageOf, N> kAverages;  // the averages it reads
//   template <class A>
//   static int test(const Candles& c, std::size_t i, const std::array<A, N>& avg);
// `test` sees bar i and earlier only and returns the code of the pattern ending at
// bar i (0, +-100, ...); avg[k] is the average that kAverages[k] names, for the
// candle kAverages[k].shift bars before i. A is double, or AverageBounds (an
// interval known to hold the average, see below): `test` must read the averages
// only through comparisons and +/- with doubles, so that it can be run on bounds.
// A rule without averages may take std::array<double, 0> only. A rule whose verdict needs state carried
// from bar to bar (a pattern waiting for its confirmation) instead provides
//   static void run(const Candles& c, std::span<std::int32_t> out);
// which fills every entry itself (0 inside the lookback) and may keep its averages
// in RollingAverage<AverageOf{...}> values.
//
// Averages follow TA-Lib's arithmetic exactly, rounding included: the total of a
// setting's range over the `period` candles before the candle starts at the first
// evaluated bar (summed oldest first) and then rolls, total + (entering - leaving),
// bar by bar; the average is factor * (total / period), or factor * the candle's own
// range when the period is 0, halved for the shadows range.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "indicators/candles/primitives.hpp"
#include "indicators/candles/settings.hpp"
#include "utils/error.hpp"

namespace tessaline::indicators::candles {

// The average of `setting` for the candle `shift` bars before the evaluated bar.
struct AverageOf {
  CandleSetting setting;
  std::size_t shift = 0;
};

// The rolling total behind one AverageOf, fixed at compile time so that the range
// and the arithmetic inline into the bar loop.
template <AverageOf A>
class RollingAverage {
 public:
  static constexpr CandleSetting kSetting = A.setting;

  // Starts the total for evaluating bars from `start` on; needs start >= period + shift.
  void begin(const Candles& c, std::size_t start) {
    total_ = 0.0;
    for (std::size_t j = start - kSetting.period; j < start; ++j) total_ = total_ + range(c, j - A.shift);
  }

  // The average while evaluating bar i (for candle i - shift).
  double at(const Candles& c, std::size_t i) const {
    double base;
    if constexpr (kSetting.period != 0) {
      base = total_ / static_cast<double>(kSetting.period);
    } else {
      base = range(c, i - A.shift);
    }
    return kSetting.factor * base / (kSetting.range == RangeType::Shadows ? 2.0 : 1.0);
  }

  // Moves the total on after bar i has been evaluated.
  void advance(const Candles& c, std::size_t i) {
    if constexpr (kSetting.period != 0) {
      const std::size_t k = i - A.shift;
      total_ = total_ + (range(c, k) - range(c, k - kSetting.period));
    }
  }

 private:
  static double range(const Candles& c, std::size_t i) { return c.template range<kSetting.range>(i); }
  double total_ = 0.0;
};

// An average known only to lie in [lo, hi] (lo <= hi, both finite), for running a
// bar rule without the exact average. Adding or subtracting a double maps both
// ends through the same correctly rounded, monotone operation, so the result still
// holds what the exact average would give. A comparison whose outcome differs
// between the ends cannot be decided from the bounds: it sets *undecided and
// answers as for lo, and the caller discards that evaluation.
struct AverageBounds {
  double lo, hi;
  bool* undecided;
};

inline AverageBounds operator+(double x, AverageBounds a) { return {x + a.lo, x + a.hi, a.undecided}; }
inline AverageBounds operator+(AverageBounds a, double x) { return {a.lo + x, a.hi + x, a.undecided}; }
inline AverageBounds operator-(double x, AverageBounds a) { return {x - a.hi, x - a.lo, a.undecided}; }
inline AverageBounds operator-(AverageBounds a, double x) { return {a.lo - x, a.hi - x, a.undecided}; }

namespace detail {
inline bool decide(bool at_lo, bool at_hi, bool* undecided) {
  *undecided |= at_lo != at_hi;
  return at_lo;
}
}  // namespace detail

inline bool operator<(double x, AverageBounds a) { return detail::decide(x < a.lo, x < a.hi, a.undecided); }
inline bool operator<=(double x, AverageBounds a) { return detail::decide(x <= a.lo, x <= a.hi, a.undecided); }
inline bool operator>(double x, AverageBounds a) { return detail::decide(x > a.lo, x > a.hi, a.undecided); }
inline bool operator>=(double x, AverageBounds a) { return detail::decide(x >= a.lo, x >= a.hi, a.undecided); }
inline bool operator<(AverageBounds a, double x) { return x > a; }
inline bool operator<=(AverageBounds a, double x) { return x >= a; }
inline bool operator>(AverageBounds a, double x) { return x < a; }
inline bool operator>=(AverageBounds a, double x) { return x <= a; }

template <class R>
concept SeriesRule = requires(const Candles& c, std::span<std::int32_t> out) {
  { R::kLookback } -> std::convertible_to<std::size_t>;
  R::run(c, out);
};

template <class R>
concept BarRule = requires(const Candles& c, std::size_t i) {
  { R::kLookback } -> std::convertible_to<std::size_t>;
  R::kAverages;
  { R::test(c, i, std::array<double, R::kAverages.size()>{}) } -> std::convertible_to<int>;
};

template <class R>
concept CandleRule = SeriesRule<R> || BarRule<R>;

namespace detail {

template <class R>
consteval bool lookback_covers_averages() {
  for (const AverageOf& a : R::kAverages)
    if (a.setting.period + a.shift > R::kLookback) return false;
  return true;
}

// Rolls the averages of a bar rule from bar kLookback on and hands each bar of
// [kLookback, n) to `visit(i, avg)`, or only the newest when `newest_only`.
template <class R, class Visit, std::size_t... K>
void walk(const Candles& c, bool newest_only, Visit&& visit, std::index_sequence<K...>) {
  static_assert(lookback_covers_averages<R>(), "lookback shorter than an average's candles");
  const std::size_t n = c.size();
  const std::size_t start = R::kLookback;
  if (n <= start) return;
  std::tuple<RollingAverage<R::kAverages[K]>...> roll;
  (std::get<K>(roll).begin(c, start), ...);
  for (std::size_t i = start; i < n; ++i) {
    if (!newest_only || i + 1 == n) {
      const std::array<double, sizeof...(K)> avg{std::get<K>(roll).at(c, i)...};
      visit(i, avg);
    }
    (std::get<K>(roll).advance(c, i), ...);
  }
}

template <class R, class Visit>
void walk(const Candles& c, bool newest_only, Visit&& visit) {
  walk<R>(c, newest_only, visit, std::make_index_sequence<R::kAverages.size()>{});
}

}  // namespace detail

// Fills out[i] with the code of bar i for every bar (out.size() == c.size()).
template <CandleRule R>
void evaluate(const Candles& c, std::span<std::int32_t> out) {
  if constexpr (SeriesRule<R>) {
    R::run(c, out);
  } else {
    for (std::size_t i = 0; i < out.size() && i < R::kLookback; ++i) out[i] = 0;
    detail::walk<R>(c, false, [&](std::size_t i, const auto& avg) {
      out[i] = static_cast<std::int32_t>(R::test(c, i, avg));
    });
  }
}

// The code of the newest bar only: the last entry of `evaluate`, the same
// arithmetic, without testing the earlier bars. Series rules run in full over a
// buffer on the stack when the series fits in `kStackBars`.
inline constexpr std::size_t kStackBars = 32;

template <CandleRule R>
std::int32_t evaluate_newest(const Candles& c) {
  const std::size_t n = c.size();
  if (n == 0) return 0;
  if constexpr (SeriesRule<R>) {
    if (n <= kStackBars) {
      std::array<std::int32_t, kStackBars> buf;
      R::run(c, std::span<std::int32_t>(buf.data(), n));
      return buf[n - 1];
    }
    std::vector<std::int32_t> buf(n);
    R::run(c, buf);
    return buf[n - 1];
  } else {
    std::int32_t code = 0;
    detail::walk<R>(c, true, [&](std::size_t i, const auto& avg) {
      code = static_cast<std::int32_t>(R::test(c, i, avg));
    });
    return code;
  }
}

// The routine contract: four series of one length in, one code per bar out; entry
// k depends on bars 0..k only and is 0 inside the lookback. Unequal lengths fail.
template <CandleRule R>
std::vector<std::int32_t> routine(std::span<const double> open, std::span<const double> high,
                                  std::span<const double> low, std::span<const double> close) {
  const std::size_t n = open.size();
  if (high.size() != n || low.size() != n || close.size() != n)
    throw CoreError("candle routine: open, high, low and close differ in length");
  std::vector<std::int32_t> out(n);
  evaluate<R>(Candles{open, high, low, close}, out);
  return out;
}

}  // namespace tessaline::indicators::candles
