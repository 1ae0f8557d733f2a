// Block kernels of the rolling statistics. Each lane holds one bar and adds the
// same terms in the same order as that bar's `next`, so it rounds the same way.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/statistics.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "indicators/kernels/fused-inl.hpp"
#include "indicators/kernels/statistics.hpp"
#include "utils/prefetch.hpp"
#include "utils/running_sum.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

using D = hn::ScalableTag<double>;
using D1 = hn::CappedTag<double, 1>;  // the lanes left over after whole vectors

// a / c.divisor(), bit for bit: where the processor fuses and every lane lies in
// the range of ConstDivisor's multiply path, by that path, else by the divide.
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE V DivideBy(Tag d, V a, const utils::ConstDivisor& c) {
#if HWY_NATIVE_FMA
  if (c.fast()) {
    const V t = hn::Abs(a);
    const auto ok = hn::And(hn::Ge(t, hn::Set(d, utils::ConstDivisor::min_fast())),
                            hn::Le(t, hn::Set(d, std::numeric_limits<double>::max())));
    if (hn::AllTrue(d, ok)) [[likely]] return hn::MulAdd(a, hn::Set(d, c.hi()), hn::Mul(a, hn::Set(d, c.lo())));
  }
#endif
  return hn::Div(a, hn::Set(d, c.divisor()));
}

// Acc vectors of bars, w[0 ..) the window of the first: their sums, then fits.
// Where every bar's first term y = w[b] - k is finite (so k is too), the first
// term's product y * 0 and the newest value's y = k - k are both zeros, which
// leave the sums (from +0.0, never -0.0) as they are: the rows between are
// summed alone.
template <int Acc>
HWY_INLINE void LinRegPass(D d, const double* w, std::size_t len, const LinRegShape& s, double* slope,
                           double* intercept) {
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  V sy[Acc], sxy[Acc], k[Acc];
  bool finite = true;
  for (int j = 0; j < Acc; ++j) {
    k[j] = hn::LoadU(d, w + (len - 1) + N * j);
    const V y = hn::Sub(hn::LoadU(d, w + N * j), k[j]);
    sy[j] = hn::Add(hn::Zero(d), y);
    sxy[j] = hn::Zero(d);
    finite = finite && hn::AllTrue(d, hn::IsFinite(y));
  }
  if (!finite) {
    for (int j = 0; j < Acc; ++j) {
      sxy[j] = hn::Add(sxy[j], hn::Mul(hn::Sub(hn::LoadU(d, w + N * j), k[j]), hn::Zero(d)));
    }
  }
  const std::size_t end = finite ? len - 1 : len;
  double fi = 1.0;  // the abscissa i, exact for any window that fits in memory
  for (std::size_t i = 1; i < end; ++i, fi += 1.0) {
    const V vi = hn::Set(d, fi);
#pragma GCC unroll 8
    for (int j = 0; j < Acc; ++j) {
      const V y = hn::Sub(hn::LoadU(d, w + i + N * j), k[j]);
      sy[j] = hn::Add(sy[j], y);
      sxy[j] = hn::Add(sxy[j], hn::Mul(y, vi));
    }
  }
  const V n = hn::Set(d, s.n), sx = hn::Set(d, s.sx), nsx = hn::Set(d, -s.sx);
#pragma GCC unroll 8
  for (int j = 0; j < Acc; ++j) {
    const V b = DivideBy(d, Fused(d, n, sxy[j], hn::Mul(nsx, sy[j])), s.by_d);
    hn::StoreU(b, d, slope + N * j);
    if (intercept) hn::StoreU(hn::Add(DivideBy(d, hn::Sub(sy[j], hn::Mul(sx, b)), s.by_n), k[j]), d, intercept + N * j);
  }
}

void LinRegFits(const double* w, std::size_t len, const LinRegShape& s, double* slope, double* intercept) {
  const D d;
  const std::size_t step = 4 * hn::Lanes(d);
  for (std::size_t b = 0; b < kLinRegBars; b += step) {
    LinRegPass<4>(d, w + b, len, s, slope + b, intercept ? intercept + b : nullptr);
  }
}

// a * b - c with one rounding in each lane: fma(a, b, -c), bit for bit.
template <class V = hn::Vec<D>>
HWY_INLINE V FusedSub(D d, V a, V b, V c) {
#if HWY_NATIVE_FMA
  (void)d;
  return hn::MulSub(a, b, c);
#else
  return Fused(d, a, b, hn::Neg(c));
#endif
}

// Acc vectors of bars: their five sums, then the correlations; false when a
// correlation is NaN or outside [-1, 1]. Where every bar's first pair about
// its newest pair is finite (so the newest is too), the newest pair's terms
// (k - k = 0, and their products) are zeros, which leave the sums (from +0.0,
// never -0.0) as they are: the rows before it are summed alone. The first
// row's squares are the sums of squares (0 + a * a is a * a: a square is
// never -0.0).
template <int Acc>
HWY_INLINE bool CorrelPass(D d, const double* wx, const double* wy, std::size_t len, double n, double* out) {
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  V sx[Acc], sy[Acc], sxx[Acc], syy[Acc], sxy[Acc], kx[Acc], ky[Acc];
  bool finite = true;
  for (int j = 0; j < Acc; ++j) {
    kx[j] = hn::LoadU(d, wx + (len - 1) + N * j);
    ky[j] = hn::LoadU(d, wy + (len - 1) + N * j);
    const V a = hn::Sub(hn::LoadU(d, wx + N * j), kx[j]);
    const V b = hn::Sub(hn::LoadU(d, wy + N * j), ky[j]);
    sx[j] = hn::Add(hn::Zero(d), a);
    sy[j] = hn::Add(hn::Zero(d), b);
    sxx[j] = hn::Mul(a, a);
    syy[j] = hn::Mul(b, b);
    sxy[j] = hn::Add(hn::Zero(d), hn::Mul(a, b));
    finite = finite && hn::AllTrue(d, hn::And(hn::IsFinite(a), hn::IsFinite(b)));
  }
  const std::size_t end = finite ? len - 1 : len;
  for (std::size_t i = 1; i < end; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < Acc; ++j) {
      const V a = hn::Sub(hn::LoadU(d, wx + i + N * j), kx[j]);
      const V b = hn::Sub(hn::LoadU(d, wy + i + N * j), ky[j]);
      sx[j] = hn::Add(sx[j], a);
      sy[j] = hn::Add(sy[j], b);
      sxx[j] = hn::Add(sxx[j], hn::Mul(a, a));
      syy[j] = hn::Add(syy[j], hn::Mul(b, b));
      sxy[j] = hn::Add(sxy[j], hn::Mul(a, b));
    }
  }
  const V fn = hn::Set(d, n), bound = hn::Set(d, correl_rounding_bound(n)), nan = hn::Set(d, kNaN);
  const V one = hn::Set(d, 1.0);
  bool possible = true;
