#pragma once
// TA-Lib-style rolling statistics: the least-squares line family, variance and
// standard deviation, Pearson correlation and beta of one-bar returns.
//
// Running sums follow the usual rule (added on entry, subtracted on exit, never
// re-summed) as long as the values leaving the window are finite. When a value
// whose terms are not finite (an infinity, a NaN, or a square or product that
// overflowed) leaves, subtracting it would leave the sums NaN or infinite for
// good; instead the sums are re-added from the remaining window, oldest first,
// so a non-finite value only affects the bars whose window holds it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "traits.hpp"
#include "utils/const_divide.hpp"
#include "utils/nan_scan.hpp"
#include "utils/numeric.hpp"
#include "utils/simd.hpp"
#include "utils/ring_buffer.hpp"

namespace tessaline::indicators::incremental::statistics_ta {

// Window of the last `timeperiod` values (evict, then push) with a running sum
// and sum of squares. A `timeperiod` of 0 behaves as a window of one value.
class RollingWindow {
 public:
  explicit RollingWindow(std::size_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}

  // Returns true when the window holds at least `timeperiod` values.
  bool push(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) {
      const double v = *window_.pop_front();
      const double vv = v * v;
      if (std::isfinite(v) && std::isfinite(vv)) {
        sum_ = sum_ - v;
        sum_sq_ = sum_sq_ - vv;
      } else {
        resum();
      }
    }
    window_.push_back(x);
    sum_ = x + sum_;
    sum_sq_ = x * x + sum_sq_;
    return full();
  }

  // Pushes x[k] for k in [from, to) as push would, storing the sums after each
  // push in sum[k - from] and sum_sq[k - from]. The values leaving the window are
  // read from x: x holds the `length()` values before `from` and the window is
  // full. The stored values are brought up to date by `settle`.
  void push_run(const double* x, std::size_t from, std::size_t to, double* sum, double* sum_sq) {
    const std::size_t len = length();
    double s = sum_;
    double sq = sum_sq_;
    for (std::size_t k = from; k < to; ++k) {
      const double v = x[k - len];
      const double vv = v * v;
      if (std::isfinite(v) && std::isfinite(vv)) [[likely]] {
        s = s - v;
        sq = sq - vv;
      } else {
        // The window after the eviction: x[k - len + 1 .. k).
        s = -0.0;
        sq = -0.0;
        for (std::size_t i = k - len + 1; i < k; ++i) {
          s = s + x[i];
          sq = sq + x[i] * x[i];
        }
      }
      const double xk = x[k];
      s = xk + s;
      sq = xk * xk + sq;
      sum[k - from] = s;
      sum_sq[k - from] = sq;
    }
    sum_ = s;
    sum_sq_ = sq;
  }

  // After push_run over x[from, to): the window holds the values push would have
  // left in it.
  void settle(const double* x, std::size_t from, std::size_t to) {
    const std::size_t len = length();
    for (std::size_t k = std::max(from, to - std::min(to, len)); k < to; ++k) {
      if (window_.len() >= timeperiod_ && !window_.empty()) window_.pop_front();
      window_.push_back(x[k]);
    }
  }

  // The number of values a full window holds (one for a `timeperiod` of 0).
  std::size_t length() const { return timeperiod_ == 0 ? 1 : timeperiod_; }
  bool full() const { return window_.len() >= timeperiod_; }
  double sum() const { return sum_; }
  double sum_sq() const { return sum_sq_; }
  std::size_t timeperiod() const { return timeperiod_; }
  const utils::RingBuffer<double>& values() const { return window_; }

 private:
  void resum() {
    double s = -0.0;
    double sq = -0.0;
    for (double v : window_) {
      s = s + v;
      sq = sq + v * v;
    }
    sum_ = s;
    sum_sq_ = sq;
  }

  utils::RingBuffer<double> window_;
  std::size_t timeperiod_;
  double sum_ = 0.0;
  double sum_sq_ = 0.0;
};

