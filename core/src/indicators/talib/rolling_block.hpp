#pragma once
// The highest of one series and the lowest of another over the newest `span`
// bars, tracked together in O(1) per bar without a data-dependent branch: the
// trackers of WILLR, AROON, the stochastics, MIDPOINT and MIDPRICE, and the
// whole-run paths of their block steps.
//
// The van Herk / Gil-Werman scheme: the bars are cut into blocks of `span`;
// the window is the tail of the previous block followed by the head of the
// current one. The current block's extreme so far is kept as a running value
// (the prefix); when a block is complete, the extremes of each of its tails
// are computed once, newest to oldest (the suffixes). The window's extreme is
// then one merge of a suffix and the prefix.
//
// LatestWins: of equal values the newest wins (else the oldest, and NaN never
// wins; with LatestWins the caller keeps NaN out). Indexed: also tracks the
// bar (from 0) of each extreme.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "indicators/kernels/extremes.hpp"
#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::rolling::detail {

using kernels::kWindowPiece;
using kernels::window_run_pays;

// c ? a : b by a bit mask: the compilers turn a conditional choice of an
// extreme's bar into a branch, which mispredicts whenever a new extreme comes.
inline std::uint64_t pick(bool c, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(c);
  return (a & m) | (b & ~m);
}

template <bool IsMax>
inline constexpr double kWorst =
    IsMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

// The highest of one series and the lowest of another over the same window,
// as two lanes sharing their counters and one storage (the two series' values
// side by side), so that a pair costs little more than one extreme. MIDPOINT
// gives the same series to both lanes.
//
// The state apart from the storage's ownership is one plain struct. The row
// path works on a copy of it, so nothing is live across a call, and a tracker
// held in a local variable keeps its state in registers through a row loop.
template <bool LatestWins, bool Indexed>
class BlockHiLo {
 public:
  struct Lane {
    double pre_v;  // extreme of the current block so far
    std::uint64_t pre_i;
    double value;
    std::uint64_t index;
  };
  struct State {
    double* suf;  // previous block: (high, low) extremes of its positions k.., then their bars
    std::uint64_t cap, span, pos, bars;
    Lane hi, lo;
  };

  // span >= 1; fails as a ring of span values would.
  explicit BlockHiLo(std::uint64_t span)
      : buf_(copy_of(nullptr, 0, 2 * first_cap(span))),
        s_{nullptr, first_cap(span), span, 0, 0, {kWorst<true>, 0, kWorst<true>, 0}, {kWorst<false>, 0, kWorst<false>, 0}} {}

  BlockHiLo(const BlockHiLo& o) : buf_(copy_of(o.buf_.get(), o.size(), o.size())), s_(o.s_) {
    if (o.s_.suf != nullptr) s_.suf = buf_.get() + (o.s_.suf - o.buf_.get());
  }
  BlockHiLo(BlockHiLo&&) noexcept = default;
  BlockHiLo& operator=(const BlockHiLo& o) {
    if (this != &o) *this = BlockHiLo(o);
    return *this;
  }
  BlockHiLo& operator=(BlockHiLo&&) noexcept = default;
  ~BlockHiLo() = default;

  void push(double high, double low) {
    State& s = s_;
    step(s, buf_.get(), high, low);
    if (s.pos == s.cap) [[unlikely]] settle_into(s);
  }

