"""Writes core/src/options_india/iv_solver_tables.hpp: the rational approximations of
the implied-volatility solver, fitted in relative error by tools/rational_fit.py in
mpmath (our own fits of the forms the method calls for; the largest relative error
of each on a dense grid is written beside it).

The standard normal quantile Phi^-1(u):
    central, |q| < 0.3413447460685429, q = u - 0.5:  q N(r) / D(r), r = 0.11651623566859805 - q^2
    tails, p = min(u, 1 - u), r = sqrt(-ln p):      N(r) / D(r) = -Phi^-1(p) on
        [r(0.5 - 0.3413447460685429), 2.05], [2.05, 3.41], [3.41, 6.7], [6.7, 12.9], [12.9, 27.3]
    (27.3 is beyond the smallest subnormal double).

Run from the repository root (a few minutes, three processes):
    .venv/bin/python tools/fit_iv_tables.py
"""
import multiprocessing
import os

import mpmath as mp

from rational_fit import dense_error, fit, table

DPS = 60
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "src", "options_india",
                   "iv_solver_tables.hpp")
CENTRAL_R = 0.11651623566859805  # 0.3413447460685429^2 as a double
CENTRAL_Q = 0.3413447460685429


def central(r):
    q = mp.sqrt(mp.mpf(CENTRAL_R) - r)
    return mp.sqrt(2 * mp.pi) if q == 0 else mp.sqrt(2) * mp.erfinv(2 * q) / q


def tail(r):
    """-Phi^-1(exp(-r^2)) by Newton's method on ln Phi(x) = -r^2."""
    x = -mp.sqrt(2) * r
    for _ in range(200):
        dx = (-r * r - mp.log(mp.ncdf(x))) * mp.ncdf(x) / mp.npdf(x)
        x += dx
        if abs(dx) <= mp.mpf(10) ** (5 - DPS) * abs(x):
            break
    return -x


# name, function, interval, degrees
FITS = [
    ("kQuantileCentral", central, (0, CENTRAL_R), 6),
    ("kQuantileTail1", tail, ("r0", 2.05), 5),
    ("kQuantileTail2", tail, (2.05, 3.41), 6),
    ("kQuantileTail3", tail, (3.41, 6.7), 6),
    ("kQuantileTail4", tail, (6.7, 12.9), 6),
    ("kQuantileTail5", tail, (12.9, 27.3), 6),
]


def run(k):
    mp.mp.dps = DPS
    name, f, (a, b), d = FITS[k]
    if a == "r0":
        a = mp.sqrt(-mp.log(mp.mpf(0.5) - mp.mpf(CENTRAL_Q)))
    _, num, den = fit(f, a, b, d, d, nodes=200, lawson_steps=40)
    err = dense_error(num, den, f, a, b, count=1000)
    return f"// relative error {mp.nstr(err, 3)}\n{table(name + 'Num', num)}\n{table(name + 'Den', den)}\n"


if __name__ == "__main__":
    with multiprocessing.Pool(3) as pool:
        parts = pool.map(run, range(len(FITS)))
    with open(OUT, "w") as out:
        out.write("#pragma once\n// Written by tools/fit_iv_tables.py; do not edit. Coefficients highest power first,\n"
                  "// denominators monic.\n\nnamespace tessaline::options_india::iv_solver::tables {\n\n")
        out.write("\n".join(parts))
        out.write("\n}  // namespace tessaline::options_india::iv_solver::tables\n")
    print(open(OUT).read())
