"""Derives the coefficients of the options group's complementary error function
(core/src/options_india/iv_solver.cpp): minimax rational approximations, in
relative error, of the three forms of W. J. Cody's method at his degrees:

    erf(x) / x         as N(t) / D(t), t = x^2,       |x| <= 0.46875    degrees 4 / 4
    exp(x^2) erfc(x)   as N(x) / D(x),                0.46875 <= x <= 4  degrees 8 / 8
    (1/sqrt(pi) - x exp(x^2) erfc(x)) x^2  as N(z) / D(z), z = 1/x^2, x >= 4  degrees 5 / 5

D is monic. The fit is linear least squares at Chebyshev nodes, reweighted by the
previous denominator (Sanathanan-Koerner) and then by the errors (Lawson) until it
nearly equioscillates, all in mpmath at 80 digits. Prints the C++ tables and the
largest relative error of each fit on a dense grid. Takes a few minutes:
    .venv/bin/python scripts/fit_erfc.py
"""
import mpmath as mp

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


def horner(c, t):  # c highest power first
    r = mp.mpf(0)
    for v in c:
        r = r * t + v
    return r


def fit(f, a, b, n, m, nodes=300, sk_steps=8, lawson_steps=60):
    """(max relative error at the nodes, numerator, monic denominator), highest first."""
    ts = [(a + b) / 2 + (b - a) / 2 * mp.cos(mp.pi * (2 * k + 1) / (2 * nodes)) for k in range(nodes)]
    fs = [f(t) for t in ts]
    den_prev = [mp.mpf(1)] * nodes
    w = [mp.mpf(1)] * nodes
    best = None
    for step in range(sk_steps + lawson_steps):
        # N(t) - f D(t) = 0 with D's leading 1 moved to the right-hand side, each
        # row scaled to a relative error by 1 / (f D_prev).
        A = mp.matrix(nodes, n + 1 + m)
        rhs = mp.matrix(nodes, 1)
        for k, (t, v) in enumerate(zip(ts, fs)):
            s = mp.sqrt(w[k]) / (v * den_prev[k])
            for j in range(n + 1):
                A[k, j] = s * t**j
            for j in range(m):
                A[k, n + 1 + j] = -s * v * t**j
            rhs[k] = s * v * t**m
        sol, _ = mp.qr_solve(A, rhs)
        num = [sol[j] for j in range(n, -1, -1)]
        den = [mp.mpf(1)] + [sol[n + 1 + j] for j in range(m - 1, -1, -1)]
        errs = [(horner(num, t) / horner(den, t) - v) / v for t, v in zip(ts, fs)]
        den_prev = [horner(den, t) for t in ts]
        worst = max(abs(e) for e in errs)
        if best is None or worst < best[0]:
            best = (worst, num, den)
        if step >= sk_steps:
            w = [wk * abs(e) for wk, e in zip(w, errs)]
            total = sum(w)
            w = [wk / total * nodes for wk in w]
    return best


def dense_error(num, den, f, a, b, count=2000):
    worst = mp.mpf(0)
    for k in range(count + 1):
        t = a + (b - a) * k / count
        t = t if t != 0 else b / 10**8
        v = f(t)
        worst = max(worst, abs((horner(num, t) / horner(den, t) - v) / v))
    return worst


def table(name, c):
    return f"constexpr double {name}[] = {{{', '.join(repr(float(v)) for v in c)}}};"


small = mp.mpf("0.46875")
FITS = [("kSmall", erf_over_x, 0, small**2, 4, 4), ("kMid", erfcx, small, 4, 8, 8),
        ("kLarge", tail, 0, mp.mpf(1) / 16, 5, 5)]
for name, f, a, b, n, m in FITS:
    _, num, den = fit(f, a, b, n, m)
    print(f"// relative error {mp.nstr(dense_error(num, den, f, a, b), 3)}")
    print(table(name + "Num", num))
    print(table(name + "Den", den))
