// The window-extreme kernels (see extremes.hpp), once per processor target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/extremes.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "indicators/kernels/extremes.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// a > b ? a : b and a < b ? a : b: b when the two are equal or either is NaN.
// x86's Max and Min are exactly those instructions (maxpd / minpd); elsewhere
// the compare and select spell the same rule.
HWY_INLINE V GreaterOr(V a, V b) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
  return hn::Max(a, b);
#else
  return hn::IfThenElse(hn::Gt(a, b), a, b);
#endif
}
HWY_INLINE V LessOr(V a, V b) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
  return hn::Min(a, b);
#else
  return hn::IfThenElse(hn::Lt(a, b), a, b);
#endif
}
inline double GreaterOr(double a, double b) { return a > b ? a : b; }
inline double LessOr(double a, double b) { return a < b ? a : b; }

// a if strictly better than b, else b.
template <bool IsMax, class T>
HWY_INLINE T BetterOr(T a, T b) {
  if constexpr (IsMax) return GreaterOr(a, b);
  else return LessOr(a, b);
}

// The merge of an older and a newer extreme: the newer one only when it is
// strictly better (LatestWins: unless the older one is strictly better).
template <bool IsMax, bool LatestWins, class T>
HWY_INLINE T Merge(T older, T newer) {
  if constexpr (LatestWins) return BetterOr<IsMax>(older, newer);
  else return BetterOr<IsMax>(newer, older);
}

template <bool IsMax>
constexpr double kWorst = IsMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

// out[k] = the merge of v[k + off[0]], v[k + off[1]], ... (count >= 1
// offsets, ascending: oldest first) for k < len.
template <bool IsMax, bool LatestWins>
HWY_INLINE void MergePass(const double* v, const std::size_t* off, std::size_t count, double* out, std::size_t len) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  std::size_t k = 0;
  for (; k + 2 * N <= len; k += 2 * N) {
    V a = hn::LoadU(d, v + k + off[0]);
    V b = hn::LoadU(d, v + k + N + off[0]);
    for (std::size_t j = 1; j < count; ++j) {
      a = Merge<IsMax, LatestWins>(a, hn::LoadU(d, v + k + off[j]));
      b = Merge<IsMax, LatestWins>(b, hn::LoadU(d, v + k + N + off[j]));
    }
    hn::StoreU(a, d, out + k);
    hn::StoreU(b, d, out + k + N);
  }
  for (; k < len; ++k) {
    double a = v[k + off[0]];
    for (std::size_t j = 1; j < count; ++j) a = Merge<IsMax, LatestWins>(a, v[k + off[j]]);
    out[k] = a;
  }
}

// to[k] = from[k] for k < count; without LatestWins NaN becomes the start
// value, with it the result tells whether a NaN was seen.
template <bool IsMax, bool LatestWins>
HWY_INLINE bool LoadValues(const double* from, double* to, std::size_t count) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  const V worst = hn::Set(d, kWorst<IsMax>);
  auto seen = hn::FirstN(d, 0);  // no lane
  std::size_t k = 0;
  for (; k + N <= count; k += N) {
    V v = hn::LoadU(d, from + k);
    if constexpr (LatestWins) seen = hn::Or(seen, hn::Ne(v, v));
    else v = BetterOr<IsMax>(v, worst);
    hn::StoreU(v, d, to + k);
  }
  bool nan = !hn::AllFalse(d, seen);
  for (; k < count; ++k) {
    const double v = from[k];
    if constexpr (LatestWins) {
      nan |= v != v;
      to[k] = v;
    } else {
      to[k] = BetterOr<IsMax>(v, kWorst<IsMax>);
    }
  }
  return nan;
}

