// The weighted window sums of WMA, one bar per lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/wma.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "indicators/kernels/wma.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

using D = hn::ScalableTag<double>;

// Acc vectors of bars, w[0 ..) the window of the first. Each accumulator's adds
// wait on the one before, so several in flight keep the adders busy.
template <int Acc>
HWY_INLINE void SumsPass(D d, const double* w, std::size_t len, double* s) {
  using V = hn::Vec<D>;
  const std::size_t N = hn::Lanes(d);
  V acc[Acc];
  for (int j = 0; j < Acc; ++j) acc[j] = hn::Zero(d);
  double weight = 1.0;  // i + 1, exact for any window that fits in memory
  for (std::size_t i = 0; i < len; ++i, weight += 1.0) {
    const V wt = hn::Set(d, weight);
#pragma GCC unroll 8
    for (int j = 0; j < Acc; ++j) acc[j] = hn::Add(acc[j], hn::Mul(wt, hn::LoadU(d, w + i + N * j)));
  }
#pragma GCC unroll 8
  for (int j = 0; j < Acc; ++j) hn::StoreU(acc[j], d, s + N * j);
}

// `bars` bars in passes of Acc vectors (fewer where one pass would cover more).
template <int Acc>
HWY_INLINE void Sums(const double* w, std::size_t len, double* s, std::size_t bars) {
  const D d;
  const std::size_t N = hn::Lanes(d);
  if (Acc * N > bars) {
    for (std::size_t b = 0; b < bars; b += Acc / 2 * N) SumsPass<Acc / 2>(d, w + b, len, s + b);
    return;
  }
  for (std::size_t b = 0; b < bars; b += Acc * N) SumsPass<Acc>(d, w + b, len, s + b);
}

void WmaWindowSums(const double* w, std::size_t len, double* s) { Sums<4>(w, len, s, kWmaBars); }
void WmaWindowSumsWide(const double* w, std::size_t len, double* s) { Sums<8>(w, len, s, kWmaWideBars); }

}  // namespace
}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {

HWY_EXPORT(WmaWindowSums);
HWY_EXPORT(WmaWindowSumsWide);

void wma_window_sums(const double* w, std::size_t len, double* s) { HWY_DYNAMIC_DISPATCH(WmaWindowSums)(w, len, s); }
void wma_window_sums_wide(const double* w, std::size_t len, double* s) {
  HWY_DYNAMIC_DISPATCH(WmaWindowSumsWide)(w, len, s);
}

}  // namespace tessaline::kernels
#endif
