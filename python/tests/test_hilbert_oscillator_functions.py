"""The Hilbert-transform cycle tools and the band-limited normalised oscillators through the
loader: edge cases, bounds, numpy and scipy as the oracles of their stages, and noise-free sines."""
from __future__ import annotations

import math

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy import signal

import oracle
import tessaline_python as tp
from numpy_forms import as_list
from test_filter_functions import high_pass_coefficients, highpass, run_lfilter, super_smoother_coefficients, supersmoother

NAN = float("nan")
DEG = 0.017453292519943295
WALK = oracle.random_walk(1500, seed=54, start=100.0, step=0.01)
VOLUME = oracle.random_walk(1500, seed=55, start=1e6, step=0.2)


# ---- numpy forms of the stages ----------------------------------------------------------------

def window_sum(v, n):
    """Sum of the newest min(i + 1, n) values at every i."""
    return sliding_window_view(np.concatenate([np.zeros(n - 1), v]), n).sum(axis=1)


def cybernetic(x, hp, lp, n):
    lo = run_lfilter(*supersmoother(lp), run_lfilter(*highpass(hp), x))
    ms = window_sum(lo * lo, n) / n
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(ms == 0.0, 0.0, lo / np.sqrt(ms))


def ultimate(x, p1, band_edge):
    s = run_lfilter(*highpass(p1), x) - run_lfilter(*highpass(band_edge), x)
    held = np.minimum(np.arange(1, len(x) + 1), 100)
    rms = np.sqrt(window_sum(s * s, 100) / held)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(rms > 1e-10, s / rms, 0.0)


def loop(v, lp, hp):
    """High-pass and super smoother from bar 3, over the exponential mean square."""
    c1, c2, c3 = high_pass_coefficients(hp)
    d = np.zeros(len(v))
    d[2:] = v[2:] - 2.0 * v[1:-1] + v[:-2]
    h = signal.lfilter([c1], [1.0, -c2, -c3], d)
    s1, s2, s3 = super_smoother_coefficients(lp)
    f = signal.lfilter([s1 / 2, s1 / 2], [1.0, -s2, -s3], h)
    ms = signal.lfilter([0.0242], [1.0, -0.9758], f * f)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(ms > 0.0, f / np.sqrt(ms), 0.0)


def loops_fields(records):
    records = as_list(records)
    return np.array([[r.price_rms for r in records], [r.vol_rms for r in records]])


ORACLE = [
    ("cyberneticoscillator 30 10 10", lambda x: tp.cyberneticoscillator(30, 10, 10, x), lambda x: cybernetic(x, 30, 10, 10)),
    ("cyberneticoscillator 48 20 100", lambda x: tp.cyberneticoscillator(48, 20, 100, x),
     lambda x: cybernetic(x, 48, 20, 100)),
    ("ehlersultimateoscillator 20 2", lambda x: tp.ehlersultimateoscillator(20, 2.0, x), lambda x: ultimate(x, 40, 20)),
    ("ehlersultimateoscillator P1 2.5 truncated", lambda x: tp.ehlersultimateoscillator(5, 0.5, x),
     lambda x: ultimate(x, 2, 5)),
    ("ehlersloops 10 48", lambda x: loops_fields(tp.ehlersloops(10, 48, x, VOLUME)),
     lambda x: np.array([loop(x, 10, 48), loop(VOLUME, 10, 48)])),
]


# Class R(1e-12), scale 10 (the normalised values' range): the same stages, only the order of
# the filters' evaluation and of the window sums differs.
@pytest.mark.parametrize("ours, theirs", [c[1:] for c in ORACLE], ids=[c[0] for c in ORACLE])
def test_against_numpy_stages(ours, theirs):
    x = WALK.copy()
    oracle.compare(np.ravel(ours(list(x))), np.ravel(theirs(x)), "R", scale=10.0, bound=1e-12)


def test_ehlerswma4_is_a_convolution():
    x = WALK.copy()
    want = np.convolve(x, np.array([4.0, 3.0, 2.0, 1.0]) / 10.0)[: len(x)]
    oracle.compare(tp.ehlerswma4(list(x)), want, "R", scale=0.0, bound=1e-15)


def pairs(records):
    return [(r.in_phase, r.quadrature) for r in records]


SINE_BAR_7 = (0.0, math.sin(45 * DEG))

