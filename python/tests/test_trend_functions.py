"""The Griffiths predictor tools and the trend and state estimators through the
loader: edge cases, sizes that cannot be represented, numpy, scipy and pandas as
the oracles of the windows and filter stages, and a plain transcription of the
Griffiths front end."""
from __future__ import annotations

import math
from fractions import Fraction

import mpmath
import numpy as np
import pandas as pd
import pytest
from scipy import signal, stats

import oracle
import tessaline_python as tp
from test_filter_functions import run_lfilter

NAN = float("nan")
K = 4.442212012175967
TWO_PI = 6.283185307179586
WALK = oracle.random_walk(800, seed=41, start=100.0, step=0.5)
SCALE = float(np.max(np.abs(WALK)))
U64_MAX = 2**64 - 1


def two_pole(n):
    a = math.exp(-K / n)
    b = (a + a) * math.cos(K / n)
    return a, b, -a * a


def high_pass(x, n):
    a, b, c3 = two_pole(n)
    c1 = (1.0 + b - c3) * 0.25
    return run_lfilter([c1, -2 * c1, c1], [1.0, -b, -c3], 3, lambda v: np.zeros(3), np.asarray(x, dtype=float))


def super_smoothed(v, n):
    a, b, c3 = two_pole(n)
    c1 = 1.0 - b - c3
    return run_lfilter([c1 / 2, c1 / 2], [1.0, -b, -c3], 3, lambda u: u[:3], v)


def fields(got, *names):
    return [np.array([getattr(e, n) for e in got]) for n in names]


# ---- the Griffiths front end, transcribed step by step ------------------------------------------

def griffiths(x, lower, upper, length):
    """Per bar: None in the warm-up, else (coefficients, training vector) after training."""
    a, b, c3 = two_pole(upper)
    h1 = (1.0 + b - c3) * 0.25
    sa, sb, s3 = two_pole(lower)
    s1 = 1.0 - sb - s3
    x1 = x2 = hp1 = hp2 = ss1 = ss2 = hp_prev = 0.0
    peak, window, coef = 0.1, [], [0.0] * (length + 1)
    mu = 1.0 / length
    for bar, v in enumerate(x, start=1):
        hp = 0.0 if bar <= 3 else ((v - (x1 + x1)) + x2) * h1 + b * hp1 + c3 * hp2
        hp2, hp1, x2, x1 = hp1, hp, x1, v
        ss = hp if bar <= 3 else (hp_prev + hp) * s1 * 0.5 + sb * ss1 + s3 * ss2
        ss2, ss1, hp_prev = ss1, ss, hp
        peak = max(abs(ss), 0.991 * peak)
        window.append(ss / peak if peak != 0.0 else 0.0)
        window = window[-length:]
        if len(window) < length:
            yield None
            continue
        xx = [0.0] + window
        xbar = -0.0
        for j in range(1, length + 1):
            xbar = xbar + xx[length - j] * coef[j]
        for j in range(1, length + 1):
            coef[j] = (xx[length] - xbar) * mu * xx[length - j] + coef[j]
        yield coef, xx


def power(coef, length, p):
    re = im = -0.0
    for k in range(1, length + 1):
        ang = (k * TWO_PI) / p
        re = re + coef[k] * math.cos(ang)
        im = im + coef[k] * math.sin(ang)
    return 0.1 / (im * im + (1.0 - re) * (1.0 - re))


def griffiths_predictor(x, lower, upper, length, bars_fwd):
    out = []
    for step in griffiths(x, lower, upper, length):
        pred = 0.0
        if step is not None:
            coef, s = step[0], list(step[1])
            for _ in range(bars_fwd):
                pred = -0.0
                for k in range(1, length + 1):
                    pred = pred + s[length + 1 - k] * coef[k]
                s = [s[0]] + s[2:] + [pred]
        out.append(pred)
    return out


def griffiths_spectrum(x, lower, upper, length):
    out = []
    for step in griffiths(x, lower, upper, length):
        if step is None:
            out.append([0.0] * (upper - lower + 1))
            continue
        powers = [power(step[0], length, p) for p in range(lower, upper + 1)]
        m = max(powers + [0.0])
        out.append([p / m for p in powers] if m != 0.0 else [0.0] * len(powers))
    return out


