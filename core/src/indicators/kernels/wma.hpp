#pragma once
// Block kernel of the linearly weighted average: the weighted window sums of
// consecutive bars, each bar folded exactly as WMA's `next` folds it.
#include <cstddef>

namespace tessaline::kernels {

// Bars per call of wma_window_sums (short) and wma_window_sums_wide.
inline constexpr std::size_t kWmaBars = 16;
inline constexpr std::size_t kWmaWideBars = 64;

// s[b] = the fold over i < len of (s + (i + 1) * w[b + i]) from +0.0, for the
// kWmaBars consecutive bars b (bar b's window w[b .. b + len)).
void wma_window_sums(const double* w, std::size_t len, double* s);

// The same for kWmaWideBars bars: more sums in flight, for long runs.
void wma_window_sums_wide(const double* w, std::size_t len, double* s);

}  // namespace tessaline::kernels