#pragma GCC unroll 8
  for (int j = 0; j < Acc; ++j) {
    const V dx = FusedSub(d, fn, sxx[j], hn::Mul(sx[j], sx[j]));
    const V dy = FusedSub(d, fn, syy[j], hn::Mul(sy[j], sy[j]));
    const V num = FusedSub(d, fn, sxy[j], hn::Mul(sy[j], sx[j]));
    const V r = hn::Div(num, hn::Mul(hn::Sqrt(dx), hn::Sqrt(dy)));
    const auto lost = hn::Or(hn::Le(dx, hn::Mul(hn::Mul(fn, sxx[j]), bound)),
                             hn::Le(dy, hn::Mul(hn::Mul(fn, syy[j]), bound)));
    hn::StoreU(hn::IfThenElse(lost, nan, r), d, out + N * j);
    possible = possible && hn::AllTrue(d, hn::AndNot(lost, hn::Le(hn::Abs(r), one)));
  }
  return possible;
}

bool Correlations(const double* wx, const double* wy, std::size_t len, double n, double* out) {
  const D d;
  const std::size_t step = 2 * hn::Lanes(d);
  bool possible = true;
  for (std::size_t b = 0; b < kCorrelBars; b += step) {
    possible = CorrelPass<2>(d, wx + b, wy + b, len, n, out + b) && possible;
  }
  return possible;
}

// Acc vectors of bars: each correlation that is not a possible one (NaN or
// outside [-1, 1]) replaced by the bar's correlation from its centred sums, as
// checked_correlations says.
template <int Acc>
HWY_INLINE void CheckedPass(D d, const double* wx, const double* wy, std::size_t len, double n, double* out) {
  using V = hn::Vec<D>;
  using M = hn::Mask<D>;
  const std::size_t N = hn::Lanes(d);
  V x0[Acc], y0[Acc], sx[Acc], sy[Acc];
  M x_flat[Acc], y_flat[Acc];
  for (int j = 0; j < Acc; ++j) {
    x0[j] = hn::LoadU(d, wx + N * j);
    y0[j] = hn::LoadU(d, wy + N * j);
    sx[j] = sy[j] = hn::Set(d, -0.0);
    x_flat[j] = y_flat[j] = hn::FirstN(d, N);
  }
  for (std::size_t i = 0; i < len; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < Acc; ++j) {
      const V a = hn::LoadU(d, wx + i + N * j);
      const V b = hn::LoadU(d, wy + i + N * j);
      x_flat[j] = hn::And(x_flat[j], hn::Eq(a, x0[j]));
      y_flat[j] = hn::And(y_flat[j], hn::Eq(b, y0[j]));
      sx[j] = hn::Add(sx[j], a);
      sy[j] = hn::Add(sy[j], b);
    }
  }
  const V fn = hn::Set(d, n), zero = hn::Zero(d), one = hn::Set(d, 1.0), nan = hn::Set(d, kNaN);
  V mx[Acc], my[Acc], cxx[Acc], cyy[Acc], cxy[Acc];
  for (int j = 0; j < Acc; ++j) {
    mx[j] = hn::Div(sx[j], fn);
    my[j] = hn::Div(sy[j], fn);
    cxx[j] = cyy[j] = cxy[j] = hn::Set(d, -0.0);
  }
  for (std::size_t i = 0; i < len; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < Acc; ++j) {
      const V a = hn::Sub(hn::LoadU(d, wx + i + N * j), mx[j]);
      const V b = hn::Sub(hn::LoadU(d, wy + i + N * j), my[j]);
      cxx[j] = hn::Add(cxx[j], hn::Mul(a, a));
      cyy[j] = hn::Add(cyy[j], hn::Mul(b, b));
      cxy[j] = hn::Add(cxy[j], hn::Mul(a, b));
    }
  }
  for (int j = 0; j < Acc; ++j) {
    const V r = hn::LoadU(d, out + N * j);
    const V c = hn::Div(cxy[j], hn::Mul(hn::Sqrt(cxx[j]), hn::Sqrt(cyy[j])));
    const M flat = hn::Or(x_flat[j], y_flat[j]);
    const M finite = hn::And(hn::IsFinite(sx[j]), hn::IsFinite(sy[j]));
    const M spread = hn::And(hn::Gt(cxx[j], zero), hn::Gt(cyy[j], zero));
    const M none = hn::Or(hn::Or(flat, hn::Not(finite)), hn::Or(hn::Not(spread), hn::IsNaN(c)));
    const V clamped = hn::Min(hn::Max(c, hn::Neg(one)), one);
    hn::StoreU(hn::IfThenElse(hn::Le(hn::Abs(r), one), r, hn::IfThenElse(none, nan, clamped)), d, out + N * j);
  }
}

void CheckedCorrelations(const double* wx, const double* wy, std::size_t len, double n, double* out) {
  const D d;
  const std::size_t step = 2 * hn::Lanes(d);
  for (std::size_t b = 0; b < kCorrelBars; b += step) CheckedPass<2>(d, wx + b, wy + b, len, n, out + b);
}

// a / c.divisor() and b / c.divisor() (see DivideBy), the range of both tested
// at once.
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE void DivideBoth(Tag d, V& a, V& b, const utils::ConstDivisor& c) {
#if HWY_NATIVE_FMA
  if (c.fast()) {
    const V lo = hn::Set(d, utils::ConstDivisor::min_fast()), hi = hn::Set(d, std::numeric_limits<double>::max());
    const V ta = hn::Abs(a), tb = hn::Abs(b);
    const auto ok = hn::And(hn::And(hn::Ge(ta, lo), hn::Le(ta, hi)), hn::And(hn::Ge(tb, lo), hn::Le(tb, hi)));
    if (hn::AllTrue(d, ok)) [[likely]] {
      const V h = hn::Set(d, c.hi()), l = hn::Set(d, c.lo());
      a = hn::MulAdd(a, h, hn::Mul(a, l)), b = hn::MulAdd(b, h, hn::Mul(b, l));
      return;
    }
  }
#endif
  a = DivideBy(d, a, c), b = DivideBy(d, b, c);
}

// The deviation of a window from the means of its sums (a / n, q / n).
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE V DeviationOf(Tag d, V mean, V mean_sq, bool stddev, double nbdev) {
  const V diff = hn::Sub(mean_sq, hn::Mul(mean, mean));
  V v = hn::IfThenZeroElse(hn::Lt(diff, hn::Zero(d)), diff);
  if (stddev) v = hn::Mul(hn::Sqrt(v), hn::Set(d, nbdev));
  return v;
}

// The deviation of sums (a, q) with window_deviations' arithmetic.
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE V Deviation(Tag d, V a, V q, const utils::ConstDivisor& n, bool stddev, double nbdev) {
  V mean = a, mean_sq = q;
  DivideBoth(d, mean, mean_sq, n);
  return DeviationOf(d, mean, mean_sq, stddev, nbdev);
}

template <class Tag>
HWY_INLINE void DeviationAt(Tag d, const double* sum, const double* sum_sq, const utils::ConstDivisor& n,
                            bool stddev, double nbdev, double* out) {
  hn::StoreU(Deviation(d, hn::LoadU(d, sum), hn::LoadU(d, sum_sq), n, stddev, nbdev), d, out);
}

void WindowDeviations(const double* sum, const double* sum_sq, std::size_t m, const utils::ConstDivisor& n,
                      bool stddev, double nbdev, double* out) {
  const D d;
  const D1 d1;
  const std::size_t N = hn::Lanes(d);
  std::size_t j = 0;
  for (; j + N <= m; j += N) DeviationAt(d, sum + j, sum_sq + j, n, stddev, nbdev, out + j);
  for (; j < m; ++j) DeviationAt(d1, sum + j, sum_sq + j, n, stddev, nbdev, out + j);
}

