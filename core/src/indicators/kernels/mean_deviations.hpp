#pragma once
// Sums of absolute deviations from the mean over a window of slots (the
// commodity channel index's), and sums of the slots, several bars at once.
#include <cstddef>

namespace tessaline::kernels {

// dev[k] for bars k < m of a window of p slots that bar k's value enters at
// slot (first + k) % p: the values are w[0, p - 1 + m) in time order, bar k's
// at w[p - 1 + k] (the p - 1 before bar 0 first), and slot i holds, at bar
// k, the newest value that entered it. dev[k] = the sum over slots i = 0, 1,
// ..., p - 1, from -0.0, of |slot i - mean[k]|, each sum in slot order as a
// loop over the slots gives it. p >= 1, first < p. True when every dev[k] is
// finite.
bool mean_deviations(const double* w, std::size_t p, std::size_t first, const double* mean, std::size_t m,
                     double* dev);

// sum[k] for the same bars and slots: the sum over slots i = 0, 1, ..., p -
// 1, from -0.0, of slot i.
void slot_sums(const double* w, std::size_t p, std::size_t first, std::size_t m, double* sum);

}  // namespace tessaline::kernels
