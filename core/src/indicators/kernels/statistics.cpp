// Block kernels of the rolling statistics. Each lane holds one bar and adds the
// same terms in the same order as that bar's `next`, so it rounds the same way.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/statistics.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cmath>
#include <limits>

#include "indicators/kernels/fused-inl.hpp"
#include "indicators/kernels/statistics.hpp"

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

template <class Tag>
HWY_INLINE void DeviationAt(Tag d, const double* sum, const double* sum_sq, const utils::ConstDivisor& n,
                            bool stddev, double nbdev, double* out) {
  using V = hn::Vec<Tag>;
  const V mean = DivideBy(d, hn::LoadU(d, sum), n);
  const V mean_sq = DivideBy(d, hn::LoadU(d, sum_sq), n);
  const V diff = hn::Sub(mean_sq, hn::Mul(mean, mean));
  V v = hn::IfThenZeroElse(hn::Lt(diff, hn::Zero(d)), diff);
  if (stddev) v = hn::Mul(hn::Sqrt(v), hn::Set(d, nbdev));
  hn::StoreU(v, d, out);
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

template <class Tag>
HWY_INLINE void BandsAt(Tag d, const double* sum, const double* dsum, const double* dsum_sq, double inv, double up,
                        double dn, double* upper, double* middle, double* lower) {
  using V = hn::Vec<Tag>;
  const V fi = hn::Set(d, inv);
  const V mean = hn::Mul(fi, hn::LoadU(d, sum));
  const V about = hn::Mul(fi, hn::LoadU(d, dsum));
  const V variance = hn::Sub(hn::Mul(hn::LoadU(d, dsum_sq), fi), hn::Mul(about, about));
  const V dev = hn::Sqrt(hn::IfThenElseZero(hn::Gt(variance, hn::Zero(d)), variance));
  hn::StoreU(hn::Add(hn::Mul(hn::Set(d, up), dev), mean), d, upper);
  hn::StoreU(mean, d, middle);
  hn::StoreU(hn::Sub(mean, hn::Mul(dev, hn::Set(d, dn))), d, lower);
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

void MomentExtremes(const double* sum, const double* sum_sq, const double* side, std::size_t m, double inv,
                    double* e) {
  const D d;
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  const V fi = hn::Set(d, inv);
  V least = hn::Set(d, HUGE_VAL), top = hn::Zero(d), side_least = hn::Set(d, HUGE_VAL), side_peak = hn::Zero(d);
  std::size_t i = 0;
  for (; i + N <= m; i += N) {
    const V a = hn::LoadU(d, sum + i), q = hn::LoadU(d, sum_sq + i), t = hn::Abs(hn::LoadU(d, side + i));
    least = hn::Min(least, hn::Sub(q, hn::Mul(a, hn::Mul(a, fi))));
    top = hn::Max(top, q);
    side_least = hn::Min(side_least, t);
    side_peak = hn::Max(side_peak, t);
  }
  double lo = hn::GetLane(hn::MinOfLanes(d, least)), hi = hn::GetLane(hn::MaxOfLanes(d, top));
  double side_lo = hn::GetLane(hn::MinOfLanes(d, side_least)), side_hi = hn::GetLane(hn::MaxOfLanes(d, side_peak));
  for (; i < m; ++i) {
    const double v = sum_sq[i] - sum[i] * (sum[i] * inv), t = std::fabs(side[i]);
    lo = v < lo ? v : lo;
    hi = hi < sum_sq[i] ? sum_sq[i] : hi;
    side_lo = t < side_lo ? t : side_lo;
    side_hi = side_hi < t ? t : side_hi;
  }
  e[0] = lo, e[1] = hi, e[2] = side_lo, e[3] = side_hi;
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
HWY_EXPORT(WindowDeviations);
HWY_EXPORT(BollingerBands);
HWY_EXPORT(MomentExtremes);
HWY_EXPORT(OneBarReturns);
HWY_EXPORT(AnyZero);
HWY_EXPORT(PositiveQuotients);

void linreg_fits(const double* w, std::size_t len, const LinRegShape& s, double* slope, double* intercept) {
  HWY_DYNAMIC_DISPATCH(LinRegFits)(w, len, s, slope, intercept);
}
bool correlations(const double* wx, const double* wy, std::size_t len, double n, double* out) {
  return HWY_DYNAMIC_DISPATCH(Correlations)(wx, wy, len, n, out);
}
void window_deviations(const double* sum, const double* sum_sq, std::size_t m, const utils::ConstDivisor& n,
                       bool stddev, double nbdev, double* out) {
  HWY_DYNAMIC_DISPATCH(WindowDeviations)(sum, sum_sq, m, n, stddev, nbdev, out);
}
void bollinger_bands(const double* sum, const double* dsum, const double* dsum_sq, std::size_t m, double inv,
                     double up, double dn, double* upper, double* middle, double* lower) {
  HWY_DYNAMIC_DISPATCH(BollingerBands)(sum, dsum, dsum_sq, m, inv, up, dn, upper, middle, lower);
}
void moment_extremes(const double* sum, const double* sum_sq, const double* side, std::size_t m, double inv,
                     double* e) {
  HWY_DYNAMIC_DISPATCH(MomentExtremes)(sum, sum_sq, side, m, inv, e);
}
void one_bar_returns(const double* v, std::size_t count, double* r) {
  HWY_DYNAMIC_DISPATCH(OneBarReturns)(v, count, r);
}
bool any_zero(const double* v, std::size_t n) { return HWY_DYNAMIC_DISPATCH(AnyZero)(v, n); }
void positive_quotients(const double* num, const double* den, std::size_t m, double* out) {
  HWY_DYNAMIC_DISPATCH(PositiveQuotients)(num, den, m, out);
}

}  // namespace tessaline::kernels
#endif