// out[j] = the merge of x[j .. j + 4) for j < len, each value loaded as
// LoadValues stores it; with LatestWins returns whether x[j] is NaN for any
// j < len.
template <bool IsMax, bool LatestWins>
HWY_INLINE bool QuadPass(const double* x, double* out, std::size_t len) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  const V worst = hn::Set(d, kWorst<IsMax>);
  auto seen = hn::FirstN(d, 0);  // no lane
  std::size_t k = 0;
  for (; k + N <= len; k += N) {
    V c0 = hn::LoadU(d, x + k), c1 = hn::LoadU(d, x + k + 1);
    V c2 = hn::LoadU(d, x + k + 2), c3 = hn::LoadU(d, x + k + 3);
    if constexpr (LatestWins) {
      seen = hn::Or(seen, hn::Ne(c0, c0));
    } else {
      c0 = BetterOr<IsMax>(c0, worst);
      c1 = BetterOr<IsMax>(c1, worst);
      c2 = BetterOr<IsMax>(c2, worst);
      c3 = BetterOr<IsMax>(c3, worst);
    }
    c0 = Merge<IsMax, LatestWins>(c0, c1);
    c2 = Merge<IsMax, LatestWins>(c2, c3);
    hn::StoreU(Merge<IsMax, LatestWins>(c0, c2), d, out + k);
  }
  bool nan = !hn::AllFalse(d, seen);
  for (; k < len; ++k) {
    double c[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const double v = x[k + j];
      if constexpr (LatestWins) {
        if (j == 0) nan |= v != v;
        c[j] = v;
      } else {
        c[j] = BetterOr<IsMax>(v, kWorst<IsMax>);
      }
    }
    double acc = c[0];
    for (std::size_t j = 1; j < 4; ++j) acc = Merge<IsMax, LatestWins>(acc, c[j]);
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

template <bool IsMax, bool LatestWins>
HWY_INLINE Reduced WindowReduce(const double* older, const double* x, std::size_t m, std::size_t p, double* a,
                                double* t) {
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
    nan = LoadValues<IsMax, LatestWins>(older, a, p - 1);
    nan |= LoadValues<IsMax, LatestWins>(x, a + (p - 1), edge);
    const std::size_t len4 = m + p - 4;
    const std::size_t from_edge = len4 < p - 1 ? len4 : p - 1;
    for (std::size_t j = 0; j < 4; ++j) off[j] = j;
    MergePass<IsMax, LatestWins>(a, off, 4, t, from_edge);
    if (len4 > from_edge) {
      nan |= QuadPass<IsMax, LatestWins>(x, t + (p - 1), len4 - (p - 1));
      if constexpr (LatestWins) {
        for (std::size_t k = m - 3; k < m; ++k) nan |= x[k] != x[k];
      }
    }
    len = len4;
    w = 4;
    std::swap(v, t);
  } else {
    nan = LoadValues<IsMax, LatestWins>(older, a, p - 1);
    nan |= LoadValues<IsMax, LatestWins>(x, a + (p - 1), m);
  }
  r.nan = nan;
  if (nan) return r;
  while (4 * w <= p && (p + w - 1) / w > 8) {
    for (std::size_t j = 0; j < 4; ++j) off[j] = j * w;
    MergePass<IsMax, LatestWins>(v, off, 4, t, len - 3 * w);
    len -= 3 * w;
    w *= 4;
    std::swap(v, t);
  }
  // The window of p: windows at 0, w, 2w, ... and the last one ending with it.
  r.count = (p + w - 1) / w;
  for (std::size_t j = 0; j + 1 < r.count; ++j) off[j] = j * w;
  off[r.count - 1] = p - w;
  r.v = v;
  return r;
}

template <bool IsMax, bool LatestWins>
bool WindowExtremesT(const double* older, const double* x, std::size_t m, std::size_t p, double* a, double* t,
                     double* dst) {
  const Reduced r = WindowReduce<IsMax, LatestWins>(older, x, m, p, a, t);
  if (r.nan) return true;
  MergePass<IsMax, LatestWins>(r.v, r.off, r.count, dst, m);
  return false;
}

bool WindowExtremes(bool is_max, bool latest_wins, const double* older, const double* x, std::size_t m,
                    std::size_t p, double* a, double* t, double* dst) {
  if (is_max) {
    return latest_wins ? WindowExtremesT<true, true>(older, x, m, p, a, t, dst)
                       : WindowExtremesT<true, false>(older, x, m, p, a, t, dst);
  }
  return latest_wins ? WindowExtremesT<false, true>(older, x, m, p, a, t, dst)
                     : WindowExtremesT<false, false>(older, x, m, p, a, t, dst);
}

