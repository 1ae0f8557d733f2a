#pragma once
// Block kernels of the rolling statistics (least-squares line, variance,
// Bollinger bands, correlation, beta): several bars at once, each bar rounding exactly as the
// indicator's `next` does.
#include <cmath>
#include <cstddef>

#include "utils/const_divide.hpp"
#include "utils/numeric.hpp"
#include "utils/running_sum.hpp"
#include "utils/simd.hpp"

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

// The same bars' correlations where `out` holds no possible one (NaN or
// outside [-1, 1]), from centred sums (len >= 1): with sx and sy the sums of
// the windows' values from -0.0, NaN where either window is flat (every value
// equal) or sx or sy is not finite; else with the means mx = sx / n and my =
// sy / n, the sums cxx, cyy and cxy of (x - mx)^2, (y - my)^2 and (x - mx) (y -
// my) from -0.0, NaN unless cxx > 0 and cyy > 0, and cxy / (sqrt(cxx) *
// sqrt(cyy)) clamped to [-1, 1] (NaN where it is NaN).
void checked_correlations(const double* wx, const double* wy, std::size_t len, double n, double* out);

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

// What moment_rows takes and leaves. In: the terms' scale and origin (a row's
// terms are a = x * down - k0 of the value entering and b of the one leaving;
// a or b below `tiny` in magnitude has its square taken as 0), the range [lo,
// hi) its sums of squares must keep, the factor `up` its sums are read back
// with where they are scaled (up != 1), the rows since the sums were added up
// and 1 / len. In and out: the sums about the origin, their peak (the largest
// sum of squares since they were added up) and the side sum, before the rows,
// then after the last row taken. Out: the largest and least side sum of the
// rows taken, and their number.
struct MomentRows {
  double k0, down, tiny, lo, hi, up;
  std::size_t rows;
  double inv;
  double s0, s1;
  double peak;
  double side;
  double side_peak, side_least;
  std::size_t taken;
};

// What moment_rows writes for each row it takes beside its sums: nothing more
// (kSums), the window_deviations of the row's sums into out (kDeviations), or
// the bollinger_bands of the row's side sum and sums into upper, middle and
// lower (kBands; the side sum stepped by the kernel). The sums a row gives are
// RunningMoments::value's: about the origin, or where they are scaled (0, the
// spread at full scale).
struct MomentOut {
  enum class Kind : unsigned char { kSums, kDeviations, kBands };
  Kind kind = Kind::kSums;
  const utils::ConstDivisor* by = nullptr;  // kDeviations: the window's length
  bool stddev = false;
  double nbdev = 1.0;
  double* out = nullptr;
  double inv = 0.0, up = 0.0, dn = 0.0;  // kBands
  double* upper = nullptr;
  double* middle = nullptr;
  double* lower = nullptr;

  // The same outputs from row k on.
  MomentOut from(std::size_t k) const {
    MomentOut o = *this;
    if (o.out) o.out += k;
    if (o.upper) o.upper += k, o.middle += k, o.lower += k;
    return o;
  }
};

// Rows i < m of a full window of `len` values (x[i] entering, x[i - len]
// leaving) stepped as RunningMoments::exchange and settle step them: (a - b) +
// s0 and (a * a - b * b) + s1, up to the first row whose settle would add the
// window up (RunningMoments::stale_row, or a sum of squares outside [lo, hi)),
// which is not taken. Each row taken has its sums (as RunningMoments::value
// reads them) in sum[i] and sum_sq[i] and its outputs written (`out`); a
// non-null side_sum also takes the side sum of those rows as RunningSum's
// Plain run steps it ((s - x[i - len]), then x[i] + s) in side_sum[i]. Rows
// after the last taken are left with other values.
void moment_rows(const double* x, std::size_t len, std::size_t m, MomentRows& r, double* sum, double* sum_sq,
                 double* side_sum, const MomentOut& out);

// The outputs `out` of rows i < m from their sums (and side sums for kBands).
void moment_outputs(const MomentOut& out, const double* sum, const double* sum_sq, const double* side_sum,
                    std::size_t m);