def griffiths_dominant_cycle(x, lower, upper, length):
    cycle, out = float(lower + upper) * 0.5, []
    for step in griffiths(x, lower, upper, length):
        if step is not None:
            best, candidate = 0.0, cycle
            for p in range(lower, upper + 1):
                pw = power(step[0], length, p)
                if pw > best:
                    candidate = float(p)
                best = max(best, pw)
            cycle = min(max(candidate, cycle - 2.0), cycle + 2.0)
        out.append(cycle)
    return out


# ---- oracles ----------------------------------------------------------------------------------

@pytest.mark.parametrize("lower, upper, length, bars_fwd", [(10, 48, 10, 1), (10, 48, 10, 5), (8, 30, 20, 3)])
def test_griffiths_tools(lower, upper, length, bars_fwd):
    x = list(WALK[:300])
    oracle.compare(tp.griffithspredictor(lower, upper, length, bars_fwd, x),
                   griffiths_predictor(x, lower, upper, length, bars_fwd), "R", scale=1.0, bound=1e-12)
    got = np.array(tp.griffithsspectrum(lower, upper, length, x))
    want = np.array(griffiths_spectrum(x, lower, upper, length))
    assert got.shape == want.shape
    for k in range(got.shape[1]):
        oracle.compare(got[:, k], want[:, k], "R", scale=1.0, bound=1e-12, name=f"period {lower + k}")
    oracle.compare(tp.griffithsdominantcycle(lower, upper, length, x), griffiths_dominant_cycle(x, lower, upper, length),
                   "E")


def test_griffithsdominantcycle_finds_a_sine():
    x = 100.0 + np.sin(np.arange(700) * TWO_PI / 25.0)
    got = tp.griffithsdominantcycle(10, 48, 40, list(x))
    assert all(abs(v - 25.0) <= 2.0 for v in got[500:])


@pytest.mark.parametrize("n", [2, 10, 37])
def test_hurstexponent(n):
    want = np.full(len(WALK), NAN)
    for t in range(n - 1, len(WALK)):
        w = WALK[t + 1 - n:t + 1]
        y = np.cumsum(w - w.mean())
        s = w.std()
        want[t] = 0.5 if s == 0 else math.log((y.max() - y.min()) / s) / math.log(n)
    oracle.compare(tp.hurstexponent(n, list(WALK)), want, "R", scale=1.0, bound=1e-12)


# The sum formula n Sxx - Sx^2 cancels about log10(level^2 / variance) digits (at
# price level 100 a two-bar window keeps only 1e-11), so the oracle runs on
# zero-mean noise, where R(1e-12) holds.
@pytest.mark.parametrize("n", [2, 5, 30])
def test_correlationtrend(n):
    x = np.random.default_rng(7).normal(size=400)
    want = np.zeros(len(x))
    for t in range(n - 1, len(x)):
        want[t] = stats.pearsonr(np.arange(n), x[t + 1 - n:t + 1])[0]
    oracle.compare(tp.correlationtrend(n, list(x)), want, "R", scale=1.0, bound=1e-12)


@pytest.mark.parametrize("length1, length2", [(10, 40), (40, 10), (3, 3)])
def test_precisiontrend(length1, length2):
    trend, roc = fields(tp.precisiontrend(length1, length2, list(WALK)), "trend", "roc")
    want = high_pass(WALK, length1) - high_pass(WALK, length2)
    oracle.compare(trend, want, "R", scale=SCALE, bound=1e-12, name="trend")
    oracle.compare(roc, np.diff(want, prepend=0.0) * (length2 / TWO_PI), "R", scale=SCALE, bound=1e-12, name="roc")


@pytest.mark.parametrize("hp_len, lp_len, q", [(20, 10, 0.5), (48, 5, 0.9), (10, 10, -0.3)])
def test_simplepredictor(hp_len, lp_len, q):
    ss = super_smoothed(high_pass(WALK, hp_len), lp_len)
    d = 1.0 - 1.8 * q + q * q
    want = signal.lfilter([1.0 / d, -1.8 * q / d, q * q / d], [1.0], ss)
    want[:2] = ss[:2]
    oracle.compare(tp.simplepredictor(hp_len, lp_len, q, list(WALK)), want, "R", scale=SCALE, bound=1e-12)


