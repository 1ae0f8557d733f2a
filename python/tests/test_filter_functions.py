"""The recursive filter functions of tessaline_python through the loader: their
warm-ups and edge cases, and scipy.signal.lfilter as the oracle of their
difference equations."""
from __future__ import annotations

import math

import numpy as np
import pytest
from scipy import signal

import oracle
import tessaline_python as tp

K = 4.442212012175967  # the two-pole constant, 1.414 pi
TWO_PI = 6.283185307179586


# ---- coefficients, computed as the filters compute them --------------------------------------

def two_pole(n):
    a = math.exp(-K / n)
    b = (a + a) * math.cos(K / n)
    return a, b


def high_pass_coefficients(n):
    a, b = two_pole(n)
    c3 = -a * a
    return (1.0 + b - c3) * 0.25, b, c3


def super_smoother_coefficients(n):
    a, b = two_pole(n)
    c3 = -a * a
    return 1.0 - b - c3, b, c3


def gaussian_coefficients(n, p):
    beta = (1.0 - math.cos(TWO_PI / n)) / (2.0 ** (1.0 / (2.0 * p)) - 1.0)
    alpha = math.sqrt(beta * beta + 2.0 * beta) - beta
    return alpha, alpha ** p


# Each filter as (b, a) of y[n] = sum b_i x[n-i] - sum a_j y[n-j], its warm-up length
# and the warm-up outputs (given the inputs).
def highpass(n):
    c1, c2, c3 = high_pass_coefficients(n)
    return [c1, -2 * c1, c1], [1.0, -c2, -c3], 3, lambda x: np.zeros(3)


def ultimatesmoother(n):
    c1, c2, c3 = high_pass_coefficients(n)
    return [1 - c1, 2 * c1 - c2, -(c1 + c3)], [1.0, -c2, -c3], 3, lambda x: x[:3]


def supersmoother(n):
    c1, c2, c3 = super_smoother_coefficients(n)
    return [c1 / 2, c1 / 2], [1.0, -c2, -c3], 3, lambda x: x[:3]


def butterworth2(n):
    a, b = two_pole(n)
    c3 = a * a
    c1 = (1.0 - b + c3) / 4.0
    return [c1, 2 * c1, c1], [1.0, -b, c3], 2, lambda x: x[:2]


def butterworth3(n):
    a = math.exp(-math.pi / n)
    b = (a + a) * math.cos(5.46008803193906 / n)
    c = a * a
    c1 = (1.0 - c) * (1.0 - b + c) / 8.0
    return [c1, 3 * c1, 3 * c1, c1], [1.0, -(b + c), c + b * c, -c * c], 3, lambda x: x[:3]


def bandpass(n, bandwidth):
    beta = math.cos(TWO_PI / n)
    g = 1.0 / math.cos(bandwidth * TWO_PI / n)
    alpha = g - math.sqrt(g * g - 1.0)
    h = (1.0 - alpha) / 2
    return [h, 0.0, -h], [1.0, -(1 + alpha) * beta, alpha], 0, lambda x: x[:0]


def gaussian(n, p):
    alpha, big_a = gaussian_coefficients(n, p)
    # (1 - f z^-1)^p
    a = np.poly1d([1.0, -(1.0 - alpha)]) ** p
    return [big_a], list(a.coeffs), p, lambda x: x[:p]


def run_lfilter(b, a, warm, warm_out, x):
    """The filter over x: the warm-up outputs, then lfilter from the state they leave."""
    head = np.asarray(warm_out(x), dtype=float)
    if warm == 0:
        return signal.lfilter(b, a, x)
    zi = signal.lfiltic(b, a, y=head[::-1], x=x[:warm][::-1])
    return np.concatenate([head, signal.lfilter(b, a, x[warm:], zi=zi)[0]])


def roofing(hp_period, ss_period, x):
    """High-pass from bar 3, then the super smoother of (hp, hp1) from bar 3: two cascaded lfilters."""
    angle = K / hp_period
    alpha1 = (math.sin(angle) + math.cos(angle) - 1.0) / math.cos(angle)
    h1, h2, h3 = (1.0 - alpha1 / 2.0) ** 2, 2.0 * (1.0 - alpha1), -((1.0 - alpha1) ** 2)
    hp = run_lfilter([h1, -2 * h1, h1], [1.0, -h2, -h3], 2, lambda v: np.zeros(2), x)
    c1, c2, c3 = super_smoother_coefficients(ss_period)
    return np.concatenate([np.zeros(2), signal.lfilter([c1 / 2, c1 / 2], [1.0, -c2, -c3], hp[2:])])


PERIODS = (2, 3, 10, 20, 48)


def oracle_cases():
    cases = []
    for n in PERIODS:
        for name, spec in (("highpass", highpass), ("ultimatesmoother", ultimatesmoother),
                           ("supersmoother", supersmoother), ("butterworth2", butterworth2),
                           ("butterworth3", butterworth3)):
            cases.append((f"{name} {n}", lambda x, f=getattr(tp, name), n=n: f(n, x),
                          lambda x, s=spec, n=n: run_lfilter(*s(n), x)))
        for bw in (0.1, 0.3):
            cases.append((f"bandpass {n} {bw}", lambda x, n=n, bw=bw: tp.bandpass(n, bw, x),
                          lambda x, n=n, bw=bw: run_lfilter(*bandpass(n, bw), x)))
        for p in (1, 2, 3, 4):
            cases.append((f"gaussian {n} {p}", lambda x, n=n, p=p: tp.gaussian(n, p, x),
                          lambda x, n=n, p=p: run_lfilter(*gaussian(n, p), x)))
    for hp_p, ss_p in ((48, 10), (20, 3), (10, 2), (2, 48), (3, 20)):
        cases.append((f"roofingfilter {hp_p} {ss_p}", lambda x, h=hp_p, s=ss_p: tp.roofingfilter(h, s, x),
                      lambda x, h=hp_p, s=ss_p: roofing(h, s, x)))
    return cases


