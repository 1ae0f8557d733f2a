#pragma once
// Black-Scholes prices and sensitivities of European options on an underlying
// without dividends. s: underlying price, k: strike, r: continuously
// compounded rate per year, t: years to expiry, sigma: volatility per year
// (fractions). A negative sigma is no volatility: every function gives NaN for it,
// at expiry too. Nothing else is validated: t <= 0 (expiry) is the only other
// guard, and bs_gamma also guards s <= 0; a NaN that passes the guards comes out
// as NaN. At expiry the intrinsic value and its slope of a NaN spot or strike are
// NaN (the maximum alone would drop the NaN and report a price of 0).
#include <cmath>

#include "options_india/iv_solver.hpp"
#include "utils/numeric.hpp"

namespace tessaline::options_india::black_scholes {

// The standard normal density.
inline double norm_pdf(double z) { return 0.39894228040143265 * std::exp(-z * z / 2.0); }

// The standard normal distribution function: through Cody's erfc above -10,
// below by the asymptotic series of Abramowitz and Stegun 26.2.12, which keeps
// the far tail's relative accuracy where 1 - erfc-based forms give nothing.
inline double norm_cdf(double z) {
  if (z > -10.0) return 0.5 * iv_solver::erfc_cody(-z * 0.7071067811865475);
  constexpr double kEpsilon = 2.220446049250313e-16;
  double sum = 1.0;
  // Below -1/sqrt(epsilon) every correction term is below epsilon.
  if (z >= -67108864.0) {
    const double z2 = z * z;
    double i = 1.0, g = 1.0, a_prev = 1.7976931348623157e308;
    for (;;) {
      // Two terms at a time: g (x - y) = x_1 ... x_i (1 - y_i / x_i) ...
      const double x = (4.0 * i - 3.0) / z2;
      const double y = x * (4.0 * i - 1.0) / z2;
      const double a = g * (x - y);
      sum = sum - a;
      if (std::fabs(a) >= a_prev) break;  // the divergent part of the series begins
      i = i + 1.0;
      g = g * y;
      a_prev = std::fabs(a);
      if (std::fabs(a) < std::fabs(sum * kEpsilon)) break;
    }
  }
  return -norm_pdf(z) * sum / z;
}

// d1 and d2 of the Black-Scholes formulas, for t > 0. A sigma of -0.0 is taken as
// 0 (its sign would turn the infinite d1 and d2 of no volatility around).
struct Terms {
  double sqrt_t, d1, d2, disc;
};
inline Terms terms(double s, double k, double r, double t, double sigma) {
  const double sqrt_t = std::sqrt(t), vol = sigma + 0.0;
  const double d1 = ((0.5 * vol * vol + r) * t + std::log(s / k)) / (sqrt_t * vol);
  return {sqrt_t, d1, d1 - vol * sqrt_t, std::exp(-r * t)};
}

inline double bs_call_price(double s, double k, double r, double t, double sigma) {
  if (sigma < 0.0) return kNaN;
  if (t <= 0.0) return std::isnan(s - k) ? kNaN : fmax_nan(s - k, 0.0);
  const Terms m = terms(s, k, r, t, sigma);
  return s * norm_cdf(m.d1) - (k * m.disc) * norm_cdf(m.d2);
}

inline double bs_put_price(double s, double k, double r, double t, double sigma) {
  if (sigma < 0.0) return kNaN;
  if (t <= 0.0) return std::isnan(k - s) ? kNaN : fmax_nan(k - s, 0.0);
  const Terms m = terms(s, k, r, t, sigma);
  return (m.disc * k) * norm_cdf(-m.d2) - s * norm_cdf(-m.d1);
}

// At expiry the delta is the intrinsic value's slope: 1 / -1 in the money, else 0.
inline double bs_delta(double s, double k, double r, double t, double sigma, bool is_call) {
  if (sigma < 0.0) return kNaN;
  if (t <= 0.0) {
    if (std::isnan(s - k)) return kNaN;
    if (is_call) return s > k ? 1.0 : 0.0;
    return s < k ? -1.0 : 0.0;
  }
  const double n1 = norm_cdf(terms(s, k, r, t, sigma).d1);
  return is_call ? n1 : n1 - 1.0;
}

inline double bs_gamma(double s, double k, double r, double t, double sigma) {
  if (sigma < 0.0) return kNaN;
  if (s <= 0.0 || t <= 0.0) return 0.0;
  const Terms m = terms(s, k, r, t, sigma);
  return norm_pdf(m.d1) / (s * sigma * m.sqrt_t);
}

// Per unit of sigma (not per percentage point).
inline double bs_vega(double s, double k, double r, double t, double sigma) {
  if (sigma < 0.0) return kNaN;
  if (t <= 0.0) return 0.0;
  const Terms m = terms(s, k, r, t, sigma);
  return norm_pdf(m.d1) * s * m.sqrt_t;
}

// Per calendar day: the yearly rate divided by 365.
inline double bs_theta(double s, double k, double r, double t, double sigma, bool is_call) {
  if (sigma < 0.0) return kNaN;
  if (t <= 0.0) return 0.0;
  const Terms m = terms(s, k, r, t, sigma);
  const double a = -norm_pdf(m.d1) * s * sigma / (2.0 * m.sqrt_t);
  const double b = m.disc * k * r;
  return is_call ? (a - b * norm_cdf(m.d2)) / 365.0 : (a + b * norm_cdf(-m.d2)) / 365.0;
}

// Per unit of r (not per percentage point).
inline double bs_rho(double s, double k, double r, double t, double sigma, bool is_call) {
  if (sigma < 0.0) return kNaN;
  if (t <= 0.0) return 0.0;
  const Terms m = terms(s, k, r, t, sigma);
  const double dkt = m.disc * k * t;
  return is_call ? dkt * norm_cdf(m.d2) : -dkt * norm_cdf(-m.d2);
}

}  // namespace tessaline::options_india::black_scholes
