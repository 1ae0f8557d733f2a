#pragma once
// Streaming candlestick-pattern types, one per TA-Lib candlestick function and
// named like it (`CDLMARUBOZU`, ...). Each keeps the last 32 bars and reports the
// code that its routine of the candlestick collection (indicators/candles/) gives
// the newest bar over that window: 0, +-100, or +-200 for a confirmation. A pattern
// that completed on an earlier bar is not reported again, and one that needs bars
// older than the window is not seen.
//
// All types are one template, `CandlePattern<Rule>`, instantiated once per row of
// TESSALINE_CANDLE_PATTERNS (candles/collection.hpp): adding a pattern there adds
// its type here. The doji detector `CDLDOJI` is a separate type
// (indicators/incremental/cdl_doji.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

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

// The averages of a bar rule, grouped for the bounded evaluation: every average
// with a period reads the total of one (range, period) pair, shared by the
// averages that differ only in factor or shift.
template <class Rule>
struct AveragePlan {
  static constexpr std::size_t kCount = Rule::kAverages.size();

  struct Pair {
    candles::RangeType range;
    std::size_t period;
  };
  struct Layout {
    std::array<Pair, kCount + 1> pairs{};  // +1: no zero-length array
    std::size_t pair_count = 0;
    std::array<std::size_t, kCount + 1> pair_of{};  // per average; unused for period 0
    std::array<bool, 3> range_used{};               // ranges that some pair totals
  };

  static consteval Layout layout() {
    Layout l;
    for (std::size_t k = 0; k < kCount; ++k) {
      const candles::CandleSetting s = Rule::kAverages[k].setting;
      if (s.period == 0) continue;
      std::size_t p = 0;
      while (p < l.pair_count && !(l.pairs[p].range == s.range && l.pairs[p].period == s.period)) ++p;
      if (p == l.pair_count) l.pairs[l.pair_count++] = {s.range, s.period};
      l.pair_of[k] = p;
      l.range_used[static_cast<std::size_t>(s.range)] = true;
    }
    return l;
  }
  static constexpr Layout kLayout = layout();
  static constexpr std::size_t kPairs = kLayout.pair_count;
};

