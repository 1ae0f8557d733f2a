#pragma once
// Block kernel of Kaufman's adaptive average (KAMA): the same values as its
// `next`, with the sums of one-bar changes of many bars computed side by side,
// or, where every such sum is exact, kept as one running total.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/ring_buffer.hpp"

namespace tessaline::kernels {

// KAMA's step, which its `next` and this kernel both take: the average after
// `prev` at price x, given the price n bars back and the sum of the n one-bar
// changes between them. The efficiency ratio |x - back| / volatility (0 for no
// change at all) sets the factor between (2/31)^2 and (2/3)^2.
inline double kama_step(double prev, double x, double back, double volatility) {
  constexpr double kFastest = 2.0 / 3.0;
  constexpr double kSlowest = 2.0 / 31.0;
  const double er = volatility == 0.0 ? 0.0 : std::fabs(x - back) / volatility;
  const double f = (kFastest - kSlowest) * er + kSlowest;
  const double sc = f * f;
  return (x - prev) * sc + prev;
}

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