// The bands of sums (s, a, q) with bollinger_bands' arithmetic.
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE void Bands(Tag d, V s, V a, V q, double inv, double up, double dn, double* upper, double* middle,
                      double* lower) {
  const V fi = hn::Set(d, inv);
  const V mean = hn::Mul(fi, s);
  const V about = hn::Mul(fi, a);
  const V variance = hn::Sub(hn::Mul(q, fi), hn::Mul(about, about));
  const V dev = hn::Sqrt(hn::IfThenElseZero(hn::Gt(variance, hn::Zero(d)), variance));
  hn::StoreU(hn::Add(hn::Mul(hn::Set(d, up), dev), mean), d, upper);
  hn::StoreU(mean, d, middle);
  hn::StoreU(hn::Sub(mean, hn::Mul(dev, hn::Set(d, dn))), d, lower);
}

template <class Tag>
HWY_INLINE void BandsAt(Tag d, const double* sum, const double* dsum, const double* dsum_sq, double inv, double up,
                        double dn, double* upper, double* middle, double* lower) {
  Bands(d, hn::LoadU(d, sum), hn::LoadU(d, dsum), hn::LoadU(d, dsum_sq), inv, up, dn, upper, middle, lower);
}

void BollingerBands(const double* sum, const double* dsum, const double* dsum_sq, std::size_t m, double inv,
                    double up, double dn, double* upper, double* middle, double* lower) {
  const D d;
  const D1 d1;
  const std::size_t N = hn::Lanes(d);
  std::size_t j = 0;
  for (; j + N <= m; j += N) {
    BandsAt(d, sum + j, dsum + j, dsum_sq + j, inv, up, dn, upper + j, middle + j, lower + j);
  }
  for (; j < m; ++j) BandsAt(d1, sum + j, dsum + j, dsum_sq + j, inv, up, dn, upper + j, middle + j, lower + j);
}

// The bands of the rows [i, i + lanes) from the side sums s and the sums (a, q)
// as RunningMoments::value reads them, with bollinger_bands' arithmetic.
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE void BandsOf(Tag d, const MomentOut& o, std::size_t i, V s, V a, V q) {
  Bands(d, s, a, q, o.inv, o.up, o.dn, o.upper + i, o.middle + i, o.lower + i);
}

// The outputs of rows [i, i + lanes) from their sums as RunningMoments::value
// reads them (s: the side sums, for kBands).
template <MomentOut::Kind K, class Tag, class V = hn::Vec<Tag>>
HWY_INLINE void OutputsAt(Tag d, const MomentOut& o, std::size_t i, V s, V a, V q) {
  if constexpr (K == MomentOut::Kind::kDeviations) {
    hn::StoreU(Deviation(d, a, q, *o.by, o.stddev, o.nbdev), d, o.out + i);
  } else if constexpr (K == MomentOut::Kind::kBands) {
    BandsOf(d, o, i, s, a, q);
  }
}

// The sums (a, q) of rows about the origin as RunningMoments::value reads
// them where they are scaled: about the mean at full scale, (0, (spread x up)
// x up).
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE void ReadBack(Tag d, const MomentRows& r, V& a, V& q) {
  const V up = hn::Set(d, r.up);
  q = hn::Mul(hn::Mul(hn::Sub(q, hn::Mul(a, hn::Mul(a, hn::Set(d, r.inv)))), up), up);
  a = hn::Zero(d);
}

// a^2, or 0 where |a| is below tiny (RunningMoments::square).
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE V SquareAbove(Tag, V a, V tiny) {
  const V f = hn::IfThenZeroElse(hn::Lt(hn::Abs(a), tiny), a);
  return hn::Mul(f, f);
}

// The terms of rows [i, i + lanes): a - b into da and a^2 - b^2 into dq, a = x
// - k0 of the value entering and b of the one leaving; scaled, a = x x down -
// k0 and a square of a term below `tiny` taken as 0.
template <bool kScaled, class Tag, class V = hn::Vec<Tag>>
HWY_INLINE void MomentTerms(Tag d, const double* x, std::size_t len, const MomentRows& r, V& da, V& dq) {
  const V k = hn::Set(d, r.k0);
  V a = hn::LoadU(d, x), b = hn::LoadU(d, x - len);
  if constexpr (kScaled) {
    const V down = hn::Set(d, r.down), tiny = hn::Set(d, r.tiny);
    a = hn::Sub(hn::Mul(a, down), k), b = hn::Sub(hn::Mul(b, down), k);
    dq = hn::Sub(SquareAbove(d, a, tiny), SquareAbove(d, b, tiny));
  } else {
    a = hn::Sub(a, k), b = hn::Sub(b, k);
    dq = hn::Sub(hn::Mul(a, a), hn::Mul(b, b));
  }
  da = hn::Sub(a, b);
}

// Whether every row of [i, i + lanes) holds its rule, `count` holding the
// rows' counts and top_per the peak, no smaller than theirs, over the limit
// (half of it where the rows hold a kRows-th row: no smaller than any row's
// own), and, scaled, has a sum of squares at or above lo (unscaled, a spread
// that passes is not below 0, nor then the sum of squares). peak / limit is
// taken as peak x (1 / limit): the limit is a power of two.
template <bool kScaled, class Tag, class V = hn::Vec<Tag>>
HWY_INLINE bool MomentRuleAt(Tag d, V a, V q, V count, double top_per, const MomentRows& r) {
  const V spread = hn::Sub(q, hn::Mul(a, hn::Mul(a, hn::Set(d, r.inv))));
  auto ok = hn::Le(hn::Mul(count, hn::Set(d, top_per)), spread);
  if constexpr (kScaled) ok = hn::And(ok, hn::Ge(q, hn::Set(d, r.lo)));
  return hn::AllTrue(d, ok);
}

// One row at a time: its outputs, and its side sum's extremes.
template <MomentOut::Kind K, bool kSide, bool kScaled>
struct MomentRowOut {
  const MomentRows& r;
  const MomentOut& o;
  double* sum;
  double* sum_sq;
  const double* side_sum;
  double& hi;
  double& lo;
  void operator()(std::size_t i) const {
    const D1 d1;
    auto a = hn::Set(d1, sum[i]), q = hn::Set(d1, sum_sq[i]);
    if constexpr (kScaled) {
      ReadBack(d1, r, a, q);
      hn::StoreU(a, d1, sum + i), hn::StoreU(q, d1, sum_sq + i);
    }
    double s = 0.0;
    if constexpr (kSide) {
      s = side_sum[i];
      hi = hi < s ? s : hi;
      lo = s < lo ? s : lo;
    }
    OutputsAt<K>(d1, o, i, hn::Set(d1, s), a, q);
  }
};

