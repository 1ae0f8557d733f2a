#pragma once
// Rolling-window family over the newest `timeperiod` inputs (one input for a
// period of 0): MAX, MIN, SUM and the bar index of the extreme, MAXINDEX and
// MININDEX. NaN until the window is full, a value from bar `timeperiod` on.
//
// The extremes are defined by a scan from the oldest value to the newest that
// starts from -inf (+inf for the minimum) and takes a value only when it is
// strictly better: NaN values are skipped, the oldest of equal extremes wins,
// and a window without a value better than the start reports the start value
// at the window's oldest position.
//
// The scan's result is the first value of the window that equals the window's
// extreme, or the start value when no value beats it; NaN and the start value
// itself never win, so they are interchangeable. That lets the window be
// reduced in any grouping as long as every merge keeps the older of equal
// values, which `BlockExtreme` does without a data-dependent branch.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/simd.hpp"

namespace tessaline::indicators::incremental::rolling {

namespace detail {

// Extreme of the newest `span` values in O(1) per value (the van Herk /
// Gil-Werman scheme): the bars are cut into blocks of `span`; the window is the
// tail of the previous block followed by the head of the current one. The
// current block's extreme so far is kept as a running value (the prefix); when
// a block is complete, the extremes of each of its tails are computed once,
// newest to oldest (the suffixes). The window's extreme is then one merge of a
// suffix and the prefix, with no branch that depends on the data.
//
// IsMax: highest (else lowest). LatestWins: of equal values the newest wins
// (else the oldest). Indexed: also tracks the bar (from 0) of the extreme.
// A NaN value never wins a merge; with LatestWins the caller keeps NaN out.
// c ? a : b by a bit mask: the compilers turn a conditional choice of an
// extreme's bar into a branch, which mispredicts whenever a new extreme comes.
inline std::uint64_t pick(bool c, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(c);
  return (a & m) | (b & ~m);
}

// ---- window extremes of a whole run of values at once ----------------------
//
// The extreme of every window of p consecutive values by widening: merging
// four neighbouring windows of w values gives the windows of 4w, and a few
// windows of w (the last one overlapping) cover one of p. Merging keeps the
// older of equal values (LatestWins: the newer), which every grouping of the
// same values agrees on, also for overlapping windows: the older window holds
// every position the newer one lacks at the old end, so a tie between them is
// won by the side that holds the winner of the whole window. The result is
// therefore the scan's, bit for bit, at a few vector instructions per value.

// The merge of an older and a newer extreme: one maxpd / minpd on any width.
template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline void merge_into(V& acc, const double* newer) {
  V n;
  __builtin_memcpy(&n, newer, sizeof n);
  if constexpr (IsMax && LatestWins) acc = acc > n ? acc : n;
  else if constexpr (IsMax) acc = n > acc ? n : acc;
  else if constexpr (LatestWins) acc = acc < n ? acc : n;
  else acc = n < acc ? n : acc;
}

// out[k] = the merge of v[k + off[0]], v[k + off[1]], ... (count >= 1
// offsets, ascending: oldest first) for k < len.
template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline void merge_pass(const double* v, const std::size_t* off, std::size_t count,
                                              double* out, std::size_t len) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
  std::size_t k = 0;
  for (; k + 2 * kLanes <= len; k += 2 * kLanes) {
    V a, b;
    __builtin_memcpy(&a, v + k + off[0], sizeof a);
    __builtin_memcpy(&b, v + k + kLanes + off[0], sizeof b);
    for (std::size_t j = 1; j < count; ++j) {
      merge_into<IsMax, LatestWins, V>(a, v + k + off[j]);
      merge_into<IsMax, LatestWins, V>(b, v + k + kLanes + off[j]);
    }
    __builtin_memcpy(out + k, &a, sizeof a);
    __builtin_memcpy(out + k + kLanes, &b, sizeof b);
  }
  for (; k < len; ++k) {
    double a = v[k + off[0]];
    for (std::size_t j = 1; j < count; ++j) merge_into<IsMax, LatestWins, double>(a, v + k + off[j]);
    out[k] = a;
  }
}

// to[k] = from[k] for k < count; without LatestWins NaN becomes the start value
// (-inf for the maximum, +inf for the minimum; one maxpd / minpd), with it the
// result tells whether a NaN was seen.
template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline bool load_values(const double* from, double* to, std::size_t count) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
  constexpr double kWorst =
      IsMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  bool nan = false;
  std::size_t k = 0;
  if constexpr (LatestWins) {
    using I = decltype(V{} != V{});
    I seen = {};
    for (; k + kLanes <= count; k += kLanes) {
      V v;
      __builtin_memcpy(&v, from + k, sizeof v);
      seen |= v != v;
      __builtin_memcpy(to + k, &v, sizeof v);
    }
    for (std::size_t l = 0; l < kLanes; ++l) nan |= seen[l] != 0;
  } else {
    V worst;
    for (std::size_t l = 0; l < kLanes; ++l) worst[l] = kWorst;
    for (; k + kLanes <= count; k += kLanes) {
      V v;
      __builtin_memcpy(&v, from + k, sizeof v);
      if constexpr (IsMax) v = v > worst ? v : worst;
      else v = v < worst ? v : worst;
      __builtin_memcpy(to + k, &v, sizeof v);
    }
  }
  for (; k < count; ++k) {
    const double v = from[k];
    if constexpr (LatestWins) {
      nan |= v != v;
      to[k] = v;
    } else {
      to[k] = IsMax ? (v > kWorst ? v : kWorst) : (v < kWorst ? v : kWorst);
    }
  }
  return nan;
}

