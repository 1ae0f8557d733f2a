// Rounding to a whole number as one vector instruction where the processor has
// it (SSE4.1 and later), through Highway's emulation elsewhere. The emulations
// can lose the sign of a zero result (ceil(-0.5) is -0, ceil(+0) is +0), so the
// input's sign is put back: ceil and floor of a number never change its sign.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "indicators/kernels/rounding.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cstdint>
#if HWY_ARCH_X86
#include <xmmintrin.h>  // _mm_sfence
#endif

#include "indicators/kernels/rounding.hpp"
#include "utils/numeric.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// From this many values on, the results are stored past the cache: they are
// not read back soon, and the stores then need no read of the lines first.
constexpr std::size_t kStreamRows = 65536;

template <class D, class V, class Round>
HWY_INLINE V Rounded(D d, V v, Round round) {
  return hn::IfThenElse(hn::IsNaN(v), hn::Set(d, kNaN), hn::CopySign(round(v), v));
}

template <class D, class Round>
HWY_INLINE void RoundAt(D d, const double* x, double* out, std::size_t i, Round round) {
  hn::StoreU(Rounded(d, hn::LoadU(d, x + i), round), d, out + i);
}

template <class Round>
HWY_INLINE void RoundRows(const double* x, double* out, std::size_t n, Round round) {
  const hn::ScalableTag<double> d;
  const hn::CappedTag<double, 1> d1;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  if (n >= kStreamRows) {
    // One value at a time up to an aligned output, then whole vectors streamed.
    while (i < n && reinterpret_cast<std::uintptr_t>(out + i) % (lanes * sizeof(double)) != 0)
      RoundAt(d1, x, out, i++, round);
    for (; i + lanes <= n; i += lanes) hn::Stream(Rounded(d, hn::LoadU(d, x + i), round), d, out + i);
#if HWY_ARCH_X86
    _mm_sfence();  // the streamed stores are seen before anything stored after
#endif
  } else {
    for (; i + lanes <= n; i += lanes) RoundAt(d, x, out, i, round);
  }
  for (; i < n; ++i) RoundAt(d1, x, out, i, round);
}

struct Up {
  template <class V>
  HWY_INLINE V operator()(V v) const {
    return hn::Ceil(v);
  }
};
struct Down {
  template <class V>
  HWY_INLINE V operator()(V v) const {
    return hn::Floor(v);
  }
};

void CeilRows(const double* x, double* out, std::size_t n) { RoundRows(x, out, n, Up{}); }
void FloorRows(const double* x, double* out, std::size_t n) { RoundRows(x, out, n, Down{}); }

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {
HWY_EXPORT(CeilRows);
HWY_EXPORT(FloorRows);
void ceil_rows(const double* x, double* out, std::size_t n) { HWY_DYNAMIC_DISPATCH(CeilRows)(x, out, n); }
void floor_rows(const double* x, double* out, std::size_t n) { HWY_DYNAMIC_DISPATCH(FloorRows)(x, out, n); }
}  // namespace tessaline::kernels
#endif
