#pragma once
// The special functions of the implied-volatility solver: W. J. Cody's rational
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
// (scripts/fit_erfc.py derives them with mpmath).
namespace tessaline::options_india::iv_solver {

// erfc(x); 0 for x >= 26.543 (below the smallest normal double), 2 for x <= -26.543.
double erfc_cody(double x);

// exp(x^2) erfc(x); the largest finite double for x < -26.6287357137514, where
// 2 exp(x^2) overflows.
double erfcx_cody(double x);

}  // namespace tessaline::options_india::iv_solver