// out[j] = the merge of x[j .. j + 4) for j < len, each value loaded as
// load_values stores it; with LatestWins returns whether x[j] is NaN for any
// j < len.
template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline bool quad_pass(const double* x, double* out, std::size_t len) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
  constexpr double kWorst =
      IsMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  V worst;
  for (std::size_t l = 0; l < kLanes; ++l) worst[l] = kWorst;
  using I = decltype(V{} != V{});
  I seen = {};
  std::size_t k = 0;
  for (; k + kLanes <= len; k += kLanes) {
    V c0, c1, c2, c3;
    __builtin_memcpy(&c0, x + k, sizeof c0);
    __builtin_memcpy(&c1, x + k + 1, sizeof c1);
    __builtin_memcpy(&c2, x + k + 2, sizeof c2);
    __builtin_memcpy(&c3, x + k + 3, sizeof c3);
    if constexpr (LatestWins) {
      seen |= c0 != c0;
      // The newer of equal values: c0 .. c3 oldest first.
      if constexpr (IsMax) {
        c0 = c0 > c1 ? c0 : c1;
        c2 = c2 > c3 ? c2 : c3;
        c0 = c0 > c2 ? c0 : c2;
      } else {
        c0 = c0 < c1 ? c0 : c1;
        c2 = c2 < c3 ? c2 : c3;
        c0 = c0 < c2 ? c0 : c2;
      }
    } else if constexpr (IsMax) {
      c0 = c0 > worst ? c0 : worst;
      c1 = c1 > worst ? c1 : worst;
      c2 = c2 > worst ? c2 : worst;
      c3 = c3 > worst ? c3 : worst;
      c0 = c1 > c0 ? c1 : c0;
      c2 = c3 > c2 ? c3 : c2;
      c0 = c2 > c0 ? c2 : c0;
    } else {
      c0 = c0 < worst ? c0 : worst;
      c1 = c1 < worst ? c1 : worst;
      c2 = c2 < worst ? c2 : worst;
      c3 = c3 < worst ? c3 : worst;
      c0 = c1 < c0 ? c1 : c0;
      c2 = c3 < c2 ? c3 : c2;
      c0 = c2 < c0 ? c2 : c0;
    }
    __builtin_memcpy(out + k, &c0, sizeof c0);
  }
  bool nan = false;
  for (std::size_t l = 0; l < kLanes; ++l) nan |= seen[l] != 0;
  for (; k < len; ++k) {
    double c[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const double v = x[k + j];
      if constexpr (LatestWins) {
        if (j == 0) nan |= v != v;
        c[j] = v;
      } else {
        c[j] = IsMax ? (v > kWorst ? v : kWorst) : (v < kWorst ? v : kWorst);
      }
    }
    double acc = c[0];
    for (std::size_t j = 1; j < 4; ++j) merge_into<IsMax, LatestWins, double>(acc, &c[j]);
    out[k] = acc;
  }
  return nan;
}

// The windows of p values ending at x[k] for k < m (the values before x[0]
// are older[0 .. p - 1)) reduced to a few merges each: the extreme of the
// window of row k is the merge of v[k + off[j]] over j < count. a and t are
// scratch of m + p - 1 values; v points into one of them. nan: a NaN was seen
// (LatestWins only; the rest is then unset).
struct Reduced {
  const double* v;
  std::size_t count;
  std::size_t off[8];
  bool nan;
};

template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline Reduced window_reduce_v(const double* older, const double* x, std::size_t m,
                                                      std::size_t p, double* a, double* t) {
  Reduced r{};
  // Windows of w values from here (len of them), widened by four while the
  // final cover would take more than 8.
  double* v = a;
  std::size_t w = 1, len = m + p - 1;
  std::size_t* const off = r.off;
  bool nan;
  if (p > 8) {
    // The first widening straight from the input: only the windows that
    // start among the older values go through a copy (with x's first three).
    const std::size_t edge = m < 3 ? m : 3;
    nan = load_values<IsMax, LatestWins, V>(older, a, p - 1);
    nan |= load_values<IsMax, LatestWins, V>(x, a + (p - 1), edge);
    const std::size_t len4 = m + p - 4;
    const std::size_t from_edge = len4 < p - 1 ? len4 : p - 1;
    for (std::size_t j = 0; j < 4; ++j) off[j] = j;
    merge_pass<IsMax, LatestWins, V>(a, off, 4, t, from_edge);
    if (len4 > from_edge) {
      nan |= quad_pass<IsMax, LatestWins, V>(x, t + (p - 1), len4 - (p - 1));
      if constexpr (LatestWins) {
        for (std::size_t k = m - 3; k < m; ++k) nan |= x[k] != x[k];
      }
    }
    len = len4;
    w = 4;
    double* const swap = v;
    v = t;
    t = swap;
  } else {
    nan = load_values<IsMax, LatestWins, V>(older, a, p - 1);
    nan |= load_values<IsMax, LatestWins, V>(x, a + (p - 1), m);
  }
  r.nan = nan;
  if (nan) return r;
  while (4 * w <= p && (p + w - 1) / w > 8) {
    for (std::size_t j = 0; j < 4; ++j) off[j] = j * w;
    merge_pass<IsMax, LatestWins, V>(v, off, 4, t, len - 3 * w);
    len -= 3 * w;
    w *= 4;
    double* const swap = v;
    v = t;
    t = swap;
  }
  // The window of p: windows at 0, w, 2w, ... and the last one ending with it.
  r.count = (p + w - 1) / w;
  for (std::size_t j = 0; j + 1 < r.count; ++j) off[j] = j * w;
  off[r.count - 1] = p - w;
  r.v = v;
  return r;
}

// dst[k] = extreme of the window of p values ending at x[k], for k < m: the
// values before x[0] are older[0 .. p - 1). a and t are scratch of m + p - 1
// values. Returns whether a NaN was seen (LatestWins only; dst is then unset).
template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline bool window_extremes_v(const double* older, const double* x, std::size_t m,
                                                     std::size_t p, double* a, double* t, double* dst) {
  const Reduced r = window_reduce_v<IsMax, LatestWins, V>(older, x, m, p, a, t);
  if (r.nan) return true;
  merge_pass<IsMax, LatestWins, V>(r.v, r.off, r.count, dst, m);
  return false;
}