void WindowMidpoints(const double* older_h, const double* high, const double* older_l, const double* low,
                     std::size_t m, std::size_t p, double* ah, double* th, double* al, double* tl, double* dst) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  const Reduced h = WindowReduce<true, false>(older_h, high, m, p, ah, th);
  const Reduced l = WindowReduce<false, false>(older_l, low, m, p, al, tl);
  const std::size_t count = h.count;  // the same for both: it depends on p only
  const V half = hn::Set(d, 0.5);
  std::size_t k = 0;
  for (; k + N <= m; k += N) {
    V hi = hn::LoadU(d, h.v + k + h.off[0]);
    V lo = hn::LoadU(d, l.v + k + l.off[0]);
    for (std::size_t j = 1; j < count; ++j) {
      hi = Merge<true, false>(hi, hn::LoadU(d, h.v + k + h.off[j]));
      lo = Merge<false, false>(lo, hn::LoadU(d, l.v + k + l.off[j]));
    }
    hn::StoreU(hn::Mul(hn::Add(hi, lo), half), d, dst + k);
  }
  for (; k < m; ++k) {
    double hi = h.v[k + h.off[0]], lo = l.v[k + l.off[0]];
    for (std::size_t j = 1; j < count; ++j) {
      hi = Merge<true, false>(hi, h.v[k + h.off[j]]);
      lo = Merge<false, false>(lo, l.v[k + l.off[j]]);
    }
    dst[k] = (hi + lo) * 0.5;
  }
}

// ---- with the winner's position --------------------------------------------
//
// Each window extreme travels with its position (as a double, exact for any
// position in a run): a merge takes the newer side's pair exactly when it
// takes its value, so the position is the scan's winner's.

// merge_pass for (value, position) pairs held in v and vi.
template <bool IsMax, bool LatestWins>
HWY_INLINE void MergePairPass(const double* v, const double* vi, const std::size_t* off, std::size_t count,
                              double* out, double* out_i, std::size_t len) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  std::size_t k = 0;
  for (; k + N <= len; k += N) {
    V a = hn::LoadU(d, v + k + off[0]);
    V ai = hn::LoadU(d, vi + k + off[0]);
    for (std::size_t j = 1; j < count; ++j) {
      const V n = hn::LoadU(d, v + k + off[j]);
      const V ni = hn::LoadU(d, vi + k + off[j]);
      // The position follows the value's choice: Merge takes the newer side
      // exactly where the mask says so.
      if constexpr (LatestWins) {
        const auto keep = IsMax ? hn::Gt(a, n) : hn::Lt(a, n);
        ai = hn::IfThenElse(keep, ai, ni);
      } else {
        const auto take = IsMax ? hn::Gt(n, a) : hn::Lt(n, a);
        ai = hn::IfThenElse(take, ni, ai);
      }
      a = Merge<IsMax, LatestWins>(a, n);
    }
    hn::StoreU(a, d, out + k);
    hn::StoreU(ai, d, out_i + k);
  }
  for (; k < len; ++k) {
    double a = v[k + off[0]], ai = vi[k + off[0]];
    for (std::size_t j = 1; j < count; ++j) {
      const double n = v[k + off[j]], ni = vi[k + off[j]];
      if constexpr (LatestWins) {
        const bool keep = IsMax ? a > n : a < n;
        a = keep ? a : n;
        ai = keep ? ai : ni;
      } else {
        const bool take = IsMax ? n > a : n < a;
        a = take ? n : a;
        ai = take ? ni : ai;
      }
    }
    out[k] = a;
    out_i[k] = ai;
  }
}

template <bool IsMax, bool LatestWins>
bool WindowPositionsT(const double* older, const double* x, std::size_t m, std::size_t p, double* a, double* ai,
                      double* t, double* ti, double* dst, double* dst_i) {
  bool nan = LoadValues<IsMax, LatestWins>(older, a, p - 1);
  nan |= LoadValues<IsMax, LatestWins>(x, a + (p - 1), m);
  if (nan) return true;
  std::size_t len = m + p - 1;
  {
    const D d;
    const std::size_t N = hn::Lanes(d);
    const V step = hn::Set(d, static_cast<double>(N));
    V q = hn::Iota(d, 0.0);
    std::size_t k = 0;
    for (; k + N <= len; k += N, q = hn::Add(q, step)) hn::StoreU(q, d, ai + k);
    for (; k < len; ++k) ai[k] = static_cast<double>(k);
  }
  double* v = a;
  double* vi = ai;
  std::size_t w = 1;
  std::size_t off[8];
  while (4 * w <= p && (p + w - 1) / w > 8) {
    for (std::size_t j = 0; j < 4; ++j) off[j] = j * w;
    MergePairPass<IsMax, LatestWins>(v, vi, off, 4, t, ti, len - 3 * w);
    len -= 3 * w;
    w *= 4;
    std::swap(v, t);
    std::swap(vi, ti);
  }
  const std::size_t count = (p + w - 1) / w;
  for (std::size_t j = 0; j + 1 < count; ++j) off[j] = j * w;
  off[count - 1] = p - w;
  MergePairPass<IsMax, LatestWins>(v, vi, off, count, dst, dst_i, m);
  return false;
}

