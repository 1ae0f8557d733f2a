#pragma once
// Kernel of the auto-tuning band-pass filter's cycle search: the products of the
// newest window of a history with each of its lagged windows, every lag's sum
// folded exactly as the filter folds it (one lane per lag).
#include <cstddef>

namespace tessaline::kernels {

// Values past h[2 w - 1] and past out[w - 1] that lagged_products may read or
// write (and ignore).
inline constexpr std::size_t kLaggedProductsPad = 64;

// out[lag - 1] = the fold over j < w of (s + h[j] * h[j + lag]) from +0.0, for
// lag = 1 .. w. h holds 2 w + kLaggedProductsPad values, out w + kLaggedProductsPad.
void lagged_products(const double* h, std::size_t w, double* out);

}  // namespace tessaline::kernels