// dst[k] = (highest + lowest) * 0.5 of the windows of p values ending at
// high[k] and low[k] (oldest of equal values, NaN never winning), for k < m;
// older_* as for window_extremes_v, a* and t*: scratch of m + p - 1 values.
template <class V>
[[gnu::always_inline]] inline void window_midpoints_v(const double* older_h, const double* high,
                                                      const double* older_l, const double* low, std::size_t m,
                                                      std::size_t p, double* ah, double* th, double* al, double* tl,
                                                      double* dst) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
  const Reduced h = window_reduce_v<true, false, V>(older_h, high, m, p, ah, th);
  const Reduced l = window_reduce_v<false, false, V>(older_l, low, m, p, al, tl);
  const std::size_t count = h.count;  // the same for both: it depends on p only
  std::size_t k = 0;
  for (; k + kLanes <= m; k += kLanes) {
    V hi, lo;
    __builtin_memcpy(&hi, h.v + k + h.off[0], sizeof hi);
    __builtin_memcpy(&lo, l.v + k + l.off[0], sizeof lo);
    for (std::size_t j = 1; j < count; ++j) {
      merge_into<true, false, V>(hi, h.v + k + h.off[j]);
      merge_into<false, false, V>(lo, l.v + k + l.off[j]);
    }
    const V mid = (hi + lo) * 0.5;
    __builtin_memcpy(dst + k, &mid, sizeof mid);
  }
  for (; k < m; ++k) {
    double hi = h.v[k + h.off[0]], lo = l.v[k + l.off[0]];
    for (std::size_t j = 1; j < count; ++j) {
      merge_into<true, false, double>(hi, h.v + k + h.off[j]);
      merge_into<false, false, double>(lo, l.v + k + l.off[j]);
    }
    dst[k] = (hi + lo) * 0.5;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] inline void window_midpoints_avx2(const double* older_h, const double* high,
                                                         const double* older_l, const double* low, std::size_t m,
                                                         std::size_t p, double* ah, double* th, double* al,
                                                         double* tl, double* dst) {
  window_midpoints_v<utils::F64x4>(older_h, high, older_l, low, m, p, ah, th, al, tl, dst);
}
[[gnu::target("avx512f")]] inline void window_midpoints_avx512(const double* older_h, const double* high,
                                                              const double* older_l, const double* low,
                                                              std::size_t m, std::size_t p, double* ah, double* th,
                                                              double* al, double* tl, double* dst) {
  window_midpoints_v<utils::F64x8>(older_h, high, older_l, low, m, p, ah, th, al, tl, dst);
}
#endif

inline void window_midpoints(const double* older_h, const double* high, const double* older_l, const double* low,
                             std::size_t m, std::size_t p, double* ah, double* th, double* al, double* tl,
                             double* dst) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const int level = utils::vector_level();
  if (level == 2) return window_midpoints_avx512(older_h, high, older_l, low, m, p, ah, th, al, tl, dst);
  if (level == 1) return window_midpoints_avx2(older_h, high, older_l, low, m, p, ah, th, al, tl, dst);
#endif
  window_midpoints_v<utils::F64x2>(older_h, high, older_l, low, m, p, ah, th, al, tl, dst);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <bool IsMax, bool LatestWins>
[[gnu::target("avx2")]] bool window_extremes_avx2(const double* older, const double* x, std::size_t m, std::size_t p,
                                                  double* a, double* t, double* dst) {
  return window_extremes_v<IsMax, LatestWins, utils::F64x4>(older, x, m, p, a, t, dst);
}
template <bool IsMax, bool LatestWins>
[[gnu::target("avx512f")]] bool window_extremes_avx512(const double* older, const double* x, std::size_t m,
                                                       std::size_t p, double* a, double* t, double* dst) {
  return window_extremes_v<IsMax, LatestWins, utils::F64x8>(older, x, m, p, a, t, dst);
}
#endif

template <bool IsMax, bool LatestWins>
bool window_extremes(const double* older, const double* x, std::size_t m, std::size_t p, double* a, double* t,
                     double* dst) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const int level = utils::vector_level();
  if (level == 2) return window_extremes_avx512<IsMax, LatestWins>(older, x, m, p, a, t, dst);
  if (level == 1) return window_extremes_avx2<IsMax, LatestWins>(older, x, m, p, a, t, dst);
#endif
  return window_extremes_v<IsMax, LatestWins, utils::F64x2>(older, x, m, p, a, t, dst);
}

// Rows of a run handed to window_extremes at once.
inline constexpr std::size_t kWindowPiece = 2048;

// Whether a run of n values is worth window_extremes_run for a window of p:
// it costs about log2(p) vector passes per value plus pushing up to 2p values
// to bring the tracker's state along.
inline bool window_run_pays(std::uint64_t p, std::size_t n) { return p <= 512 && n >= 4 * p; }

// dst[i] = the extreme of the p values up to x[i] (p >= 1), for i < n; windows
// reaching back before x take their older values from head(to), which writes
// the p - 1 values before x, oldest first. Without LatestWins a NaN never wins (it is taken as
// the start value); with it a NaN makes the call return false, dst then
// partly written. scratch is resized as needed (about 3 (max(kWindowPiece, p) + p) values).
template <bool IsMax, bool LatestWins, class Head>
bool window_extremes_run(Head&& head, const double* x, std::size_t n, std::size_t p, double* dst,
                         std::vector<double>& scratch) {
  const std::size_t piece = std::max(kWindowPiece, p);
  const std::size_t room = checked_add(piece, p - 1);
  if (scratch.size() < 3 * room) scratch.resize(checked_mul(room, 3));
  double* const a = scratch.data();
  double* const t = a + room;
  double* const older = t + room;
  head(older);
  for (std::size_t i = 0; i < n;) {
    const std::size_t m = std::min(piece, n - i);
    // The window's older values: head's, then the input's own (piece >= p).
    if (window_extremes<IsMax, LatestWins>(i == 0 ? older : x + i - (p - 1), x + i, m, p, a, t, dst + i)) return false;
    i += m;
  }
  return true;
}

