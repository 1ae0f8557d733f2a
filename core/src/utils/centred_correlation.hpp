#pragma once
// Pearson correlations of a window whose raw sums may cancel.
//
// The one-pass form (n Sxy - Sx Sy) / sqrt((n Sxx - Sx^2)(n Syy - Sy^2)) loses
// about log2(n Sxx / (n Sxx - Sx^2)) bits in each variance term: at a price
// level far above the window's spread (1e4 with moves of 1e-3) nothing correct
// is left, and the quotient can leave [-1, 1]. `raw_variance_kept` says where
// the one-pass terms are still good; elsewhere `centred_correlation` recomputes
// the window from sums centred on its means.
#include <cmath>
#include <cstdint>

#include "utils/numeric.hpp"

namespace tessaline::utils {

// True when a variance term g = n*sxx - sx*sx formed from raw sums keeps about
// 32 correct bits or more. With `terms` values summed (the window's other n -
// terms values are zeros, whose terms round nothing), summing and subtracting
// round g by at most about 3 terms * 2^-53 * (n*sxx), which stays below 2^-32
// of any g above (n*sxx) * (terms * 2^-19). A correlation whose two variance
// terms pass is then within about 2^-31 (4.7e-10) of its exact value. NaN and
// g <= 0 never pass.
inline bool raw_variance_kept(double g, double n, double sxx, double terms) {
  return g > (n * sxx) * (terms * 0x1p-19);
}
inline bool raw_variance_kept(double g, double n, double sxx) { return raw_variance_kept(g, n, sxx, n); }

// The correlation of x(i) with y(i) for i < n (n >= 1), followed by `zeros`
// pairs (0.0, 0.0) that are not read, from sums centred on the rounded means,
// each corrected by the sum of its deviations (the corrected two-pass form: the
// rounding of a mean cancels out), clamped to [-1, 1]. The zero pairs all add
// the same terms (-mx, -my and their products), so each sum takes them as one
// product by their count: a window of a few values and many zeros costs what
// its values cost. NaN for a window where either series is flat (every value
// equal: an exact test) or a centred variance is not positive, or where the
// values are not finite. At any price level the result is within about n units
// in the last place of the exact correlation of the window's values (the zero
// pairs add a few).
template <class X, class Y>
double centred_correlation(std::uint64_t n, X&& x, Y&& y, std::uint64_t zeros = 0) {
  const double x0 = x(0);
  const double y0 = y(0);
  bool x_flat = true;
  bool y_flat = true;
  double sx = -0.0;
  double sy = -0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double a = x(i);
    const double b = y(i);
    x_flat = x_flat && a == x0;
    y_flat = y_flat && b == y0;
    sx = sx + a;
    sy = sy + b;
  }
  if (zeros > 0) {
    x_flat = x_flat && x0 == 0.0;
    y_flat = y_flat && y0 == 0.0;
  }
  if (x_flat || y_flat) return kNaN;
  const double fn = to_f64(n + zeros);
  const double mx = sx / fn;
  const double my = sy / fn;
  double da = -0.0, db = -0.0, caa = -0.0, cbb = -0.0, cab = -0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double a = x(i) - mx;
    const double b = y(i) - my;
    da = da + a;
    db = db + b;
    caa = caa + a * a;
    cbb = cbb + b * b;
    cab = cab + a * b;
  }
  if (zeros > 0) {
    const double fz = to_f64(zeros);
    da = da - mx * fz;
    db = db - my * fz;
    caa = caa + (mx * mx) * fz;
    cbb = cbb + (my * my) * fz;
    cab = cab + (mx * my) * fz;
  }
  caa = caa - da * da / fn;
  cbb = cbb - db * db / fn;
  cab = cab - da * db / fn;
  if (!(caa > 0.0 && cbb > 0.0)) return kNaN;
  const double r = cab / (std::sqrt(caa) * std::sqrt(cbb));
  if (std::isnan(r)) return kNaN;
  return r > 1.0 ? 1.0 : r < -1.0 ? -1.0 : r;
}

}  // namespace tessaline::utils