// A pair of sums stepped together: one vector of two lanes (each lane rounding
// as a sum of its own), or two numbers on a target without one.
#if HWY_TARGET != HWY_SCALAR
struct SumPair {
  using T = hn::FixedTag<double, 2>;
  hn::Vec<T> v;
  static SumPair of(double a, double q) {
    const T t;
    return {hn::InterleaveLower(t, hn::Set(t, a), hn::Set(t, q))};
  }
  // (p[0] + first, p[1] + second)
  void add_at(const double* p) { v = hn::Add(hn::LoadU(T(), p), v); }
  void store(double* p) const { hn::StoreU(v, T(), p); }
  double first() const { return hn::GetLane(v); }
  double second() const { return hn::GetLane(hn::InterleaveUpper(T(), v, v)); }
  // Keeps the pair in a register of its own (an SSE register; the portable
  // targets hold the pair in memory and go without).
  void pin() {
#if defined(__x86_64__) && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
    __asm__("" : "+x"(v.raw));
#endif
  }
};
// Per 128-bit block of a and b: (a0, b0) and (a1, b1). A vector of one lane
// (which the callers leave alone) gives a and b.
template <class V>
HWY_INLINE V Lower(D d, V a, V b) {
  return hn::InterleaveLower(d, a, b);
}
template <class V>
HWY_INLINE V Upper(D d, V a, V b) {
  return hn::InterleaveUpper(d, a, b);
}
#else
template <class V>
HWY_INLINE V Lower(D, V a, V) {
  return a;
}
template <class V>
HWY_INLINE V Upper(D, V, V b) {
  return b;
}
struct SumPair {
  double a, q;
  static SumPair of(double a, double q) { return {a, q}; }
  void add_at(const double* p) { a = p[0] + a, q = p[1] + q; }
  void store(double* p) const { p[0] = a, p[1] = q; }
  double first() const { return a; }
  double second() const { return q; }
  void pin() {}
};
#endif

// Rows one vector (or, at the end, one row) at a time: the terms (a vector
// step) and the sums (one chain of additions carried from row to row, stored),
// then, two vectors later (its sums have reached memory by then, and its work
// goes beside the chains of the next vectors), the rule of the rows against the
// largest sum of squares so far (a vector step) and their outputs. A vector
// whose rows fail the rule has them tested again one by one with the peak as
// settle keeps it, up to the first that is stale. A sum of squares below 0
// fails the rule (the peak is not below 0).
//
// The two sums go side by side in one chain of pairs (a row's two additions
// are one vector addition, each lane rounding as its own sum): a vector's
// terms are stored as pairs (a - b, a^2 - b^2), those of its even rows beside
// each other in `sum` and those of its odd rows in `sum_sq`, the chain taking
// them row by row and storing its pairs in their place; its rule then takes
// them apart into sums and sums of squares, stored as rows.
template <MomentOut::Kind K, bool kSide, bool kScaled>
void MomentRowsOf(const double* x, std::size_t len, std::size_t m, MomentRows& r, double* sum, double* sum_sq,
                  double* side_sum, const MomentOut& o) {
  using utils::RunningMoments;
  constexpr std::size_t kRows = RunningMoments::kRows;
  const D d;
  const D1 d1;
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  double peak = r.peak;
  const double first = static_cast<double>(r.rows + 1);  // the rule's count of row 0
  double half = static_cast<double>(kRows - 1 - r.rows % kRows);  // the first kRows-th row
  V hi = hn::Set(d, -HUGE_VAL), lo = hn::Set(d, HUGE_VAL);
  double hi1 = -HUGE_VAL, lo1 = HUGE_VAL;
  const MomentRowOut<K, kSide, kScaled> one{r, o, sum, sum_sq, side_sum, hi1, lo1};
  // The chain: (sum, sum of squares), and the side sum.
  SumPair c = SumPair::of(r.s0, r.s1);
  double side = r.side;
  // The terms and sums of the rows [i, i + N), the sums as pairs (see above).
  auto terms = [x, len, &r, sum, sum_sq, d](std::size_t i) {
    V da, dq;
    MomentTerms<kScaled>(d, x + i, len, r, da, dq);
    hn::StoreU(Lower(d, da, dq), d, sum + i);
    hn::StoreU(Upper(d, da, dq), d, sum_sq + i);
  };
  constexpr std::size_t kAhead = 2;
  auto step = [x, len, sum, sum_sq, side_sum, N, m, &terms](std::size_t i, SumPair& c, double& side) {
    if (i + (kAhead + 1) * N <= m) terms(i + kAhead * N);
    SumPair t = c;
#pragma GCC unroll 8
    for (std::size_t h = 0; h < N; h += 2) {
      t.add_at(sum + i + h);
      t.store(sum + i + h);
      t.add_at(sum_sq + i + h);
      t.store(sum_sq + i + h);
    }
    c = t;
    if constexpr (kSide) {
      double s = side;
#pragma GCC unroll 8
      for (std::size_t j = i; j < i + N; ++j) {
        s = s - (x - len)[j];
        s = x[j] + s;
        side_sum[j] = s;
      }
      side = s;
    }
  };
  // One row (the rows after the last whole vector), its sums stored as rows.
  auto step1 = [x, len, &r, sum, sum_sq, side_sum, d1](std::size_t i, SumPair& c, double& side) {
    hn::Vec<D1> da, dq;
    MomentTerms<kScaled>(d1, x + i, len, r, da, dq);
    const double t[2] = {hn::GetLane(da), hn::GetLane(dq)};
    c.add_at(t);
    sum[i] = c.first();
    sum_sq[i] = c.second();
    if constexpr (kSide) {
      side = side - (x - len)[i];
      side = x[i] + side;
      side_sum[i] = side;
    }
  };
  // The sums of the last row of the vector checked last, as the chain left
  // them (where they are scaled, its rows are stored as read back).
  double last0 = r.s0, last1 = r.s1;
  // The chain after row j - 1 (before row 0: as given), from the rows stored:
  // those of a vector that fails its rule, or of the one checked before it.
  auto after = [&](std::size_t j, bool first_of_vector) {
    if (j == 0) {
      c = SumPair::of(r.s0, r.s1);
      side = r.side;
      return;
    }
    c = kScaled && first_of_vector ? SumPair::of(last0, last1) : SumPair::of(sum[j - 1], sum_sq[j - 1]);
    if constexpr (kSide) side = side_sum[j - 1];
  };
  // Rows [i, i + lanes) that failed the rule against the peak `top`, one by
  // one with the peak as settle keeps it: how many were taken, all or those
  // before the first stale one (their outputs written; the chain then goes
  // back to the last taken).
  auto again = [&](std::size_t i, std::size_t lanes) __attribute__((noinline)) -> std::size_t {
    std::size_t j = i;
    for (; j < i + lanes; ++j) {
      const double qj = sum_sq[j];
      const double p = peak > qj ? peak : qj;  // NaN taken
      if (RunningMoments::stale_row(r.rows + j + 1, p, utils::F64x2{sum[j], qj}, r.inv) ||
          !(r.lo <= qj && qj < r.hi)) {
        break;
      }
      peak = p;
    }
    if (j == i + lanes) return lanes;
    after(j, j == i);
    for (std::size_t k = i; k < j; ++k) one(k);
    return j - i;
  };
  // The rule and outputs of the rows [i, i + lanes) with sums (a, q), stored
  // as rows first: how many rows were taken (see again).
  auto check = [&](auto tag, std::size_t i, auto a, auto q) __attribute__((always_inline)) -> std::size_t {
    const std::size_t lanes = hn::Lanes(tag);
    hn::StoreU(a, tag, sum + i);
    hn::StoreU(q, tag, sum_sq + i);
    const double most = hn::GetLane(hn::MaxOfLanes(tag, q));
    const double top = peak > most ? peak : most;
    if (half < static_cast<double>(i)) half += kRows;
    const double per = half < static_cast<double>(i + lanes) ? 2.0 / RunningMoments::kLimit : 1.0 / RunningMoments::kLimit;
    const auto count = hn::Add(hn::Iota(tag, first), hn::Set(tag, static_cast<double>(i)));
    // A sum of squares at or past hi (or NaN) leaves the top there (or NaN).
    if (top < r.hi && MomentRuleAt<kScaled>(tag, a, q, count, top * per, r)) [[likely]] {
      peak = top;
    } else {
      const std::size_t t = again(i, lanes);
      if (t < lanes) return t;
    }
    if constexpr (kScaled) {
      last0 = sum[i + lanes - 1], last1 = sum_sq[i + lanes - 1];
      ReadBack(tag, r, a, q);
      hn::StoreU(a, tag, sum + i), hn::StoreU(q, tag, sum_sq + i);
    }
    auto sv = hn::Zero(tag);
    if constexpr (kSide) {
      sv = hn::LoadU(tag, side_sum + i);
      if constexpr (std::is_same_v<decltype(tag), D>) {
        hi = hn::Max(hi, sv);
        lo = hn::Min(lo, sv);
      } else {
        const double v = hn::GetLane(sv);
        hi1 = hi1 < v ? v : hi1;
        lo1 = v < lo1 ? v : lo1;
      }
    }
    OutputsAt<K>(tag, o, i, sv, a, q);
    return lanes;
  };
  // The rule of a whole vector, its sums taken apart from the pairs.
  auto check_pairs = [&](std::size_t i) __attribute__((always_inline)) -> std::size_t {
    const V even = hn::LoadU(d, sum + i), odd = hn::LoadU(d, sum_sq + i);
    return check(d, i, Lower(d, even, odd), Upper(d, even, odd));
  };
  std::size_t i = 0;
  bool stale = false;
  // The vectors whose rule and outputs wait, oldest first (m: none).
  std::size_t at0 = m, at1 = m;
  for (std::size_t k = 0; N >= 2 && k < kAhead && k * N + N <= m; ++k) terms(k * N);
  // The chain in registers of its own while it runs (again() sets c and side
  // where a row is stale, and the loop stops).
  SumPair cr = c;
  double sr = side;
  for (; N >= 2 && i + N <= m; i += N) {
    step(i, cr, sr);
    cr.pin();
#if defined(__x86_64__)
    __asm__("" : "+x"(sr));
#endif
    if (at0 != m) {
      const std::size_t t = check_pairs(at0);
      if (t < N) {
        i = at0 + t, stale = true;
        break;
      }
    }
    at0 = at1, at1 = i;
  }
  if (!stale) c = cr, side = sr;
  for (const std::size_t at : {at0, at1}) {
    if (stale || at == m) continue;
    const std::size_t t = check_pairs(at);
    if (t < N) i = at + t, stale = true;
  }
  while (!stale && i < m) {
    step1(i, c, side);
    stale = check(d1, i, hn::Set(d1, sum[i]), hn::Set(d1, sum_sq[i])) == 0;
    i += stale ? 0 : 1;
  }
  r.s0 = c.first(), r.s1 = c.second(), r.peak = peak, r.side = side, r.taken = i;
  if constexpr (kSide) {
    const double vh = hn::GetLane(hn::MaxOfLanes(d, hi)), vl = hn::GetLane(hn::MinOfLanes(d, lo));
    r.side_peak = hi1 < vh ? vh : hi1, r.side_least = vl < lo1 ? vl : lo1;
  }
}
template <MomentOut::Kind K, bool kSide>
void MomentRowsAt(const double* x, std::size_t len, std::size_t m, MomentRows& r, double* sum, double* sum_sq,
                  double* side_sum, const MomentOut& o) {
  if (r.down == 1.0) [[likely]] return MomentRowsOf<K, kSide, false>(x, len, m, r, sum, sum_sq, side_sum, o);
  MomentRowsOf<K, kSide, true>(x, len, m, r, sum, sum_sq, side_sum, o);
}

