// The fused multiply-add of the kernels, included by each kernel after
// hwy/highway.h (once per target, as Highway's own per-target headers are).
#if defined(TESSALINE_KERNELS_FUSED_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef TESSALINE_KERNELS_FUSED_INL_HPP_
#undef TESSALINE_KERNELS_FUSED_INL_HPP_
#else
#define TESSALINE_KERNELS_FUSED_INL_HPP_
#endif

#include <cmath>
#include <cstddef>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// a * b + c with one rounding in each lane: the instruction where the target
// has it, else std::fma lane by lane (Highway's MulAdd there rounds twice).
template <class Tag, class V = hn::Vec<Tag>>
HWY_INLINE V Fused(Tag d, V a, V b, V c) {
#if HWY_NATIVE_FMA
  (void)d;
  return hn::MulAdd(a, b, c);
#else
  constexpr std::size_t kMax = HWY_MAX_BYTES / sizeof(double);
  double ea[kMax], eb[kMax], ec[kMax];
  hn::StoreU(a, d, ea);
  hn::StoreU(b, d, eb);
  hn::StoreU(c, d, ec);
  for (std::size_t i = 0; i < hn::Lanes(d); ++i) ec[i] = std::fma(ea[i], eb[i], ec[i]);
  return hn::LoadU(d, ec);
#endif
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