// ---- the same with the winner's position -----------------------------------
//
// Each window extreme travels with its position (as a double, exact for any
// position in a run): a merge takes the newer side's pair exactly when it
// takes its value, so the position is the scan's winner's.

template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline void merge_pair_into(V& acc, V& acc_i, const double* newer, const double* newer_i) {
  V n, ni;
  __builtin_memcpy(&n, newer, sizeof n);
  __builtin_memcpy(&ni, newer_i, sizeof ni);
  if constexpr (LatestWins) {
    const auto keep = IsMax ? acc > n : acc < n;
    acc = keep ? acc : n;
    acc_i = keep ? acc_i : ni;
  } else {
    const auto take = IsMax ? n > acc : n < acc;
    acc = take ? n : acc;
    acc_i = take ? ni : acc_i;
  }
}

// merge_pass for (value, position) pairs held in v and vi.
template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline void merge_pair_pass(const double* v, const double* vi, const std::size_t* off,
                                                   std::size_t count, double* out, double* out_i, std::size_t len) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
  std::size_t k = 0;
  for (; k + kLanes <= len; k += kLanes) {
    V a, ai;
    __builtin_memcpy(&a, v + k + off[0], sizeof a);
    __builtin_memcpy(&ai, vi + k + off[0], sizeof ai);
    for (std::size_t j = 1; j < count; ++j) merge_pair_into<IsMax, LatestWins, V>(a, ai, v + k + off[j], vi + k + off[j]);
    __builtin_memcpy(out + k, &a, sizeof a);
    __builtin_memcpy(out_i + k, &ai, sizeof ai);
  }
  for (; k < len; ++k) {
    double a = v[k + off[0]], ai = vi[k + off[0]];
    for (std::size_t j = 1; j < count; ++j) merge_pair_into<IsMax, LatestWins, double>(a, ai, v + k + off[j], vi + k + off[j]);
    out[k] = a;
    out_i[k] = ai;
  }
}