namespace detail {

// The block paths below keep several bars' sums in vector lanes: each lane adds
// the same terms in the same order as the one-bar path, so every lane rounds
// exactly as that path.
using utils::F64x2;
using utils::F64x4;
using utils::F64x8;
using utils::I64x2;
using utils::vector_level;

inline F64x2 load2(const double* p) {
  F64x2 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store2(double* p, F64x2 v) { __builtin_memcpy(p, &v, sizeof v); }

// Window sums of consecutive bars, the bars in the lanes of `Acc` vectors V (all
// of them in registers): bar b's window is w[b .. b + len). Each lane adds the
// same terms in the same order as the one-bar path, from +0.0.
//   linreg: sy[b] = sum of y, sxy[b] = sum of y * i (abscissa i from 0)
//   correl: the sums of x, y, x*x, y*y and x*y of the pairs (wx[b+i], wy[b+i])
template <class V, int Acc>
[[gnu::always_inline]] inline void linreg_window_sums(const double* w, std::size_t len, double* sy, double* sxy) {
  constexpr int kLanes = sizeof(V) / sizeof(double);
  V a[Acc] = {}, b[Acc] = {};
  double fi = 0.0;  // to_f64(i), exact for any window that fits in memory
  for (std::size_t i = 0; i < len; ++i, fi += 1.0) {
#pragma GCC unroll 8
    for (int j = 0; j < Acc; ++j) {
      V y;
      __builtin_memcpy(&y, w + i + kLanes * j, sizeof y);
      a[j] = a[j] + y;
      b[j] = b[j] + y * fi;
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < Acc; ++j) {
    __builtin_memcpy(sy + kLanes * j, &a[j], sizeof(V));
    __builtin_memcpy(sxy + kLanes * j, &b[j], sizeof(V));
  }
}

// correl: s[m * kCorrelBars + b] holds sum m of bar b (m: 0 x, 1 y, 2 x*x, 3 y*y,
// 4 x*y); this call fills bars 0 .. Acc * lanes.
inline constexpr std::size_t kCorrelBars = 16;

template <class V, int Acc>
[[gnu::always_inline]] inline void correl_window_sums(const double* wx, const double* wy, std::size_t len,
                                                      double* s) {
  constexpr int kLanes = sizeof(V) / sizeof(double);
  V sx[Acc] = {}, sy[Acc] = {}, sxx[Acc] = {}, syy[Acc] = {}, sxy[Acc] = {};
  for (std::size_t i = 0; i < len; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < Acc; ++j) {
      V a, b;
      __builtin_memcpy(&a, wx + i + kLanes * j, sizeof a);
      __builtin_memcpy(&b, wy + i + kLanes * j, sizeof b);
      sx[j] = sx[j] + a;
      sy[j] = sy[j] + b;
      sxx[j] = sxx[j] + a * a;
      syy[j] = syy[j] + b * b;
      sxy[j] = sxy[j] + a * b;
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < Acc; ++j) {
    double* at = s + kLanes * j;
    __builtin_memcpy(at, &sx[j], sizeof(V));
    __builtin_memcpy(at + kCorrelBars, &sy[j], sizeof(V));
    __builtin_memcpy(at + 2 * kCorrelBars, &sxx[j], sizeof(V));
    __builtin_memcpy(at + 3 * kCorrelBars, &syy[j], sizeof(V));
    __builtin_memcpy(at + 4 * kCorrelBars, &sxy[j], sizeof(V));
  }
}

// The same sums on wider registers where the processor has them (chosen at run
// time, so the library still runs on any x86-64): 32 linreg or 16 correl bars
// per call, whatever the width.
inline constexpr std::size_t kLinRegBars = 32;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] inline void linreg_window_sums_avx2(const double* w, std::size_t len, double* sy,
                                                            double* sxy) {
  linreg_window_sums<F64x4, 4>(w, len, sy, sxy);
  linreg_window_sums<F64x4, 4>(w + 16, len, sy + 16, sxy + 16);
}
[[gnu::target("avx512f")]] inline void linreg_window_sums_avx512(const double* w, std::size_t len, double* sy,
                                                                 double* sxy) {
  linreg_window_sums<F64x8, 4>(w, len, sy, sxy);
}
// The fits of 32 bars from their window sums, each lane rounding as the
// one-bar path: slope = fma(n, sxy, -sx * sy) / d, intercept = (sy - sx * slope)
// / n. Both divisors are whole numbers; where every numerator of a vector lies
// in the range of the multiply path of utils::ConstDivisor, the quotients take
// it (the same bits as the divide, without the divider).
struct LinRegFit {
  double n, sx, d;
  utils::ConstDivisor by_d, by_n;
};
[[gnu::target("avx512f")]] inline __m512d divide8(__m512d a, const utils::ConstDivisor& c) {
  if (c.fast()) {
    const __m512d t = _mm512_abs_pd(a);
    const __mmask8 ok = _mm512_cmp_pd_mask(t, _mm512_set1_pd(utils::ConstDivisor::min_fast()), _CMP_GE_OQ) &
                        _mm512_cmp_pd_mask(t, _mm512_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
    if (ok == 0xFF) [[likely]] {
      return _mm512_fmadd_pd(a, _mm512_set1_pd(c.hi()), _mm512_mul_pd(a, _mm512_set1_pd(c.lo())));
    }
  }
  return _mm512_div_pd(a, _mm512_set1_pd(c.divisor()));
}
[[gnu::target("avx512f")]] inline void linreg_fit_avx512(const double* w, std::size_t len, const LinRegFit& f,
                                                        double* slope, double* intercept) {
  alignas(64) double sy[kLinRegBars], sxy[kLinRegBars];
  linreg_window_sums<F64x8, 4>(w, len, sy, sxy);
  const __m512d n = _mm512_set1_pd(f.n), sx = _mm512_set1_pd(f.sx), nsx = _mm512_set1_pd(-f.sx);
#pragma GCC unroll 4
  for (std::size_t j = 0; j < kLinRegBars; j += 8) {
    const __m512d y = _mm512_load_pd(sy + j);
    // _mm512_fmadd_pd rounds once, as fused_multiply_add does.
    const __m512d s = divide8(_mm512_fmadd_pd(n, _mm512_load_pd(sxy + j), _mm512_mul_pd(nsx, y)), f.by_d);
    _mm512_storeu_pd(slope + j, s);
    _mm512_storeu_pd(intercept + j, divide8(_mm512_sub_pd(y, _mm512_mul_pd(sx, s)), f.by_n));
  }
}
[[gnu::target("avx2")]] inline void correl_window_sums_avx2(const double* wx, const double* wy, std::size_t len,
                                                            double* s) {
  correl_window_sums<F64x4, 2>(wx, wy, len, s);
  correl_window_sums<F64x4, 2>(wx + 8, wy + 8, len, s + 8);
}

// The correlations of 16 consecutive bars into out[0 .. 16) (window of `len`
// pairs, n = len as a double), each lane rounding as the one-bar path: sums,
// then the fused differences, two square roots, the quotient, and kNaN where
// either difference is 0. On AVX-512 the whole block stays in registers.
inline void correl_block_sse2(const double* wx, const double* wy, std::size_t len, double n, double* out);

[[gnu::target("avx512f")]] inline void correl_block_avx512(const double* wx, const double* wy, std::size_t len,
                                                           double n, double* out) {
  alignas(64) double s[5 * kCorrelBars];
  correl_window_sums<F64x8, 2>(wx, wy, len, s);
  const F64x8 fn = _mm512_set1_pd(n);
  const F64x8 nan = _mm512_set1_pd(kNaN);
#pragma GCC unroll 2
  for (std::size_t j = 0; j < kCorrelBars; j += 8) {
    F64x8 v[5];
    for (int m = 0; m < 5; ++m) __builtin_memcpy(&v[m], s + m * kCorrelBars + j, sizeof(F64x8));
    const F64x8 sx = v[0], sy = v[1], sxx = v[2], syy = v[3], sxy = v[4];
    // _mm512_fmadd_pd rounds once, as fused_multiply_add does.
    const F64x8 dx = _mm512_fmadd_pd(fn, sxx, -(sx * sx));
    const F64x8 dy = _mm512_fmadd_pd(fn, syy, -(sy * sy));
    const F64x8 num = _mm512_fmadd_pd(fn, sxy, sy * (-sx));
    // (The masked form with every lane selected: the plain one trips a header
    // warning about an undefined pass-through operand.)
    const F64x8 r = num / (F64x8(_mm512_maskz_sqrt_pd(0xFF, dx)) * F64x8(_mm512_maskz_sqrt_pd(0xFF, dy)));
    const F64x8 res = ((dx == 0.0) | (dy == 0.0)) ? nan : r;
    __builtin_memcpy(out + j, &res, sizeof res);
  }
}

inline void linreg_window_sums_wide(const double* w, std::size_t len, double* sy, double* sxy) {
  const int level = vector_level();
  if (level == 2) return linreg_window_sums_avx512(w, len, sy, sxy);
  if (level == 1) return linreg_window_sums_avx2(w, len, sy, sxy);
  for (std::size_t b = 0; b < kLinRegBars; b += 8) linreg_window_sums<F64x2, 4>(w + b, len, sy + b, sxy + b);
}
inline void correl_window_sums_wide(const double* wx, const double* wy, std::size_t len, double* s) {
  const int level = vector_level();
  if (level >= 1) return correl_window_sums_avx2(wx, wy, len, s);
  for (std::size_t b = 0; b < kCorrelBars; b += 4) correl_window_sums<F64x2, 2>(wx + b, wy + b, len, s + b);
}
// The correlations of 16 bars as the processor computes them fastest; `level`
// picks a narrower path (for tests), or -1 the widest available.
inline void correl_block(const double* wx, const double* wy, std::size_t len, double n, double* out,
                         int level = -1) {
  const int available = vector_level();
  if (level < 0 || level > available) level = available;
  if (level == 2) return correl_block_avx512(wx, wy, len, n, out);
  correl_block_sse2(wx, wy, len, n, out);
}
#else
inline void linreg_window_sums_wide(const double* w, std::size_t len, double* sy, double* sxy) {
  for (std::size_t b = 0; b < kLinRegBars; b += 8) linreg_window_sums<F64x2, 4>(w + b, len, sy + b, sxy + b);
}
inline void correl_window_sums_wide(const double* wx, const double* wy, std::size_t len, double* s) {
  for (std::size_t b = 0; b < kCorrelBars; b += 4) correl_window_sums<F64x2, 2>(wx + b, wy + b, len, s + b);
}
inline void correl_block(const double* wx, const double* wy, std::size_t len, double n, double* out, int = -1) {
  correl_block_sse2(wx, wy, len, n, out);
}
#endif

// Lane by lane: a where the mask is all ones, b where it is zero. Written with
// the register instructions (a compiler left to itself may pick a scalar branch
// or move per lane).
inline F64x2 select2(I64x2 mask, F64x2 a, F64x2 b) {
#if defined(__x86_64__)
  const __m128d m = _mm_castsi128_pd(reinterpret_cast<__m128i>(mask));
  return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
#else
  return reinterpret_cast<F64x2>((reinterpret_cast<I64x2>(a) & mask) | (reinterpret_cast<I64x2>(b) & ~mask));
#endif
}

// fmax_nan(v, 0.0) on both lanes: v where v >= 0 (-0.0 included), else +0.0
// (for a negative v and for NaN).
inline F64x2 max_zero2(F64x2 v) {
#if defined(__x86_64__)
  return _mm_and_pd(_mm_castsi128_pd(reinterpret_cast<__m128i>(v >= 0.0)), v);
#else
  return reinterpret_cast<F64x2>(reinterpret_cast<I64x2>(v) & (v >= 0.0));
#endif
}

// The square root of both lanes, each as std::sqrt rounds it.
inline F64x2 sqrt2(F64x2 v) {
#if defined(__x86_64__)
  return _mm_sqrt_pd(v);
#else
  return F64x2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// fused_multiply_add on both lanes: one instruction where the processor has it.
inline F64x2 fused_multiply_add2(F64x2 a, F64x2 b, F64x2 c) {
#if defined(__x86_64__) && !defined(__FMA__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_expect(tessaline::detail::cpu_has_fma, 1)) {
    __asm__("vfmadd231pd %[b], %[a], %[c]" : [c] "+x"(c) : [a] "x"(a), [b] "x"(b));  // c += a * b
    return c;
  }
#endif
  return F64x2{fused_multiply_add(a[0], b[0], c[0]), fused_multiply_add(a[1], b[1], c[1])};
}

}  // namespace detail

// Least-squares line over the last `timeperiod` values (evict, then push),
// abscissa 0 at the oldest value. The sums over the window are re-added on every
// full bar, oldest first from +0.0; the abscissa sums depend on the window
// length only and are added once. A `timeperiod` of 0 behaves as a window of one
// value.
class LinRegCore {
 public:
  explicit LinRegCore(std::size_t timeperiod) : window_(timeperiod), timeperiod_(timeperiod) {}

  // (slope, intercept) once the window is full; both NaN for a degenerate fit.
  std::optional<std::pair<double, double>> push(double x) {
    if (!enter(x)) return std::nullopt;
    double sy = 0.0;
    double sxy = 0.0;
    const std::size_t len = window_.len();
    for (std::size_t i = 0; i < len; ++i) {
      const double y = window_[i];
      sy = sy + y;
      sxy = sxy + y * to_f64(i);
    }
    constants(len);
    return fit(sy, sxy);
  }

  // Steps x[0..n) as n calls of push would: calls emit(k, slope, intercept) for
  // every bar k whose window is full and warm(k) for the others. Bars whose
  // window lies inside x are summed several at a time.
  template <class Emit, class Warm>
  void push_block(const double* x, std::size_t n, Emit&& emit, Warm&& warm) {
    const std::size_t len = timeperiod_;
    // Bars whose window reaches back before x (all of them for a window of one
    // value, which never fits) step one at a time.
    const std::size_t head = len < 2 ? n : std::min(n, len - 1);
    for (std::size_t k = 0; k < head; ++k) {
      if (const auto f = push(x[k])) {
        emit(k, f->first, f->second);
      } else {
        warm(k);
      }
    }
    if (head == n) return;
    constants(len);
    std::size_t k = head;
    // Several bars per pass, each lane fed the same values in the same order as
    // push; the fits two bars at a time.
    // (A degenerate fit, d == 0, takes the one-bar loop below.)
    for (; d_ != 0.0 && k + detail::kLinRegBars <= n; k += detail::kLinRegBars) fit_bars(x, k, emit);
    for (; k < n; ++k) {
      const double* w = x + (k + 1 - len);
      double sy = 0.0;
      double sxy = 0.0;
      for (std::size_t i = 0; i < len; ++i) {
        sy = sy + w[i];
        sxy = sxy + w[i] * to_f64(i);
      }
      const auto [slope, intercept] = fit(sy, sxy);
      emit(k, slope, intercept);
    }
    // The window ends as push would have left it: the last `len` values.
    for (std::size_t j = std::max(head, n - len); j < n; ++j) enter(x[j]);
  }

  // push_block over rows that may hold NaN: calls nan(k) for such a row, which
  // does not enter the window. Groups of 32 bars whose windows lie in x after
  // the last NaN (tested 8 rows at a time just before they are summed) take the
  // vector path; every other bar steps through push.
  template <class Emit, class Warm, class Nan>
  void push_block_nan(const double* x, std::size_t n, Emit&& emit, Warm&& warm, Nan&& nan) {
    constexpr std::size_t B = detail::kLinRegBars;
    const std::size_t len = timeperiod_;
    std::size_t clean = 0;   // rows before i since the last NaN (or since x[0])
    std::size_t synced = 0;  // the window holds every row before this one
    bool fits = false;       // the constants are made and give a fit (d != 0)
    std::size_t i = 0;
    while (i < n) {
      if (len >= 2 && clean + 1 >= len && i + B <= n &&
          !(utils::any_nan8(i, x) || utils::any_nan8(i + 8, x) || utils::any_nan8(i + 16, x) ||
            utils::any_nan8(i + 24, x))) {
        if (!fits) {
          constants(len);
          fits = d_ != 0.0;
        }
        if (fits) {
          fit_bars(x, i, emit);
          clean += B;
          i += B;
          continue;
        }
      }
      // The window catches up with the rows that took the vector path.
      for (std::size_t j = std::max(synced, i - std::min(i, len)); j < i; ++j) enter(x[j]);
      if (std::isnan(x[i])) {
        nan(i);
        clean = 0;
      } else if (const auto f = push(x[i])) {
        emit(i, f->first, f->second);
        ++clean;
      } else {
        warm(i);
        ++clean;
      }
      synced = ++i;
    }
    for (std::size_t j = std::max(synced, n - std::min(n, len)); j < n; ++j) enter(x[j]);
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  // Bars k .. k + kLinRegBars whose windows lie in x (x[k + 1 - len] on), with
  // the constants made and d != 0: emit(bar, slope, intercept) two at a time.
  template <class Emit>
  void fit_bars(const double* x, std::size_t k, Emit& emit) {
    constexpr std::size_t B = detail::kLinRegBars;
    const std::size_t len = timeperiod_;
    const double fn = n_, sx = sx_, d = d_;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (detail::vector_level() == 2) {
      const detail::LinRegFit fit{fn, sx, d, utils::ConstDivisor(d), utils::ConstDivisor(fn)};
      alignas(64) double slope[B], intercept[B];
      detail::linreg_fit_avx512(x + (k + 1 - len), len, fit, slope, intercept);
#pragma GCC unroll 8
      for (std::size_t j = 0; j < B; j += 2) emit(k + j, detail::load2(slope + j), detail::load2(intercept + j));
      return;
    }
#endif
    alignas(64) double sy[B], sxy[B];
    detail::linreg_window_sums_wide(x + (k + 1 - len), len, sy, sxy);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < B; j += 2) {
      const detail::F64x2 y = detail::load2(sy + j);
      const detail::F64x2 slope = detail::fused_multiply_add2(detail::F64x2{fn, fn}, detail::load2(sxy + j), (-sx) * y) / d;
      const detail::F64x2 intercept = (y - sx * slope) / fn;
      emit(k + j, slope, intercept);
    }
  }

  // Evicts, then pushes; true when the window is full.
  bool enter(double x) {
    if (window_.len() >= timeperiod_ && !window_.empty()) window_.pop_front();
    window_.push_back(x);
    return window_.len() >= timeperiod_;
  }

  // The abscissa sums of a full window of `len` values, added once.
  void constants(std::size_t len) {
    if (len_ == len) return;
    double sx = 0.0;
    double sxx = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double fi = to_f64(i);
      sx = sx + fi;
      sxx = sxx + fi * fi;
    }
    n_ = to_f64(len);
    sx_ = sx;
    d_ = fused_multiply_add(n_, sxx, -(sx * sx));
    len_ = len;
  }

  // The fit from the window sums; the constants are those of a full window.
  std::pair<double, double> fit(double sy, double sxy) const {
    if (d_ == 0.0) return {kNaN, kNaN};
    const double slope = fused_multiply_add(n_, sxy, (-sx_) * sy) / d_;
    const double intercept = (sy - sx_ * slope) / n_;
    return {slope, intercept};
  }

  utils::RingBuffer<double> window_;
  std::size_t timeperiod_;
  std::size_t len_ = 0;  // window length the constants below are for (0: none yet)
  double n_ = 0.0;
  double sx_ = 0.0;
  double d_ = 0.0;
};

namespace detail {

enum class LinRegOutput { Value, Slope, Intercept, Angle, Forecast };

// One layout and constructor for the five regression indicators; they differ
// only in which point of the fitted line they report.
template <LinRegOutput Out>
class LinRegIndicator {
 public:
  explicit LinRegIndicator(std::size_t timeperiod) : core_(timeperiod), timeperiod_(timeperiod) {}