  // push(high[i], low[i]) for i < n, calling f(i, state) after each. The
  // state lives in locals and the inner loop, which runs up to the end of the
  // block or of the storage, calls nothing.
  template <class F>
  void run(const double* high, const double* low, std::size_t n, F&& f) {
    State s;
    assign(s, s_);
    std::size_t i = 0;
    while (i < n) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, s.cap - s.pos));
      double* buf = buf_.get();
      for (std::size_t j = i; j < i + m; ++j) {
        step(s, buf, high[j], low[j]);
        f(j, static_cast<const State&>(s));
      }
      i += m;
      if (s.pos == s.cap) settle_into(s);
    }
    assign(s_, s);
  }

  // The state run(high, low, n, f) leaves, reached by pushing only the bars
  // from the start of the last complete block on, once the first block is
  // complete.
  void skip(const double* high, const double* low, std::size_t n) {
    if (s_.suf != nullptr) {
      const std::uint64_t keep = (s_.pos + n) % s_.span + s_.span;
      if (keep < n) {
        s_.bars += n - keep;
        s_.pos = 0;
        s_.hi.pre_v = kWorst<true>;
        s_.lo.pre_v = kWorst<false>;
        high += n - keep;
        low += n - keep;
        n = static_cast<std::size_t>(keep);
      }
    }
    run(high, low, n, [](std::size_t, const State&) {});
  }

  // The newest `count` (< span) highs (else lows) of the window, oldest
  // first; needs a complete first block.
  void tail(double* dst, std::uint64_t count, bool highs) const {
    const State& s = s_;
    const double* raw = buf_.get() + (highs ? 0 : 1);
    for (std::uint64_t j = s.span - count; j < s.span; ++j)
      *dst++ = raw[2 * (j < s.span - s.pos ? s.pos + j : j - (s.span - s.pos))];
  }

  double high() const { return s_.hi.value; }
  double low() const { return s_.lo.value; }
  std::uint64_t high_index() const { return s_.hi.index; }
  std::uint64_t low_index() const { return s_.lo.index; }
  std::uint64_t bars() const { return s_.bars; }
  std::uint64_t span() const { return s_.span; }

  // Calls f(high, low) for the window's bars, oldest first.
  struct Snapshot {
    const double* raw;
    State s;
    template <class F>
    void for_each(F&& f) const {
      if (s.suf != nullptr)
        for (std::uint64_t k = s.pos; k < s.span; ++k) f(raw[2 * k], raw[2 * k + 1]);
      for (std::uint64_t k = 0; k < s.pos; ++k) f(raw[2 * k], raw[2 * k + 1]);
    }
  };
  Snapshot snapshot() const { return {buf_.get(), s_}; }

 private:
  template <bool IsMax>
  static bool newer_wins(double newer, double older) {
    if constexpr (LatestWins) return IsMax ? newer >= older : newer <= older;
    else return IsMax ? newer > older : newer < older;
  }
  template <bool IsMax>
  static bool older_wins(double older, double newer) {
    if constexpr (LatestWins) return IsMax ? older > newer : older < newer;
    else return IsMax ? older >= newer : older <= newer;
  }
  template <bool IsMax>
  static double strictly_better_or(double a, double b) {
    if constexpr (IsMax) return a > b ? a : b;
    else return a < b ? a : b;
  }

  // One lane's value: the prefix, then the merge with the older part (o, oi;
  // absent in the first block).
  template <bool IsMax>
  static void lane_step(Lane& l, double x, std::uint64_t bar, const double* suf, std::uint64_t at,
                        std::uint64_t idx_at) {
    if constexpr (Indexed) l.pre_i = pick(newer_wins<IsMax>(x, l.pre_v), bar, l.pre_i);
    if constexpr (LatestWins) {
      l.pre_v = strictly_better_or<IsMax>(l.pre_v, x);
    } else {
      l.pre_v = strictly_better_or<IsMax>(x, l.pre_v);
    }
    l.value = l.pre_v;
    if constexpr (Indexed) l.index = l.pre_i;
    if (suf != nullptr) [[likely]] {
      const double o = suf[at];
      if constexpr (Indexed) l.index = pick(newer_wins<IsMax>(l.pre_v, o), l.pre_i, std::bit_cast<std::uint64_t>(suf[idx_at]));
      if constexpr (LatestWins) {
        l.value = strictly_better_or<IsMax>(o, l.pre_v);
      } else {
        l.value = strictly_better_or<IsMax>(l.pre_v, o);
      }
    }
  }

  [[gnu::always_inline]] static void step(State& s, double* buf, double high, double low) {
    buf[2 * s.pos] = high;
    buf[2 * s.pos + 1] = low;
    // suf holds (kWorst, kWorst) at span: an empty older part.
    const std::uint64_t at = 2 * (s.pos + 1), idx_at = 2 * (s.span + 1) + at;
    lane_step<true>(s.hi, high, s.bars, s.suf, at, idx_at);
    lane_step<false>(s.lo, low, s.bars, s.suf, at + 1, idx_at + 1);
    ++s.bars;
    ++s.pos;
  }

  void settle_into(State& s) {
    State t;
    assign(t, s);
    double* b = settle(buf_.get(), t);  // frees the storage it replaces
    if (b != buf_.get()) (void)buf_.release(), buf_.reset(b);
    assign(s, t);
  }
  // Field by field, which keeps a tracker in a local variable apart in
  // registers (a copy of the whole struct would pin it to memory).
  static void assign(Lane& d, const Lane& s) { d.pre_v = s.pre_v, d.pre_i = s.pre_i, d.value = s.value, d.index = s.index; }
  static void assign(State& d, const State& s) {
    d.suf = s.suf, d.cap = s.cap, d.span = s.span, d.pos = s.pos, d.bars = s.bars;
    assign(d.hi, s.hi);
    assign(d.lo, s.lo);
  }

  // One lane's suffix step at position k (raw, suf_v, suf_i: that lane's
  // first slot; a stride of 2).
  template <bool IsMax>
  static void suffix_step(const double* raw, double* suf_v, double* suf_i, std::uint64_t k, std::uint64_t bar,
                          double& v_best, std::uint64_t& i_best) {
    const double v = raw[2 * k];
    if constexpr (LatestWins) {
      if constexpr (Indexed) i_best = pick(older_wins<IsMax>(v, v_best), bar, i_best);
      v_best = strictly_better_or<IsMax>(v, v_best);
    } else {
      // The older value wins ties; NaN, never winning, is taken as the start
      // value (one maxsd / minsd, off the dependency chain). A bar then taken
      // for a NaN or the start value is never read: the value is the start.
      const double clean = strictly_better_or<IsMax>(v, kWorst<IsMax>);
      if constexpr (Indexed) i_best = pick(older_wins<IsMax>(clean, v_best), bar, i_best);
      v_best = strictly_better_or<IsMax>(v_best, clean);
    }
    suf_v[2 * k] = v_best;
    if constexpr (Indexed) suf_i[2 * k] = std::bit_cast<double>(i_best);
  }

  // Both lanes' suffixes in one loop, newest to oldest.
  static void suffixes(const double* raw, double* suf_v, double* suf_i, std::uint64_t n, std::uint64_t first) {
    double hv = LatestWins ? raw[2 * (n - 1)] : kWorst<true>;
    double lv = LatestWins ? raw[2 * (n - 1) + 1] : kWorst<false>;
    std::uint64_t hi = first + n - 1, li = first + n - 1;
    for (std::uint64_t k = n; k-- > 0;) {
      suffix_step<true>(raw, suf_v, suf_i, k, first + k, hv, hi);
      suffix_step<false>(raw + 1, suf_v + 1, suf_i + 1, k, first + k, lv, li);
    }
  }

  // pos reached cap: grows the storage in the first block (it follows the
  // bars held), or closes a complete block by computing its tails' extremes,
  // newest to oldest. Returns the storage, freeing one it replaced.
  [[gnu::noinline]] static double* settle(double* buf, State& s) {
    if (s.pos < s.span) {
      std::uint64_t cap = s.cap * 2;
      if (cap > s.span) cap = s.span;
      double* grown = copy_of(buf, 2 * s.cap, 2 * cap).release();
      delete[] buf;
      s.cap = cap;
      return grown;
    }
    const std::uint64_t n = s.span;
    if (s.suf == nullptr) {
      double* full = copy_of(buf, 2 * n, full_size(n)).release();
      delete[] buf;
      buf = full;
      s.suf = buf + 2 * n;
      s.suf[2 * n] = kWorst<true>;
      s.suf[2 * n + 1] = kWorst<false>;
    }
    suffixes(buf, s.suf, s.suf + 2 * (n + 1), n, s.bars - n);
    s.pos = 0;
    s.hi.pre_v = kWorst<true>;
    s.lo.pre_v = kWorst<false>;
    return buf;
  }

  static std::uint64_t first_cap(std::uint64_t span) {
    check_allocation(utils::RingBuffer<double>::capacity_for(span), sizeof(double));
    return span < 8 ? span : 8;
  }
  static std::uint64_t full_size(std::uint64_t span) {
    const std::uint64_t suf = checked_mul(checked_add(span, 1), 2);
    return checked_add(checked_mul(span, 2), Indexed ? checked_mul(suf, 2) : suf);
  }
  std::uint64_t size() const { return s_.suf != nullptr ? full_size(s_.span) : 2 * s_.cap; }

  static std::unique_ptr<double[]> copy_of(const double* p, std::uint64_t n, std::uint64_t size) {
    check_allocation(size, sizeof(double));
    std::unique_ptr<double[]> c = std::make_unique<double[]>(size);
    if (n > 0) std::copy(p, p + n, c.get());
    return c;
  }

  std::unique_ptr<double[]> buf_;
  State s_;
};

