#pragma once
// Rounding whole runs of values to whole numbers, several values at a time.
#include <cstddef>

namespace tessaline::kernels {

// out[i] = std::ceil(x[i]) / std::floor(x[i]) for i < n, bit for bit (signed
// zeros included), except that a NaN gives the canonical NaN. Results of n
// from 65536 on are written around the cache.
void ceil_rows(const double* x, double* out, std::size_t n);
void floor_rows(const double* x, double* out, std::size_t n);

}  // namespace tessaline::kernels
