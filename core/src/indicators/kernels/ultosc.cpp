// The ultimate oscillator's entries and weighing (see ultosc.hpp), once per
// processor target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/ultosc.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "indicators/kernels/ultosc.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// For each row k in [1, m), this writes the pair (close[k] minus the true low, true high minus
// true low) to e[2k] and e[2k + 1]. Row 0 is left unwritten because it has no previous close. ext
// receives four values: the least first entry, the least second entry, then 1.0 or 0.0 for two
// flags. The first flag says every finite pair lies below big in magnitude; the second says every
// pair is finite.
void UltoscEntries(const double* high, const double* low, const double* close, std::size_t m, double big,
                   double* e, double* ext) {
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d);
  // A magnitude compared with DBL_MAX is finite only when the comparison holds; infinity and NaN
  // both fail it.
  const auto limit = hn::Set(d, big), largest = hn::Set(d, DBL_MAX);
  // The minima start at +inf, so the first row taken replaces them. When m <= 1 no row is taken
  // and ext[0] and ext[1] stay +inf.
  auto least_bp = hn::Set(d, HUGE_VAL), least_tr = least_bp;
  // Both masks start as the lane-wise result of 0 < big, which is all true for a positive big.
  auto no_huge = hn::Lt(hn::Zero(d), limit), finite = no_huge;
  // Rows start at 1 because each row reads close[k - 1].
  std::size_t k = 1;
  for (; k + N <= m; k += N) {
    const auto h = hn::LoadU(d, high + k), l = hn::LoadU(d, low + k), prev = hn::LoadU(d, close + k - 1);
    // Compared and selected as written: a minimum or maximum may pick either
    // of two zeros.
    const auto true_low = hn::IfThenElse(hn::Lt(prev, l), prev, l);
    // A NaN prev fails both comparisons, so the true low takes l and the true high takes h.
    const auto true_high = hn::IfThenElse(hn::Lt(h, prev), prev, h);
    const auto bp = hn::Sub(hn::LoadU(d, close + k), true_low);
    const auto tr = hn::Sub(true_high, true_low);
    // Interleaving puts bp at e[2k] and tr at e[2k + 1], the same layout the scalar tail writes.
    hn::StoreInterleaved2(bp, tr, d, e + 2 * k);
    least_bp = hn::Min(least_bp, bp);
    least_tr = hn::Min(least_tr, tr);
    const auto a = hn::Abs(bp), b = hn::Abs(tr);
    const auto finite_ab = hn::And(hn::Le(a, largest), hn::Le(b, largest));
    finite = hn::And(finite, finite_ab);
    // Below big, or not finite (then counted apart, never scaled).
    no_huge = hn::And(no_huge, hn::Or(hn::And(hn::Lt(a, limit), hn::Lt(b, limit)), hn::Not(finite_ab)));
  }
  // The lanes are reduced here, and the tail rows then fold their values into these scalars.
  double lo_bp = hn::GetLane(hn::MinOfLanes(d, least_bp)), lo_tr = hn::GetLane(hn::MinOfLanes(d, least_tr));
  bool all_finite = hn::AllTrue(d, finite), all_below = hn::AllTrue(d, no_huge);
  for (; k < m; ++k) {
    const double h = high[k], l = low[k], prev = close[k - 1];
    const double true_low = prev < l ? prev : l;
    const double true_high = h < prev ? prev : h;
    const double bp = close[k] - true_low, tr = true_high - true_low;
    e[2 * k] = bp;
    e[2 * k + 1] = tr;
    // Written as a comparison, so a NaN bp fails it and leaves lo_bp unchanged.
    lo_bp = bp < lo_bp ? bp : lo_bp;
    lo_tr = tr < lo_tr ? tr : lo_tr;
    const bool finite_ab = std::fabs(bp) <= DBL_MAX && std::fabs(tr) <= DBL_MAX;
    all_finite = all_finite && finite_ab;
    // A non-finite pair does not clear all_below; it clears all_finite instead. For example, with
    // bp = +inf, tr = 1 and big = 1e300, finite_ab is false, the test holds, and only all_finite
    // becomes false.
    all_below = all_below && ((std::fabs(bp) < big && std::fabs(tr) < big) || !finite_ab);
  }
  ext[0] = lo_bp;
  ext[1] = lo_tr;
  ext[2] = all_below ? 1.0 : 0.0;
  ext[3] = all_finite ? 1.0 : 0.0;
}

