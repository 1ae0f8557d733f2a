"""Minimax rational approximations in relative error, for the coefficient tables of
the core's special functions (tools/fit_*.py use it).

fit(f, a, b, n, m) approximates f on [a, b] by N(t) / D(t), N of degree n and D monic
of degree m: linear least squares at Chebyshev nodes, reweighted by the previous
denominator (Sanathanan-Koerner) and then by the errors (Lawson) until the error
nearly equioscillates. Everything runs in mpmath at the working precision the caller
sets (80 digits is plenty for double tables).
"""
import mpmath as mp


def horner(c, t):
    """c[0] t^k + ... + c[k], highest power first."""
    r = mp.mpf(0)
    for v in c:
        r = r * t + v
    return r


def fit(f, a, b, n, m, nodes=300, sk_steps=8, lawson_steps=60):
    """(max relative error at the nodes, numerator, monic denominator), highest power first."""
    a, b = mp.mpf(a), mp.mpf(b)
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
    """The largest relative error on count + 1 equally spaced points of [a, b]
    (a point at 0 moved in by a hundred-millionth of b)."""
    a, b = mp.mpf(a), mp.mpf(b)
    worst = mp.mpf(0)
    for k in range(count + 1):
        t = a + (b - a) * k / count
        t = t if t != 0 else b / 10**8
        v = f(t)
        worst = max(worst, abs((horner(num, t) / horner(den, t) - v) / v))
    return worst


def table(name, c):
    """A C++ table of the coefficients rounded to the nearest doubles."""
    return f"constexpr double {name}[] = {{{', '.join(repr(float(v)) for v in c)}}};"
