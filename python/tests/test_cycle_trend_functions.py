"""The cycle and trend oscillators and fractional differencing of tessaline_python
through the loader: their warm-ups and edge cases, numpy and scipy as oracles, and
which NaN inputs are stepped."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy import signal, special, stats

import oracle
import tessaline_python as tp

NAN = float("nan")
K = 4.442212012175967  # the two-pole constant
DEG = math.pi / 180.0
WALK = oracle.random_walk(3000, seed=31, start=800.0)
SCALE = float(np.max(np.abs(WALK)))
RISING = [100.0 + 0.5 * i for i in range(80)]
FALLING = RISING[::-1]


# ---- numpy references -----------------------------------------------------------------------

def super_smoother(n, x):
    """The input on bars 1 to 3, then c1 (x + x1) / 2 + c2 y1 + c3 y2 from the state they leave."""
    a = math.exp(-K / n)
    b = (a + a) * math.cos(K / n)
    c1, c2, c3 = 1.0 - b + a * a, b, -a * a
    return warm_lfilter([c1 / 2, c1 / 2], [1.0, -c2, -c3], x)


def warm_lfilter(b, a, x, warm=3):
    x = np.asarray(x, dtype=float)
    zi = signal.lfiltic(b, a, y=x[:warm][::-1], x=x[:warm][::-1])
    return np.concatenate([x[:warm], signal.lfilter(b, a, x[warm:], zi=zi)[0]])


def high_pass(alpha):
    """(b, a) of k1 (x - 2 x1 + x2) + k2 y1 - k3 y2."""
    k1 = (1 - alpha / 2) ** 2
    return [k1, -2 * k1, k1], [1.0, -2 * (1 - alpha), (1 - alpha) ** 2]


def cyber_cycle(length, x):
    x = np.asarray(x, dtype=float)
    padded = np.concatenate([np.zeros(3), x])
    smooth = np.convolve(padded, [1, 2, 2, 1], "valid") / 6
    second = (padded[3:] - 2 * padded[2:-1] + padded[1:-2]) / 4
    b, a = high_pass(2.0 / (length + 1))
    zi = signal.lfiltic(b, a, y=second[4:6][::-1], x=smooth[4:6][::-1])
    cycle = np.concatenate([second[:6], signal.lfilter(b, a, smooth[6:], zi=zi)[0]])
    return cycle, np.concatenate([[0.0], cycle[:-1]])


def deviation_oscillator(length, x, reflex):
    f = super_smoother(length // 2, x)
    n = length
    out = np.zeros(len(f))
    windows = sliding_window_view(f, n + 1)[:, ::-1]  # newest first, from bar n + 1
    if reflex:
        slope = (windows[:, n] - windows[:, 0]) / n
        s = np.sum(windows[:, :1] + np.arange(1, n + 1) * slope[:, None] - windows[:, 1:], axis=1) / n
    else:
        s = np.sum(windows[:, :1] - windows[:, 1:], axis=1) / n
    ms = signal.lfilter([0.04], [1.0, -0.96], s * s)
    out[n:] = np.where(ms > 0, s / np.sqrt(ms), 0.0)
    return out


def center_of_gravity(period, x):
    out = np.empty(len(x))
    for t in range(len(x)):
        v = np.asarray(x[max(0, t - period + 1):t + 1][::-1])
        den = v.sum()
        out[t] = -np.dot(np.arange(1, len(v) + 1), v) / den if den != 0 else 0.0
    return out


def reversion_index(period, x):
    delta = np.concatenate([[0.0], np.diff(x)])
    net = pd.Series(delta).rolling(period, min_periods=1).sum().to_numpy()
    gross = pd.Series(np.abs(delta)).rolling(period, min_periods=1).sum().to_numpy()
    with np.errstate(invalid="ignore"):
        ratio = np.where(gross != 0, net / gross, 0.0)
    return super_smoother(8, ratio), super_smoother(4, ratio)


def noise_elimination(period, x):
    out = np.zeros(len(x))
    for t in range(period - 1, len(x)):
        out[t] = stats.kendalltau(np.arange(period), x[t - period + 1:t + 1]).statistic
    return out


def alpha_of(degrees):
    return (math.cos(degrees * DEG) + math.sin(degrees * DEG) - 1) / math.cos(degrees * DEG)


def recursive_median(length, x):
    x = np.asarray(x, dtype=float)
    med = np.median(sliding_window_view(x, 5), axis=1)
    alpha = alpha_of(360.0 / length)
    b, a = [alpha], [1.0, -(1.0 - alpha)]
    rest = signal.lfilter(b, a, med, zi=[(1.0 - alpha) * x[3]])[0]
    return np.concatenate([x[:4], rest])


def frac_diff(d, threshold, x):
    w = [1.0]
    for k in range(1, 10001):
        nxt = (-1) ** k * special.binom(d, k)
        if abs(nxt) < threshold:
            break
        w.append(nxt)
    out = np.full(len(x), np.nan)
    if len(w) <= len(x):
        out[len(w) - 1:] = np.convolve(x, w, "valid")
    return out


# ---- oracles --------------------------------------------------------------------------------

def fields(records, *names):
    return [np.array([getattr(r, f) for r in records]) for f in names]


X = list(WALK)
ORACLE = (
    [(f"trendflex {n}", lambda n=n: tp.trendflex(n, X), lambda n=n: deviation_oscillator(n, WALK, False), 1.0, 1e-12)
     for n in (2, 5, 10, 20, 33)]
    + [(f"reflex {n}", lambda n=n: tp.reflex(n, X), lambda n=n: deviation_oscillator(n, WALK, True), 1.0, 1e-12)
       for n in (2, 5, 10, 20, 33)]
    + [(f"cg {n}", lambda n=n: tp.cg(n, X[:600]), lambda n=n: center_of_gravity(n, WALK[:600]), 1.0, 1e-13)
       for n in (1, 3, 10, 40)]
    # Tie-free data: tau is the concordance score over all n (n - 1) / 2 pairs.
    + [(f"noiseelimination {n}", lambda n=n: tp.noiseelimination(n, X[:500]),
        lambda n=n: noise_elimination(n, WALK[:500]), 1.0, 1e-14) for n in (2, 5, 6, 11, 20)]
    + [(f"recursivemedian {n}", lambda n=n: tp.recursivemedian(n, X), lambda n=n: recursive_median(n, WALK),
        SCALE, 1e-13) for n in (5, 12, 40)]
    + [(f"recursivemedianoscillator {lp} {hp}", lambda lp=lp, hp=hp: tp.recursivemedianoscillator(lp, hp, X),
        lambda lp=lp, hp=hp: signal.lfilter(*high_pass(alpha_of(254.51999999999998 / hp)),
                                             tp.recursivemedian(lp, X)), SCALE, 1e-12)
       for lp, hp in ((12, 30), (5, 10), (40, 8))]
    + [(f"fracdiff {d} {t}", lambda d=d, t=t: tp.fracdiff(d, t, X), lambda d=d, t=t: frac_diff(d, t, WALK),
        SCALE, 1e-12) for d, t in ((0.4, 1e-4), (0.7, 1e-3), (0.1, 1e-4), (1.0, 1e-12))]
)


# Class R(e), e as listed: the same formulas in another order (rolling sums, lfilter,
# convolutions, scipy's tau).
@pytest.mark.parametrize("ours, theirs, scale, bound", [c[1:] for c in ORACLE], ids=[c[0] for c in ORACLE])
def test_against_the_oracle(ours, theirs, scale, bound):
    oracle.compare(ours(), theirs(), "R", scale=scale, bound=bound)


@pytest.mark.parametrize("length", [1, 3, 7, 20])
def test_cybercycle_against_the_second_difference_and_lfilter(length):
    # Class R(1e-12) for the cycle; the trigger is the previous bar's cycle, bit for bit.
    value, trigger = fields(tp.cybercycle(length, X), "value", "trigger")
    want, _ = cyber_cycle(length, WALK)
    oracle.compare(value, want, "R", scale=SCALE, bound=1e-12)
    assert oracle.canonical(list(trigger)) == oracle.canonical([0.0] + list(value[:-1]))


@pytest.mark.parametrize("period", [1, 5, 20])
def test_reversionindex_against_rolling_sums_and_lfilter(period):
    # Class R(1e-12): the running sums against pandas' rolling sums.
    for ours, theirs in zip(fields(tp.reversionindex(period, X), "trend", "roc"), reversion_index(period, WALK)):
        oracle.compare(ours, theirs, "R", scale=1.0, bound=1e-12)


# ---- edge cases -----------------------------------------------------------------------------

W = X[:100]
EDGE_CASES = [
    ("cybercycle bar 1", lambda: tp.cybercycle(7, [10.0, 3.0])[0], tp.CyberCycleResult(2.5, 0.0)),
    ("trendflex 10 gives 0.0 for 10 bars", lambda: tp.trendflex(10, W)[:10], [0.0] * 10),
    ("reflex 10 gives 0.0 for 10 bars", lambda: tp.reflex(10, W)[:10], [0.0] * 10),
    ("trendflex on from bar 11", lambda: tp.trendflex(10, W)[10] != 0.0, True),
    ("cg of a constant", lambda: tp.cg(3, [2.5] * 5), [-1.0, -1.5, -2.0, -2.0, -2.0]),
    ("cg of zeros", lambda: tp.cg(3, [0.0] * 5), [0.0] * 5),
    ("noiseelimination 5 rising", lambda: tp.noiseelimination(5, RISING)[4:], [1.0] * 76),
    ("noiseelimination 6 rising", lambda: tp.noiseelimination(6, RISING)[5:], [1.0] * 75),
    ("noiseelimination 5 falling", lambda: tp.noiseelimination(5, FALLING)[4:], [-1.0] * 76),
    ("noiseelimination 0.0 until full", lambda: tp.noiseelimination(6, W)[:5], [0.0] * 5),
    ("noiseelimination 1 is NaN", lambda: all(map(math.isnan, tp.noiseelimination(1, W))), True),
    ("noiseelimination of a constant", lambda: set(tp.noiseelimination(5, [3.0] * 20)[4:]), {0.0}),
    ("fracdiff d 1", lambda: tp.fracdiff(1.0, 1e-12, [5.0, 7.0, 6.5, 9.0]), [NAN, 2.0, -0.5, 2.5]),
    ("fracdiff d 0 is the input", lambda: tp.fracdiff(0.0, 1e-12, W), W),
    ("fracdiff d above 1 is 1", lambda: tp.fracdiff(3.0, 1e-12, W), tp.fracdiff(1.0, 1e-12, W)),
    ("fracdiff threshold 0 is 1e-12", lambda: tp.fracdiff(0.5, 0.0, W), tp.fracdiff(0.5, 1e-12, W)),
    ("reversionindex of a rising series tends to 1",
     lambda: [round(v, 12) for v in (tp.reversionindex(10, RISING)[-1].trend, tp.reversionindex(10, RISING)[-1].roc)],
     [1.0, 1.0]),
    ("reversionindex bar 1", lambda: tp.reversionindex(10, W)[0], tp.TrendRocResult(0.0, 0.0)),
    ("recursivemedian passes bars 1 to 4", lambda: tp.recursivemedian(12, W)[:4], W[:4]),
    ("recursivemedian on from bar 5", lambda: tp.recursivemedian(12, W)[4] != W[4], True),
    ("recursivemedianoscillator of a constant settles at 0",
     lambda: abs(tp.recursivemedianoscillator(12, 30, [101.5] * 400)[-1]) < 1e-9, True),
    ("empty series", lambda: [tp.cybercycle(7, []), tp.reversionindex(3, []), tp.fracdiff(0.5, 1e-4, [])],
     [[], [], []]),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


# ---- NaN inputs -----------------------------------------------------------------------------

S = X[:300]
K_NAN = 150
WITH_NAN = S[:K_NAN] + [NAN] + S[K_NAN + 1:]
WITHOUT = S[:K_NAN] + S[K_NAN + 1:]


def floats(element):
    return list(element) if isinstance(element, tuple) else [element]


# NaN kept for good by the core: the element is NaN and the core is not stepped.
# Fractional differencing does the same by itself.
SKIPPED = [
    ("cybercycle", lambda x: tp.cybercycle(7, x)),
    ("trendflex", lambda x: tp.trendflex(10, x)),
    ("reflex", lambda x: tp.reflex(10, x)),
    ("reversionindex", lambda x: tp.reversionindex(10, x)),
    ("recursivemedian", lambda x: tp.recursivemedian(12, x)),
    ("recursivemedianoscillator", lambda x: tp.recursivemedianoscillator(12, 30, x)),
    ("fracdiff", lambda x: tp.fracdiff(0.4, 1e-3, x)),
]


@pytest.mark.parametrize("call", [c[1] for c in SKIPPED], ids=[c[0] for c in SKIPPED])
def test_a_nan_that_would_stay_is_not_stepped(call):
    got = call(WITH_NAN)
    assert all(math.isnan(f) for f in floats(got[K_NAN]))
    assert oracle.canonical(got[:K_NAN] + got[K_NAN + 1:]) == oracle.canonical(call(WITHOUT))


@pytest.mark.parametrize("call, period", [(lambda x: tp.cg(10, x), 10), (lambda x: tp.noiseelimination(8, x), 8)],
                         ids=["cg", "noiseelimination"])
def test_a_nan_in_a_window_leaves_with_it(call, period):
    got, clean = call(WITH_NAN), call(S)
    assert oracle.canonical(got[:K_NAN]) == oracle.canonical(clean[:K_NAN])
    assert oracle.canonical(got[K_NAN + period:]) == oracle.canonical(clean[K_NAN + period:])