  double next(double x) {
    const auto fit = core_.push(x);
    if (!fit) return kNaN;
    return output(fit->first, fit->second);
  }

  // Exactly `for i < n: out[i] = next(x[i])`.
  void next_block(const double* x, double* out, std::size_t n) {
    core_.push_block(x, n, emitter(out), [&](std::size_t k) { out[k] = kNaN; });
  }

  // The same over rows that may hold NaN: such a row gives kNaN and does not
  // enter the window.
  void next_block_nan(const double* x, double* out, std::size_t n) {
    const auto none = [&](std::size_t k) { out[k] = kNaN; };
    core_.push_block_nan(x, n, emitter(out), none, none);
  }

 private:
  // Stores the reported point of the line for one bar, or two in lanes.
  auto emitter(double* out) const {
    return [self = this, out](std::size_t k, auto slope, auto intercept) {
      if constexpr (std::is_same_v<decltype(slope), double>) {
        out[k] = self->output(slope, intercept);
      } else {
        store2(out + k, self->output(slope, intercept));
      }
    };
  }

  // The reported point of the line, for one bar or for two in lanes.
  template <class T>
  T output(T slope, T intercept) const {
    if constexpr (Out == LinRegOutput::Angle && !std::is_same_v<T, double>) {
      return T{output(slope[0], intercept[0]), output(slope[1], intercept[1])};
    } else if constexpr (Out == LinRegOutput::Value) {
      return (to_f64(timeperiod_) - 1.0) * slope + intercept;
    } else if constexpr (Out == LinRegOutput::Slope) {
      return slope;
    } else if constexpr (Out == LinRegOutput::Intercept) {
      return intercept;
    } else if constexpr (Out == LinRegOutput::Angle) {
      return std::atan(slope) * 57.29577951308232;
    } else {
      return to_f64(timeperiod_) * slope + intercept;
    }
  }