// Windows of at most kFreshRows values have the sums a variance is read from
// added up afresh on every row, about the window's newest value (fresh_moments):
// up to there that costs no more than stepping running sums (the work grows
// with the window, the running sums' does not), and leaves the rounding of one
// adding-up, a few units of 2^-53 of the window's spread.
inline constexpr std::size_t kFreshRows = 20;

namespace detail {

// fresh_moments where the sum of squares is not below 2^1000.
template <class W>
[[gnu::noinline]] utils::F64x2 fresh_moments_scaled(const W& w, std::size_t n, double inv) {
  using utils::RunningMoments;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(w[i])) return utils::F64x2{kNaN, kNaN};
  }
  const double k = w[n - 1] * RunningMoments::kDown;
  double a = 0.0, q = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = w[i] * RunningMoments::kDown - k;
    a = a + d;
    q = q + RunningMoments::square(d, RunningMoments::kTiny);
  }
  return utils::F64x2{0.0, ((q - a * (a * inv)) * RunningMoments::kUp) * RunningMoments::kUp};
}

}  // namespace detail

// The sums of w[0, n) (n >= 1, inv = 1 / n) about its newest value k, read as
// RunningMoments::value reads its sums: the sums of a = w[i] - k and a * a over
// the window, oldest first, from +0.0 (a window of one repeated value has sums
// of exactly 0; the newest value's terms are zeros, NaN where it is not
// finite). Where the sum of squares is not below 2^1000 (values whose
// squares about k could pass the largest double): NaN twice for a window
// holding a value that is not finite, else sums about the mean at full scale,
// (0, the spread), the spread Q - A x (A x inv) taken from the values times
// 2^-530 and scaled back (+inf only where it passes the largest double); as
// in RunningMoments, a scaled term below 2^-511 has its square taken as 0.
template <class W>
utils::F64x2 fresh_moments(const W& w, std::size_t n, double inv) {
  const double k = w[n - 1];
  double a = 0.0, q = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = w[i] - k;
    a = a + d;
    q = q + d * d;
  }
  if (q < utils::RunningMoments::kHigh) [[likely]] return utils::F64x2{a, q};
  return detail::fresh_moments_scaled(w, n, inv);
}

// fresh_moments of the windows x[i + 1 - len, i] (len >= 1) for i < m, each
// row as fresh_moments adds it up, into sum[i] and sum_sq[i].
void fresh_sums(const double* x, std::size_t len, std::size_t m, double inv, double* sum, double* sum_sq);

// window_deviations of the fresh_moments of the windows x[i + 1 - len, i]
// (len >= 1) for i < m, into out[i].
void fresh_deviations(const double* x, std::size_t len, std::size_t m, double inv, const utils::ConstDivisor& n,
                      bool stddev, double nbdev, double* out);

// The plain sum of a Bollinger window as RunningSum's Plain run steps it: its
// value before the rows, then after the last; its largest and least value
// over the rows.
struct SideRun {
  double s, peak, least;
};

// Rows a fresh_bands call takes at most.
inline constexpr std::size_t kFreshBandRows = 1024;

// The Bollinger bands of rows i < m (m <= kFreshBandRows) of the windows x[i +
// 1 - len, i] (len >= 1) as bollinger_bands gives them, from the plain sum r.s
// stepped as RunningSum's Plain run steps it ((s - x[i - len]), then x[i] + s)
// and the fresh_moments of the window. False where a value entering is below 0
// or NaN (the Plain run does not hold then, nor do the bands written).
bool fresh_bands(const double* x, std::size_t len, std::size_t m, double inv, double up, double dn, SideRun& r,
                 double* upper, double* middle, double* lower);

// r[i] = (v[i + 1] - v[i]) / v[i] for i < count.
void one_bar_returns(const double* v, std::size_t count, double* r);

// True when any of v[0 .. n) is 0 (of either sign).
bool any_zero(const double* v, std::size_t n);

// True when every one of v[0 .. n) is at or above 0 (none is negative or NaN).
bool all_nonnegative(const double* v, std::size_t n);

// The number of values of v[0 .. n) before the first NaN (n where there is none).
std::size_t nan_free_length(const double* v, std::size_t n);

// out[i] = num[i] / den[i] where den[i] > 0, else +0.0, for i < m.
void positive_quotients(const double* num, const double* den, std::size_t m, double* out);

}  // namespace tessaline::kernels