// Counts the even entries x[0], x[2], …, x[2(n - 1)] below 0, which are the first member of each
// pair in UltoscEntries' layout. NaN entries are not counted.
std::size_t UltoscNegatives(const double* x, std::size_t n) {
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  std::size_t count = 0, k = 0;
  for (; k + N <= n; k += N) {
    hn::Vec<decltype(d)> even, odd;
    // The odd entries are loaded only to deinterleave the pairs and are not used.
    hn::LoadInterleaved2(d, x + 2 * k, even, odd);
    count += hn::CountTrue(d, hn::Lt(even, zero));
  }
  for (; k < n; ++k) count += std::size_t{x[2 * k] < 0.0};
  return count;
}

// The largest and smallest of v so far.
template <class V>
struct Extremes {
  V top, least;
  void take(V v) {
    top = hn::Max(top, v);
    least = hn::Min(least, v);
  }
};

// kPressureIsSum (kRangeIsSum): the pressure (range) sums are their own
// magnitudes, taken from the loaded sums.
template <bool kPressureIsSum, bool kRangeIsSum>
void Weigh(const double* s, std::size_t stride, double* out, std::size_t m, const double* mag_pressure,
           const double* mag_range, double* ext) {
  // Rows 0–2 of s, stride apart, are the pressure sums, and rows 3–5 are the matching range sums.
  // For example, ratios of 0.5, 0.5 and 0.5 give (2 + 1 + 0.5) * 100 / 7 = 50. ext[j] and ext[6 +
  // j] receive the largest and least of magnitude row j over k < m.
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  const auto four = hn::Set(d, 4.0), two = hn::Set(d, 2.0), hundred = hn::Set(d, 100.0), seven = hn::Set(d, 7.0);
  using V = hn::Vec<decltype(d)>;
  // The magnitude rows follow the same stride as the sums: rows 0–2 come from mag_pressure and
  // rows 3–5 from mag_range.
  const auto mag = [&](std::size_t j) { return j < 3 ? mag_pressure + j * stride : mag_range + (j - 3) * stride; };
  // Each extreme is seeded with element 0 of its row, so that element is read even when m is 0.
  const auto first = [&](std::size_t j) {
    const V v = hn::Set(d, mag(j)[0]);
    return Extremes<V>{v, v};
  };
  // Written out per sum: arrays of vectors would live in memory.
  Extremes<V> x0 = first(0), x1 = first(1), x2 = first(2), x3 = first(3), x4 = first(4), x5 = first(5);
  std::size_t k = 0;
  for (; k + N <= m; k += N) {
    const V b1 = hn::LoadU(d, s + k), b2 = hn::LoadU(d, s + stride + k), b3 = hn::LoadU(d, s + 2 * stride + k);
    const V r1 = hn::LoadU(d, s + 3 * stride + k), r2 = hn::LoadU(d, s + 4 * stride + k);
    const V r3 = hn::LoadU(d, s + 5 * stride + k);
    // The quotient is taken in every lane, then zeroed where r1 is not above 0, which includes
    // NaN. This matches the tail's tr > 0 test.
    const V a1 = hn::IfThenElseZero(hn::Gt(r1, zero), hn::Div(b1, r1));
    const V a2 = hn::IfThenElseZero(hn::Gt(r2, zero), hn::Div(b2, r2));
    const V a3 = hn::IfThenElseZero(hn::Gt(r3, zero), hn::Div(b3, r3));
    const auto sum = hn::Add(hn::Add(hn::Mul(four, a1), hn::Mul(two, a2)), a3);
    // Multiplying by 100 before dividing by 7 keeps the tail's order of operations, so both paths
    // round alike.
    hn::StoreU(hn::Div(hn::Mul(sum, hundred), seven), d, out + k);
    if constexpr (kPressureIsSum) {
      x0.take(b1), x1.take(b2), x2.take(b3);
    } else {
      x0.take(hn::LoadU(d, mag_pressure + k)), x1.take(hn::LoadU(d, mag_pressure + stride + k));
      x2.take(hn::LoadU(d, mag_pressure + 2 * stride + k));
    }
    if constexpr (kRangeIsSum) {
      x3.take(r1), x4.take(r2), x5.take(r3);
    } else {
      x3.take(hn::LoadU(d, mag_range + k)), x4.take(hn::LoadU(d, mag_range + stride + k));
      x5.take(hn::LoadU(d, mag_range + 2 * stride + k));
    }
  }
  const Extremes<V>* const xs[6] = {&x0, &x1, &x2, &x3, &x4, &x5};
  for (std::size_t j = 0; j < 6; ++j) {
    ext[j] = hn::GetLane(hn::MaxOfLanes(d, xs[j]->top));
    ext[6 + j] = hn::GetLane(hn::MinOfLanes(d, xs[j]->least));
  }
  for (; k < m; ++k) {
    double a[3];
    for (std::size_t j = 0; j < 3; ++j) {
      const double bp = s[j * stride + k], tr = s[(3 + j) * stride + k];
      a[j] = tr > 0 ? bp / tr : 0.0;
    }
    out[k] = (4.0 * a[0] + 2.0 * a[1] + a[2]) * 100.0 / 7.0;
    for (std::size_t j = 0; j < 6; ++j) {
      const double v = mag(j)[k];
      // Comparisons rather than max/min, so a NaN v changes neither extreme.
      ext[j] = ext[j] < v ? v : ext[j];
      ext[6 + j] = v < ext[6 + j] ? v : ext[6 + j];
    }
  }
}

