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
#include <span>
#include <type_traits>
#include <utility>

#include "indicators/candles/collection.hpp"
#include "traits.hpp"
#include "utils/simd.hpp"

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
    std::size_t max_shift = 0;                      // of the averages with a period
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
      l.max_shift = std::max(l.max_shift, Rule::kAverages[k].shift);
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
    if constexpr (kHasStream) {
      return static_cast<double>(stream_.next(window()));
    } else {
      if constexpr (kBounded) {
        if (end_ >= kWindow) {
          const int code = bounded_code(std::make_index_sequence<Plan::kCount>{});
          if (code != kUndecided) return static_cast<double>(code);
        }
      }
      ++exact_evaluations_;
      return static_cast<double>(candles::evaluate_newest<Rule>(window()));
    }
  }

  // Exactly `for k < n: out[k] = next({open[k], high[k], low[k], close[k]})`.
  // Once the block holds a whole window, each bar's window is read from the
  // inputs in place (no copy into the held bars) and the running totals of a bar
  // rule stay in locals; the held bars are refilled from the block's end.
  void next_block(const double* open, const double* high, const double* low, const double* close, double* out,
                  std::size_t n) {
    const std::size_t head = std::min(n, kWindow - 1);
    for (std::size_t k = 0; k < head; ++k) out[k] = next(OHLC{open[k], high[k], low[k], close[k]});
    if (n <= head) return;
    const Block b{open, high, low, close};
    if constexpr (kHasStream) {
      for (std::size_t k = head; k < n; ++k) out[k] = static_cast<double>(stream_.next(b.window(k)));
    } else {
      static_assert(kBounded, "a rule without its own evaluator is a bar rule");
      block_codes(b, out, head, n);
    }
    reload(b, n);
  }

  // The bars held: the last min(bars seen, 32), oldest first.
  candles::Candles window() const {
    const std::size_t begin = end_ > kWindow ? end_ - kWindow : 0;
    const std::size_t n = end_ - begin;
    candles::Candles c{std::span<const double>(open_.data() + begin, n),
                       std::span<const double>(high_.data() + begin, n),
                       std::span<const double>(low_.data() + begin, n),
                       std::span<const double>(close_.data() + begin, n)};
    if constexpr (kKeep[0]) c.ranges[0] = ranges_[0].data() + begin;
    if constexpr (kKeep[1]) c.ranges[1] = ranges_[1].data() + begin;
    if constexpr (kKeep[2]) c.ranges[2] = ranges_[2].data() + begin;
    return c;
  }

  // How many bars were answered by walking the whole window (the newest-bar
  // routine) rather than decided from bounds on the averages.
  std::size_t exact_evaluations() const { return exact_evaluations_; }

 private:
  // Each series fills up to four times the window before the newest bars move
  // back to the front, so a bar is copied about a third of a time in its life.
  static constexpr std::size_t kStore = 4 * kWindow;

  // A full window of a bar rule is first decided from bounds on its averages. The
  // routine's average of a setting with a period is a float fold over the window:
  // the total of `period` ranges, then rolled bar by bar, total + (entering -
  // leaving), at most 31 times. Its result differs from the exact sum S of the
  // `period` ranges before the candle by at most ~(period^2 + 31 (period + 2))
  // roundings of m, the largest |range| the fold reads. The running total kept
  // here is the same kind of fold, started from a pairwise sum on every bar before
  // the window fills and, when the bars move to the front, afresh for the bars
  // kept and the next one, so it rolls at most 96 times: it is within
  // ~(4 period + 96 (period + 4)) roundings of m of S, with m taken over every
  // totalled range of the bars held (all that any of these folds reads).
  // Scaled by c = factor / period (/ 2), the two stay within m * c * 2^-40 of each
  // other (more than twice the worst case for periods up to 16), so the exact
  // average lies in [c * total - w, c * total + w] with
  // w = (m + 2^-1000) * c * 2^-40 (the 2^-1000 covers underflow). A rule whose
  // comparisons all come out the same at both ends gives the exact code;
  // otherwise (and when a range of those blocks is beyond 2^1000, infinite or NaN)
  // the window is walked as the routine does. Averages without a period are the
  // candle's own range: exact, lo = hi.
  static constexpr bool kBounded = candles::BarRule<Rule> && !kHasStream;
  using Plan = std::conditional_t<kBounded, detail::AveragePlan<Rule>, void>;
  static constexpr std::size_t kPairs = [] {
    if constexpr (kBounded) {
      return Plan::kPairs;
    } else {
      return std::size_t{0};
    }
  }();
  // The ranges held per bar: all three for the window walk of other rules, those
  // that some total reads for a bounded rule (the walk computes the others).
  static constexpr std::array<bool, 3> kKeep = [] {
    if constexpr (kBounded) {
      return Plan::kLayout.range_used;
    } else {
      return std::array<bool, 3>{true, true, true};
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

  // Keeps the newest kWindow - 1 bars at the front; the next bar completes the window.
  void move_to_front() {
    const std::size_t from = kStore - (kWindow - 1);
    for (auto* a : {&open_, &high_, &low_, &close_})
      std::copy(a->begin() + from, a->end(), a->begin());
    for (std::size_t r = 0; r < 3; ++r)
      if (kKeep[r]) std::copy(ranges_[r].begin() + from, ranges_[r].end(), ranges_[r].begin());
    for (auto& a : totals_) std::copy(a.begin() + from, a.end(), a.begin());
    end_ = kWindow - 1;
    restart_bounds();
  }

  // The largest |range| and the totals the next bar reads, afresh from the
  // kWindow - 1 bars held at the front.
  void restart_bounds() {
    if constexpr (kPairs > 0) {
      range_max_ = 0.0;
      for (std::size_t k = 0; k < end_; ++k) range_max_ = std::max(range_max_, abs_ranges(k));
      restart_totals(std::make_index_sequence<kPairs>{});
    }
  }

  // ---- blocks ----------------------------------------------------------------

  // The four input series of a block, indexed from its first bar.
  struct Block {
    const double *open, *high, *low, *close;
    // The window of bar k (k >= kWindow - 1): the kWindow bars up to k.
    candles::Candles window(std::size_t k) const {
      const std::size_t from = k + 1 - kWindow;
      return {std::span<const double>(open + from, kWindow), std::span<const double>(high + from, kWindow),
              std::span<const double>(low + from, kWindow), std::span<const double>(close + from, kWindow)};
    }
    // The whole block up to bar n - 1, for a rule evaluated at one of its bars.
    candles::Candles upto(std::size_t n) const {
      return {std::span<const double>(open, n), std::span<const double>(high, n), std::span<const double>(low, n),
              std::span<const double>(close, n)};
    }
    template <candles::RangeType T>
    double range(std::size_t k) const {
      return candles::candle_range<T>(open[k], high[k], low[k], close[k]);
    }
  };

  // After a block of n >= kWindow bars: the held bars are its last kWindow - 1,
  // with their ranges, bounds and totals as move_to_front leaves them.
  void reload(const Block& b, std::size_t n) {
    const std::size_t from = n - (kWindow - 1);
    std::copy(b.open + from, b.open + n, open_.begin());
    std::copy(b.high + from, b.high + n, high_.begin());
    std::copy(b.low + from, b.low + n, low_.begin());
    std::copy(b.close + from, b.close + n, close_.begin());
    end_ = 0;
    for (std::size_t k = 0; k < kWindow - 1; ++k, ++end_) {
      keep_range<0>(OHLC{open_[k], high_[k], low_[k], close_[k]});
      keep_range<1>(OHLC{open_[k], high_[k], low_[k], close_[k]});
      keep_range<2>(OHLC{open_[k], high_[k], low_[k], close_[k]});
    }
    restart_bounds();
  }

  // Bars between fresh starts of the block's running totals: each total is rolled
  // fewer times than the held bars' totals may be (96), so the same bounds hold.
  static constexpr std::size_t kBlockRestart = 64;
  // Bars prepared at once: a piece of a block and the kWindow - 1 bars before it.
  static constexpr std::size_t kPiece = 512;
  static constexpr bool kKeepShadows = kKeep[static_cast<std::size_t>(candles::RangeType::Shadows)];

  // Per bar of a piece, computed ahead in vector registers: the real body and
  // high-low range (and the shadows when totalled), the colour, the sum of the
  // totalled |range|s as abs_ranges gives it, and per pair the total before the bar.
  struct Prepared {
    std::array<std::array<double, kPiece>, 3> ranges;
    std::array<double, kPiece> magnitude;
    std::array<std::uint8_t, kPiece> white;
    std::array<double, kPiece> top, bottom;
    std::array<std::array<double, kPiece>, (kPairs > 0 ? kPairs : 1)> totals;
  };

  // Bars [base, base + len) of the block into p, indexed from 0.
  static void prepare(const Block& b, std::size_t base, std::size_t len, Prepared& p) {
    using utils::F64x2;
    using utils::I64x2;
    const I64x2 magnitude_bits = {0x7FFF'FFFF'FFFF'FFFF, 0x7FFF'FFFF'FFFF'FFFF};
    const F64x2 huge = {kHuge, kHuge};
    const F64x2 inf = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    auto two = [&](std::size_t j) {
      F64x2 o, h, l, c;
      __builtin_memcpy(&o, b.open + base + j, sizeof o);
      __builtin_memcpy(&h, b.high + base + j, sizeof h);
      __builtin_memcpy(&l, b.low + base + j, sizeof l);
      __builtin_memcpy(&c, b.close + base + j, sizeof c);
      const F64x2 body = F64x2(I64x2(c - o) & magnitude_bits);
      const F64x2 high_low = h - l;
      const I64x2 white = c >= o;
      const F64x2 top = F64x2((I64x2(c) & white) | (I64x2(o) & ~white));
      const F64x2 bottom = F64x2((I64x2(o) & white) | (I64x2(c) & ~white));
      __builtin_memcpy(p.top.data() + j, &top, sizeof top);
      __builtin_memcpy(p.bottom.data() + j, &bottom, sizeof bottom);
      F64x2 shadows = {0.0, 0.0};
      if constexpr (kKeepShadows) {
        shadows = (h - top) + (bottom - l);
        __builtin_memcpy(p.ranges[2].data() + j, &shadows, sizeof shadows);
      }
      __builtin_memcpy(p.ranges[0].data() + j, &body, sizeof body);
      __builtin_memcpy(p.ranges[1].data() + j, &high_low, sizeof high_low);
      const F64x2 zero = {0.0, 0.0};
      const F64x2 a = ((kKeep[0] ? body : zero) + (kKeep[1] ? F64x2(I64x2(high_low) & magnitude_bits) : zero)) +
                      (kKeepShadows ? F64x2(I64x2(shadows) & magnitude_bits) : zero);
      const I64x2 small = a <= huge;
      const F64x2 m = F64x2((I64x2(a) & small) | (I64x2(inf) & ~small));
      __builtin_memcpy(p.magnitude.data() + j, &m, sizeof m);
      p.white[j] = static_cast<std::uint8_t>(white[0] & 1);
      p.white[j + 1] = static_cast<std::uint8_t>(white[1] & 1);
    };
    std::size_t j = 0;
    for (; j + 2 <= len; j += 2) two(j);
    if (j < len) {
      const std::size_t k = base + j;
      p.ranges[0][j] = b.template range<candles::RangeType::RealBody>(k);
      p.ranges[1][j] = b.template range<candles::RangeType::HighLow>(k);
      if constexpr (kKeepShadows) p.ranges[2][j] = b.template range<candles::RangeType::Shadows>(k);
      p.magnitude[j] = block_abs_ranges(b, k);
      p.white[j] = b.close[k] >= b.open[k];
      p.top[j] = candles::select_ge(b.close[k], b.open[k], b.close[k], b.open[k]);
      p.bottom[j] = candles::select_ge(b.close[k], b.open[k], b.open[k], b.close[k]);
    }
  }

  // The sum of the totalled |range|s of block bar k, as abs_ranges gives it for a
  // held bar.
  static double block_abs_ranges(const Block& b, std::size_t k) {
    const double a = block_abs_range<0>(b, k) + block_abs_range<1>(b, k) + block_abs_range<2>(b, k);
    return a <= kHuge ? a : std::numeric_limits<double>::infinity();
  }
  template <std::size_t R>
  static double block_abs_range(const Block& b, std::size_t k) {
    if constexpr (kKeep[R]) {
      return std::fabs(b.template range<static_cast<candles::RangeType>(R)>(k));
    } else {
      return 0.0;
    }
  }

  // Per pair: the total before the bar being evaluated, kept in a register.
  using Current = std::array<double, (kPairs > 0 ? kPairs : 1)>;

  template <std::size_t K>
  static candles::AverageBounds block_bounds_of(const candles::Candles& c, std::size_t j, const Prepared& p,
                                                const Current& cur, double m, bool* undecided) {
    constexpr candles::AverageOf a = Rule::kAverages[K];
    if constexpr (a.setting.period == 0) {
      const double v = candles::RollingAverage<a>{}.at(c, j);
      return {v, v, undecided};
    } else {
      constexpr double c_k = scale<K>();
      constexpr std::size_t pair = Plan::kLayout.pair_of[K];
      const double total = a.shift == 0 ? cur[pair] : p.totals[pair][j - a.shift];
      const double mid = total * c_k;
      const double w = m * (c_k * kSlack);
      return {mid - w, mid + w, undecided};
    }
  }

  // A rule without totalled averages: its averages are the candle's own ranges.
  template <std::size_t... K>
  static int block_bounded_code(const candles::Candles& c, std::size_t k, std::index_sequence<K...>) {
    return Rule::test(c, k, std::array<double, sizeof...(K)>{candles::RollingAverage<Rule::kAverages[K]>{}.at(c, k)...});
  }

  template <std::size_t... K>
  static int block_bounded_code(const candles::Candles& c, std::size_t j, const Prepared& p, const Current& cur,
                                double range_max, std::index_sequence<K...>) {
    if constexpr (sizeof...(K) == 0) {
      return Rule::test(c, j, std::array<double, 0>{});
    } else {
      if constexpr (kPairs > 0) {
        if (!(range_max <= kHuge)) return kUndecided;
      }
      const double m = range_max + kFloor;
      bool undecided = false;
      const std::array<candles::AverageBounds, sizeof...(K)> avg{block_bounds_of<K>(c, j, p, cur, m, &undecided)...};
      const int code = Rule::test(c, j, avg);
      return undecided ? kUndecided : code;
    }
  }

  // Bars [from, n) of a block, from >= kWindow - 1, of a bar rule: decided from
  // bounds as next() does, piece by piece. The totals are rolled as next() rolls
  // them and started afresh every kBlockRestart bars; the largest |range|
  // restarts with them, from the window before the bar, as move_to_front
  // restarts it.
  void block_codes(const Block& b, double* out, std::size_t from, std::size_t n) {
    if constexpr (kPairs == 0) {
      // Nothing to total: every average is exact and the rule reads the bars in place.
      const candles::Candles c = b.upto(n);
      for (std::size_t k = from; k < n; ++k)
        out[k] = static_cast<double>(block_bounded_code(c, k, std::make_index_sequence<Plan::kCount>{}));
      return;
    }
    Prepared p;
    // Bars the bounds leave undecided, walked after their segment (no call in
    // the bar loop, whose locals then stay in registers).
    std::array<std::size_t, kBlockRestart> undecided;
    for (std::size_t p0 = from; p0 < n;) {
      const std::size_t p1 = std::min(n, p0 + (kPiece - (kWindow - 1)));
      const std::size_t base = p0 - (kWindow - 1), len = p1 - base;
      prepare(b, base, len, p);
      candles::Candles c{std::span<const double>(b.open + base, len), std::span<const double>(b.high + base, len),
                         std::span<const double>(b.low + base, len), std::span<const double>(b.close + base, len)};
      c.ranges = {p.ranges[0].data(), p.ranges[1].data(), kKeepShadows ? p.ranges[2].data() : nullptr};
      c.whites = p.white.data();
      c.tops = p.top.data();
      c.bottoms = p.bottom.data();
      Current cur{};
      double range_max = 0.0;
      for (std::size_t j = kWindow - 1; j < len;) {
        const std::size_t stop = std::min(len, j + kBlockRestart);
        if constexpr (kPairs > 0) {
          range_max = 0.0;
          for (std::size_t q = j + 1 - kWindow; q < j; ++q) range_max = std::max(range_max, p.magnitude[q]);
          [&]<std::size_t... P>(std::index_sequence<P...>) {
            (
                [&] {
                  constexpr auto pair = Plan::kLayout.pairs[P];
                  const double* r = p.ranges[static_cast<std::size_t>(pair.range)].data();
                  for (std::size_t s = 1; s <= Plan::kLayout.max_shift; ++s)
                    p.totals[P][j - s] = detail::pairwise_sum<pair.period>(r + j - s - pair.period);
                  cur[P] = detail::pairwise_sum<pair.period>(r + j - pair.period);
                }(),
                ...);
          }(std::make_index_sequence<kPairs>{});
        }
        std::size_t pending = 0;
        for (; j < stop; ++j) {
          if constexpr (kPairs > 0) range_max = std::max(range_max, p.magnitude[j]);
          const int code = block_bounded_code(c, j, p, cur, range_max, std::make_index_sequence<Plan::kCount>{});
          undecided[pending] = j;
          pending += code == kUndecided;
          if constexpr (kPairs > 0) {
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
          }
          out[base + j] = static_cast<double>(code);
        }
        for (std::size_t u = 0; u < pending; ++u) {
          ++exact_evaluations_;
          const std::size_t k = base + undecided[u];
          out[k] = static_cast<double>(candles::evaluate_newest<Rule>(b.window(k)));
        }
      }
      p0 = p1;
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
      totals_[P][k] = detail::pairwise_sum<pair.period>(r + k - pair.period);
  }

  // Each bar's ranges are computed once here, not on every step that rolls the
  // averages over it.
  template <std::size_t R>
  void keep_range(OHLC bar) {
    if constexpr (kKeep[R])
      ranges_[R][end_] =
          candles::candle_range<static_cast<candles::RangeType>(R)>(bar.open, bar.high, bar.low, bar.close);
  }

  // Updates the largest |range| and the running totals with the bar at end_.
  void note_bar() {
    range_max_ = std::max(range_max_, abs_ranges(end_));
    note_totals(end_ < kWindow, std::make_index_sequence<kPairs>{});
  }

  // The sum of the totalled |range|s of bar k, which bounds each of them; infinite
  // beyond 2^1000 or with a NaN.
  double abs_ranges(std::size_t k) const {
    const double a = abs_range<0>(k) + abs_range<1>(k) + abs_range<2>(k);
    return a <= kHuge ? a : std::numeric_limits<double>::infinity();
  }
  template <std::size_t R>
  double abs_range(std::size_t k) const {
    if constexpr (kKeep[R]) {
      return std::fabs(ranges_[R][k]);
    } else {
      return 0.0;
    }
  }

  template <std::size_t... P>
  void note_totals([[maybe_unused]] bool restart, std::index_sequence<P...>) {
    (note_total<P>(restart), ...);
  }

  // The total of the `period` ranges before the bar at end_.
  template <std::size_t P>
  void note_total(bool restart) {
    constexpr auto pair = Plan::kLayout.pairs[P];
    const double* r = ranges_[static_cast<std::size_t>(pair.range)].data();
    if (!restart) {
      totals_[P][end_] = totals_[P][end_ - 1] + (r[end_ - 1] - r[end_ - 1 - pair.period]);
    } else if (end_ >= pair.period) {
      totals_[P][end_] = detail::pairwise_sum<pair.period>(r + end_ - pair.period);
    }
  }

  template <std::size_t K>
  candles::AverageBounds bounds_of(const candles::Candles& c, double m, bool* undecided) const {
    constexpr candles::AverageOf a = Rule::kAverages[K];
    if constexpr (a.setting.period == 0) {
      const double v = candles::RollingAverage<a>{}.at(c, kWindow - 1);
      return {v, v, undecided};
    } else {
      constexpr double c_k = scale<K>();
      const double mid = totals_[Plan::kLayout.pair_of[K]][end_ - 1 - a.shift] * c_k;
      const double w = m * (c_k * kSlack);
      return {mid - w, mid + w, undecided};
    }
  }

  // The newest bar's code from bounds on the averages, or kUndecided when the
  // bounds do not decide it.
  static constexpr int kUndecided = std::numeric_limits<int>::min();
  template <std::size_t... K>
  int bounded_code(std::index_sequence<K...>) const {
    const candles::Candles c = window();
    if constexpr (sizeof...(K) == 0) {
      return Rule::test(c, kWindow - 1, std::array<double, 0>{});
    } else {
      // m over the bars held; beyond 2^1000 (or infinite: a NaN or inf range)
      // the window is walked instead.
      if (!(range_max_ <= kHuge)) return kUndecided;
      const double m = range_max_ + kFloor;
      bool undecided = false;
      const std::array<candles::AverageBounds, sizeof...(K)> avg{bounds_of<K>(c, m, &undecided)...};
      const int code = Rule::test(c, kWindow - 1, avg);
      return undecided ? kUndecided : code;
    }
  }

  std::array<double, kStore> open_{}, high_{}, low_{}, close_{};
  std::array<std::array<double, kStore>, 3> ranges_{};  // by RangeType, indexed like the bars
  // Per (range, period) pair of the rule: the running total of the `period`
  // ranges before each bar, indexed like the bars.
  std::array<std::array<double, kStore>, kPairs> totals_{};
  // Largest sum of the totalled |range|s of a bar held (NaN counted as infinite).
  double range_max_ = 0.0;
  std::size_t end_ = 0;
  std::size_t exact_evaluations_ = 0;
  [[no_unique_address]] typename detail::StreamOf<Rule>::type stream_{};
};

#define TESSALINE_CANDLE_TYPE(NAME, name) using CDL##NAME = CandlePattern<TESSALINE_CANDLE_RULE(NAME)>;
TESSALINE_CANDLE_PATTERNS(TESSALINE_CANDLE_TYPE)
#undef TESSALINE_CANDLE_TYPE

}  // namespace tessaline::indicators::pattern