  LinRegCore core_;
  std::size_t timeperiod_;
};

// Population variance of a full window from its running sums, clamped at 0
// (a NaN variance also gives 0).
inline double window_variance(const RollingWindow& w) {
  const double n = to_f64(w.timeperiod());
  const double mean = w.sum() / n;
  const double mean_sq = w.sum_sq() / n;
  return fmax_nan(mean_sq - mean * mean, 0.0);
}

// One layout and constructor for the variance (`StdDev` false) and the standard
// deviation times `nbdev` (`StdDev` true) of a RollingWindow.
template <bool StdDev>
class DeviationIndicator {
 public:
  DeviationIndicator(std::size_t timeperiod, double nbdev)
      : window_(timeperiod), timeperiod_(timeperiod), nbdev_(nbdev) {}

  double next(double x) {
    if (!window_.push(x)) return kNaN;
    if constexpr (StdDev) {
      return std::sqrt(window_variance(window_)) * nbdev_;
    } else {
      return window_variance(window_);
    }
  }

  // Exactly `for i < n: out[i] = next(x[i])`. Once the window is full and the
  // value leaving it is in x, the sums run through push_run and the variances
  // follow two bars at a time.
  void next_block(const double* x, double* out, std::size_t n) {
    const std::size_t len = window_.length();
    const std::size_t head = std::min(n, len);
    for (std::size_t k = 0; k < head; ++k) out[k] = next(x[k]);
    if (head == n) return;
    for (std::size_t k = head; k < n; k += kRun) run(x, k, std::min(k + kRun, n), out);
    window_.settle(x, head, n);
  }