bool WindowPositions(bool is_max, bool latest_wins, const double* older, const double* x, std::size_t m,
                     std::size_t p, double* a, double* ai, double* t, double* ti, double* dst, double* dst_i) {
  if (is_max) {
    return latest_wins ? WindowPositionsT<true, true>(older, x, m, p, a, ai, t, ti, dst, dst_i)
                       : WindowPositionsT<true, false>(older, x, m, p, a, ai, t, ti, dst, dst_i);
  }
  return latest_wins ? WindowPositionsT<false, true>(older, x, m, p, a, ai, t, ti, dst, dst_i)
                     : WindowPositionsT<false, false>(older, x, m, p, a, ai, t, ti, dst, dst_i);
}

// ---- long windows: blocks of p ------------------------------------------
//
// The values are cut into blocks of p from y[0]: the window of p values from
// y[k] is the tail of k's block (its suffix from k) followed by the head of the
// next block up to k + p - 1 (its prefix), or, for k at a block's start, that
// whole block, which the prefix then holds as well. So every window is one
// merge of a suffix and a prefix, at two passes per value whatever p is.
// The scans are serial within a block; several go side by side to keep the
// chains apart.

// One step of a scan: acc (and its position) merged with y[i], which is the
// newer of the two in a prefix and the older in a suffix.
// c ? a : b by a bit mask: a conditional choice of a position compiles to a
// branch, which mispredicts whenever a new extreme comes.
HWY_INLINE double Pick(bool c, double a, double b) {
  const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(c);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) | (std::bit_cast<std::uint64_t>(b) & ~m));
}

template <bool IsMax, bool Indexed, bool Prefix>
HWY_INLINE void ScanStep(const double* y, std::size_t i, double& acc, double& acc_i, double* out, double* out_i) {
  const double v = y[i];
  if constexpr (Prefix) {
    // acc older, v newer: v only when strictly better.
    if constexpr (Indexed) acc_i = Pick(IsMax ? v > acc : v < acc, static_cast<double>(i), acc_i);
    acc = BetterOr<IsMax>(v, acc);
  } else {
    // v older, acc newer: acc only when strictly better.
    if constexpr (Indexed) acc_i = Pick(IsMax ? acc > v : acc < v, acc_i, static_cast<double>(i));
    acc = BetterOr<IsMax>(acc, v);
  }
  out[i] = acc;
  if constexpr (Indexed) out_i[i] = acc_i;
}

// The prefixes and suffixes of the blocks of p among y[0 .. len), the last
// block possibly shorter: both scans of two blocks side by side, four chains.
template <bool IsMax, bool Indexed>
HWY_INLINE void BlockScans(const double* y, std::size_t len, std::size_t p, double* pre, double* pre_i, double* suf,
                           double* suf_i) {
  // Named accumulators: in an array the compilers keep them in memory.
  std::size_t b = 0;
  for (; b + 2 * p <= len; b += 2 * p) {
    double p0 = kWorst<IsMax>, p0_i = 0.0, s0 = kWorst<IsMax>, s0_i = 0.0;
    double p1 = kWorst<IsMax>, p1_i = 0.0, s1 = kWorst<IsMax>, s1_i = 0.0;
    const std::size_t c = b + p;
    for (std::size_t t = 0; t < p; ++t) {
      ScanStep<IsMax, Indexed, true>(y, b + t, p0, p0_i, pre, pre_i);
      ScanStep<IsMax, Indexed, false>(y, b + (p - 1 - t), s0, s0_i, suf, suf_i);
      ScanStep<IsMax, Indexed, true>(y, c + t, p1, p1_i, pre, pre_i);
      ScanStep<IsMax, Indexed, false>(y, c + (p - 1 - t), s1, s1_i, suf, suf_i);
    }
  }
  for (; b < len; b += p) {
    const std::size_t n = len - b < p ? len - b : p;
    double pa = kWorst<IsMax>, pa_i = 0.0, sa = kWorst<IsMax>, sa_i = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      ScanStep<IsMax, Indexed, true>(y, b + t, pa, pa_i, pre, pre_i);
      ScanStep<IsMax, Indexed, false>(y, b + (n - 1 - t), sa, sa_i, suf, suf_i);
    }
  }
}