// Both extremes of a BlockHiLo's window for the n bars (high[i], low[i]) by
// window_extremes_run, in chunks of up to kWindowPiece bars: f(from, highest,
// lowest, m) for the bars from..from+m, then the tracker's state brought along
// as if each bar had been pushed. Needs a complete first block and
// window_run_pays(span, n). With LatestWins a NaN input stops it before the
// state is touched: returns false (f may have run for earlier chunks).
// scratch: as window_extremes_run, plus 2 kWindowPiece values.
template <bool LatestWins, bool Indexed, class F>
bool hilo_window_run(BlockHiLo<LatestWins, Indexed>& w, const double* high, const double* low, std::size_t n,
                     std::vector<double>& scratch, std::vector<double>& extremes, F&& f) {
  const std::size_t p = static_cast<std::size_t>(w.span());
  if (extremes.size() < 2 * kWindowPiece) extremes.resize(2 * kWindowPiece);
  double* const hi = extremes.data();
  double* const lo = hi + kWindowPiece;
  for (std::size_t i = 0; i < n; i += kWindowPiece) {
    const std::size_t m = std::min(kWindowPiece, n - i);
    // Before the first chunk the window's older values are the tracker's,
    // then the input's own (kWindowPiece >= p).
    auto head = [&](const double* x, bool highs) {
      return [&, x, highs](double* to) {
        if (i == 0) w.tail(to, p - 1, highs);
        else std::copy(x + i - (p - 1), x + i, to);
      };
    };
    if (!kernels::window_extremes_run<true, LatestWins>(head(high, true), high + i, m, p, hi, scratch)) return false;
    if (!kernels::window_extremes_run<false, LatestWins>(head(low, false), low + i, m, p, lo, scratch)) return false;
    f(i, static_cast<const double*>(hi), static_cast<const double*>(lo), m);
  }
  w.skip(high, low, n);
  return true;
}

