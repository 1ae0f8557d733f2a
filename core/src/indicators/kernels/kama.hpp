#pragma once
// Block kernel of Kaufman's adaptive average (KAMA): the same values as its
// `next`, with the sums of one-bar changes of many bars computed side by side,
// or, where every such sum is exact, kept as one running total.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/ring_buffer.hpp"

namespace tessaline::kernels {

// Bars whose sums of changes the kernel computes side by side.
inline constexpr std::size_t kKamaBars = 16;

// KAMA over x[0 .. len): out[i] as KAMA's next(x[i]) gives it, except that a
// NaN row gives NaN and steps nothing. n is the period (not 0); window (the
// newest min(bars, n + 1) prices, oldest first), seeded and prev (the average)
// are KAMA's state and are left as next would leave them. scratch is working
// memory, not state.
void kama_block(const double* x, double* out, std::size_t len, std::uint64_t n, utils::RingBuffer<double>& window,
                bool& seeded, double& prev, std::vector<double>& scratch);

}  // namespace tessaline::kernels
