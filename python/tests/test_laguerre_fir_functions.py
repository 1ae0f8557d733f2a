"""The Laguerre filters and windowed FIR filters of tessaline_python through the
loader: their first bars and edge cases, scipy.signal.lfilter and numpy as
oracles, and the identities that tie them to the recursive filters."""
from __future__ import annotations

import math

import numpy as np
import pytest
from scipy import signal

import oracle
import tessaline_python as tp

NAN = float("nan")
WALK = oracle.random_walk(3000, seed=23, start=1000.0)
SCALE = float(np.max(np.abs(WALK)))
WILD = [5e3, -7.0, 1e-9, 42.0, 3.5, -1.25, 8.0, 11.0, -3.0]


# ---- numpy references -----------------------------------------------------------------------

def laguerre_stages(g, x):
    """L0..L3 of the classic cascade, every stage seeded from the first bar."""
    x = np.asarray(x, dtype=float)
    b0, a = [1.0 - g], [1.0, -g]
    l0 = np.concatenate([x[:1], signal.lfilter(b0, a, x[1:], zi=signal.lfiltic(b0, a, y=x[:1]))[0]])
    stages = [l0]
    b = [-g, 1.0]
    for _ in range(3):
        prev = stages[-1]
        zi = signal.lfiltic(b, a, y=x[:1], x=x[:1])
        stages.append(np.concatenate([x[:1], signal.lfilter(b, a, prev[1:], zi=zi)[0]]))
    return stages


def classic_laguerre(g, x):
    l0, l1, l2, l3 = laguerre_stages(g, x)
    return (l0 + 2 * l1 + 2 * l2 + l3) / 6


def laguerre_rsi(g, x):
    l0, l1, l2, l3 = laguerre_stages(g, x)
    cu = np.zeros(len(l0))
    cd = np.zeros(len(l0))
    for a, b in ((l0, l1), (l1, l2), (l2, l3)):
        cu += np.where(a >= b, a - b, 0.0)
        cd += np.where(a >= b, 0.0, b - a)
    with np.errstate(invalid="ignore", divide="ignore"):
        r = np.where(cu + cd != 0.0, cu / (cu + cd), 0.0)
    r = np.clip(r, 0.0, 1.0)
    r[0] = 0.0
    return r


def windowed(weights, x):
    """The weighted mean of the last len(weights) inputs, weights[0] on the newest; the
    input itself before the window is full, or for ever when the weights sum to 1e-10
    or less in magnitude (a Hann weight sum is never that small)."""
    n = len(weights)
    x = np.asarray(x, dtype=float)
    out = x.copy()
    w = np.asarray(weights, dtype=float)
    if abs(w.sum()) <= 1e-10:
        return out
    out[n - 1:] = np.convolve(x, w, "valid") / w.sum()
    return out


def hamming_weights(n, pedestal):
    span = max(n - 1.0, 1.0)
    return [math.sin((i * (180 - 2 * pedestal) / span + pedestal) * math.pi / 180) for i in range(n)]


def triangle_weights(n):
    return [j if j <= n / 2 else n + 1 - j for j in range(1, n + 1)]


def ehlers(n, x):
    x = np.asarray(x, dtype=float)
    out = x.copy()
    if n <= 1:
        return out
    for t in range(2 * n - 2, len(x)):
        v = x[max(0, t - 2 * n + 1):t + 1][::-1]  # newest first
        coef = np.array([np.sum((v[i] - v[i + 1:i + n]) ** 2) for i in range(n)])
        den = coef.sum()
        out[t] = np.dot(coef, v[:n]) / den if den != 0 else x[t]
    return out