// out[i] = (highest + lowest) * 0.5 of a BlockHiLo's window after bar
// (high[i], low[i]) for i < n, by window_midpoints, and the tracker's state
// brought along; needs what hilo_window_run needs.
template <bool Indexed>
void hilo_midpoints_run(BlockHiLo<false, Indexed>& w, const double* high, const double* low, std::size_t n,
                        std::vector<double>& scratch, double* out) {
  const std::size_t p = static_cast<std::size_t>(w.span());
  const std::size_t room = checked_add(kWindowPiece, p - 1);
  if (scratch.size() < 6 * room) scratch.resize(checked_mul(room, 6));
  double* const ah = scratch.data();
  double* const th = ah + room;
  double* const al = th + room;
  double* const tl = al + room;
  double* const oh = tl + room;
  double* const ol = oh + room;
  w.tail(oh, p - 1, true);
  w.tail(ol, p - 1, false);
  for (std::size_t i = 0; i < n; i += kWindowPiece) {
    const std::size_t m = std::min(kWindowPiece, n - i);
    // The window's older values: the tracker's, then the input's own (kWindowPiece >= p).
    const bool first = i == 0;
    kernels::window_midpoints(first ? oh : high + i - (p - 1), high + i, first ? ol : low + i - (p - 1), low + i, m, p, ah, th,
                     al, tl, out + i);
  }
  w.skip(high, low, n);
}

}  // namespace tessaline::indicators::incremental::rolling::detail
