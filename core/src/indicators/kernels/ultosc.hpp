#pragma once
// The ultimate oscillator's entries and the weighing of its three window ratios.
#include <cstddef>

namespace tessaline::kernels {

// The entries of bars 1 to m - 1 (m >= 1): with prev = close[k - 1],
// true_low = prev < low[k] ? prev : low[k], true_high = high[k] < prev ? prev :
// high[k], the buying pressure close[k] - true_low at e[2k] and the true range
// true_high - true_low at e[2k + 1]. Beside them, of those entries, the
// smallest pressure at ext[0] and the smallest range at ext[1] (meaningful
// when every entry is finite), at ext[2] 1 when every finite entry is of
// magnitude below `big`, else 0, and at ext[3] 1 when every entry is finite,
// else 0.
void ultosc_entries(const double* high, const double* low, const double* close, std::size_t m, double big,
                    double* e, double* ext);

// The number of negative values among x[2k] for k < n.
std::size_t ultosc_negatives(const double* x, std::size_t n);

// out[k] = (4 a1 + 2 a2 + a3) * 100 / 7 for k < m (m >= 1), a_j = pressure_j /
// range_j where range_j > 0, else 0; the pressure sums of row k at s[k],
// s[stride + k] and s[2 stride + k], the range sums after them at
// s[3 stride + k] ...
//
// Beside it, the largest and the smallest of the six sums' magnitudes over the
// rows at ext[j] and ext[6 + j]: what the sums' owner needs to know whether
// they may have to be added up again. Those of the pressure sums are laid out
// as the pressure sums at mag_pressure, those of the range sums at mag_range
// (the sums themselves where mag_pressure is s, or mag_range s + 3 stride).
// The magnitudes are not NaN.
void ultosc_weigh(const double* s, std::size_t stride, double* out, std::size_t m, const double* mag_pressure,
                  const double* mag_range, double* ext);

}  // namespace tessaline::kernels
