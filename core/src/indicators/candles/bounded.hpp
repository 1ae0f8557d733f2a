#pragma once
// The fast road to a candlestick rule's code for the newest bar of a window:
// decided from bounds on the rule's averages, so that the window need not be
// walked, bit for bit the code the walk gives (evaluate_newest, routine.hpp).
//
// A rule's average of a setting with a period is a float fold over the window:
// the total of `period` ranges, then rolled bar by bar, total + (entering -
// leaving), at most 31 times. Its result differs from the exact sum S of the
// `period` ranges before the candle by at most ~(period^2 + 31 (period + 2))
// roundings of m, the largest |range| the fold reads. The running totals kept
// here are the same kind of fold, started from a pairwise sum on every bar
// before the window fills and afresh whenever the held bars move to the front
// (or, in a block, every kBlockRestart bars), so each rolls at most 96 times: it
// is within ~(4 period + 96 (period + 4)) roundings of m of S, with m taken over
// every totalled range of the bars held (all that any of these folds reads).
// Scaled by c = factor / period (/ 2), the two stay within m * c * 2^-40 of each
// other (more than twice the worst case for periods up to 16), so the exact
// average lies in [c * total - w, c * total + w] with
// w = (m + 2^-1000) * c * 2^-40 (the 2^-1000 covers underflow). A rule whose
// comparisons all come out the same at both ends gives the exact code;
// otherwise (and when a range of those bars is beyond 2^1000, infinite or NaN)
// the answer is kUndecided and the caller walks the window. Averages without a
// period are the candle's own range: exact, lo = hi.
//
//   HeldBars<Rule, W>       the newest W bars of a stream, their ranges and the
//                           running totals; bounded_code() for the newest bar
//   bounded_block_codes     the same decision for every bar of a block read in
//                           place, its per-bar values prepared by a vector kernel
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "indicators/candles/primitives.hpp"
#include "indicators/candles/routine.hpp"
#include "indicators/kernels/candle_bars.hpp"
#include "traits.hpp"

namespace tessaline::indicators::candles {

// The answer of a bounded decision that the bounds leave open.
inline constexpr int kUndecided = std::numeric_limits<int>::min();

// A rule decided from bounds: a bar rule without a streaming evaluator of its
// own (`Rule::Stream`).
template <class Rule>
inline constexpr bool kBoundedRule = BarRule<Rule> && !requires { typename Rule::Stream; };

// The four input series of a block, indexed from its first bar.
struct BlockBars {
  const double *open, *high, *low, *close;
  // The W bars up to bar k (k >= W - 1).
  template <std::size_t W>
  Candles window(std::size_t k) const {
    const std::size_t from = k + 1 - W;
    return {std::span<const double>(open + from, W), std::span<const double>(high + from, W),
            std::span<const double>(low + from, W), std::span<const double>(close + from, W)};
  }
  // Bars [0, n).
  Candles upto(std::size_t n) const {
    return {std::span<const double>(open, n), std::span<const double>(high, n), std::span<const double>(low, n),
            std::span<const double>(close, n)};
  }
};

namespace bounded {

// The averages of a bar rule, grouped: every average with a period reads the
// total of one (range, period) pair, shared by the averages that differ only in
// factor or shift.
template <class Rule>
struct AveragePlan {
  static constexpr std::size_t kCount = Rule::kAverages.size();

  struct Pair {
    RangeType range;
    std::size_t period;
  };
  struct Layout {
    std::array<Pair, kCount + 1> pairs{};  // +1: no zero-length array
    std::size_t pair_count = 0;
    std::array<std::size_t, kCount + 1> pair_of{};  // per average; unused for period 0
    std::array<bool, 3> range_used{};               // ranges that some pair totals
    std::size_t max_shift = 0;                      // of the averages with a period
  };