void MomentRowsT(const double* x, std::size_t len, std::size_t m, MomentRows& r, double* sum, double* sum_sq,
                 double* side_sum, const MomentOut& o) {
  using Kind = MomentOut::Kind;
  if (side_sum == nullptr) {
    if (o.kind == Kind::kDeviations) return MomentRowsAt<Kind::kDeviations, false>(x, len, m, r, sum, sum_sq, side_sum, o);
    return MomentRowsAt<Kind::kSums, false>(x, len, m, r, sum, sum_sq, side_sum, o);
  }
  if (o.kind == Kind::kBands) return MomentRowsAt<Kind::kBands, true>(x, len, m, r, sum, sum_sq, side_sum, o);
  MomentRowsAt<Kind::kSums, true>(x, len, m, r, sum, sum_sq, side_sum, o);
}

void MomentOutputsT(const MomentOut& o, const double* sum, const double* sum_sq, const double* side_sum,
                    std::size_t m) {
  if (o.kind == MomentOut::Kind::kDeviations) {
    WindowDeviations(sum, sum_sq, m, *o.by, o.stddev, o.nbdev, o.out);
  } else if (o.kind == MomentOut::Kind::kBands) {
    BollingerBands(side_sum, sum, sum_sq, m, o.inv, o.up, o.dn, o.upper, o.middle, o.lower);
  }
}

// kGroup vectors of rows at a time (the sums of a row are one chain of
// additions, so several rows' chains go side by side), each lane one row's
// sums in fresh_moments' order; rows whose sum of squares is not below 2^1000
// go to fresh_moments.
constexpr int kGroup = 4;  // FreshGroup's vectors at most

// fresh_moments for the rows of a vector whose sum of squares q is not below
// 2^1000 (mask `fix`), x the newest value of the first: NaN twice where the
// window holds a value that is not finite, else (0, the spread from the
// values times 2^-530, scaled back; a scaled term below 2^-511 squared as 0,
// as fresh_moments does). The other rows take their newest value in the
// scaled sums (terms of 0). Squares below 2^-1022 would be subnormal, which
// costs an assist per operation that makes one.
template <class Tag, class V = hn::Vec<Tag>, class M = hn::Mask<Tag>>
HWY_NOINLINE void FreshFix(Tag d, const double* x, std::size_t len, double inv, M fix, V& a, V& q) {
  using utils::RunningMoments;
  auto finite = hn::Eq(hn::Zero(d), hn::Zero(d));
  for (std::size_t j = len; j-- > 0;) finite = hn::And(finite, hn::IsFinite(hn::LoadU(d, x - j)));
  const V nan = hn::Set(d, kNaN);
  const auto large = hn::And(fix, finite);
  a = hn::IfThenElse(fix, hn::IfThenElse(finite, hn::Zero(d), nan), a);
  q = hn::IfThenElse(fix, nan, q);
  if (hn::AllFalse(d, large)) return;
  const V down = hn::Set(d, RunningMoments::kDown), newest = hn::LoadU(d, x), k = hn::Mul(newest, down);
  const V tiny = hn::Set(d, RunningMoments::kTiny);
  V as = hn::Zero(d), qs = as;
  for (std::size_t j = len; j-- > 0;) {
    const V t = hn::Sub(hn::Mul(hn::IfThenElse(large, hn::LoadU(d, x - j), newest), down), k);
    as = hn::Add(as, t);
    qs = hn::Add(qs, SquareAbove(d, t, tiny));
  }
  const V up = hn::Set(d, RunningMoments::kUp);
  const V spread = hn::Mul(hn::Mul(hn::Sub(qs, hn::Mul(as, hn::Mul(as, hn::Set(d, inv)))), up), up);
  q = hn::IfThenElse(large, spread, q);
}

