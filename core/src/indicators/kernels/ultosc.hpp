#pragma once
// The ultimate oscillator's weighing of its three window ratios.
#include <cstddef>

namespace tessaline::kernels {

// out[k] = (4 a1 + 2 a2 + a3) * 100 / 7 for k < m, a_j = pressure_j / range_j
// where range_j > 0, else 0; the pressure sums of row k at s[k], s[stride + k]
// and s[2 stride + k], the range sums after them at s[3 stride + k] ...
void ultosc_weigh(const double* s, std::size_t stride, double* out, std::size_t m);

}  // namespace tessaline::kernels