  static consteval Layout layout() {
    Layout l;
    for (std::size_t k = 0; k < kCount; ++k) {
      const CandleSetting s = Rule::kAverages[k].setting;
      if (s.period == 0) continue;
      std::size_t p = 0;
      while (p < l.pair_count && !(l.pairs[p].range == s.range && l.pairs[p].period == s.period)) ++p;
      if (p == l.pair_count) l.pairs[l.pair_count++] = {s.range, s.period};
      l.pair_of[k] = p;
      l.range_used[static_cast<std::size_t>(s.range)] = true;
      l.max_shift = std::max(l.max_shift, Rule::kAverages[k].shift);
    }
    return l;
  }
  static constexpr Layout kLayout = layout();
  static constexpr std::size_t kPairs = kLayout.pair_count;
};

// The plan of a bounded rule; an empty one for any other rule.
template <class Rule>
struct PlanOf {
  static constexpr std::size_t kCount = 0, kPairs = 0;
  struct Layout {
    std::array<bool, 3> range_used{true, true, true};
  };
  static constexpr Layout kLayout{};
};
template <class Rule>
  requires kBoundedRule<Rule>
struct PlanOf<Rule> : AveragePlan<Rule> {};

inline constexpr double kHuge = 0x1p1000;
inline constexpr double kSlack = 0x1p-40;
inline constexpr double kFloor = 0x1p-1000;

// c = factor / period (/ 2 for the shadows) of the rule's average K.
template <class Rule, std::size_t K>
constexpr double scale() {
  constexpr CandleSetting s = Rule::kAverages[K].setting;
  static_assert(s.factor > 0.0, "bounds map through factor * total as an increasing function");
  static_assert(s.period <= 16, "the error bound covers periods up to 16");
  return s.factor / (static_cast<double>(s.period) * (s.range == RangeType::Shadows ? 2.0 : 1.0));
}

// [mid - w, mid + w] for a total t: mid = t * c, w = m * (c * 2^-40).
template <class Rule, std::size_t K>
AverageBounds around(double total, double m, bool* undecided) {
  constexpr double c = scale<Rule, K>();
  const double mid = total * c;
  const double w = m * (c * kSlack);
  return {mid - w, mid + w, undecided};
}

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

// Rule::test at bar i of c with the averages `avg` bounds on, or kUndecided;
// m_max is the largest |range| the totals read (infinite: beyond 2^1000 or NaN).
template <class Rule, std::size_t... K, class Bounds>
inline int decide(const Candles& c, std::size_t i, double m_max, Bounds&& bounds_of, std::index_sequence<K...>) {
  if constexpr (sizeof...(K) == 0) {
    return Rule::test(c, i, std::array<double, 0>{});
  } else {
    if constexpr (AveragePlan<Rule>::kPairs > 0) {
      if (!(m_max <= kHuge)) return kUndecided;
    }
    const double m = m_max + kFloor;
    bool undecided = false;
    const std::array<AverageBounds, sizeof...(K)> avg{bounds_of(std::integral_constant<std::size_t, K>{}, m, &undecided)...};
    const int code = Rule::test(c, i, avg);
    return undecided ? kUndecided : code;
  }
}

// The exact average K of a period-0 setting: the candle's own range.
template <class Rule, std::size_t K>
AverageBounds own_range(const Candles& c, std::size_t i, bool* undecided) {
  const double v = RollingAverage<Rule::kAverages[K]>{}.at(c, i);
  return {v, v, undecided};
}

// Rule::test at bar i of a rule whose averages are all candles' own ranges.
template <class Rule, std::size_t... K>
int exact_code(const Candles& c, std::size_t i, std::index_sequence<K...>) {
  return Rule::test(c, i, std::array<double, sizeof...(K)>{RollingAverage<Rule::kAverages[K]>{}.at(c, i)...});
}

}  // namespace bounded

// The newest W bars of a stream of candles, with what the rule reads of them:
// each bar's ranges (those some total reads, for a bounded rule; all three for
// any other), and for a bounded rule per (range, period) pair the running total
// of the `period` ranges before each bar and the largest totalled |range| held.
// Allocates nothing.
template <class Rule, std::size_t W>
class HeldBars {
  using Plan = bounded::PlanOf<Rule>;
  static constexpr bool kBounded = kBoundedRule<Rule>;
  static constexpr std::size_t kPairs = Plan::kPairs;
  static constexpr std::array<bool, 3> kKeep = Plan::kLayout.range_used;

 public:
  // Appends the bar, keeping at most W (the oldest drop out).
  void push(OHLC bar) {
    if (end_ == kStore) move_to_front();
    open_[end_] = bar.open;
    high_[end_] = bar.high;
    low_[end_] = bar.low;
    close_[end_] = bar.close;
    keep_range<0>(bar);
    keep_range<1>(bar);
    keep_range<2>(bar);
    if constexpr (kPairs > 0) note_bar();
    ++end_;
  }

