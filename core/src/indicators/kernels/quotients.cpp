// Quotients of a line by a whole number (see quotients.hpp), once per
// processor target.
#undef HWY_TARGET_INCLUDE
// Naming this file lets foreach_target.h include it again once per processor target, compiling the
// code between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE for each.
#define HWY_TARGET_INCLUDE "indicators/kernels/quotients.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cstddef>
#include <limits>

#include "indicators/kernels/quotients.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void Quotients(const double* a, std::size_t n, const utils::ConstDivisor& c, double* out) {
  const hn::ScalableTag<double> d;
  const std::size_t N = hn::Lanes(d);
  const auto divisor = hn::Set(d, c.divisor());
  // k is shared: when the fused loop runs it takes every whole vector, so the plain divide loop
  // below adds nothing and only the scalar tail remains.
  std::size_t k = 0;
#if HWY_NATIVE_FMA
  if (c.fast()) {
    const hn::RebindToUnsigned<decltype(d)> du;
    const auto hi = hn::Set(d, c.hi()), lo = hn::Set(d, c.lo());
    const auto least = hn::Set(d, utils::ConstDivisor::min_fast());
    // The upper bound rules out infinities, and a NaN fails both comparisons, so such lanes send
    // their vector to the divide.
    const auto most = hn::Set(d, std::numeric_limits<double>::max());
    for (; k + N <= n; k += N) {
      const auto v = hn::LoadU(d, a + k);
      const auto t = hn::Abs(v);
      // +0.0 too (a window of zeros): +0 * hi + (+0 * lo) is +0, as +0 / n.
      const auto ok = hn::Or(hn::And(hn::Ge(t, least), hn::Le(t, most)),
                             hn::RebindMask(d, hn::Eq(hn::BitCast(du, v), hn::Zero(du))));
      // The choice is per vector: one lane out of range makes all N lanes take the divide.
      hn::StoreU(hn::AllTrue(d, ok) ? hn::MulAdd(v, hi, hn::Mul(v, lo)) : hn::Div(v, divisor), d, out + k);
    }
  }
#endif
  for (; k + N <= n; k += N) hn::StoreU(hn::Div(hn::LoadU(d, a + k), divisor), d, out + k);
  // Fewer than N values remain here, each divided by ConstDivisor itself.
  for (; k < n; ++k) out[k] = c.divide(a[k]);
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(Quotients);

void quotients(const double* a, std::size_t n, const utils::ConstDivisor& d, double* out) {
  HWY_DYNAMIC_DISPATCH(Quotients)(a, n, d, out);
}

}  // namespace tessaline::kernels
#endif