// window_extremes_v with positions: dst_i[k] is the position of dst[k] among
// older[0 .. p - 1) followed by x (0 for older[0]). a, ai, t, ti: scratch of
// m + p - 1 values each.
template <bool IsMax, bool LatestWins, class V>
[[gnu::always_inline]] inline bool window_positions_v(const double* older, const double* x, std::size_t m,
                                                      std::size_t p, double* a, double* ai, double* t, double* ti,
                                                      double* dst, double* dst_i) {
  bool nan = load_values<IsMax, LatestWins, V>(older, a, p - 1);
  nan |= load_values<IsMax, LatestWins, V>(x, a + (p - 1), m);
  if (nan) return true;
  std::size_t len = m + p - 1;
  {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    V q;
    for (std::size_t l = 0; l < kLanes; ++l) q[l] = static_cast<double>(l);
    std::size_t k = 0;
    for (; k + kLanes <= len; k += kLanes, q += static_cast<double>(kLanes)) __builtin_memcpy(ai + k, &q, sizeof q);
    for (; k < len; ++k) ai[k] = static_cast<double>(k);
  }
  double* v = a;
  double* vi = ai;
  std::size_t w = 1;
  std::size_t off[8];
  while (4 * w <= p && (p + w - 1) / w > 8) {
    for (std::size_t j = 0; j < 4; ++j) off[j] = j * w;
    merge_pair_pass<IsMax, LatestWins, V>(v, vi, off, 4, t, ti, len - 3 * w);
    len -= 3 * w;
    w *= 4;
    std::swap(v, t);
    std::swap(vi, ti);
  }
  const std::size_t count = (p + w - 1) / w;
  for (std::size_t j = 0; j + 1 < count; ++j) off[j] = j * w;
  off[count - 1] = p - w;
  merge_pair_pass<IsMax, LatestWins, V>(v, vi, off, count, dst, dst_i, m);
  return false;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <bool IsMax, bool LatestWins>
[[gnu::target("avx2")]] bool window_positions_avx2(const double* older, const double* x, std::size_t m, std::size_t p,
                                                   double* a, double* ai, double* t, double* ti, double* dst,
                                                   double* dst_i) {
  return window_positions_v<IsMax, LatestWins, utils::F64x4>(older, x, m, p, a, ai, t, ti, dst, dst_i);
}
template <bool IsMax, bool LatestWins>
[[gnu::target("avx512f")]] bool window_positions_avx512(const double* older, const double* x, std::size_t m,
                                                        std::size_t p, double* a, double* ai, double* t, double* ti,
                                                        double* dst, double* dst_i) {
  return window_positions_v<IsMax, LatestWins, utils::F64x8>(older, x, m, p, a, ai, t, ti, dst, dst_i);
}
#endif

// Calls f(from, values, positions, m) for the rows from..from+m of x (n rows
// in chunks of up to kWindowPiece): the window extremes as window_extremes_run
// gives them, and their positions counted from the window of row `from`'s
// oldest value (position p - 1 is x[from]). head as for window_extremes_run;
// false on a NaN with LatestWins.
template <bool IsMax, bool LatestWins, class Head, class F>
bool window_positions_run(Head&& head, const double* x, std::size_t n, std::size_t p, std::vector<double>& scratch,
                          F&& f) {
  const std::size_t room = checked_add(kWindowPiece, p - 1);
  const std::size_t need = checked_add(checked_mul(room, 5), 2 * kWindowPiece);
  if (scratch.size() < need) scratch.resize(need);
  double* const a = scratch.data();
  double* const ai = a + room;
  double* const t = ai + room;
  double* const ti = t + room;
  double* const older = ti + room;
  double* const vals = older + room;
  double* const pos = vals + kWindowPiece;
  head(older);
  for (std::size_t i = 0; i < n; i += kWindowPiece) {
    const std::size_t m = std::min(kWindowPiece, n - i);
    const double* o = i == 0 ? older : x + i - (p - 1);
    bool nan;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    const int level = utils::vector_level();
    if (level == 2) nan = window_positions_avx512<IsMax, LatestWins>(o, x + i, m, p, a, ai, t, ti, vals, pos);
    else if (level == 1) nan = window_positions_avx2<IsMax, LatestWins>(o, x + i, m, p, a, ai, t, ti, vals, pos);
    else
#endif
      nan = window_positions_v<IsMax, LatestWins, utils::F64x2>(o, x + i, m, p, a, ai, t, ti, vals, pos);
    if (nan) return false;
    f(i, static_cast<const double*>(vals), static_cast<const double*>(pos), m);
  }
  return true;
}

template <bool IsMax, bool LatestWins, bool Indexed>
class BlockExtreme {
 public:
  static constexpr double kWorst =
      IsMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

  // The state apart from the storage's ownership. The one call on the row path
  // works on a copy of it, so nothing is live across that call, and a tracker
  // held in a local variable keeps its state in registers through a row loop
  // (its address is never taken; the single owning pointer keeps its
  // destructor small enough to be inlined).
  struct State {
    double* suf;            // previous block: extreme of its positions k.. (kWorst at span),
                            // then their bars as uint64 bit patterns (Indexed); null in the first block
    std::uint64_t cap;      // slots for raw values; span once the first block is complete
    std::uint64_t span;
    std::uint64_t pos;      // values of the current block pushed so far
    std::uint64_t bars;
    double pre_v;           // extreme of the current block so far
    std::uint64_t pre_i;
    double value;
    std::uint64_t index;
  };

  // span >= 1. A span too long for a ring of that many values fails as the
  // ring would ("capacity overflow").
  explicit BlockExtreme(std::uint64_t span)
      : buf_(copy_of(nullptr, 0, first_cap(span))), s_{nullptr, first_cap(span), span, 0, 0, kWorst, 0, kWorst, 0} {}

  BlockExtreme(const BlockExtreme& o) : buf_(copy_of(o.buf_.get(), o.size(), o.size())), s_(o.s_) {
    if (o.s_.suf != nullptr) s_.suf = buf_.get() + (o.s_.suf - o.buf_.get());
  }
  BlockExtreme(BlockExtreme&&) noexcept = default;
  BlockExtreme& operator=(const BlockExtreme& o) {
    if (this != &o) *this = BlockExtreme(o);
    return *this;
  }
  BlockExtreme& operator=(BlockExtreme&&) noexcept = default;
  ~BlockExtreme() = default;

  void push(double x) {
    State& s = s_;
    step(s, buf_.get(), x);
    // The block is complete, or (in the first block only) the storage is full.
    if (s.pos == s.cap) [[unlikely]] settle_into(s);
  }

  // push(x[i]) for i < n, calling f(i, value(), index(), bars()) after each.
  // The state lives in locals and the inner loop, which runs up to the end of
  // the block or of the storage, calls nothing.
  template <class F>
  void run(const double* x, std::size_t n, F&& f) {
    State s;
    assign(s, s_);
    std::size_t i = 0;
    while (i < n) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, s.cap - s.pos));
      double* buf = buf_.get();
      if (s.suf != nullptr) {
        // The same step with the older part known to exist: no branch.
        for (std::size_t j = i; j < i + m; ++j) {
          step<true>(s, buf, x[j]);
          f(j, s.value, s.index, s.bars);
        }
      } else {
        for (std::size_t j = i; j < i + m; ++j) {
          step(s, buf, x[j]);
          f(j, s.value, s.index, s.bars);
        }
      }
      i += m;
      if (s.pos == s.cap) settle_into(s);
    }
    assign(s_, s);
  }
  // The state run(x, n, f) leaves, reached by pushing only the values from the
  // start of the last complete block on, once the first block is complete.
  void skip(const double* x, std::size_t n) {
    if (s_.suf != nullptr) {
      const std::uint64_t keep = (s_.pos + n) % s_.span + s_.span;
      if (keep < n) {
        s_.bars += n - keep;
        s_.pos = 0;
        s_.pre_v = kWorst;
        x += n - keep;
        n = static_cast<std::size_t>(keep);
      }
    }
    run(x, n, [](std::size_t, double, std::uint64_t, std::uint64_t) {});
  }

  // The newest `count` (< span) values of the window, oldest first; needs a
  // complete first block.
  void tail(double* dst, std::uint64_t count) const {
    const State& s = s_;
    const double* raw = buf_.get();
    for (std::uint64_t j = s.span - count; j < s.span; ++j)
      *dst++ = raw[j < s.span - s.pos ? s.pos + j : j - (s.span - s.pos)];
  }

  // The extreme of the newest min(bars, span) values; kWorst if none beats it
  // (only without LatestWins).
  double value() const { return s_.value; }
  // Its bar; meaningless while value() is kWorst without LatestWins.
  std::uint64_t index() const { return s_.index; }
  std::uint64_t bars() const { return s_.bars; }
  std::uint64_t span() const { return s_.span; }

  // The window as plain values.
  struct Snapshot {
    const double* raw;
    State s;

    // Calls f(v) for the window's values, oldest first.
    template <class F>
    void for_each(F&& f) const {
      if (s.suf != nullptr)
        for (std::uint64_t k = s.pos; k < s.span; ++k) f(raw[k]);
      for (std::uint64_t k = 0; k < s.pos; ++k) f(raw[k]);
    }
  };
  Snapshot snapshot() const { return {buf_.get(), s_}; }

 private:
  // Whether `newer` replaces `older` (false for a NaN newer).
  static bool newer_wins(double newer, double older) {
    if constexpr (LatestWins) return IsMax ? newer >= older : newer <= older;
    else return IsMax ? newer > older : newer < older;
  }
  // Whether `older` replaces `newer` (false for a NaN older).
  static bool older_wins(double older, double newer) {
    if constexpr (LatestWins) return IsMax ? older > newer : older < newer;
    else return IsMax ? older >= newer : older <= newer;
  }
  // a if it is strictly better than b, else b (also when either is NaN): one
  // maxsd / minsd instruction.
  static double strictly_better_or(double a, double b) {
    if constexpr (IsMax) return a > b ? a : b;
    else return a < b ? a : b;
  }

  static std::uint64_t first_cap(std::uint64_t span) {
    check_allocation(utils::RingBuffer<double>::capacity_for(span), sizeof(double));
    return span < 8 ? span : 8;
  }

  // Slots of storage once the first block is complete: the raw values, the
  // suffix extremes and (Indexed) their bars.
  static std::uint64_t full_size(std::uint64_t span) {
    const std::uint64_t suf = checked_add(span, 1);
    return checked_add(span, Indexed ? checked_mul(suf, 2) : suf);
  }
  std::uint64_t size() const { return s_.suf != nullptr ? full_size(s_.span) : s_.cap; }

  // One value: into the block's storage, the prefix and the window's extreme.
  template <bool HavePrev = false>
  static void step(State& s, double* buf, double x) {
    buf[s.pos] = x;
    if constexpr (Indexed) {
      s.pre_i = pick(newer_wins(x, s.pre_v), s.bars, s.pre_i);
    }
    // The same choice as newer_wins (LatestWins sees no NaN) in one instruction.
    if constexpr (LatestWins) {
      s.pre_v = strictly_better_or(s.pre_v, x);
    } else {
      s.pre_v = strictly_better_or(x, s.pre_v);
    }
    s.value = s.pre_v;
    if constexpr (Indexed) s.index = s.pre_i;
    if (HavePrev || s.suf != nullptr) [[likely]] {
      // suf[span] holds kWorst: an empty older part.
      const double o = s.suf[s.pos + 1];
      if constexpr (Indexed) {
        s.index = pick(newer_wins(s.pre_v, o), s.pre_i, std::bit_cast<std::uint64_t>(s.suf[s.span + 1 + s.pos + 1]));
      }
      if constexpr (LatestWins) {
        s.value = strictly_better_or(o, s.pre_v);
      } else {
        s.value = strictly_better_or(s.pre_v, o);
      }
    }
    ++s.bars;
    ++s.pos;
  }

  // settle() on a copy of s, so that s itself never has its address taken.
  void settle_into(State& s) {
    State t;
    assign(t, s);
    double* b = settle(buf_.get(), t);  // frees the storage it replaces
    if (b != buf_.get()) (void)buf_.release(), buf_.reset(b);
    assign(s, t);
  }

  // Field by field, which keeps a tracker in a local variable apart in
  // registers (a copy of the whole struct would pin it to memory).
  static void assign(State& d, const State& s) {
    d.suf = s.suf, d.cap = s.cap, d.span = s.span, d.pos = s.pos, d.bars = s.bars;
    d.pre_v = s.pre_v, d.pre_i = s.pre_i, d.value = s.value, d.index = s.index;
  }

  // pos reached cap: grows the storage in the first block (it follows the
  // values held), or closes a complete block by computing its tails'
  // extremes, newest to oldest. Returns the storage, freeing one it replaced.
  [[gnu::noinline]] static double* settle(double* buf, State& s) {
    if (s.pos < s.span) {
      std::uint64_t cap = s.cap * 2;
      if (cap > s.span) cap = s.span;
      double* grown = copy_of(buf, s.cap, cap).release();
      delete[] buf;
      s.cap = cap;
      return grown;
    }
    const std::uint64_t n = s.span;
    if (s.suf == nullptr) {
      double* full = copy_of(buf, n, full_size(n)).release();
      delete[] buf;
      buf = full;
      s.suf = buf + n;
      s.suf[n] = kWorst;
    }
    const double* raw = buf;
    double* suf_v = s.suf;
    double* suf_i = s.suf + n + 1;
    const std::uint64_t first = s.bars - n;
    // The newest value starts the newest-wins scan (kWorst may not be beaten
    // there); the oldest-wins scan starts from kWorst, which NaN never beats.
    double v_best = LatestWins ? raw[n - 1] : kWorst;
    std::uint64_t i_best = first + n - 1;
    for (std::uint64_t k = n; k-- > 0;) {
      const double v = raw[k];
      if constexpr (LatestWins) {
        if constexpr (Indexed) i_best = pick(older_wins(v, v_best), first + k, i_best);
        v_best = strictly_better_or(v, v_best);
      } else {
        // The older value wins ties; NaN, never winning, is taken as kWorst
        // (one maxsd / minsd against kWorst, off the dependency chain). A bar
        // then taken for a NaN or kWorst is never read: the value is kWorst.
        const double clean = strictly_better_or(v, kWorst);
        if constexpr (Indexed) i_best = pick(older_wins(clean, v_best), first + k, i_best);
        v_best = strictly_better_or(v_best, clean);
      }
      if constexpr (Indexed) suf_i[k] = std::bit_cast<double>(i_best);
      suf_v[k] = v_best;
    }
    s.pos = 0;
    s.pre_v = kWorst;
    return buf;
  }

  // A copy of the first n values of p in new storage of `size` (>= n) slots.
  static std::unique_ptr<double[]> copy_of(const double* p, std::uint64_t n, std::uint64_t size) {
    check_allocation(size, sizeof(double));
    std::unique_ptr<double[]> c = std::make_unique<double[]>(size);
    if (n > 0) std::copy(p, p + n, c.get());
    return c;
  }

  std::unique_ptr<double[]> buf_;  // the raw values: the current block's, then the previous block's tail
  State s_;
};

