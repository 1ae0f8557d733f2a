#pragma once
// The implied-volatility solver (Let's Be Rational: an initial guess from rational maps,
// then at most two Householder steps) and its special functions. W. J. Cody's rational
// Chebyshev approximations of the complementary error function erfc(x) and of
// its scaled form erfcx(x) = exp(x^2) erfc(x), in three ranges of |x|:
//
//   |x| <= 0.46875        erfc = 1 - x P(x^2) / Q(x^2)              (erf's odd form)
//   0.46875 < |x| <= 4    erfcx = P(|x|) / Q(|x|)
//   |x| > 4               erfcx = (1/sqrt(pi) - z P(z) / Q(z)) / |x|,  z = 1 / x^2
//
// erfc takes exp(-x^2) from the last two as exp(-y^2) exp(-(|x| - y)(|x| + y))
// with y = floor(16 |x|) / 16: y^2 is exact, so the large exponent loses nothing.
// The coefficients are our own minimax fits of these forms at Cody's degrees
// (tools/fit_erfc.py derives them with mpmath).
#include <optional>

namespace tessaline::options_india::iv_solver {

// erfc(x); 0 for x >= 26.543 (below the smallest normal double), 2 for x <= -26.543.
double erfc_cody(double x);

// exp(x^2) erfc(x); the largest finite double for x < -26.6287357137514, where
// 2 exp(x^2) overflows.
double erfcx_cody(double x);

// The standard normal quantile: a rational function of r = 0.11651623566859805 - q^2
// times q = u - 0.5 for |q| < 0.3413447460685429 (one standard deviation), else of
// r = sqrt(-ln p), p the smaller tail, on r < 2.05, 3.41, 6.7, 12.9 and beyond;
// the sign follows the side of 0.5. -inf at 0, +inf at 1, NaN outside [0, 1].
double inverse_norm_cdf(double u);

// The normalised Black call price b(x, s) = exp(x/2) Phi(h + t) - exp(-x/2) Phi(h - t),
// h = x / s, t = s / 2, through erfc(q) for an argument q below 0.46875 and through
// exp(-(h^2 + t^2) / 2) erfcx(q) above, which keeps the far tails' relative accuracy.
// Never negative.
double normalised_black_with_optimal_use_of_codys_functions(double x, double s);

// The scaled normalised Black function Y(h + t) - Y(h - t), Y = Phi / phi, that is
// b(x, s) exp((h^2 + t^2) / 2) sqrt(2 pi) for h = x / s, t = s / 2: by its series in t^2
// up to t^12 on a = 1 + h Y(h), for small t.
double small_t_expansion_of_scaled_normalised_black(double h, double t);

// The same by its asymptotic series in 1 / (h^2 - t^2), for h + t far below 0: the
// more terms the nearer e = -h - t + 0.71022410381342865 is to 12.
double asymptotic_expansion_of_scaled_normalised_black(double h, double t);

// b(x, s) for x <= 0 by the form that is accurate where it is asked: the asymptotic
// series for x < -13 s with x + (t + 12.28977589618657) s < 0, else the small-t series
// where -x / 13 > (s - 0.4204482076268573) s, else Cody's functions.
double normalised_black(double x, double s);

// The largest finite double: lets_be_rational's and implied_black_volatility's signal
// for a price at or above the maximum; its negative signals a price below the
// intrinsic value.
inline constexpr double kNoVolatility = 1.7976931348623157e308;

// The normalised volatility s = sigma sqrt(t) with b(x, s) = beta, for x <= 0 (an
// out-of-the-money call), by Let's Be Rational: an initial guess from rational maps
// of the four regions that s_c = sqrt(2 |x|) and the tangents at it split the price
// range into, then at most n Householder steps of third order, each kept inside the
// bracket that the prices seen so far define: on ln b in the lowest region, on
// ln(b_max - b) in the highest where beta > b_max / 2, on b elsewhere. 0 for beta = 0,
// -kNoVolatility for beta < 0, kNoVolatility for beta >= b_max = exp(x / 2); at x = 0
// the closed form s = -2 Phi^-1((1 - beta) / 2) without a step.
double lets_be_rational(double beta, double x, unsigned n);

// The Black volatility of an undiscounted option price on a forward, q = +1 for a
// call and -1 for a put: the price less its intrinsic value, normalised by
// sqrt(forward strike), solved as the out-of-the-money call at
// x = -|ln(forward / strike)| with at most two steps, divided by sqrt(t). The
// time value and x are rounded once each (double-double differences, the quotient's
// remainder in the logarithm): near the money at a small s = sigma sqrt(t), b moves
// by about 1/2 per unit of x, so one more rounding would cost about 1e-16 / s. The
// failure signals of lets_be_rational come back undivided; t itself is not checked.
double implied_black_volatility(double price, double forward, double strike, double t, double q);

// The Black-Scholes volatility of a premium on a spot: implied_black_volatility of
// the premium and the spot grown by exp(r t), both kept in double-double, so the
// forward's rounding does not enter. Absent for t <= 0 (nothing is evaluated) and
// where no volatility gives the premium; NaN inputs give NaN.
std::optional<double> implied_vol(double market_price, double s, double k, double r, double t, bool is_call);

#ifdef TESSALINE_COUNT_HOUSEHOLDER_STEPS
// Test builds only: the Householder steps that lets_be_rational took on this thread.
extern thread_local unsigned householder_steps;
#endif

}  // namespace tessaline::options_india::iv_solver