// FreshFix for the rows of a vector (x the newest value of its first) whose
// sum of squares q is not below 2^1000.
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE void FixHigh(Tag d, const double* x, std::size_t len, double inv, V& a, V& q) {
  const auto fix = hn::Not(hn::Lt(q, hn::Set(d, utils::RunningMoments::kHigh)));
  if (!hn::AllFalse(d, fix)) [[unlikely]] FreshFix(d, x, len, inv, fix, a, q);
}

// The fresh_moments of G vectors of rows (G <= kGroup), x the newest value of
// the first, into a and q; tick() once a value of the window, for scalar work
// to go beside the vector work (a chain of additions that would otherwise
// wait for it). Without Fix, the sums are left as added (FixHigh not taken).
template <int G, bool Fix, class Tag, class Tick, class V = hn::Vec<Tag>>
HWY_INLINE void FreshGroup(Tag d, const double* x, std::size_t len, double inv, V (&a)[kGroup], V (&q)[kGroup],
                           Tick&& tick) {
  const std::size_t N = hn::Lanes(d);
  // In registers of their own (the accumulators written back at the end).
  V k0 = hn::LoadU(d, x), k1 = k0, k2 = k0, k3 = k0;
  if (G > 1) k1 = hn::LoadU(d, x + N), k2 = hn::LoadU(d, x + 2 * N), k3 = hn::LoadU(d, x + 3 * N);
  // The newest value's terms are +0.0 where it is finite (a sum from +0.0 is
  // never -0.0, so adding them changes nothing); where it is not, the other
  // terms already make q infinite or NaN, which FreshFix takes. A window of
  // one value keeps its term (its NaN is the result). The oldest term's
  // square starts q without an addition: +0.0 plus a square (never -0.0) is
  // that square.
  const std::size_t newest = len > 1 ? 1 : 0;
  tick();
  const V z = hn::Zero(d);
  const double* w0 = x - (len - 1);
  const V u0 = hn::Sub(hn::LoadU(d, w0), k0);
  V a0 = hn::Add(z, u0), q0 = hn::Mul(u0, u0), a1 = z, a2 = z, a3 = z, q1 = z, q2 = z, q3 = z;
  if (G > 1) {
    const V u1 = hn::Sub(hn::LoadU(d, w0 + N), k1), u2 = hn::Sub(hn::LoadU(d, w0 + 2 * N), k2);
    const V u3 = hn::Sub(hn::LoadU(d, w0 + 3 * N), k3);
    a1 = hn::Add(z, u1), a2 = hn::Add(z, u2), a3 = hn::Add(z, u3);
    q1 = hn::Mul(u1, u1), q2 = hn::Mul(u2, u2), q3 = hn::Mul(u3, u3);
  }
  for (std::size_t j = len - 1; j-- > newest;) {
    tick();
    const double* w = x - j;
    const V t0 = hn::Sub(hn::LoadU(d, w), k0);
    a0 = hn::Add(a0, t0);
    q0 = hn::Add(q0, hn::Mul(t0, t0));
    if (G > 1) {
      const V t1 = hn::Sub(hn::LoadU(d, w + N), k1), t2 = hn::Sub(hn::LoadU(d, w + 2 * N), k2);
      const V t3 = hn::Sub(hn::LoadU(d, w + 3 * N), k3);
      a1 = hn::Add(a1, t1);
      a2 = hn::Add(a2, t2);
      a3 = hn::Add(a3, t3);
      q1 = hn::Add(q1, hn::Mul(t1, t1));
      q2 = hn::Add(q2, hn::Mul(t2, t2));
      q3 = hn::Add(q3, hn::Mul(t3, t3));
    }
  }
  a[0] = a0, q[0] = q0;
  if (G > 1) a[1] = a1, a[2] = a2, a[3] = a3, q[1] = q1, q[2] = q2, q[3] = q3;
  if constexpr (Fix) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) FixHigh(d, x + N * g, len, inv, a[g], q[g]);
  }
}

// Rows [i, m) in groups: kGroup vectors at a time, then one, then the last
// vector of the rows again, or where there are fewer rows than a vector's
// lanes, one by one; group(i, G, a, q) for each group of G vectors from row i
// with their sums, one(i) for each row left. beside(i, G) is called once a
// value of each group's windows (see FreshGroup). Without Fix, group() is
// handed the sums as added and takes FixHigh itself.
template <bool Fix = true, class Group, class One, class Beside>
HWY_INLINE void FreshRowsOf(const double* x, std::size_t len, double inv, std::size_t i, std::size_t m,
                            Group&& group, One&& one, Beside&& beside) {
  const D d;
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  V a[kGroup], q[kGroup];
  for (; i + kGroup * N <= m; i += kGroup * N) {
    // The rows utils::prefetch_ahead asks for, by Highway's Prefetch: GCC 12
    // emitted nothing for __builtin_prefetch in these functions.
    for (std::size_t c = 0; c < kGroup * N; c += 8) hwy::Prefetch(x + i + c + utils::kPrefetchRows);
    FreshGroup<kGroup, Fix>(d, x + i, len, inv, a, q, [&] { beside(i, kGroup); });
    group(i, kGroup, a, q);
  }
  for (; i + N <= m; i += N) {
    FreshGroup<1, Fix>(d, x + i, len, inv, a, q, [&] { beside(i, 1); });
    group(i, 1, a, q);
  }
  // The last rows as the last vector of the rows, where they take one (its
  // first rows again: a group writes what it would have written before).
  if (i < m && m >= N) {
    FreshGroup<1, Fix>(d, x + (m - N), len, inv, a, q, [&] { beside(m - N, 1); });
    group(m - N, 1, a, q);
    i = m;
  }
  for (; i < m; ++i) one(i);
}
template <bool Fix = true, class Group, class One>
HWY_INLINE void FreshRowsOf(const double* x, std::size_t len, double inv, std::size_t i, std::size_t m,
                            Group&& group, One&& one) {
  FreshRowsOf<Fix>(x, len, inv, i, m, group, one, [](std::size_t, int) {});
}

// The rows of a group (or of the rest) one by one, as fresh_moments gives
// them; put(row, a, q).
template <class Put>
HWY_INLINE void FreshRows(const double* x, std::size_t len, std::size_t from, std::size_t to, double inv, Put&& put) {
  for (std::size_t r = from; r < to; ++r) {
    const utils::F64x2 s = fresh_moments(x + r + 1 - len, len, inv);
    put(r, s[0], s[1]);
  }
}