ORACLE = oracle_cases()
WALK = oracle.random_walk(5000, seed=11, start=1000.0)


# Class R(1e-12), scale the largest |input|: the same coefficients, only the order of
# evaluation differs.
@pytest.mark.parametrize("ours, theirs", [c[1:] for c in ORACLE], ids=[c[0] for c in ORACLE])
def test_against_lfilter(ours, theirs):
    x = WALK.copy()
    oracle.compare(ours(list(x)), theirs(x), "R", scale=float(np.max(np.abs(x))), bound=1e-12)


# ---- edge cases -----------------------------------------------------------------------------

WILD = [5e3, -7.0, 1e-9, 42.0, 3.5, -1.25, 8.0]
LOW_PASSES = [
    ("ultimatesmoother", lambda n, x: tp.ultimatesmoother(n, x)),
    ("supersmoother", lambda n, x: tp.supersmoother(n, x)),
    ("butterworth2", lambda n, x: tp.butterworth2(n, x)),
    ("butterworth3", lambda n, x: tp.butterworth3(n, x)),
    ("gaussian 1", lambda n, x: tp.gaussian(n, 1, x)),
    ("gaussian 4", lambda n, x: tp.gaussian(n, 4, x)),
]


def bandpass_first(n, bw, x):
    g = 1.0 / math.cos(bw * TWO_PI / n)
    alpha = g - math.sqrt(g * g - 1.0)
    return x * (1.0 - alpha) / 2.0


EDGE_CASES = [
    ("highpass bars 1 to 3 give 0.0", lambda: tp.highpass(10, WILD)[:3], [0.0, 0.0, 0.0]),
    ("ultimatesmoother passes bars 1 to 3", lambda: tp.ultimatesmoother(10, WILD)[:3], WILD[:3]),
    ("supersmoother passes bars 1 to 3", lambda: tp.supersmoother(10, WILD)[:3], WILD[:3]),
    ("butterworth3 passes bars 1 to 3", lambda: tp.butterworth3(10, WILD)[:3], WILD[:3]),
    ("butterworth2 passes bars 1 and 2", lambda: tp.butterworth2(10, WILD)[:2], WILD[:2]),
    ("butterworth2 on from bar 3", lambda: tp.butterworth2(10, WILD)[2] != WILD[2], True),
    ("roofingfilter bars 1 and 2 give 0.0", lambda: tp.roofingfilter(48, 10, WILD)[:2], [0.0, 0.0]),
    ("roofingfilter on from bar 3", lambda: tp.roofingfilter(48, 10, WILD)[2] != 0.0, True),
    ("gaussian passes bars 1 to p", lambda: tp.gaussian(10, 3, WILD)[:3], WILD[:3]),
    ("bandpass bar 1", lambda: tp.bandpass(20, 0.3, [5.0])[0], bandpass_first(20, 0.3, 5.0)),
    ("gaussian poles 0 is 1", lambda: tp.gaussian(10, 0, WILD), tp.gaussian(10, 1, WILD)),
    ("gaussian poles 7 is 4", lambda: tp.gaussian(10, 7, WILD), tp.gaussian(10, 4, WILD)),
    ("highpass of a constant", lambda: set(tp.highpass(7, [101.5] * 300)), {0.0}),
    ("roofingfilter of a constant", lambda: set(tp.roofingfilter(48, 10, [101.5] * 300)), {0.0}),
    ("empty series", lambda: tp.gaussian(0, 0, []), []),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


@pytest.mark.parametrize("name, fn", LOW_PASSES, ids=[c[0] for c in LOW_PASSES])
@pytest.mark.parametrize("level", [-3.25, 101.5, 1e4])
def test_low_passes_give_a_constant_back(name, fn, level):
    for n in PERIODS:
        got = np.asarray(fn(n, [level] * 500))
        oracle.compare(got, np.full(500, level), "R", scale=0.0, bound=1e-12, name=f"{name} {n}")


# A period of 0: infinite angles, NaN coefficients, NaN from the first computed bar on.
PERIOD_ZERO = [
    ("highpass", lambda x: tp.highpass(0, x), 3),
    ("ultimatesmoother", lambda x: tp.ultimatesmoother(0, x), 3),
    ("supersmoother", lambda x: tp.supersmoother(0, x), 3),
    ("butterworth2", lambda x: tp.butterworth2(0, x), 2),
    ("butterworth3", lambda x: tp.butterworth3(0, x), 3),
    ("bandpass", lambda x: tp.bandpass(0, 0.3, x), 0),
    ("roofingfilter hp 0", lambda x: tp.roofingfilter(0, 10, x), 2),
    ("roofingfilter ss 0", lambda x: tp.roofingfilter(10, 0, x), 2),
    ("gaussian", lambda x: tp.gaussian(0, 2, x), 2),
]


@pytest.mark.parametrize("fn, warm", [c[1:] for c in PERIOD_ZERO], ids=[c[0] for c in PERIOD_ZERO])
def test_period_zero_gives_nan_after_the_warm_up(fn, warm):
    got = fn(WILD)
    assert not any(math.isnan(v) for v in got[:warm])
    assert all(math.isnan(v) for v in got[warm:])


def test_nan_is_not_stepped():
    for fn in (lambda v: tp.butterworth3(10, v), lambda v: tp.bandpass(20, 0.3, v), lambda v: tp.gaussian(10, 4, v)):
        at, _ = oracle.nan_skipped(fn, list(WALK[:200]), 100)
        assert math.isnan(at)