void UltoscWeigh(const double* s, std::size_t stride, double* out, std::size_t m, const double* mag_pressure,
                 const double* mag_range, double* ext) {
  // When a magnitude pointer is the sums themselves, the matching variant reuses the loaded sums
  // instead of loading the same memory again.
  const bool pressure_is_sum = mag_pressure == s, range_is_sum = mag_range == s + 3 * stride;
  if (pressure_is_sum && range_is_sum) {
    Weigh<true, true>(s, stride, out, m, mag_pressure, mag_range, ext);
  } else if (pressure_is_sum) {
    Weigh<true, false>(s, stride, out, m, mag_pressure, mag_range, ext);
  } else if (range_is_sum) {
    Weigh<false, true>(s, stride, out, m, mag_pressure, mag_range, ext);
  } else {
    Weigh<false, false>(s, stride, out, m, mag_pressure, mag_range, ext);
  }
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

// Each export builds a table of the per-target copies, and dynamic dispatch picks one for the
// running processor.
HWY_EXPORT(UltoscEntries);
HWY_EXPORT(UltoscNegatives);
HWY_EXPORT(UltoscWeigh);

void ultosc_entries(const double* high, const double* low, const double* close, std::size_t m, double big,
                    double* e, double* ext) {
  HWY_DYNAMIC_DISPATCH(UltoscEntries)(high, low, close, m, big, e, ext);
}

std::size_t ultosc_negatives(const double* x, std::size_t n) { return HWY_DYNAMIC_DISPATCH(UltoscNegatives)(x, n); }

void ultosc_weigh(const double* s, std::size_t stride, double* out, std::size_t m, const double* mag_pressure,
                  const double* mag_range, double* ext) {
  HWY_DYNAMIC_DISPATCH(UltoscWeigh)(s, stride, out, m, mag_pressure, mag_range, ext);
}

}  // namespace tessaline::kernels
#endif