void FreshSums(const double* x, std::size_t len, std::size_t m, double inv, double* sum, double* sum_sq) {
  const D d;
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  auto put = [&](std::size_t r, double a, double q) { sum[r] = a, sum_sq[r] = q; };
  FreshRowsOf(
      x, len, inv, 0, m,
      [&](std::size_t i, int groups, const V(&a)[kGroup], const V(&q)[kGroup]) {
        for (int g = 0; g < groups; ++g) {
          hn::StoreU(a[g], d, sum + i + N * g);
          hn::StoreU(q[g], d, sum_sq + i + N * g);
        }
      },
      [&](std::size_t i) { FreshRows(x, len, i, i + 1, inv, put); });
}

void FreshDeviations(const double* x, std::size_t len, std::size_t m, double inv, const utils::ConstDivisor& n,
                     bool stddev, double nbdev, double* out) {
  const D d;
  const D1 d1;
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  auto put = [&](std::size_t r, double a, double q) {
    hn::StoreU(Deviation(d1, hn::Set(d1, a), hn::Set(d1, q), n, stddev, nbdev), d1, out + r);
  };
#if HWY_NATIVE_FMA
  if (n.fast()) {
    // A vector whose every sum of squares lies in [2^-900, 2^1000) needs no
    // FixHigh, and divides both sums by the multiply path: q does lie in its
    // range, and so does a (|a| <= sqrt(len q) is far below the largest
    // double) unless |a| < 2^-900, where a / n by either way squares to +0.0
    // and the deviation is the same.
    const V lo = hn::Set(d, utils::ConstDivisor::min_fast()), high = hn::Set(d, utils::RunningMoments::kHigh);
    const V h = hn::Set(d, n.hi()), l = hn::Set(d, n.lo());
    FreshRowsOf<false>(
        x, len, inv, 0, m,
        [&](std::size_t i, int groups, V(&a)[kGroup], V(&q)[kGroup]) {
          for (int g = 0; g < groups; ++g) {
            double* to = out + i + N * g;
            if (hn::AllTrue(d, hn::And(hn::Ge(q[g], lo), hn::Lt(q[g], high)))) [[likely]] {
              const V mean = hn::MulAdd(a[g], h, hn::Mul(a[g], l));
              const V mean_sq = hn::MulAdd(q[g], h, hn::Mul(q[g], l));
              hn::StoreU(DeviationOf(d, mean, mean_sq, stddev, nbdev), d, to);
            } else {
              FixHigh(d, x + i + N * g, len, inv, a[g], q[g]);
              hn::StoreU(Deviation(d, a[g], q[g], n, stddev, nbdev), d, to);
            }
          }
        },
        [&](std::size_t i) { FreshRows(x, len, i, i + 1, inv, put); });
    return;
  }
#endif
  FreshRowsOf(
      x, len, inv, 0, m,
      [&](std::size_t i, int groups, const V(&a)[kGroup], const V(&q)[kGroup]) {
        for (int g = 0; g < groups; ++g) hn::StoreU(Deviation(d, a[g], q[g], n, stddev, nbdev), d, out + i + N * g);
      },
      [&](std::size_t i) { FreshRows(x, len, i, i + 1, inv, put); });
}

bool AllNonnegative(const double* v, std::size_t n) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  auto bad = hn::Lt(hn::Zero(d), hn::Zero(d));
  std::size_t i = 0;
  for (; i + 4 * N <= n; i += 4 * N) {
    const auto z = hn::Zero(d);
    const auto a = hn::Ge(hn::LoadU(d, v + i), z), b = hn::Ge(hn::LoadU(d, v + i + N), z);
    const auto c = hn::Ge(hn::LoadU(d, v + i + 2 * N), z), e = hn::Ge(hn::LoadU(d, v + i + 3 * N), z);
    bad = hn::Or(bad, hn::Not(hn::And(hn::And(a, b), hn::And(c, e))));
  }
  if (!hn::AllFalse(d, bad)) return false;
  for (; i < n; ++i) {
    if (!(v[i] >= 0.0)) return false;
  }
  return true;
}

// The plain sum's rows one block ahead of the bands (its chain of additions,
// a row after another, goes beside the vector work of the block before, whose
// sums it stored a block earlier).
// The plain sum of rows [from, to) into sums[from, to).
HWY_INLINE void PlainSide(const double* x, std::size_t len, std::size_t from, std::size_t to, double& s,
                          double* sums) {
  double t = s;  // in a register, whatever the caller keeps in memory
  for (std::size_t i = from; i < to; ++i) {
    t = t - (x - len)[i];  // x - len: the window's oldest row, in the buffer
    t = x[i] + t;
    sums[i] = t;
  }
  s = t;
}

// Output rows asked for ahead of the bands' stores, with intent to write: the
// three columns' lines then arrive owned before the stores reach them (the
// stores of two of them were measured at a fifth of the bands' time without
// this). 128 rows ahead measured as good as 64 and better than 256.
constexpr std::size_t kOwnAhead = 128;

// Asks for the cache line holding *p to be brought in for writing (never faults).
HWY_INLINE void PrefetchForWrite(const double* p) {
#if defined(__x86_64__) || defined(__i386__)
  // In assembly: __builtin_prefetch emitted nothing in these functions (see FreshRowsOf).
  asm volatile("prefetchw %0" ::"m"(*p));
#else
  __builtin_prefetch(p, 1);
#endif
}

bool FreshBandsT(const double* x, std::size_t len, std::size_t m, double inv, double up, double dn, SideRun& r,
                 double* upper, double* middle, double* lower) {
  const D d;
  const D1 d1;
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d), B = kGroup * N;
  // The values entering, checked at once: the rows' own work is then only the
  // sum's chain.
  if (!AllNonnegative(x, m)) return false;
  double sums[kFreshBandRows];
  double s = r.s;
  std::size_t stepped = m < B ? m : B;  // rows of the plain sum stepped
  PlainSide(x, len, 0, stepped, s, sums);
  V hi = hn::Set(d, -HUGE_VAL), lo = hn::Set(d, HUGE_VAL);
  double top = -HUGE_VAL, least = HUGE_VAL;
  auto one = [&](std::size_t i) {
    top = top < sums[i] ? sums[i] : top;
    least = sums[i] < least ? sums[i] : least;
    const utils::F64x2 t = fresh_moments(x + i + 1 - len, len, inv);
    Bands(d1, hn::Set(d1, sums[i]), hn::Set(d1, t[0]), hn::Set(d1, t[1]), inv, up, dn, upper + i, middle + i,
          lower + i);
  };
  // The plain sum a block ahead, `per` rows beside each value of a group's
  // windows, and what is left of the block after the group.
  const std::size_t ticks = len > 1 ? len - 1 : 1;  // FreshGroup's ticks
  const std::size_t per = (B + ticks - 1) / ticks;
  auto ahead_of = [&](std::size_t i, int groups) { return i + N * groups + B < m ? i + N * groups + B : m; };
  FreshRowsOf(
      x, len, inv, 0, m,
      [&](std::size_t i, int groups, const V(&a)[kGroup], const V(&q)[kGroup]) {
        const std::size_t ahead = ahead_of(i, groups);
        if (ahead > stepped) PlainSide(x, len, stepped, ahead, s, sums), stepped = ahead;
        for (int g = 0; g < groups; ++g) {
          const std::size_t at = i + N * g;
          if (at + kOwnAhead < m) {
            PrefetchForWrite(upper + at + kOwnAhead);
            PrefetchForWrite(middle + at + kOwnAhead);
            PrefetchForWrite(lower + at + kOwnAhead);
          }
          const V sv = hn::LoadU(d, sums + at);
          hi = hn::Max(hi, sv);
          lo = hn::Min(lo, sv);
          Bands(d, sv, a[g], q[g], inv, up, dn, upper + at, middle + at, lower + at);
        }
      },
      one,
      [&](std::size_t i, int groups) {
        const std::size_t ahead = ahead_of(i, groups);
        if (ahead <= stepped) return;
        const std::size_t to = ahead - stepped > per ? stepped + per : ahead;
        PlainSide(x, len, stepped, to, s, sums), stepped = to;
      });
  const double vtop = hn::GetLane(hn::MaxOfLanes(d, hi)), vleast = hn::GetLane(hn::MinOfLanes(d, lo));
  r.s = s, r.peak = top < vtop ? vtop : top, r.least = vleast < least ? vleast : least;
  return true;
}