// The highest of one series and the lowest of another over the same window,
// as two BlockExtreme lanes sharing their counters and one storage (the two
// series' values side by side), so that a pair costs little more than one.
template <bool LatestWins, bool Indexed>
class BlockHiLo {
  using Hi = BlockExtreme<true, LatestWins, Indexed>;
  using Lo = BlockExtreme<false, LatestWins, Indexed>;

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
        s_{nullptr, first_cap(span), span, 0, 0, {Hi::kWorst, 0, Hi::kWorst, 0}, {Lo::kWorst, 0, Lo::kWorst, 0}} {}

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

  // push(high[i], low[i]) for i < n, calling f(i, state) after each; as
  // BlockExtreme::run, the state in locals and no call in the inner loop.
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

  // As BlockExtreme::skip.
  void skip(const double* high, const double* low, std::size_t n) {
    if (s_.suf != nullptr) {
      const std::uint64_t keep = (s_.pos + n) % s_.span + s_.span;
      if (keep < n) {
        s_.bars += n - keep;
        s_.pos = 0;
        s_.hi.pre_v = Hi::kWorst;
        s_.lo.pre_v = Lo::kWorst;
        high += n - keep;
        low += n - keep;
        n = static_cast<std::size_t>(keep);
      }
    }
    run(high, low, n, [](std::size_t, const State&) {});
  }