@pytest.mark.parametrize("min_length, max_length", [(10, 12), (1, 2), (0, 5), (10, U64_MAX)])
def test_cycletrendanalytics(min_length, max_length):
    cycle, trend = fields(tp.cycletrendanalytics(list(WALK), min_length, max_length), "cycle", "trend")
    s = pd.Series(WALK)
    for got, n, name in ((cycle, min_length, "cycle"), (trend, min_length + 1, "trend")):
        want = WALK - s.rolling(n, min_periods=1).mean().to_numpy() if n else np.full(len(WALK), NAN)
        oracle.compare(got, want, "R", scale=SCALE, bound=1e-12, name=name)


# ---- edge cases -------------------------------------------------------------------------------

CONSTANT = [100.0] * 30

EDGE_CASES = [
    ("constant: predictor 0.0", lambda: set(tp.griffithspredictor(10, 48, 10, 3, CONSTANT)), {0.0}),
    ("constant: spectrum zeros, then 1.0 from bar length",
     lambda: [set(s) for s in tp.griffithsspectrum(10, 48, 10, CONSTANT)], [{0.0}] * 9 + [{1.0}] * 21),
    ("constant: dominant cycle steps by 2 towards lower_bound",
     lambda: tp.griffithsdominantcycle(10, 48, 10, CONSTANT[:20]), [29.0] * 9 + [27.0, 25.0, 23.0, 21.0, 19.0, 17.0,
                                                                            15.0, 13.0, 11.0, 10.0, 10.0]),
    ("griffithsdominantcycle (18, 40, 18): 29.0 on bars 1 to 17",
     lambda: set(tp.griffithsdominantcycle(18, 40, 18, list(WALK[:17]))), {29.0}),
    ("length 0: predictor 0.0", lambda: set(tp.griffithspredictor(10, 48, 0, 2, list(WALK[:20]))), {0.0}),
    ("length 0: spectrum 1.0", lambda: {v for s in tp.griffithsspectrum(10, 12, 0, list(WALK[:5])) for v in s}, {1.0}),
    ("bars_fwd 0: predictor 0.0", lambda: set(tp.griffithspredictor(10, 48, 10, 0, list(WALK[:50]))), {0.0}),
    ("spectrum (10, 48): 39 values", lambda: {len(s) for s in tp.griffithsspectrum(10, 48, 10, list(WALK[:30]))}, {39}),
    ("spectrum of equal bounds", lambda: tp.griffithsspectrum(20, 20, 5, list(WALK[:8]))[4:], [[1.0]] * 4),
    ("spectrum lower_bound = upper_bound + 1", lambda: tp.griffithsspectrum(11, 10, 5, [1.0, 2.0]), [[], []]),
    ("spectrum lower_bound above upper_bound + 1, empty series", lambda: tp.griffithsspectrum(50, 10, 5, []), []),
    ("dominant cycle lower_bound above upper_bound holds", lambda: set(tp.griffithsdominantcycle(50, 10, 5, list(WALK[:40]))),
     {30.0}),
    ("hurstexponent 10: NaN on bars 1 to 9, then 0.5 on a constant",
     lambda: tp.hurstexponent(10, CONSTANT[:12]), [NAN] * 9 + [0.5] * 3),
    ("hurstexponent length 0", lambda: [math.isnan(v) for v in tp.hurstexponent(0, [1.0, 2.0])], [True, True]),
    ("hurstexponent length 1", lambda: tp.hurstexponent(1, [1.0, 2.0]), [0.5, 0.5]),
    ("correlationtrend 5: 0.0 on bars 1 to 4", lambda: tp.correlationtrend(5, list(WALK[:4])), [0.0] * 4),
    ("correlationtrend of a flat window", lambda: tp.correlationtrend(3, [2.0] * 4), [0.0] * 4),
    ("correlationtrend lengths 0 and 1", lambda: tp.correlationtrend(0, [1.0, 2.0]) + tp.correlationtrend(1, [1.0, 2.0]),
     [0.0] * 4),
    ("marketstate threshold 9: +1.0 from bar 1", lambda: tp.marketstate(20, 9.0, list(WALK[:19])), [1.0] * 19),
    ("marketstate NaN threshold", lambda: set(tp.marketstate(5, NAN, list(WALK[:40]))), {0.0}),
    ("precisiontrend (0, 0) on bars 1 to 3",
     lambda: [(e.trend, e.roc) for e in tp.precisiontrend(10, 40, list(WALK[:3]))], [(0.0, 0.0)] * 3),
    ("simplepredictor 0.0 on bars 1 to 3", lambda: tp.simplepredictor(20, 10, 0.5, list(WALK[:3])), [0.0] * 3),
    ("cycletrendanalytics (10, 10) over an empty series", lambda: tp.cycletrendanalytics([], 10, 10), []),
    ("cycletrendanalytics (12, 10) over an empty series", lambda: tp.cycletrendanalytics([], 12, 10), []),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


def test_correlationtrend_of_a_line():
    assert tp.correlationtrend(5, [1.0, 2.0, 3.0, 4.0, 5.0])[4] == pytest.approx(1.0, abs=1e-15)
    assert tp.correlationtrend(5, [5.0, 4.0, 3.0, 2.0, 1.0])[4] == pytest.approx(-1.0, abs=1e-15)


def exact_correlation(w, y):
    """Pearson's r of the floats w and y in exact rational arithmetic, rounded once
    (mpmath at 40 digits for the root); 0.0 where either series is flat."""
    n = len(w)
    a = [Fraction(v) for v in w]
    b = [Fraction(v) for v in y]
    ma, mb = sum(a) / n, sum(b) / n
    saa = sum((v - ma) ** 2 for v in a)
    sbb = sum((v - mb) ** 2 for v in b)
    sab = sum((u - ma) * (v - mb) for u, v in zip(a, b))
    if saa == 0 or sbb == 0:
        return 0.0
    q = lambda f: mpmath.mpf(f.numerator) / f.denominator
    with mpmath.workdps(40):
        return float(q(sab) / mpmath.sqrt(q(saa) * q(sbb)))


def level_walk(level, step, seed, n=120):
    return [float(v) for v in level + np.cumsum(np.random.default_rng(seed).normal(size=n)) * step]


@pytest.mark.parametrize("x, n", [
    ([9998.926, 9998.920], 2),
    *((level_walk(1e4, 0.003, 1), n) for n in (2, 3, 5, 20)),
    *((level_walk(1e6, 0.3, 2), n) for n in (2, 3, 5, 20)),
    *((level_walk(1e8, 10.0, 3), n) for n in (2, 3, 5, 20)),
    *((level_walk(25000.0, 25.0, 4), n) for n in (2, 3, 5, 20)),
    *((level_walk(1e12, 2e6, 5), n) for n in (2, 3, 5, 20)),
], ids=["two bars", *(f"{lv} n {n}" for lv in ("1e4", "1e6", "1e8", "25000", "1e12") for n in (2, 3, 5, 20))])
def test_window_correlations_are_possible_at_every_price_level(x, n):
    """Prices far above the windows' spread, where n Sxx - Sx^2 cancels: the one-pass
    sums gave -1.0011 for the two bars, up to 1.08, 1.57 and 2.2 at these levels, and
    near 25,000 (where they were kept) errors of 1.2e-9. Every
    correlation lies in [-1, 1] and matches the exact one (these windows are
    recomputed from centred sums: a few units of the last place; 1e-12 absolute is
    far above that and far below any lost digit). The objects give the functions'
    values, and the market state does not change when every price moves by one exact
    amount."""
    trend = tp.correlationtrend(n, x)
    cycle = tp.correlationcycle(n, x)
    by_trend_object, by_cycle_object = tp.CorrelationTrend(n), tp.CorrelationCycle(n)
    assert [by_trend_object.next(v) for v in x] == trend
    assert [(e.in_phase, e.quadrature) for e in map(by_cycle_object.next, x)] == \
        [(e.in_phase, e.quadrature) for e in cycle]
    cosine = [math.cos(i * TWO_PI / n) for i in range(n)]
    negative_sine = [-math.sin(i * TWO_PI / n) for i in range(n)]
    for t in range(n - 1, len(x)):
        w = x[t - n + 1:t + 1][::-1]  # newest first
        for got, y, what in ((trend[t], [-float(i) for i in range(n)], "trend"),
                             (cycle[t].in_phase, cosine, "in_phase"), (cycle[t].quadrature, negative_sine, "quadrature")):
            assert abs(got) <= 1.0, (what, t, got)
            assert got == pytest.approx(exact_correlation(w, y), abs=1e-12), (what, t)
    # Moves by multiples of 2^-24 from these levels keep every price exact.
    d = [round((v - x[0]) * 2.0**24) / 2.0**24 for v in x]
    assert tp.marketstate(n, 9.0, [x[0] + v for v in d]) == tp.marketstate(n, 9.0, d)


@pytest.mark.parametrize("period, threshold", [(20, 9.0), (10, 2.0)])
def test_marketstate_follows_the_angle(period, threshold):
    """+1 or -1 by the sign of the correlation-cycle angle while it moves by less
    than the threshold, else 0; the angle formed from the phasor as the cycle
    forms it, held where it would run back by less than 270 degrees."""
    x = list(WALK[:400])
    want, previous = [], 0.0
    for bar, e in enumerate(tp.correlationcycle(period, x), start=1):
        re, im = e.in_phase, e.quadrature
        angle = 0.0
        if bar >= period:
            angle = 90.0 if im == 0.0 else math.atan(re / im) * 57.29577951308232 + 90.0
            if im > 0.0:
                angle = angle + -180.0
            if bar > period + 1 and previous > angle and previous - angle < 270.0:
                angle = previous
        moved = abs(angle - (want[-1][1] if want else 0.0))
        want.append(((1.0 if angle >= 0 else -1.0) if moved < threshold else 0.0, angle))
        previous = angle
    assert tp.marketstate(period, threshold, x) == [w[0] for w in want]


@pytest.mark.parametrize("call, message", [
    (lambda s: tp.cycletrendanalytics(s, 10, 10), "index out of bounds: the len is 1 but the index is 1"),
    (lambda s: tp.cycletrendanalytics(s, 12, 10), "index out of bounds: the len is 0 but the index is 0"),
    (lambda s: tp.griffithsspectrum(50, 10, 5, s), "capacity overflow"),
])
@pytest.mark.parametrize("series", [[1.0], [NAN, 2.0]], ids=["number", "NaN first"])
def test_failures_at_the_first_element(call, message, series):
    with pytest.raises(tp.TessalineError) as e:
        call(series)
    assert str(e.value) == message


@pytest.mark.parametrize("call", [
    lambda s: tp.griffithsspectrum(0, U64_MAX, 5, s),
    lambda s: tp.griffithsdominantcycle(1, 2**40, 5, s),
    lambda s: tp.griffithsdominantcycle(U64_MAX, 5, 5, s),
    lambda s: tp.griffithspredictor(10, 48, 5, 2**63, s),
    lambda s: tp.hurstexponent(U64_MAX, s),
], ids=["spectrum size", "periods", "lower + upper", "bars_fwd", "window"])
@pytest.mark.parametrize("series", [[], [1.0, 2.0]], ids=["empty", "two"])
def test_sizes_that_do_not_fit_fail(call, series):
    with pytest.raises(tp.TessalineError, match="capacity overflow"):
        call(series)


def test_lengths_beyond_the_series_give_the_warm_up():
    x = list(WALK[:100])
    big = 2**40
    assert oracle.canonical(tp.hurstexponent(big, x)) == oracle.canonical([NAN] * 100)
    assert tp.correlationtrend(big, x) == [0.0] * 100
    assert tp.griffithspredictor(10, 48, big, 3, x) == [0.0] * 100
    assert tp.griffithsdominantcycle(10, 48, big, x) == [29.0] * 100
    assert tp.griffithsspectrum(10, 12, big, x) == [[0.0] * 3] * 100


@pytest.mark.parametrize("fn", [
    lambda v: tp.griffithspredictor(10, 48, 10, 2, v), lambda v: tp.griffithsdominantcycle(10, 48, 10, v),
    lambda v: tp.griffithsspectrum(10, 20, 10, v), lambda v: tp.precisiontrend(10, 40, v),
    lambda v: tp.simplepredictor(20, 10, 0.5, v), lambda v: tp.cycletrendanalytics(v, 10, 12)],
    ids=["griffithspredictor", "griffithsdominantcycle", "griffithsspectrum", "precisiontrend", "simplepredictor",
         "cycletrendanalytics"])
def test_nan_is_not_stepped(fn):
    at, clean = oracle.nan_skipped(fn, list(WALK[:200]), 100)
    assert "nan" in repr(at).lower()
    if isinstance(at, list):
        assert len(at) == len(clean[100])


def test_window_inputs_step_a_nan():
    """The Hurst exponent, the correlation trend and the market state hold raw
    inputs: a NaN matters while it is in the window and is gone after."""
    x = list(WALK[:120])
    x[50] = NAN
    h = tp.hurstexponent(10, x)
    assert math.isnan(h[55]) and not math.isnan(h[60])
    c = tp.correlationtrend(10, x)
    assert c[55] == 0.0 and c[60] != 0.0
    assert not any(math.isnan(v) for v in tp.marketstate(10, 9.0, x))