def laguerre_oscillator(length, g, rms_period, x):
    l0 = np.asarray(tp.ultimatesmoother(length, list(x)))
    l1 = np.empty_like(l0)
    l1[0] = l0[0]
    for t in range(1, len(l0)):
        l1[t] = g * l1[t - 1] + (l0[t - 1] - g * l0[t])
    d = l0 - l1
    squares = d * d
    squares[0] = 0.0
    out = np.zeros(len(l0))
    for t in range(1, len(l0)):
        held = squares[max(0, t - rms_period + 1):t + 1] if rms_period else squares[:0]
        rms = math.sqrt(held.mean()) if len(held) else 0.0
        out[t] = d[t] / rms if rms != 0 else 0.0
    return out


def continuation_index(g, order, length, x):
    u = np.asarray(tp.ultimatesmoother(length // 2, list(x)))
    lag = np.asarray(tp.generalizedlaguerre(length, g, order, list(x)))
    d = u - lag
    out = np.zeros(len(d))
    for t in range(len(d)):
        m = np.abs(d[max(0, t - length + 1):t + 1]).mean()
        out[t] = math.tanh(2 * d[t] / m) if m != 0 else 0.0
    return out


# ---- oracles --------------------------------------------------------------------------------

GAMMAS = (0.0, 0.2, 0.5, 0.8, 0.95)
LENGTHS = (1, 2, 3, 4, 5, 10, 20, 48)

ORACLE = (
    [(f"classiclaguerre {g}", lambda x, g=g: tp.classiclaguerre(g, x), lambda x, g=g: classic_laguerre(g, x), SCALE)
     for g in GAMMAS]
    + [(f"laguerrersi {g}", lambda x, g=g: tp.laguerrersi(g, x), lambda x, g=g: laguerre_rsi(g, x), 1.0)
       for g in GAMMAS]
    + [(f"hann {n}", lambda x, n=n: tp.hann(n, x), lambda x, n=n: windowed(np.hanning(n + 2)[1:-1], x), SCALE)
       for n in LENGTHS]
    + [(f"hamming {n} {p}", lambda x, n=n, p=p: tp.hamming(n, p, x),
        lambda x, n=n, p=p: windowed(hamming_weights(n, p), x), SCALE)
       for n in LENGTHS[1:] for p in (0.0, 10.0, 45.0)]
    + [(f"trianglefilter {n}", lambda x, n=n: tp.trianglefilter(n, x),
        lambda x, n=n: windowed(triangle_weights(n), x), SCALE) for n in LENGTHS]
    + [(f"ehlersfilter {n}", lambda x, n=n: tp.ehlersfilter(n, x), lambda x, n=n: ehlers(n, x), SCALE)
       for n in (1, 2, 3, 7, 15)]
    + [(f"laguerreoscillator {n} {g} {r}", lambda x, n=n, g=g, r=r: tp.laguerreoscillator(n, g, r, x),
        lambda x, n=n, g=g, r=r: laguerre_oscillator(n, g, r, x), 1.0)
       for n, g, r in ((20, 0.8, 50), (10, 0.5, 10), (48, 0.2, 30), (5, 0.95, 200))]
)


# Class R(1e-12) (R(1e-13) for the fixed windows): the same formulas, evaluated in
# another order.
@pytest.mark.parametrize("ours, theirs, scale", [c[1:] for c in ORACLE], ids=[c[0] for c in ORACLE])
def test_against_numpy(ours, theirs, scale):
    x = WALK[:800] if "ehlers" in str(theirs) else WALK
    bound = 1e-13 if any(k in str(ours) for k in ("hann", "hamming", "triangle")) else 1e-12
    oracle.compare(ours(list(x)), theirs(x), "R", scale=scale, bound=bound)


@pytest.mark.parametrize("gamma, order, length", [(0.8, 3, 20), (0.5, 10, 5), (0.2, 1, 48), (0.9, 25, 7)])
def test_continuationindex_against_numpy(gamma, order, length):
    x = list(WALK[:1500])
    got = tp.continuationindex(gamma, order, length, x)
    oracle.compare(got, continuation_index(gamma, order, length, x), "R", scale=1.0, bound=1e-14)
    assert all(-1.0 <= v <= 1.0 for v in got)


def test_continuationindex_takes_gamma_order_length_in_that_order():
    x = list(WALK[:400])
    assert oracle.canonical(tp.continuationindex(0.8, 3, 20, x)) != oracle.canonical(tp.continuationindex(0.8, 20, 3, x))


def test_laguerreoscillator_over_one_bar_is_the_sign_of_the_difference():
    # d / sqrt(d^2): +-1, up to the rounding the running sum gathers as large squares leave.
    got = np.asarray(tp.laguerreoscillator(48, 0.2, 1, list(WALK)))[1:]
    assert np.all(np.abs(np.abs(got) - 1.0) < 1e-6)


@pytest.mark.parametrize("seed", range(10))
def test_laguerreoscillator_stays_finite_on_random_walks(seed):
    x = list(oracle.random_walk(4000, seed=100 + seed, start=50.0, step=0.02))
    assert all(math.isfinite(v) for v in tp.laguerreoscillator(20, 0.8, 50, x))


# ---- identities, bit for bit ----------------------------------------------------------------

def test_generalizedlaguerre_of_order_one_is_its_ultimate_smoother():
    x = list(WALK)
    for n in (2, 10, 48):
        assert oracle.canonical(tp.generalizedlaguerre(n, 0.7, 1, x)) == oracle.canonical(tp.ultimatesmoother(n, x))


@pytest.mark.parametrize("short_length, dominant_cycle", [(8, 27), (3, 1), (10, 0)])
def test_madh_is_the_difference_of_two_hann_filters(short_length, dominant_cycle):
    x = list(WALK)
    f = tp.hann(short_length, x)
    s = tp.hann(short_length + dominant_cycle // 2, x)
    want = [100.0 * (a - b) / b if abs(b) > 1e-10 else 0.0 for a, b in zip(f, s)]
    assert oracle.canonical(tp.madh(short_length, dominant_cycle, x)) == oracle.canonical(want)


def test_undersampleddoublema_is_hann_of_the_held_samples():
    x = list(WALK[:500])
    held, h = [], 0.0
    for c, v in enumerate(x, start=1):
        if c == 1 or c % 5 == 0:  # samples on bars 1, 5, 10, ...
            h = v
        held.append(h)
    got = tp.undersampleddoublema(4, 12, 5, x)
    assert oracle.canonical([r.fast for r in got]) == oracle.canonical(tp.hann(4, held))
    assert oracle.canonical([r.slow for r in got]) == oracle.canonical(tp.hann(12, held))


# ---- edge cases -----------------------------------------------------------------------------

def impulse(n):
    """Zeros, a 1.0, zeros: the weights show up one per bar once the 1.0 is in the window."""
    return [0.0] * (n - 1) + [1.0] + [0.0] * (n - 1)


EDGE_CASES = [
    ("classiclaguerre returns its first input", lambda: tp.classiclaguerre(0.5, WILD)[0], WILD[0]),
    ("laguerrersi gives 0.0 on bar 1", lambda: tp.laguerrersi(0.5, WILD)[0], 0.0),
    ("laguerrersi of a constant is 0.0", lambda: set(tp.laguerrersi(0.5, [101.5] * 50)), {0.0}),
    ("laguerrefilter returns its first input", lambda: tp.laguerrefilter(10, 0.5, WILD)[0], WILD[0]),
    ("generalizedlaguerre order 0 is 1", lambda: tp.generalizedlaguerre(10, 0.5, 0, list(WALK[:300])),
     tp.generalizedlaguerre(10, 0.5, 1, list(WALK[:300]))),
    ("generalizedlaguerre order 25 is 10", lambda: tp.generalizedlaguerre(10, 0.5, 25, list(WALK[:300])),
     tp.generalizedlaguerre(10, 0.5, 10, list(WALK[:300]))),
    ("laguerreoscillator gives 0.0 on bar 1", lambda: tp.laguerreoscillator(20, 0.8, 50, WILD)[0], 0.0),
    # Bar 2 averages d^2 with bar 1's 0.0: d / sqrt(d^2 / 2) = sqrt(2).
    ("laguerreoscillator bar 2 averages over bar 1's 0.0",
     lambda: round(tp.laguerreoscillator(20, 0.8, 50, [10.0, 12.0])[1], 12), round(math.sqrt(2.0), 12)),
    ("laguerreoscillator rms_period 0", lambda: set(tp.laguerreoscillator(20, 0.8, 0, list(WALK[:200]))), {0.0}),
    ("continuationindex gives 0.0 on bar 1", lambda: tp.continuationindex(0.8, 3, 20, WILD)[0], 0.0),
    ("continuationindex length 0 is NaN", lambda: all(map(math.isnan, tp.continuationindex(0.8, 3, 0, WILD))), True),
    ("hann 4 passes bars 1 to 3", lambda: tp.hann(4, WILD)[:3], WILD[:3]),
    ("hann 0 returns its input", lambda: tp.hann(0, WILD), WILD),
    ("trianglefilter 5 weights 1 2 3 2 1", lambda: tp.trianglefilter(5, impulse(5))[4:], [w / 9 for w in (1, 2, 3, 2, 1)]),
    ("trianglefilter 4 weights 1 2 2 1", lambda: tp.trianglefilter(4, impulse(4))[3:], [w / 6 for w in (1, 2, 2, 1)]),
    ("trianglefilter 0 returns its input", lambda: tp.trianglefilter(0, WILD), WILD),
    ("hamming pedestal 0 period 1 returns its input", lambda: tp.hamming(1, 0.0, WILD), WILD),
    ("hamming 0 returns its input", lambda: tp.hamming(0, 10.0, WILD), WILD),
    ("ehlersfilter 3 passes bars 1 to 4", lambda: tp.ehlersfilter(3, WILD)[:4], WILD[:4]),
    ("ehlersfilter 3 on from bar 5", lambda: tp.ehlersfilter(3, WILD)[4] != WILD[4], True),
    ("ehlersfilter of a constant", lambda: set(tp.ehlersfilter(4, [101.5] * 40)), {101.5}),
    ("madh of a constant", lambda: set(tp.madh(8, 27, [101.5] * 100)), {0.0}),
    ("undersampleddoublema samp_per 0 holds the first input",
     lambda: tp.undersampleddoublema(3, 7, 0, WILD),
     [tp.UdmaResult(f, s) for f, s in zip(tp.hann(3, [WILD[0]] * 9), tp.hann(7, [WILD[0]] * 9))]),
    ("undersampleddoublema samp_per 1 samples every bar",
     lambda: [r.fast for r in tp.undersampleddoublema(3, 7, 1, WILD)], tp.hann(3, WILD)),
    ("empty series", lambda: [tp.ehlersfilter(3, []), tp.undersampleddoublema(1, 2, 3, [])], [[], []]),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


def test_a_window_too_large_to_weigh_is_refused():
    for call in (lambda: tp.hann(2**29, [1.0]), lambda: tp.ehlersfilter(2**63, [1.0])):
        with pytest.raises(tp.TessalineError, match="capacity overflow"):
            call()


def test_nan_in_a_window_leaves_with_it_and_a_recursive_nan_is_not_stepped():
    x = list(WALK[:200])
    got = tp.hann(5, x[:100] + [NAN] + x[101:])
    assert all(math.isnan(v) for v in got[100:105]) and not any(math.isnan(v) for v in got[105:])
    lag = tp.laguerrefilter(10, 0.5, x[:100] + [NAN] + x[100:])
    assert math.isnan(lag[100])
    assert oracle.canonical(lag[:100] + lag[101:]) == oracle.canonical(tp.laguerrefilter(10, 0.5, x))
