#pragma once
// Two-lane vector types of baseline x86-64 (SSE2) for block loops that compute
// two bars side by side, each lane the same operations in the same order as
// the one-bar path. Wider, per-processor code lives in the Highway kernels.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace tessaline::utils {

using F64x2 = double __attribute__((vector_size(16)));
using I64x2 = std::int64_t __attribute__((vector_size(16)));

// Whether any lane of a comparison's mask is set.
inline bool any(I64x2 mask) { return _mm_movemask_pd(reinterpret_cast<__m128d>(mask)) != 0; }

// (a[0], b[0]) or (a[1], b[1]): lane l of two vectors, paired.
inline F64x2 pair_lane(F64x2 a, F64x2 b, std::size_t l) {
#if defined(__clang__)
  return l == 0 ? __builtin_shufflevector(a, b, 0, 2) : __builtin_shufflevector(a, b, 1, 3);
#else
  return l == 0 ? __builtin_shuffle(a, b, I64x2{0, 2}) : __builtin_shuffle(a, b, I64x2{1, 3});
#endif
}

}  // namespace tessaline::utils
