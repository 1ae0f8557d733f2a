// The true range of many rows at once: the three ranges in vector lanes and
// the same NaN-ignoring maximum as fmax_nan, chosen by masks.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/true_range.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "indicators/kernels/true_range.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;

// fmax_nan lane by lane: a NaN a is first replaced by b, then b is taken only
// when it is greater (so a NaN b loses, and of equal values a is kept).
template <class V>
HWY_INLINE V FmaxNan(V a, V b) {
  const V a_or_b = hn::IfThenElse(hn::IsNaN(a), b, a);
  return hn::IfThenElse(hn::Gt(b, a_or_b), b, a_or_b);
}

void TrueRangeRows(const double* high, const double* low, const double* close, double* out, std::size_t from,
                   std::size_t n) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  std::size_t i = from;
  for (; i + N <= n; i += N) {
    const auto h = hn::LoadU(d, high + i);
    const auto l = hn::LoadU(d, low + i);
    const auto pc = hn::LoadU(d, close + i - 1);
    const auto hl = hn::Sub(h, l);
    const auto hc = hn::Abs(hn::Sub(h, pc));
    const auto lc = hn::Abs(hn::Sub(l, pc));
    hn::StoreU(FmaxNan(FmaxNan(hl, hc), lc), d, out + i);
  }
  for (; i < n; ++i) out[i] = true_range(high[i], low[i], close[i - 1]);
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {
HWY_EXPORT(TrueRangeRows);
void true_range_rows(const double* high, const double* low, const double* close, double* out, std::size_t from,
                     std::size_t n) {
  HWY_DYNAMIC_DISPATCH(TrueRangeRows)(high, low, close, out, from, n);
}
}  // namespace tessaline::kernels
#endif
