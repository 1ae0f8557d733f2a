#pragma once
// The true range of one bar, and its block kernel: many rows at once, each as
// the row rule gives it.
#include <cmath>
#include <cstddef>

#include "utils/numeric.hpp"

namespace tessaline::kernels {

// max(high - low, |high - previous close|, |low - previous close|), each max
// ignoring a NaN operand.
inline double true_range(double high, double low, double prev_close) {
  return fmax_nan(fmax_nan(high - low, std::fabs(high - prev_close)), std::fabs(low - prev_close));
}

// out[i] = true_range(high[i], low[i], close[i - 1]) for i in [from, n),
// from >= 1.
void true_range_rows(const double* high, const double* low, const double* close, double* out, std::size_t from,
                     std::size_t n);

}  // namespace tessaline::kernels