  // The bars held: the last min(bars pushed, W), oldest first.
  Candles window() const {
    const std::size_t begin = end_ > W ? end_ - W : 0;
    const std::size_t n = end_ - begin;
    Candles c{std::span<const double>(open_.data() + begin, n), std::span<const double>(high_.data() + begin, n),
              std::span<const double>(low_.data() + begin, n), std::span<const double>(close_.data() + begin, n)};
    if constexpr (kKeep[0]) c.ranges[0] = ranges_[0].data() + begin;
    if constexpr (kKeep[1]) c.ranges[1] = ranges_[1].data() + begin;
    if constexpr (kKeep[2]) c.ranges[2] = ranges_[2].data() + begin;
    return c;
  }

  // The rule's code for the newest bar from bounds on its averages; kUndecided
  // when they leave it open, the window is not full or the rule is not bounded.
  int bounded_code() const {
    if constexpr (kBounded) {
      if (end_ >= W) return bounded_code(std::make_index_sequence<Plan::kCount>{});
    }
    return kUndecided;
  }

  // After a block of n >= W bars: holds its last W - 1, with their ranges,
  // bounds and totals as move_to_front leaves them.
  void reload(const BlockBars& b, std::size_t n) {
    const std::size_t from = n - (W - 1);
    std::copy(b.open + from, b.open + n, open_.begin());
    std::copy(b.high + from, b.high + n, high_.begin());
    std::copy(b.low + from, b.low + n, low_.begin());
    std::copy(b.close + from, b.close + n, close_.begin());
    for (end_ = 0; end_ < W - 1; ++end_) {
      const OHLC bar{open_[end_], high_[end_], low_[end_], close_[end_]};
      keep_range<0>(bar);
      keep_range<1>(bar);
      keep_range<2>(bar);
    }
    restart_bounds();
  }

 private:
  // Each series fills up to four times the window before the newest bars move
  // back to the front, so a bar is copied about a third of a time in its life.
  static constexpr std::size_t kStore = 4 * W;

  // Keeps the newest W - 1 bars at the front; the next bar completes the window.
  void move_to_front() {
    const std::size_t from = kStore - (W - 1);
    for (auto* a : {&open_, &high_, &low_, &close_}) std::copy(a->begin() + from, a->end(), a->begin());
    for (std::size_t r = 0; r < 3; ++r)
      if (kKeep[r]) std::copy(ranges_[r].begin() + from, ranges_[r].end(), ranges_[r].begin());
    for (auto& a : totals_) std::copy(a.begin() + from, a.end(), a.begin());
    end_ = W - 1;
    restart_bounds();
  }

  // The largest |range| and the totals the next bar reads, afresh from the
  // W - 1 bars held at the front.
  void restart_bounds() {
    if constexpr (kPairs > 0) {
      range_max_ = 0.0;
      for (std::size_t k = 0; k < end_; ++k) range_max_ = std::max(range_max_, abs_ranges(k));
      restart_totals(std::make_index_sequence<kPairs>{});
    }
  }

  template <std::size_t... K>
  int bounded_code(std::index_sequence<K...>) const {
    const Candles c = window();
    if constexpr (sizeof...(K) == 0) {
      return Rule::test(c, W - 1, std::array<double, 0>{});
    } else {
      if (!(range_max_ <= bounded::kHuge)) return kUndecided;
      const double m = range_max_ + bounded::kFloor;
      bool undecided = false;
      const std::array<AverageBounds, sizeof...(K)> avg{bounds_of<K>(c, m, &undecided)...};
      const int code = Rule::test(c, W - 1, avg);
      return undecided ? kUndecided : code;
    }
  }

  template <std::size_t K>
  AverageBounds bounds_of(const Candles& c, double m, bool* undecided) const {
    constexpr AverageOf a = Rule::kAverages[K];
    if constexpr (a.setting.period == 0) {
      return bounded::own_range<Rule, K>(c, W - 1, undecided);
    } else {
      return bounded::around<Rule, K>(totals_[Plan::kLayout.pair_of[K]][end_ - 1 - a.shift], m, undecided);
    }
  }