  // The same over rows that may hold NaN: such a row gives kNaN and does not
  // enter the window. Eight rows are tested at a time just before they are
  // stepped; runs of rows whose window lies in x since the last NaN take the
  // block path.
  void next_block_nan(const double* x, double* out, std::size_t n) {
    const std::size_t len = window_.length();
    std::size_t clean = 0;     // rows before i since the last NaN (or since x[0])
    std::size_t from = n;      // first row of the block path's current stretch (n: none)
    std::size_t i = 0;
    while (i < n) {
      std::size_t m = 0;  // NaN-free rows from i, whole 8-row groups, at most kRun
      while (m < kRun && i + m + 8 <= n && !utils::any_nan8(i + m, x)) m += 8;
      if (m == 0) {
        if (from != n) window_.settle(x, from, i), from = n;
        const bool nan = std::isnan(x[i]);
        out[i] = nan ? kNaN : next(x[i]);
        clean = nan ? 0 : clean + 1;
        ++i;
        continue;
      }
      if (clean >= len && window_.full()) {
        if (from == n) from = i;
        run(x, i, i + m, out);
      } else {
        for (std::size_t k = i; k < i + m; ++k) out[k] = next(x[k]);
      }
      clean += m;
      i += m;
    }
    if (from != n) window_.settle(x, from, n);
  }

