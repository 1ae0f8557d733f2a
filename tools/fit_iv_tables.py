"""Writes core/src/options_india/iv_solver_tables.hpp: the rational approximations of
the implied-volatility solver, fitted in relative error by tools/rational_fit.py in
mpmath (our own fits of the forms the method calls for; the largest relative error
of each on a dense grid is written beside it).

The standard normal quantile Phi^-1(u):
    central, |q| < 0.3413447460685429, q = u - 0.5:  q N(r) / D(r), r = 0.11651623566859805 - q^2
    tails, p = min(u, 1 - u), r = sqrt(-ln p):      N(r) / D(r) = -Phi^-1(p) on
        [r(0.5 - 0.3413447460685429), 2.05], [2.05, 3.41], [3.41, 6.7], [6.7, 12.9], [12.9, 27.3]
    (27.3 is beyond the smallest subnormal double).

a(h) = 1 + h Y(h), Y = Phi / phi (the small-t expansion's base):
    h < -4:             a = w N(w) / D(w), w = 1 / h^2
    -4 <= h <= -0.46875:  a = N(h) / D(h)

And two series, exact in rational arithmetic and rounded once. With Y' = 1 + h Y, each
odd derivative of Y is A(h^2) a + B(h^2) for polynomials A, B; so the scaled normalised
Black function Y(h + t) - Y(h - t) (b = that times exp(-(h^2 + t^2) / 2) / sqrt(2 pi))
has the small-t series
    2 t sum_{k=0..6} t^(2k) (A_k(h^2) a + B_k(h^2)),  A_k, B_k = the (2k+1)-th derivative's / (2k+1)!
and, from Y(v) ~ -sum_n (-1)^n (2n-1)!! / v^(2n+1) at both v = h + t and v = h - t, the
asymptotic series
    (2 t / r) sum_{n=0..N} (-1)^n (2n-1)!! C_n(z) q^n,  r = h^2 - t^2, q = 1 / r, z = t^2 / r,
where q^n C_n(z) = S_{2n+1} / r^(2n), S_m = ((h+t)^m - (h-t)^m) / (2 t).

Run from the repository root (a few minutes, three processes):
    .venv/bin/python tools/fit_iv_tables.py
"""
import multiprocessing
import os
from fractions import Fraction
from math import comb, factorial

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


def one_plus_h_y(h):
    return 1 + h * mp.ncdf(h) / mp.npdf(h)


def one_plus_h_y_over_w(w):
    return one_plus_h_y(-1 / mp.sqrt(w)) / w


def small_t_series(orders=7):
    """[(A_k, B_k)] for k < orders, polynomials in h^2 (Fractions, lowest power first)."""
    def add(p, q):
        return [(p[i] if i < len(p) else 0) + (q[i] if i < len(q) else 0) for i in range(max(len(p), len(q)))]

    def der(p):
        return [i * p[i] for i in range(1, len(p))] or [Fraction(0)]
    P, Q, out = [Fraction(1)], [Fraction(0)], []  # Y^(n) = P(h) Y + Q(h), Y = (a - 1) / h
    for n in range(1, 2 * orders):
        P, Q = add(der(P), [Fraction(0)] + P), add(P, der(Q))
        if n % 2:
            A = P[1:]
            B = add(Q, [-c for c in A])
            assert not any(A[1::2]) and not any(B[1::2])
            out.append(([c / factorial(n) for c in A[0::2]], [c / factorial(n) for c in B[0::2]]))
    return out


def asymptotic_series(terms=17):
    """[C_n] for n < terms, polynomials in z (Fractions, lowest power first), times (-1)^n (2n-1)!!."""
    # S_m as {(i, j): c} meaning c (u + v)^(2i) (u v)^j; S_{m+1} = (u + v) S_m - u v S_{m-1}.
    # Kept for odd m only through two steps at once: S_{m+2} = ((u+v)^2 - uv) S_m - (u+v) uv S_{m-1}.
    S = {0: {}, 1: {(0, 0): Fraction(1)}}
    for m in range(2, 2 * terms):
        prev, cur = S[m - 2], S[m - 1]
        nxt = {}
        # (u + v) S_{m-1} - uv S_{m-2}, with half-integer powers of (u+v)^2 written as (i, j) with i counting (u+v)
        for (i, j), c in cur.items():
            nxt[(i + 1, j)] = nxt.get((i + 1, j), 0) + c
        for (i, j), c in prev.items():
            nxt[(i, j + 1)] = nxt.get((i, j + 1), 0) - c
        S[m] = nxt
    out = []
    for n in range(terms):
        # (u+v)^i (uv)^j with i even = (4 (r + tau))^(i/2) r^j; over r^(2n): q^n C_n(z)
        C = [Fraction(0)] * (n + 1)
        for (i, j), c in S[2 * n + 1].items():
            assert i % 2 == 0 and i // 2 + j == n
            k = i // 2
            for b in range(k + 1):  # (r + tau)^k = sum binom(k, b) r^(k-b) tau^b
                C[b] += c * 4**k * comb(k, b)
        sign = -1 if n % 2 else 1
        out.append([sign * double_factorial(2 * n - 1) * c for c in C])
    return out


def double_factorial(n):
    return 1 if n <= 0 else n * double_factorial(n - 2)


def padded_table(name, polys):
    """A C++ table of equal-length rows, highest power first, padded with leading zeros."""
    width = max(len(p) for p in polys)
    rows = [[0.0] * (width - len(p)) + [float(c) for c in reversed(p)] for p in polys]
    body = ",\n    ".join("{" + ", ".join(repr(v) for v in row) + "}" for row in rows)
    return f"constexpr double {name}[{len(polys)}][{width}] = {{\n    {body}}};"


# name, function, interval, degrees
FITS = [
    ("kQuantileCentral", central, (0, CENTRAL_R), 6),
    ("kQuantileTail1", tail, ("r0", 2.05), 5),
    ("kQuantileTail2", tail, (2.05, 3.41), 6),
    ("kQuantileTail3", tail, (3.41, 6.7), 6),
    ("kQuantileTail4", tail, (6.7, 12.9), 6),
    ("kQuantileTail5", tail, (12.9, 27.3), 6),
    ("kAOverWLarge", one_plus_h_y_over_w, (0, 1.0 / 16), 7),
    ("kAMid", one_plus_h_y, (-4, -0.46875), 8),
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
        series = small_t_series()
        out.write("\n// Small-t series: A_k(h^2) and B_k(h^2), k = 0..6.\n")
        out.write(padded_table("kSmallTA", [a for a, _ in series]) + "\n")
        out.write(padded_table("kSmallTB", [b for _, b in series]) + "\n")
        out.write("\n// Asymptotic series: (-1)^n (2n-1)!! C_n(z), n = 0..16.\n")
        out.write(padded_table("kAsymptoticC", asymptotic_series()) + "\n")
        out.write("\n}  // namespace tessaline::options_india::iv_solver::tables\n")
    print(open(OUT).read())
