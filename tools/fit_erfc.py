"""Derives the coefficients of the options group's complementary error function
(core/src/options_india/iv_solver.cpp): minimax rational approximations, in
relative error, of the three forms of W. J. Cody's method at his degrees:

    erf(x) / x         as N(t) / D(t), t = x^2,       |x| <= 0.46875    degrees 4 / 4
    exp(x^2) erfc(x)   as N(x) / D(x),                0.46875 <= x <= 4  degrees 8 / 8
    (1/sqrt(pi) - x exp(x^2) erfc(x)) x^2  as N(z) / D(z), z = 1/x^2, x >= 4  degrees 5 / 5

D is monic; tools/rational_fit.py fits them in mpmath at 80 digits. Prints the C++
tables and the largest relative error of each fit on a dense grid. Takes a few
minutes:
    .venv/bin/python tools/fit_erfc.py
"""
import mpmath as mp

from rational_fit import dense_error, fit, table

mp.mp.dps = 80
INV_SQRT_PI = 1 / mp.sqrt(mp.pi)


def erf_over_x(t):
    x = mp.sqrt(t)
    return mp.erf(x) / x if t != 0 else 2 / mp.sqrt(mp.pi)


def erfcx(x):
    return mp.exp(x * x) * mp.erfc(x)


def tail(z):
    x = 1 / mp.sqrt(z)
    return (INV_SQRT_PI - x * erfcx(x)) / z


small = mp.mpf("0.46875")
FITS = [("kSmall", erf_over_x, 0, small**2, 4, 4), ("kMid", erfcx, small, 4, 8, 8),
        ("kLarge", tail, 0, mp.mpf(1) / 16, 5, 5)]
for name, f, a, b, n, m in FITS:
    _, num, den = fit(f, a, b, n, m)
    print(f"// relative error {mp.nstr(dense_error(num, den, f, a, b), 3)}")
    print(table(name + "Num", num))
    print(table(name + "Den", den))