  std::size_t timeperiod() const { return timeperiod_; }
  double nbdev() const { return nbdev_; }

 private:
  static constexpr std::size_t kRun = 64;

  // Rows [from, to) (at most kRun) through push_run, the variances two at a
  // time; the window itself is brought up to date by settle afterwards.
  void run(const double* x, std::size_t from, std::size_t to, double* out) {
    const double fn = to_f64(timeperiod_);
    const std::size_t m = to - from;
    alignas(16) double sum[kRun + 1], sum_sq[kRun + 1];
    window_.push_run(x, from, to, sum, sum_sq);
    sum[m] = sum_sq[m] = 0.0;  // an odd run's last pair is half padding
    for (std::size_t j = 0; j < m; j += 2) {
      const detail::F64x2 mean = detail::load2(sum + j) / fn;
      const detail::F64x2 mean_sq = detail::load2(sum_sq + j) / fn;
      detail::F64x2 v = detail::max_zero2(mean_sq - mean * mean);
      if constexpr (StdDev) v = detail::sqrt2(v) * nbdev_;
      if (j + 1 < m) {
        detail::store2(out + from + j, v);
      } else {
        out[from + j] = v[0];
      }
    }
  }

  RollingWindow window_;
  std::size_t timeperiod_;
  double nbdev_;
};

}  // namespace detail

// Fitted value at the newest bar of the window.
using TaLINEARREG = detail::LinRegIndicator<detail::LinRegOutput::Value>;
using TaLINEARREG_SLOPE = detail::LinRegIndicator<detail::LinRegOutput::Slope>;
// Fitted value at the oldest bar of the window.
using TaLINEARREG_INTERCEPT = detail::LinRegIndicator<detail::LinRegOutput::Intercept>;
// Slope as an angle in degrees.
using TaLINEARREG_ANGLE = detail::LinRegIndicator<detail::LinRegOutput::Angle>;
// Fitted line extended one bar past the newest.
using TaTSF = detail::LinRegIndicator<detail::LinRegOutput::Forecast>;

// Rolling population variance; `nbdev` is kept but not used.
using TaVAR = detail::DeviationIndicator<false>;
// Rolling population standard deviation times `nbdev`.
using TaSTDDEV = detail::DeviationIndicator<true>;

// Rolling Pearson correlation of (x, y); NaN for a window without variance in
// either series. The sums are re-added from both windows in place on every bar.
class TaCORREL {
 public:
  explicit TaCORREL(std::size_t timeperiod) : xs_(timeperiod), ys_(timeperiod), timeperiod_(timeperiod) {}

  double next(Pair bar) {
    enter(bar.first, bar.second);
    if (xs_.len() < timeperiod_) return kNaN;

    const std::size_t len = xs_.len();
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double x = xs_[i];
      const double y = ys_[i];
      sx = sx + x;
      sy = sy + y;
      sxx = sxx + x * x;
      syy = syy + y * y;
      sxy = sxy + x * y;
    }
    return correlation(to_f64(len), sx, sy, sxx, syy, sxy);
  }