  template <std::size_t... P>
  void restart_totals(std::index_sequence<P...>) {
    (restart_total<P>(), ...);
  }
  template <std::size_t P>
  void restart_total() {
    constexpr auto pair = Plan::kLayout.pairs[P];
    const double* r = ranges_[static_cast<std::size_t>(pair.range)].data();
    for (std::size_t k = end_ - Plan::kLayout.max_shift; k < end_; ++k)
      totals_[P][k] = bounded::pairwise_sum<pair.period>(r + k - pair.period);
  }

  // Each bar's ranges are computed once here, not on every step that rolls the
  // averages over it.
  template <std::size_t R>
  void keep_range(OHLC bar) {
    if constexpr (kKeep[R])
      ranges_[R][end_] = candle_range<static_cast<RangeType>(R)>(bar.open, bar.high, bar.low, bar.close);
  }

  // Updates the largest |range| and the running totals with the bar at end_.
  void note_bar() {
    range_max_ = std::max(range_max_, abs_ranges(end_));
    note_totals(end_ < W, std::make_index_sequence<kPairs>{});
  }
  template <std::size_t... P>
  void note_totals([[maybe_unused]] bool restart, std::index_sequence<P...>) {
    (note_total<P>(restart), ...);
  }
  // The total of the `period` ranges before the bar at end_: rolled on, or
  // summed afresh while the window fills.
  template <std::size_t P>
  void note_total(bool restart) {
    constexpr auto pair = Plan::kLayout.pairs[P];
    const double* r = ranges_[static_cast<std::size_t>(pair.range)].data();
    if (!restart) {
      totals_[P][end_] = totals_[P][end_ - 1] + (r[end_ - 1] - r[end_ - 1 - pair.period]);
    } else if (end_ >= pair.period) {
      totals_[P][end_] = bounded::pairwise_sum<pair.period>(r + end_ - pair.period);
    }
  }

  // The sum of the totalled |range|s of bar k, which bounds each of them;
  // infinite beyond 2^1000 or with a NaN.
  double abs_ranges(std::size_t k) const {
    const double a = abs_range<0>(k) + abs_range<1>(k) + abs_range<2>(k);
    return a <= bounded::kHuge ? a : std::numeric_limits<double>::infinity();
  }
  template <std::size_t R>
  double abs_range(std::size_t k) const {
    if constexpr (kKeep[R]) {
      return std::fabs(ranges_[R][k]);
    } else {
      return 0.0;
    }
  }

