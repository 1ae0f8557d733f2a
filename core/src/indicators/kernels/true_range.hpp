#pragma once
// Block kernel of the true range: many rows at once, each as the row rule
// ta_atr::true_range gives it.
#include <cstddef>

namespace tessaline::kernels {

// out[i] = ta_atr::true_range(high[i], low[i], close[i - 1]) for i in [from, n),
// from >= 1.
void true_range_rows(const double* high, const double* low, const double* close, double* out, std::size_t from,
                     std::size_t n);

}  // namespace tessaline::kernels