template <class Tag>
HWY_INLINE void ReturnAt(Tag d, const double* v, double* r) {
  const auto prev = hn::LoadU(d, v);
  hn::StoreU(hn::Div(hn::Sub(hn::LoadU(d, v + 1), prev), prev), d, r);
}

void OneBarReturns(const double* v, std::size_t count, double* r) {
  const D d;
  const D1 d1;
  const std::size_t N = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + N <= count; i += N) ReturnAt(d, v + i, r + i);
  for (; i < count; ++i) ReturnAt(d1, v + i, r + i);
}

bool AnyZero(const double* v, std::size_t n) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + N <= n; i += N) {
    if (!hn::AllFalse(d, hn::Eq(hn::LoadU(d, v + i), hn::Zero(d)))) return true;
  }
  for (; i < n; ++i) {
    if (v[i] == 0.0) return true;
  }
  return false;
}

std::size_t NanFreeLength(const double* v, std::size_t n) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + 4 * N <= n; i += 4 * N) {
    const auto a = hn::LoadU(d, v + i), b = hn::LoadU(d, v + i + N);
    const auto c = hn::LoadU(d, v + i + 2 * N), e = hn::LoadU(d, v + i + 3 * N);
    const auto nan = hn::Or(hn::Or(hn::IsNaN(a), hn::IsNaN(b)), hn::Or(hn::IsNaN(c), hn::IsNaN(e)));
    if (!hn::AllFalse(d, nan)) break;
  }
  while (i < n && !std::isnan(v[i])) ++i;
  return i;
}

template <class Tag>
HWY_INLINE void QuotientAt(Tag d, const double* num, const double* den, double* out) {
  const auto q = hn::LoadU(d, den);
  hn::StoreU(hn::IfThenElseZero(hn::Gt(q, hn::Zero(d)), hn::Div(hn::LoadU(d, num), q)), d, out);
}

void PositiveQuotients(const double* num, const double* den, std::size_t m, double* out) {
  const D d;
  const D1 d1;
  const std::size_t N = hn::Lanes(d);
  std::size_t j = 0;
  for (; j + N <= m; j += N) QuotientAt(d, num + j, den + j, out + j);
  for (; j < m; ++j) QuotientAt(d1, num + j, den + j, out + j);
}

}  // namespace
}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(LinRegFits);
HWY_EXPORT(Correlations);
HWY_EXPORT(CheckedCorrelations);
HWY_EXPORT(WindowDeviations);
HWY_EXPORT(BollingerBands);
HWY_EXPORT(MomentRowsT);
HWY_EXPORT(MomentOutputsT);
HWY_EXPORT(FreshSums);
HWY_EXPORT(FreshDeviations);
HWY_EXPORT(FreshBandsT);
HWY_EXPORT(OneBarReturns);
HWY_EXPORT(AnyZero);
HWY_EXPORT(AllNonnegative);
HWY_EXPORT(NanFreeLength);
HWY_EXPORT(PositiveQuotients);

void linreg_fits(const double* w, std::size_t len, const LinRegShape& s, double* slope, double* intercept) {
  HWY_DYNAMIC_DISPATCH(LinRegFits)(w, len, s, slope, intercept);
}
bool correlations(const double* wx, const double* wy, std::size_t len, double n, double* out) {
  return HWY_DYNAMIC_DISPATCH(Correlations)(wx, wy, len, n, out);
}
void checked_correlations(const double* wx, const double* wy, std::size_t len, double n, double* out) {
  HWY_DYNAMIC_DISPATCH(CheckedCorrelations)(wx, wy, len, n, out);
}
void window_deviations(const double* sum, const double* sum_sq, std::size_t m, const utils::ConstDivisor& n,
                       bool stddev, double nbdev, double* out) {
  HWY_DYNAMIC_DISPATCH(WindowDeviations)(sum, sum_sq, m, n, stddev, nbdev, out);
}
void bollinger_bands(const double* sum, const double* dsum, const double* dsum_sq, std::size_t m, double inv,
                     double up, double dn, double* upper, double* middle, double* lower) {
  HWY_DYNAMIC_DISPATCH(BollingerBands)(sum, dsum, dsum_sq, m, inv, up, dn, upper, middle, lower);
}
void moment_rows(const double* x, std::size_t len, std::size_t m, MomentRows& r, double* sum, double* sum_sq,
                 double* side_sum, const MomentOut& out) {
  HWY_DYNAMIC_DISPATCH(MomentRowsT)(x, len, m, r, sum, sum_sq, side_sum, out);
}
void moment_outputs(const MomentOut& out, const double* sum, const double* sum_sq, const double* side_sum,
                    std::size_t m) {
  HWY_DYNAMIC_DISPATCH(MomentOutputsT)(out, sum, sum_sq, side_sum, m);
}
void fresh_sums(const double* x, std::size_t len, std::size_t m, double inv, double* sum, double* sum_sq) {
  HWY_DYNAMIC_DISPATCH(FreshSums)(x, len, m, inv, sum, sum_sq);
}
void fresh_deviations(const double* x, std::size_t len, std::size_t m, double inv, const utils::ConstDivisor& n,
                      bool stddev, double nbdev, double* out) {
  HWY_DYNAMIC_DISPATCH(FreshDeviations)(x, len, m, inv, n, stddev, nbdev, out);
}
bool fresh_bands(const double* x, std::size_t len, std::size_t m, double inv, double up, double dn, SideRun& r,
                 double* upper, double* middle, double* lower) {
  return HWY_DYNAMIC_DISPATCH(FreshBandsT)(x, len, m, inv, up, dn, r, upper, middle, lower);
}
void one_bar_returns(const double* v, std::size_t count, double* r) {
  HWY_DYNAMIC_DISPATCH(OneBarReturns)(v, count, r);
}
bool any_zero(const double* v, std::size_t n) { return HWY_DYNAMIC_DISPATCH(AnyZero)(v, n); }
bool all_nonnegative(const double* v, std::size_t n) { return HWY_DYNAMIC_DISPATCH(AllNonnegative)(v, n); }
std::size_t nan_free_length(const double* v, std::size_t n) { return HWY_DYNAMIC_DISPATCH(NanFreeLength)(v, n); }
void positive_quotients(const double* num, const double* den, std::size_t m, double* out) {
  HWY_DYNAMIC_DISPATCH(PositiveQuotients)(num, den, m, out);
}

}  // namespace tessaline::kernels
#endif