// x[0] + ... + x[N-1], summed pairwise (error at most ceil(log2 N) roundings of
// the sum of |x|).
template <std::size_t N>
inline double pairwise_sum(const double* x) {
  if constexpr (N == 1) {
    return x[0];
  } else {
    return pairwise_sum<N / 2>(x) + pairwise_sum<N - N / 2>(x + N / 2);
  }
}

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
    if (end_ == kStore) {
      // Keep the newest kWindow - 1 bars at the front; the new bar completes the window.
      const std::size_t from = kStore - (kWindow - 1);
      for (auto* a : {&open_, &high_, &low_, &close_, &body_, &high_low_, &shadows_})
        std::copy(a->begin() + from, a->end(), a->begin());
      for (auto& a : totals_) std::copy(a.begin() + from, a.end(), a.begin());
      end_ = kWindow - 1;
    }
    open_[end_] = bar.open;
    high_[end_] = bar.high;
    low_[end_] = bar.low;
    close_[end_] = bar.close;
    // Each bar's ranges are computed once here, not on every step that rolls the
    // averages over it.
    body_[end_] = candles::candle_range<candles::RangeType::RealBody>(bar.open, bar.high, bar.low, bar.close);
    high_low_[end_] = candles::candle_range<candles::RangeType::HighLow>(bar.open, bar.high, bar.low, bar.close);
    shadows_[end_] = candles::candle_range<candles::RangeType::Shadows>(bar.open, bar.high, bar.low, bar.close);
    if constexpr (kBounded) note_bar();
    ++end_;
    if constexpr (kHasStream) {
      return static_cast<double>(stream_.next(window()));
    } else {
      if constexpr (kBounded) {
        if (end_ >= kWindow) {
          if (const auto code = bounded_code(std::make_index_sequence<Plan::kCount>{})) return *code;
        }
      }
      ++exact_evaluations_;
      return static_cast<double>(candles::evaluate_newest<Rule>(window()));
    }
  }

  // The bars held: the last min(bars seen, 32), oldest first.
  candles::Candles window() const {
    const std::size_t begin = end_ > kWindow ? end_ - kWindow : 0;
    const std::size_t n = end_ - begin;
    return {std::span<const double>(open_.data() + begin, n),
            std::span<const double>(high_.data() + begin, n),
            std::span<const double>(low_.data() + begin, n),
            std::span<const double>(close_.data() + begin, n),
            {body_.data() + begin, high_low_.data() + begin, shadows_.data() + begin}};
  }

  // How many bars were answered by walking the whole window (the newest-bar
  // routine) rather than decided from bounds on the averages.
  std::size_t exact_evaluations() const { return exact_evaluations_; }

 private:
  // Each series fills up to twice the window before the newest bars move back to
  // the front, so a bar is copied about once in its life.
  static constexpr std::size_t kStore = 2 * kWindow;

  // A full window of a bar rule is first decided from bounds on its averages. The
  // routine's average of a setting with a period is a float fold over the window:
  // the total of `period` ranges, then rolled bar by bar, total + (entering -
  // leaving), at most 31 times. Its result differs from the exact sum S of the
  // `period` ranges before the candle by at most ~(period^2 + 31 (period + 2))
  // roundings of m, the largest |range| in the window; a fresh pairwise total of
  // the same ranges differs from S by at most log2(period) period roundings of m.
  // Scaled by factor / period (/ 2), both stay within m * c * 2^-40 of each other
  // (c = factor / period (/ 2); more than ten times the worst case), so the exact
  // average lies in [c * total - w, c * total + w] with w = (m + 2^-1000) * c * 2^-40
  // (the 2^-1000 covers underflow). A rule whose comparisons all come out the same
  // at both ends gives the exact code; otherwise (and for windows with a range
  // beyond 2^1000, infinite or NaN) the window is walked as the routine does.
  // Averages without a period are the candle's own range: exact, lo = hi.
  static constexpr bool kBounded = candles::BarRule<Rule> && !kHasStream;
  using Plan = std::conditional_t<kBounded, detail::AveragePlan<Rule>, void>;
  static constexpr std::size_t kPairs = [] {
    if constexpr (kBounded) {
      return Plan::kPairs;
    } else {
      return std::size_t{0};
    }
  }();
  static constexpr double kHuge = 0x1p1000;
  static constexpr double kSlack = 0x1p-40;
  static constexpr double kFloor = 0x1p-1000;

  template <std::size_t K>
  static constexpr double scale() {
    constexpr candles::CandleSetting s = Rule::kAverages[K].setting;
    static_assert(s.factor > 0.0, "bounds map through factor * total as an increasing function");
    static_assert(s.period <= 16, "the error bound covers periods up to 16");
    return s.factor / (static_cast<double>(s.period) * (s.range == candles::RangeType::Shadows ? 2.0 : 1.0));
  }

  const std::array<double, kStore>& ranges(candles::RangeType r) const {
    return r == candles::RangeType::RealBody ? body_ : r == candles::RangeType::HighLow ? high_low_ : shadows_;
  }

  // Updates the largest |range| per block of 32 bars and the totals of the bar at end_.
  void note_bar() {
    constexpr auto& l = Plan::kLayout;
    for (std::size_t r = 0; r < 3; ++r) {
      if (!l.range_used[r]) continue;
      const double a = std::fabs(ranges(static_cast<candles::RangeType>(r))[end_]);
      block_max_[r] = std::max(block_max_[r], a <= kHuge ? a : std::numeric_limits<double>::infinity());
    }
    if (++block_bars_ == kWindow) {
      previous_block_max_ = block_max_;
      block_max_ = {};
      block_bars_ = 0;
    }
    note_totals(std::make_index_sequence<kPairs>{});
  }

  template <std::size_t... P>
  void note_totals(std::index_sequence<P...>) {
    (note_total<P>(), ...);
  }

  template <std::size_t P>
  void note_total() {
    constexpr auto pair = Plan::kLayout.pairs[P];
    if (end_ >= pair.period) totals_[P][end_] = detail::pairwise_sum<pair.period>(ranges(pair.range).data() + end_ - pair.period);
  }

  template <std::size_t K>
  candles::AverageBounds bounds_of(const candles::Candles& c, const std::array<double, 3>& m, bool* undecided) const {
    constexpr candles::AverageOf a = Rule::kAverages[K];
    const std::size_t newest = kWindow - 1;
    if constexpr (a.setting.period == 0) {
      const double v = candles::RollingAverage<a>{}.at(c, newest);
      return {v, v, undecided};
    } else {
      constexpr double c_k = scale<K>();
      const double mid = totals_[Plan::kLayout.pair_of[K]][end_ - 1 - a.shift] * c_k;
      const double w = (m[static_cast<std::size_t>(a.setting.range)] + kFloor) * (c_k * kSlack);
      return {mid - w, mid + w, undecided};
    }
  }

  // The newest bar's code from bounds on the averages, or nothing when the bounds
  // do not decide it.
  template <std::size_t... K>
  std::optional<double> bounded_code(std::index_sequence<K...>) const {
    const candles::Candles c = window();
    if constexpr (sizeof...(K) == 0) {
      return static_cast<double>(Rule::test(c, kWindow - 1, std::array<double, 0>{}));
    } else {
      std::array<double, 3> m{};
      for (std::size_t r = 0; r < 3; ++r) {
        if (!Plan::kLayout.range_used[r]) continue;
        m[r] = std::max(block_max_[r], previous_block_max_[r]);
        if (!(m[r] <= kHuge)) return std::nullopt;
      }
      bool undecided = false;
      const std::array<candles::AverageBounds, sizeof...(K)> avg{bounds_of<K>(c, m, &undecided)...};
      const int code = Rule::test(c, kWindow - 1, avg);
      if (undecided) return std::nullopt;
      return static_cast<double>(code);
    }
  }

  std::array<double, kStore> open_{}, high_{}, low_{}, close_{};
  std::array<double, kStore> body_{}, high_low_{}, shadows_{};  // indexed like the bars
  // Per (range, period) pair of the rule: the fresh total of the `period` ranges
  // before each bar, indexed like the bars.
  std::array<std::array<double, kStore>, kPairs> totals_{};
  // Largest |range| (NaN counted as infinite) of the bars of the current block of
  // 32 and of the block before: together they cover the window.
  std::array<double, 3> block_max_{}, previous_block_max_{};
  std::size_t block_bars_ = 0;
  std::size_t end_ = 0;
  std::size_t exact_evaluations_ = 0;
  [[no_unique_address]] typename detail::StreamOf<Rule>::type stream_{};
};

#define TESSALINE_CANDLE_TYPE(NAME, name) using CDL##NAME = CandlePattern<TESSALINE_CANDLE_RULE(NAME)>;
TESSALINE_CANDLE_PATTERNS(TESSALINE_CANDLE_TYPE)
#undef TESSALINE_CANDLE_TYPE

}  // namespace tessaline::indicators::pattern
