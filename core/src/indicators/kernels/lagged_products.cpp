// The lagged window products of the auto-tuning filter, one lag per lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/lagged_products.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "indicators/kernels/lagged_products.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

using D = hn::ScalableTag<double>;

// Acc vectors of lags from `first`: each accumulator's adds wait on the one
// before, so several in flight keep the adders busy.
template <int Acc>
HWY_INLINE void ProductsPass(D d, const double* h, std::size_t w, std::size_t first, double* out) {
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  V acc[Acc];
  for (int k = 0; k < Acc; ++k) acc[k] = hn::Zero(d);
  for (std::size_t j = 0; j < w; ++j) {
    const V a = hn::Set(d, h[j]);
    const double* b = h + j + first;
#pragma GCC unroll 8
    for (int k = 0; k < Acc; ++k) acc[k] = hn::Add(acc[k], hn::Mul(a, hn::LoadU(d, b + N * k)));
  }
#pragma GCC unroll 8
  for (int k = 0; k < Acc; ++k) hn::StoreU(acc[k], d, out + first - 1 + N * k);
}

void LaggedProducts(const double* h, std::size_t w, double* out) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  std::size_t lag = 1;
  for (; lag + 8 * N <= w + 1; lag += 8 * N) ProductsPass<8>(d, h, w, lag, out);
  for (; lag <= w; lag += N) ProductsPass<1>(d, h, w, lag, out);  // reads and writes at most N - 1 past the end
}

}  // namespace
}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

static_assert(HWY_MAX_BYTES / sizeof(double) <= kLaggedProductsPad);

HWY_EXPORT(LaggedProducts);

void lagged_products(const double* h, std::size_t w, double* out) { HWY_DYNAMIC_DISPATCH(LaggedProducts)(h, w, out); }

}  // namespace tessaline::kernels
#endif
