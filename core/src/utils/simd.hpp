#pragma once
// Vector register types for block kernels that compute several bars side by
// side (each lane the same operations in the same order as the one-bar path),
// and the widest registers the processor offers, checked once at run time.
#include <cstdint>

namespace tessaline::utils {

using F64x2 = double __attribute__((vector_size(16)));  // SSE2, baseline x86-64
using I64x2 = std::int64_t __attribute__((vector_size(16)));
using F64x4 = double __attribute__((vector_size(32)));
using F64x8 = double __attribute__((vector_size(64)));

// 2 for AVX-512, 1 for AVX2, else 0 (kernels built with [[gnu::target]] for a
// wider set run only when this allows them), from the processor probe.
int vector_level();

}  // namespace tessaline::utils