  // As BlockExtreme::tail, for the highs (else the lows).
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
  // Field by field (see BlockExtreme).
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
    constexpr double kWorst = BlockExtreme<IsMax, LatestWins, Indexed>::kWorst;
    const double v = raw[2 * k];
    if constexpr (LatestWins) {
      if constexpr (Indexed) i_best = pick(older_wins<IsMax>(v, v_best), bar, i_best);
      v_best = strictly_better_or<IsMax>(v, v_best);
    } else {
      const double clean = strictly_better_or<IsMax>(v, kWorst);
      if constexpr (Indexed) i_best = pick(older_wins<IsMax>(clean, v_best), bar, i_best);
      v_best = strictly_better_or<IsMax>(v_best, clean);
    }
    suf_v[2 * k] = v_best;
    if constexpr (Indexed) suf_i[2 * k] = std::bit_cast<double>(i_best);
  }

  // Both lanes' suffixes in one loop, newest to oldest.
  static void suffixes(const double* raw, double* suf_v, double* suf_i, std::uint64_t n, std::uint64_t first) {
    double hv = LatestWins ? raw[2 * (n - 1)] : Hi::kWorst;
    double lv = LatestWins ? raw[2 * (n - 1) + 1] : Lo::kWorst;
    std::uint64_t hi = first + n - 1, li = first + n - 1;
    for (std::uint64_t k = n; k-- > 0;) {
      suffix_step<true>(raw, suf_v, suf_i, k, first + k, hv, hi);
      suffix_step<false>(raw + 1, suf_v + 1, suf_i + 1, k, first + k, lv, li);
    }
  }

  // As BlockExtreme::settle, for both lanes.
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
      s.suf[2 * n] = Hi::kWorst;
      s.suf[2 * n + 1] = Lo::kWorst;
    }
    suffixes(buf, s.suf, s.suf + 2 * (n + 1), n, s.bars - n);
    s.pos = 0;
    s.hi.pre_v = Hi::kWorst;
    s.lo.pre_v = Lo::kWorst;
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
    if (!window_extremes_run<true, LatestWins>(head(high, true), high + i, m, p, hi, scratch)) return false;
    if (!window_extremes_run<false, LatestWins>(head(low, false), low + i, m, p, lo, scratch)) return false;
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
    window_midpoints(first ? oh : high + i - (p - 1), high + i, first ? ol : low + i - (p - 1), low + i, m, p, ah, th,
                     al, tl, out + i);
  }
  w.skip(high, low, n);
}

template <bool IsMax, bool Indexed = false>
class ExtremeWindow {
 public:
  static constexpr double kStart = BlockExtreme<IsMax, false, Indexed>::kWorst;

  explicit ExtremeWindow(std::uint64_t timeperiod)
      : block_(timeperiod == 0 ? 1 : timeperiod), timeperiod_(timeperiod) {}

  // Returns whether the window now holds `timeperiod` values.
  bool push(double x) {
    block_.push(x);
    return block_.bars() >= timeperiod_;
  }

  // The scan's extreme over the current window.
  double value() const { return block_.value(); }

  // push(x[i]) for i < n, calling f(i, full, value()) after each.
  template <class F>
  void run(const double* x, std::size_t n, F&& f) {
    const std::uint64_t timeperiod = timeperiod_;
    std::size_t i = 0;
    // Until the window is full, then without the test.
    const std::uint64_t seen = block_.bars();
    if (seen < timeperiod) {
      const std::size_t m = timeperiod - seen < n ? static_cast<std::size_t>(timeperiod - seen) : n;
      block_.run(x, m, [&](std::size_t j, double v, std::uint64_t, std::uint64_t bars) { f(j, bars >= timeperiod, v); });
      i = m;
    }
    block_.run(x + i, n - i, [&](std::size_t j, double v, std::uint64_t, std::uint64_t) { f(i + j, true, v); });
  }