  // Exactly `for i < n: out[i] = next(Pair{x[i], y[i]})`. Bars whose window lies
  // inside x and y are summed several at a time, each lane adding the same terms
  // in the same order as next.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    const std::size_t len = timeperiod_;
    // Bars whose window reaches back before x step one at a time (all of them
    // for a window below two values).
    const std::size_t head = len < 2 ? n : std::min(n, len - 1);
    for (std::size_t k = 0; k < head; ++k) out[k] = next(Pair{x[k], y[k]});
    if (head == n) return;
    const double fn = to_f64(len);
    std::size_t k = head;
    constexpr std::size_t B = detail::kCorrelBars;
    for (; k + B <= n; k += B) detail::correl_block(x + (k + 1 - len), y + (k + 1 - len), len, fn, out + k);
    for (; k < n; ++k) {
      const double* wx = x + (k + 1 - len);
      const double* wy = y + (k + 1 - len);
      double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
      for (std::size_t i = 0; i < len; ++i) {
        sx = sx + wx[i];
        sy = sy + wy[i];
        sxx = sxx + wx[i] * wx[i];
        syy = syy + wy[i] * wy[i];
        sxy = sxy + wx[i] * wy[i];
      }
      out[k] = correlation(fn, sx, sy, sxx, syy, sxy);
    }
    // The windows end as next would have left them: the last `len` pairs.
    for (std::size_t j = std::max(head, n - len); j < n; ++j) enter(x[j], y[j]);
  }

  // The same over rows that may hold NaN (in either input): such a row gives
  // kNaN and does not enter the windows. Groups of 16 bars whose windows lie in
  // x and y after the last NaN (tested 8 rows at a time just before they are
  // summed) take the vector path; every other bar steps through next.
  void next_block_nan(const double* x, const double* y, double* out, std::size_t n) {
    constexpr std::size_t B = detail::kCorrelBars;
    const std::size_t len = timeperiod_;
    const double fn = to_f64(len);
    std::size_t clean = 0;   // rows before i since the last NaN (or since row 0)
    std::size_t synced = 0;  // the windows hold every row before this one
    std::size_t i = 0;
    while (i < n) {
      if (len >= 2 && clean + 1 >= len && i + B <= n &&
          !(utils::any_nan8(i, x, y) || utils::any_nan8(i + 8, x, y))) {
        detail::correl_block(x + (i + 1 - len), y + (i + 1 - len), len, fn, out + i);
        clean += B;
        i += B;
        continue;
      }
      // The windows catch up with the rows that took the vector path.
      for (std::size_t j = std::max(synced, i - std::min(i, len)); j < i; ++j) enter(x[j], y[j]);
      if (std::isnan(x[i]) || std::isnan(y[i])) {
        out[i] = kNaN;
        clean = 0;
      } else {
        out[i] = next(Pair{x[i], y[i]});
        ++clean;
      }
      synced = ++i;
    }
    for (std::size_t j = std::max(synced, n - std::min(n, len)); j < n; ++j) enter(x[j], y[j]);
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  // Evicts (once the windows hold `timeperiod` pairs), then pushes.
  void enter(double a, double b) {
    if (xs_.len() >= timeperiod_) {
      xs_.pop_front();
      ys_.pop_front();
    }
    xs_.push_back(a);
    ys_.push_back(b);
  }

  static double correlation(double n, double sx, double sy, double sxx, double syy, double sxy) {
    const double dx = fused_multiply_add(n, sxx, -(sx * sx));
    const double dy = fused_multiply_add(n, syy, -(sy * sy));
    if (dy == 0.0 || dx == 0.0) return kNaN;
    const double num = fused_multiply_add(n, sxy, sy * (-sx));
    return num / (std::sqrt(dx) * std::sqrt(dy));
  }

  utils::RingBuffer<double> xs_;
  utils::RingBuffer<double> ys_;
  std::size_t timeperiod_;
};

namespace detail {

inline void correl_block_sse2(const double* wx, const double* wy, std::size_t len, double n, double* out) {
  alignas(64) double s[5 * kCorrelBars];
  correl_window_sums_wide(wx, wy, len, s);
  const F64x2 fn = {n, n};
#pragma GCC unroll 8
  for (std::size_t j = 0; j < kCorrelBars; j += 2) {
    const F64x2 sx = load2(s + j), sy = load2(s + kCorrelBars + j), sxx = load2(s + 2 * kCorrelBars + j);
    const F64x2 syy = load2(s + 3 * kCorrelBars + j), sxy = load2(s + 4 * kCorrelBars + j);
    const F64x2 dx = fused_multiply_add2(fn, sxx, -(sx * sx));
    const F64x2 dy = fused_multiply_add2(fn, syy, -(sy * sy));
    const F64x2 num = fused_multiply_add2(fn, sxy, sy * (-sx));
    const F64x2 r = num / (sqrt2(dx) * sqrt2(dy));
    store2(out + j, select2((dx == 0.0) | (dy == 0.0), F64x2{kNaN, kNaN}, r));
  }
}

}  // namespace detail

// Rolling beta: slope of the second series' one-bar returns regressed on the
// first series' returns. A bar whose previous value of either series is absent
// or exactly 0 gives NaN and records no return.
class TaBETA {
 public:
  explicit TaBETA(std::size_t timeperiod) : rxs_(timeperiod), rys_(timeperiod), timeperiod_(timeperiod) {}

  double next(Pair bar) {
    const std::optional<double> px = prev_x_;
    const std::optional<double> py = prev_y_;
    prev_x_ = bar.first;
    prev_y_ = bar.second;
    if (!px || !py || *px == 0.0 || *py == 0.0) return kNaN;

    const double rx = (bar.first - *px) / *px;
    const double ry = (bar.second - *py) / *py;

    if (rxs_.len() >= timeperiod_ && !rxs_.empty()) {
      const double a = *rxs_.pop_front();
      const double b = *rys_.pop_front();
      const double aa = a * a;
      const double ab = a * b;
      if (std::isfinite(a) && std::isfinite(b) && std::isfinite(aa) && std::isfinite(ab)) {
        sx_ = sx_ - a;
        sy_ = sy_ - b;
        sxx_ = sxx_ - aa;
        sxy_ = sxy_ - ab;
      } else {
        resum();
      }
    }
    rxs_.push_back(rx);
    rys_.push_back(ry);
    sx_ = sx_ + rx;
    sy_ = sy_ + ry;
    sxx_ = sxx_ + rx * rx;
    sxy_ = sxy_ + rx * ry;

    if (rxs_.len() < timeperiod_) return kNaN;
    const double n = to_f64(timeperiod_);
    const double d = sxx_ * n - sx_ * sx_;
    if (d > 0.0) return (sxy_ * n - sy_ * sx_) / d;
    return 0.0;
  }