template <bool IsMax, bool Indexed>
HWY_INLINE void LongWindowsT(const double* y, std::size_t m, std::size_t p, double* pre, double* pre_i, double* suf,
                             double* suf_i, double* dst, double* dst_i) {
  const std::size_t len = m + p - 1;
  BlockScans<IsMax, Indexed>(y, len, p, pre, pre_i, suf, suf_i);
  // dst[k] = the merge of suf[k] (older) and pre[k + p - 1] (newer).
  const double* const head = pre + (p - 1);
  const D d;
  const std::size_t N = hn::Lanes(d);
  std::size_t k = 0;
  for (; k + N <= m; k += N) {
    const V a = hn::LoadU(d, suf + k);
    const V n = hn::LoadU(d, head + k);
    if constexpr (Indexed) {
      const auto take = IsMax ? hn::Gt(n, a) : hn::Lt(n, a);
      hn::StoreU(hn::IfThenElse(take, hn::LoadU(d, pre_i + (p - 1) + k), hn::LoadU(d, suf_i + k)), d, dst_i + k);
    }
    hn::StoreU(Merge<IsMax, false>(a, n), d, dst + k);
  }
  for (; k < m; ++k) {
    const double a = suf[k], n = head[k];
    const bool take = IsMax ? n > a : n < a;
    if constexpr (Indexed) dst_i[k] = take ? pre_i[p - 1 + k] : suf_i[k];
    dst[k] = take ? n : a;
  }
}

void LongWindows(bool is_max, const double* y, std::size_t m, std::size_t p, double* pre, double* pre_i, double* suf,
                 double* suf_i, double* dst, double* dst_i) {
  if (dst_i != nullptr) {
    if (is_max) return LongWindowsT<true, true>(y, m, p, pre, pre_i, suf, suf_i, dst, dst_i);
    return LongWindowsT<false, true>(y, m, p, pre, pre_i, suf, suf_i, dst, dst_i);
  }
  if (is_max) return LongWindowsT<true, false>(y, m, p, pre, pre_i, suf, suf_i, dst, dst_i);
  return LongWindowsT<false, false>(y, m, p, pre, pre_i, suf, suf_i, dst, dst_i);
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(WindowExtremes);
HWY_EXPORT(WindowPositions);
HWY_EXPORT(WindowMidpoints);
HWY_EXPORT(LongWindows);

void long_windows(bool is_max, const double* y, std::size_t m, std::size_t p, double* pre, double* pre_i,
                  double* suf, double* suf_i, double* dst, double* dst_i) {
  HWY_DYNAMIC_DISPATCH(LongWindows)(is_max, y, m, p, pre, pre_i, suf, suf_i, dst, dst_i);
}

bool window_extremes(bool is_max, bool latest_wins, const double* older, const double* x, std::size_t m,
                     std::size_t p, double* a, double* t, double* dst) {
  return HWY_DYNAMIC_DISPATCH(WindowExtremes)(is_max, latest_wins, older, x, m, p, a, t, dst);
}

bool window_positions(bool is_max, bool latest_wins, const double* older, const double* x, std::size_t m,
                      std::size_t p, double* a, double* ai, double* t, double* ti, double* dst, double* dst_i) {
  return HWY_DYNAMIC_DISPATCH(WindowPositions)(is_max, latest_wins, older, x, m, p, a, ai, t, ti, dst, dst_i);
}

void window_midpoints(const double* older_h, const double* high, const double* older_l, const double* low,
                      std::size_t m, std::size_t p, double* ah, double* th, double* al, double* tl, double* dst) {
  HWY_DYNAMIC_DISPATCH(WindowMidpoints)(older_h, high, older_l, low, m, p, ah, th, al, tl, dst);
}

}  // namespace tessaline::kernels
#endif