EDGE_CASES = [
    ("ehlerswma4 of a constant", lambda: tp.ehlerswma4([10.0] * 6), [4.0, 7.0, 9.0, 10.0, 10.0, 10.0]),
    ("phasor warm-up and bar 7's in-phase", lambda: [p[0] for p in pairs(tp.phasor(list(WALK[:7])))] +
     [p[1] for p in pairs(tp.phasor(list(WALK[:6])))], [0.0] * 13),
    ("sinewave warm-up and bar 7", lambda: pairs(tp.sinewave(list(WALK[:7]))), [(0.0, 0.0)] * 6 + [SINE_BAR_7]),
    ("homodynediscriminator warm-up and bar 7", lambda: tp.homodynediscriminator(list(WALK[:7])),
     [0.0] * 6 + [6.000000000000001]),
    ("instantaneoustrendline passes 11 bars", lambda: tp.instantaneoustrendline(list(WALK[:11])), list(WALK[:11])),
    ("universaloscillator bars 1 and 2", lambda: tp.universaloscillator(20, list(WALK[:2])), [0.0, 0.0]),
    ("cyberneticoscillator rms_len 0", lambda: set(tp.cyberneticoscillator(30, 10, 0, list(WALK[:100]))), {0.0}),
    # Bars 1 to 3 of the high-pass are 0.0; bar 4 holds one square, divided by the full 10.
    ("cyberneticoscillator bar 4 divides by 10", lambda: [round(abs(v), 12) for v in
                                                          tp.cyberneticoscillator(30, 10, 10, list(WALK[:4]))],
     [0.0, 0.0, 0.0, round(math.sqrt(10.0), 12)]),
    ("ehlersloops constant volume", lambda: {r.vol_rms for r in tp.ehlersloops(10, 48, list(WALK[:300]), [5e5] * 300)},
     {0.0}),
    ("ehlersloops stops with the shorter series", lambda: len(tp.ehlersloops(10, 48, [1.0, 2.0, 3.0, 4.0, 5.0],
                                                                              [1.0, 2.0, 3.0])), 3),
    ("empty series", lambda: (tp.sinewave([]), tp.syntheticoscillator(10, 40, [])), ([], [])),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


def test_bar_7_values_are_exact():
    # Before the detrender's delay line reaches index 3 the in-phase part is exactly 0.
    assert pairs(tp.sinewave([1.0, 5.0, 2.0, 7.0, 3.0, 9.0, 4.0]))[6] == SINE_BAR_7
    assert tp.homodynediscriminator([1.0, 5.0, 2.0, 7.0, 3.0, 9.0, 4.0])[6] == 0.8 * 6.0 + 0.2 * 6.0


@pytest.mark.parametrize("seed", range(10))
def test_bounds_on_random_walks(seed):
    x = list(oracle.random_walk(800, seed=seed, start=100.0, step=0.02))
    for name, v in [("universaloscillator", tp.universaloscillator(20, x)),
                    ("syntheticoscillator", tp.syntheticoscillator(10, 40, x))]:
        assert np.all(np.abs(v) <= 1.0), name
    h = np.array(tp.homodynediscriminator(x))[6:]
    assert np.all((h >= 6.0) & (h <= 50.0))


@pytest.mark.parametrize("period", [10, 20, 30])
def test_noise_free_sines(period):
    # Class S: the recipes approximate the period and the phase; only the shape is checked.
    x = list(100.0 + 10.0 * np.sin(2.0 * np.pi * np.arange(450) / period))
    h = np.array(tp.homodynediscriminator(x))
    assert np.all(np.abs(h[199:] - period) <= 0.1 * period)
    ph = tp.phasor(x)
    angle = np.unwrap(np.arctan2([r.quadrature for r in ph], [r.in_phase for r in ph]))
    advance = abs(math.degrees(angle[400] - angle[100])) / 300.0
    assert abs(advance - 360.0 / period) <= 0.1 * 360.0 / period


def mirror(v):
    return [1.0 if math.isnan(t) else 1e4 * t for t in v]


SKIPPED = [
    ("homodynediscriminator", tp.homodynediscriminator),
    ("instantaneoustrendline", tp.instantaneoustrendline),
    ("universaloscillator", lambda v: tp.universaloscillator(20, v)),
    ("ehlersultimateoscillator", lambda v: tp.ehlersultimateoscillator(20, 2.0, v)),
    ("cyberneticoscillator", lambda v: tp.cyberneticoscillator(30, 10, 10, v)),
    ("syntheticoscillator", lambda v: tp.syntheticoscillator(10, 40, v)),
    # The other series is derived element by element, so it loses the same element.
    ("ehlersloops price", lambda v: loops_fields(tp.ehlersloops(10, 48, v, mirror(v))).T.tolist()),
    ("ehlersloops volume", lambda v: loops_fields(tp.ehlersloops(10, 48, mirror(v), v)).T.tolist()),
]


@pytest.mark.parametrize("fn", [c[1] for c in SKIPPED], ids=[c[0] for c in SKIPPED])
def test_nan_is_not_stepped(fn):
    at, _ = oracle.nan_skipped(fn, list(WALK[:299]), 150)
    assert np.all(np.isnan(at))


@pytest.mark.parametrize("fn", [tp.ehlerswma4, lambda v: pairs(tp.phasor(v)), lambda v: pairs(tp.sinewave(v))],
                         ids=["ehlerswma4", "phasor", "sinewave"])
def test_nan_leaves_the_delay_lines(fn):
    # These hold only fixed delay lines of inputs: a NaN is stepped, shows, and is gone.
    x = list(WALK[:200])
    got = fn(x[:100] + [NAN] + x[101:])
    assert np.any(np.isnan(got[100]))
    assert oracle.canonical(got[130:]) == oracle.canonical(fn(x)[130:])