  // Exactly `for i < n: out[i] = next(Pair{x[i], y[i]})`. When the run holds no
  // price of 0 (so every bar after the first records a return) and the window is
  // at most 256 returns, the bars after the first timeperiod + 2 compute their
  // returns, and the return leaving the window, from x and y (divided two at a
  // time), step the sums in registers and divide the results two at a time.
  // Otherwise every bar steps through next.
  void next_block(const double* x, const double* y, double* out, std::size_t n) {
    using detail::F64x2;
    constexpr std::size_t kRun = 256;
    const std::size_t p = timeperiod_;
    const bool fast = p >= 2 && p <= kRun && n > p + 2 && !has_zero(x, n) && !has_zero(y, n);
    const std::size_t head = fast ? p + 2 : n;
    for (std::size_t k = 0; k < head; ++k) out[k] = next(Pair{x[k], y[k]});
    if (head == n) return;
    // Bars 1 .. head - 1 recorded returns, so from here on the window holds the
    // returns of bars k - p .. k - 1 at bar k.
    const double fn = to_f64(p);
    Sums s{sx_, sy_, sxx_, sxy_};
    // rx[i], ry[i]: the returns of bar k0 - p + i.
    alignas(16) double rx[2 * kRun + 2], ry[2 * kRun + 2];
    std::size_t count = 0;
    for (std::size_t k0 = head; k0 < n; k0 += kRun) {
      const std::size_t m = std::min(kRun, n - k0);
      count = m + p;
      returns(x + (k0 - p - 1), count, rx);
      returns(y + (k0 - p - 1), count, ry);
      alignas(16) double num[kRun + 1], den[kRun + 1];
      for (std::size_t j = 0; j < m; ++j) {
        const double a = rx[j];
        const double b = ry[j];
        const double aa = a * a;
        const double ab = a * b;
        if (std::isfinite(a) && std::isfinite(b) && std::isfinite(aa) && std::isfinite(ab)) [[likely]] {
          s.x = s.x - a;
          s.y = s.y - b;
          s.xx = s.xx - aa;
          s.xy = s.xy - ab;
        } else {
          // The window after the eviction: the returns of bars k - p + 1 .. k - 1.
          s = Sums{-0.0, -0.0, -0.0, -0.0};
          for (std::size_t i = j + 1; i < j + p; ++i) {
            s.x = s.x + rx[i];
            s.y = s.y + ry[i];
            s.xx = s.xx + rx[i] * rx[i];
            s.xy = s.xy + rx[i] * ry[i];
          }
        }
        const double rxk = rx[j + p];
        const double ryk = ry[j + p];
        s.x = s.x + rxk;
        s.y = s.y + ryk;
        s.xx = s.xx + rxk * rxk;
        s.xy = s.xy + rxk * ryk;
        den[j] = s.xx * fn - s.x * s.x;
        num[j] = s.xy * fn - s.y * s.x;
      }
      num[m] = 0.0, den[m] = 1.0;  // an odd run's last pair is half padding
      for (std::size_t j = 0; j < m; j += 2) {
        const F64x2 d = detail::load2(den + j);
        // num / d where d > 0, else +0.0.
        const F64x2 v = detail::select2(d > 0.0, detail::load2(num + j) / d, F64x2{0.0, 0.0});
        if (j + 1 < m) {
          detail::store2(out + k0 + j, v);
        } else {
          out[k0 + j] = v[0];
        }
      }
    }
    sx_ = s.x, sy_ = s.y, sxx_ = s.xx, sxy_ = s.xy;
    // The windows end with the returns of the last p bars.
    for (std::size_t i = count - p; i < count; ++i) {
      rxs_.pop_front();
      rys_.pop_front();
      rxs_.push_back(rx[i]);
      rys_.push_back(ry[i]);
    }
    prev_x_ = x[n - 1];
    prev_y_ = y[n - 1];
  }

  std::size_t timeperiod() const { return timeperiod_; }

 private:
  struct Sums {
    double x, y, xx, xy;
  };

  // r[i] = (v[i + 1] - v[i]) / v[i] for i < count, two at a time.
  static void returns(const double* v, std::size_t count, double* r) {
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
      const detail::F64x2 prev = detail::load2(v + i);
      detail::store2(r + i, (detail::load2(v + i + 1) - prev) / prev);
    }
    for (; i < count; ++i) r[i] = (v[i + 1] - v[i]) / v[i];
  }

  // True when any of v[0 .. n) is 0 (of either sign).
  static bool has_zero(const double* v, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      const detail::I64x2 z = detail::load2(v + i) == 0.0;
      if ((z[0] | z[1]) != 0) return true;
    }
    return i < n && v[i] == 0.0;
  }

  // Re-adds the four sums over the returns held, oldest first.
  void resum() {
    double sx = -0.0;
    double sy = -0.0;
    double sxx = -0.0;
    double sxy = -0.0;
    const std::size_t len = rxs_.len();
    for (std::size_t i = 0; i < len; ++i) {
      const double a = rxs_[i];
      const double b = rys_[i];
      sx = sx + a;
      sy = sy + b;
      sxx = sxx + a * a;
      sxy = sxy + a * b;
    }
    sx_ = sx;
    sy_ = sy;
    sxx_ = sxx;
    sxy_ = sxy;
  }

  std::optional<double> prev_x_;
  std::optional<double> prev_y_;
  utils::RingBuffer<double> rxs_;
  utils::RingBuffer<double> rys_;
  std::size_t timeperiod_;
  double sx_ = 0.0;
  double sy_ = 0.0;
  double sxx_ = 0.0;
  double sxy_ = 0.0;
};

}  // namespace tessaline::indicators::incremental::statistics_ta