  // out[i] = (push(x[i]) ? value() : NaN) for i < n.
  void run_values(const double* x, double* out, std::size_t n) {
    const std::uint64_t span = block_.span();
    std::size_t i = 0;
    if (block_.bars() < span) {
      i = static_cast<std::size_t>(std::min<std::uint64_t>(n, span - block_.bars()));
      run(x, i, [&](std::size_t k, bool full, double v) { out[k] = full ? v : kNaN; });
    }
    if (i == n) return;
    // The window is full from here on (span >= timeperiod).
    if (window_run_pays(span, n - i)) {
      const std::size_t p = static_cast<std::size_t>(span);
      window_extremes_run<IsMax, false>([&](double* to) { block_.tail(to, p - 1); }, x + i, n - i, p, out + i,
                                        scratch_);
      block_.skip(x + i, n - i);
    } else {
      block_.run(x + i, n - i, [&](std::size_t k, double v, std::uint64_t, std::uint64_t) { out[i + k] = v; });
    }
  }

  // (bars seen - timeperiod + j) with j the scan's position in the window.
  double index() const { return index_of(block_.value(), block_.index(), block_.bars()); }

  // out[i] = (push(x[i]) ? index() : NaN) for i < n.
  //
  // For a full window and a run long enough to pay, the winners' positions
  // come from window_positions_run.
  void run_indices(const double* x, double* out, std::size_t n) {
    const std::uint64_t timeperiod = timeperiod_;
    const std::uint64_t span = block_.span();
    if (block_.bars() < span || block_.bars() < timeperiod || !window_run_pays(span, n)) {
      block_.run(x, n, [&](std::size_t i, double v, std::uint64_t index, std::uint64_t bars) {
        out[i] = bars >= timeperiod ? index_of(v, index, bars) : kNaN;
      });
      return;
    }
    const std::size_t p = static_cast<std::size_t>(span);
    const std::uint64_t first = block_.bars();  // bar of x[0]
    window_positions_run<IsMax, false>(
        [&](double* to) { block_.tail(to, p - 1); }, x, n, p, scratch_,
        [&](std::size_t from, const double* vals, const double* pos, std::size_t m) {
          // index_of for a full window: position q of row from + k is bar
          // first + from - (p - 1) + q, and the result bar + p - timeperiod
          // (g + 1 - timeperiod for bar g without a winner), summed in
          // doubles: exact, as every bar count is below 2^53.
          const double winner = to_f64(first + from - (p - 1) + p - timeperiod);
          const double none = to_f64(first + from + 1 - timeperiod);
          double* o = out + from;
          for (std::size_t k = 0; k < m; ++k)
            o[k] = vals[k] != kStart ? winner + pos[k] : none + static_cast<double>(k);
        });
    block_.skip(x, n);
  }

 private:
  double index_of(double value, std::uint64_t index, std::uint64_t seen) const {
    const std::uint64_t len = seen < block_.span() ? seen : block_.span();
    std::uint64_t j = 0;
    if (value != kStart) j = index - (seen - len);
    return to_f64(seen - timeperiod_ + j);
  }

  BlockExtreme<IsMax, false, Indexed> block_;
  std::uint64_t timeperiod_;
  std::vector<double> scratch_;  // for window_extremes_run, window_positions_run
};

}  // namespace detail

// Rolling maximum (IsMax) or minimum of the window, NaN values skipped.
template <bool IsMax>
class Extreme {
 public:
  explicit Extreme(std::uint64_t timeperiod) : window_(timeperiod) {}
  double next(double x) { return window_.push(x) ? window_.value() : kNaN; }

  // out[i] = next(x[i]) for i < n.
  void next_block(const double* x, double* out, std::size_t n) { window_.run_values(x, out, n); }

 private:
  detail::ExtremeWindow<IsMax> window_;
};

// Bar index (from 0 at the first bar given) of the rolling maximum or minimum.
template <bool IsMax>
class ExtremeIndex {
 public:
  explicit ExtremeIndex(std::uint64_t timeperiod) : window_(timeperiod) {}
  double next(double x) { return window_.push(x) ? window_.index() : kNaN; }

  // out[i] = next(x[i]) for i < n.
  void next_block(const double* x, double* out, std::size_t n) { window_.run_indices(x, out, n); }

 private:
  detail::ExtremeWindow<IsMax, true> window_;
};

using MAX = Extreme<true>;
using MIN = Extreme<false>;
using MAXINDEX = ExtremeIndex<true>;
using MININDEX = ExtremeIndex<false>;

// Rolling sum kept as a running total: the oldest value is subtracted before the
// new one is added, and the total is never rebuilt, so a NaN input keeps every
// later output NaN.
class SUM {
 public:
  explicit SUM(std::uint64_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}
  double next(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) sum_ = sum_ - *window_.pop_front();
    window_.push_back(x);
    sum_ = x + sum_;
    return window_.len() < timeperiod_ ? kNaN : sum_;
  }

  // Exactly `for i < n: out[i] = next(x[i])`. Once the window is full the value
  // leaving at each row is the window's oldest, then the input timeperiod rows
  // back, so the sum runs in a register without the window in between.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (timeperiod_ == 0 || window_.len() < timeperiod_); ++i) out[i] = next(x[i]);
    if (i == n) return;
    const std::size_t p = static_cast<std::size_t>(timeperiod_);
    const std::size_t from_window = std::min<std::size_t>(n - i, p);
    double sum = sum_;
    std::size_t k = i;
    for (std::size_t j = 0; j < from_window; ++j, ++k) {
      sum = x[k] + (sum - window_[j]);
      out[k] = sum;
    }
    for (; k < n; ++k) {
      sum = x[k] + (sum - x[k - p]);
      out[k] = sum;
    }
    sum_ = sum;
    // The window ends as next leaves it: its newest p values.
    for (std::size_t j = n - i > p ? n - p : i; j < n; ++j) {
      window_.pop_front();
      window_.push_back(x[j]);
    }
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t timeperiod_;
  double sum_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::rolling