  std::array<double, kStore> open_{}, high_{}, low_{}, close_{};
  std::array<std::array<double, kStore>, 3> ranges_{};  // by RangeType, indexed like the bars
  std::array<std::array<double, kStore>, kPairs> totals_{};  // per pair, indexed like the bars
  double range_max_ = 0.0;  // largest abs_ranges of a bar held
  std::size_t end_ = 0;
};

namespace bounded {

// Bars between fresh starts of a block's running totals: each total is rolled
// fewer times than the held bars' totals may be (96), so the same bounds hold.
inline constexpr std::size_t kBlockRestart = 64;
// Bars prepared at once: a piece of a block and the W - 1 bars before it.
inline constexpr std::size_t kPiece = 512;

// Per bar of a piece: the three ranges, the body ends, the colour and the sum
// of the totalled |range|s (kernels::candle_bars), and per pair the total
// before the bar.
template <std::size_t Pairs>
struct Prepared {
  std::array<std::array<double, kPiece>, 3> ranges;
  std::array<double, kPiece> top, bottom, magnitude;
  std::array<std::uint8_t, kPiece> white;
  std::array<std::array<double, kPiece>, Pairs> totals;
};

}  // namespace bounded

// Bars [from, n) of a block of a bounded rule, from >= W - 1: out[k] the code
// of bar k over the W bars up to it, decided from bounds as HeldBars does, piece
// by piece, and the bars the bounds leave open walked. The totals roll as
// HeldBars rolls them and start afresh every kBlockRestart bars; the largest
// |range| restarts with them, from the window before the bar, as
// move_to_front restarts it. Returns the number of bars walked.
template <class Rule, std::size_t W>
std::size_t bounded_block_codes(const BlockBars& b, double* out, std::size_t from, std::size_t n) {
  static_assert(kBoundedRule<Rule>);
  using Plan = bounded::AveragePlan<Rule>;
  constexpr std::size_t kPairs = Plan::kPairs;
  constexpr std::array<bool, 3> kKeep = Plan::kLayout.range_used;
  constexpr auto averages = std::make_index_sequence<Plan::kCount>{};
  if constexpr (kPairs == 0) {
    // Nothing to total: every average is exact and the rule reads the bars in place.
    const Candles c = b.upto(n);
    for (std::size_t k = from; k < n; ++k) out[k] = static_cast<double>(bounded::exact_code<Rule>(c, k, averages));
    return 0;
  } else {
    using bounded::kBlockRestart;
    using bounded::kPiece;
    std::size_t walked = 0;
    bounded::Prepared<kPairs> p;
    // Per pair: the total before the bar being evaluated, kept in a register.
    std::array<double, kPairs> cur{};
    // Bars the bounds leave open, walked after their segment (no call in the
    // bar loop, whose locals then stay in registers).
    std::array<std::size_t, kBlockRestart> undecided;
    for (std::size_t p0 = from; p0 < n;) {
      const std::size_t p1 = std::min(n, p0 + (kPiece - (W - 1)));
      const std::size_t base = p0 - (W - 1), len = p1 - base;
      kernels::candle_bars(b.open + base, b.high + base, b.low + base, b.close + base, len, kKeep,
                           {p.ranges[0].data(), p.ranges[1].data(), p.ranges[2].data(), p.top.data(),
                            p.bottom.data(), p.white.data(), p.magnitude.data()});
      Candles c{std::span<const double>(b.open + base, len), std::span<const double>(b.high + base, len),
                std::span<const double>(b.low + base, len), std::span<const double>(b.close + base, len)};
      c.ranges = {p.ranges[0].data(), p.ranges[1].data(), kKeep[2] ? p.ranges[2].data() : nullptr};
      c.whites = p.white.data();
      c.tops = p.top.data();
      c.bottoms = p.bottom.data();
      auto bounds_at = [&](std::size_t j) {
        return [&, j]<std::size_t K>(std::integral_constant<std::size_t, K>, double m, bool* undecided) {
          constexpr AverageOf a = Rule::kAverages[K];
          if constexpr (a.setting.period == 0) {
            return bounded::own_range<Rule, K>(c, j, undecided);
          } else {
            constexpr std::size_t pair = Plan::kLayout.pair_of[K];
            return bounded::around<Rule, K>(a.shift == 0 ? cur[pair] : p.totals[pair][j - a.shift], m, undecided);
          }
        };
      };
      double range_max = 0.0;
      for (std::size_t j = W - 1; j < len;) {
        const std::size_t stop = std::min(len, j + kBlockRestart);
        range_max = 0.0;
        for (std::size_t q = j + 1 - W; q < j; ++q) range_max = std::max(range_max, p.magnitude[q]);
        [&]<std::size_t... P>(std::index_sequence<P...>) {
          (
              [&] {
                constexpr auto pair = Plan::kLayout.pairs[P];
                const double* r = p.ranges[static_cast<std::size_t>(pair.range)].data();
                for (std::size_t s = 1; s <= Plan::kLayout.max_shift; ++s)
                  p.totals[P][j - s] = bounded::pairwise_sum<pair.period>(r + j - s - pair.period);
                cur[P] = bounded::pairwise_sum<pair.period>(r + j - pair.period);
              }(),
              ...);
        }(std::make_index_sequence<kPairs>{});
        std::size_t pending = 0;
        for (; j < stop; ++j) {
          range_max = std::max(range_max, p.magnitude[j]);
          const int code = bounded::decide<Rule>(c, j, range_max, bounds_at(j), averages);
          undecided[pending] = j;
          pending += code == kUndecided;
          [&]<std::size_t... P>(std::index_sequence<P...>) {
            (
                [&] {
                  constexpr auto pair = Plan::kLayout.pairs[P];
                  const double* r = p.ranges[static_cast<std::size_t>(pair.range)].data();
                  p.totals[P][j] = cur[P];
                  cur[P] = cur[P] + (r[j] - r[j - pair.period]);
                }(),
                ...);
          }(std::make_index_sequence<kPairs>{});
          out[base + j] = static_cast<double>(code);
        }
        for (std::size_t u = 0; u < pending; ++u) {
          ++walked;
          const std::size_t k = base + undecided[u];
          out[k] = static_cast<double>(evaluate_newest<Rule>(b.window<W>(k)));
        }
      }
      p0 = p1;
    }
    return walked;
  }
}

}  // namespace tessaline::indicators::candles
