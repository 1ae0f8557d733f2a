#pragma once
// Block kernels of the rolling statistics (least-squares line, variance,
// Bollinger bands, correlation, beta): several bars at once, each bar rounding exactly as the
// indicator's `next` does.
#include <cstddef>

#include "utils/const_divide.hpp"

namespace tessaline::kernels {

// Bars per call of linreg_fits and correlations.
inline constexpr std::size_t kLinRegBars = 32;
inline constexpr std::size_t kCorrelBars = 16;

// What the fits of full windows of one length share: the window length n, the
// abscissa sum sx and the determinant d (not 0), with their divisors.
struct LinRegShape {
  double n, sx, d;
  utils::ConstDivisor by_d, by_n;
};

// The least-squares fits of kLinRegBars consecutive bars, bar b's window
// w[b .. b + len) about its newest value k = w[b + len - 1]: sy and sxy summed
// over i = 0, 1, ... from +0.0 (y = w[b+i] - k, sy + y, sxy + y * i), then
// slope = fma(n, sxy, (-sx) * sy) / d and intercept = (sy - sx * slope) / n +
// k. A null `intercept` asks for the slopes only.
void linreg_fits(const double* w, std::size_t len, const LinRegShape& s, double* slope, double* intercept);

// A variance term n*sxx - sx*sx at or below (n*sxx) * correl_rounding_bound(n)
// is within the rounding of its two sums: no digit of it can be trusted.
inline double correl_rounding_bound(double n) { return 4.0 * n * 0x1p-53; }

// The correlations of kCorrelBars consecutive bars, bar b's windows wx[b ..
// b + len) and wy[b .. b + len) (len >= 2): with x and y about the bar's newest
// pair (x - wx[b + len - 1], y - wy[b + len - 1]), the sums of x, y, x*x, y*y
// and x*y from +0.0, dx = fma(n, sxx, -(sx*sx)), dy = fma(n, syy, -(sy*sy)),
// NaN where either is at or below (n*sxx) * correl_rounding_bound(n) (resp.
// (n*syy) * ...), else fma(n, sxy, sy * (-sx)) / (sqrt(dx) * sqrt(dy)). True
// when every correlation lies in [-1, 1].
bool correlations(const double* wx, const double* wy, std::size_t len, double n, double* out);

// From the window sums of m bars, the population variance sum_sq/n -
// (sum/n)^2 (a negative difference gives +0.0, -0.0 and NaN stay), or with
// `stddev` its square root times nbdev; the quotients as a divide gives them
// (utils::ConstDivisor).
void window_deviations(const double* sum, const double* sum_sq, std::size_t m, const utils::ConstDivisor& n,
                       bool stddev, double nbdev, double* out);

// The Bollinger bands of m bars from their window sums (the sum, and the sum and
// sum of squares about an origin), each as the routine's row step gives them:
// mean = inv * sum, d = inv * dsum, variance = dsum_sq * inv - d^2, deviation =
// sqrt(variance) where variance > 0, else 0; upper = up * deviation + mean,
// middle = mean, lower = mean - deviation * dn.
void bollinger_bands(const double* sum, const double* dsum, const double* dsum_sq, std::size_t m, double inv,
                     double up, double dn, double* upper, double* middle, double* lower);

// Over i < m: e[0] the least sum_sq[i] - sum[i] * (sum[i] * inv), e[1] the
// largest sum_sq[i] (from 0.0), e[2] the least and e[3] the largest |side[i]|
// (from 0.0); which of them a NaN leaves is not defined. The tests of a
// RunningMoments run and its side sum (utils::step_moments).
void moment_extremes(const double* sum, const double* sum_sq, const double* side, std::size_t m, double inv,
                     double* e);

// r[i] = (v[i + 1] - v[i]) / v[i] for i < count.
void one_bar_returns(const double* v, std::size_t count, double* r);

// True when any of v[0 .. n) is 0 (of either sign).
bool any_zero(const double* v, std::size_t n);

// out[i] = num[i] / den[i] where den[i] > 0, else +0.0, for i < m.
void positive_quotients(const double* num, const double* den, std::size_t m, double* out);

}  // namespace tessaline::kernels
