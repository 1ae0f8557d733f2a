"""The adaptive and offset moving averages and the RSI-style oscillators of
tessaline_python through the loader: their warm-ups and edge cases, numpy, pandas,
scipy and TA-Lib as oracles, and which NaN inputs are stepped."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest
import talib
from numpy.lib.stride_tricks import sliding_window_view
from scipy import signal

import oracle
import tessaline_python as tp

NAN = float("nan")
K = 4.442212012175967  # the two-pole constant
BARS = oracle.ohlcv(3000, seed=29, start=500.0)
CLOSE, HIGH, LOW, OPEN = (BARS[k] for k in ("close", "high", "low", "open"))
SCALE = float(np.max(np.abs(CLOSE)))
RISING = [100.0 + 0.5 * i for i in range(60)]
FALLING = RISING[::-1]
FLAT = [101.5] * 60


# ---- numpy references -----------------------------------------------------------------------

def two_pole(n):
    a = math.exp(-K / n)
    return a, (a + a) * math.cos(K / n)


def ultimate_smoother(n, x):
    """The input on bars 1 to 3, then the two-pole recursion from the state they leave."""
    a, b = two_pole(n)
    c3 = -a * a
    c1, c2 = (1.0 + b - c3) * 0.25, b
    bb, aa = [1 - c1, 2 * c1 - c2, -(c1 + c3)], [1.0, -c2, -c3]
    x = np.asarray(x, dtype=float)
    zi = signal.lfiltic(bb, aa, y=x[:3][::-1], x=x[:3][::-1])
    return np.concatenate([x[:3], signal.lfilter(bb, aa, x[3:], zi=zi)[0]])


def hann(n):
    return 1.0 - np.cos(2.0 * math.pi * np.arange(1, n + 1) / (n + 1))


def running_mean(n, x):
    """The simple mean as a running sum in plain floats: the new input added, the one
    that leaves subtracted, partial means from bar 1. Over thousands of bars the sum
    drifts from the exact window sum by far more than one rounding, so only this
    order gives a reference that no data or processor moves."""
    total, window, out = 0.0, [], []
    for v in x:
        total = v + total
        if len(window) < n:
            window.append(v)
            out.append(total / len(window))
        else:
            total = total - window.pop(0)
            window.append(v)
            out.append(total / n)
    return out


def mad(s, l, x):
    x = [float(v) for v in x]
    return [100.0 * (a - b) / b if b != 0.0 else 0.0 for a, b in zip(running_mean(s, x), running_mean(l, x))]


def dsma(n, x):
    x = np.asarray(x, dtype=float)
    a, b = two_pole(n / 2.0)
    c1, c2, c3 = 1.0 - b + a * a, b, -a * a
    zeros = x - np.concatenate([[0.0, 0.0], x[:-2]])
    filt = np.concatenate([[0.0], signal.lfilter([c1 / 2, c1 / 2], [1.0, -c2, -c3], zeros[1:])])
    squares = np.concatenate([np.zeros(n - 1), filt[1:] ** 2])  # the delay line starts as zeros
    ms = np.concatenate([[0.0], sliding_window_view(squares, n).sum(axis=1)]) / n
    with np.errstate(invalid="ignore", divide="ignore"):
        factor = np.minimum(1.0, np.where(ms != 0, np.abs(filt / np.sqrt(ms)) * 5.0 / n, 0.0))
    out = np.empty_like(x)
    out[0] = x[0]
    for t in range(1, len(x)):
        out[t] = factor[t] * x[t] + (1.0 - factor[t]) * out[t - 1]
    return out


def smma_shifted(period, offset, x):
    s = np.full(len(x), np.nan)
    s[period - 1] = x[period - 1]
    for t in range(period, len(x)):
        s[t] = ((period - 1) * s[t - 1] + x[t]) / period
    return np.concatenate([np.full(offset, np.nan), s[:-offset]])


def pma(n, x):
    x = np.asarray(x, dtype=float)
    pm, pred = x.copy(), x.copy()
    slopes = [0.0, 0.0]
    for t in range(n - 1, len(x)):
        window = x[t - n + 1:t + 1]
        slope = np.polyfit(np.arange(n), window, 1)[0]  # oldest first: per bar forward
        slopes.append(slope)
        pm[t] = slope * n * 0.5 + window.mean()
        pred[t] = (slope - slopes[-3]) * 0.5 * n + pm[t]
    return pm, pred


def frama(length, high, low, close):
    n = length + length % 2
    half = n // 2
    out = np.asarray(close, dtype=float).copy()
    for t in range(n, len(close)):
        h, l = high[t - n + 1:t + 1][::-1], low[t - n + 1:t + 1][::-1]  # newest first
        n1 = (h[:half].max() - l[:half].min()) / half
        n2 = (h[half:].max() - l[half:].min()) / half
        n3 = (h.max() - l.min()) / n
        alpha = 1.0
        if n1 > 0 and n2 > 0 and n3 > 0:
            alpha = math.exp(-4.6 * ((math.log(n1 + n2) - math.log(n3)) / math.log(2) - 1.0))
        alpha = min(max(alpha, 0.01), 1.0)
        out[t] = alpha * close[t] + (1 - alpha) * out[t - 1]
    return out


def up_down(x):
    d = np.diff(np.asarray(x, dtype=float))
    return np.where(d > 0, d, 0.0), np.where(d < 0, -d, 0.0)


def rsih(n, x):
    up, down = up_down(x)
    w = hann(n)[::-1]  # against windows oldest first: the newest difference takes w[0]
    cu = sliding_window_view(up, n) @ w
    cd = sliding_window_view(down, n) @ w
    r = np.where(np.abs(cu + cd) > 1e-10, (cu - cd) / (cu + cd), 0.0)
    return np.concatenate([np.zeros(n), r])


def usi(n, x):
    up, down = (np.concatenate([[0.0], v]) for v in up_down(x))
    a = pd.Series(up).rolling(4, min_periods=1).mean().to_numpy()
    b = pd.Series(down).rolling(4, min_periods=1).mean().to_numpy()
    u, d = ultimate_smoother(n, a), ultimate_smoother(n, b)
    out, last = np.empty(len(u)), 0.0
    for t in range(len(u)):
        if abs(d[t]) > 1e-12 and abs(u[t]) > 1e-12 and abs(u[t] + d[t]) > 1e-10:
            last = (u[t] - d[t]) / (u[t] + d[t])
        out[t] = last
    return out


def dmh(n, high, low):
    up = np.concatenate([[0.0], np.diff(high)])
    down = np.concatenate([[0.0], -np.diff(low)])
    plus = np.where((up > down) & (up > 0), up, 0.0)
    minus = np.where(~((up > down) & (up > 0)) & (down > 0) & (up < down), down, 0.0)
    dm = plus - minus
    ema = np.concatenate([dm[:1], signal.lfilter([1.0 / n], [1.0, -(1.0 - 1.0 / n)], dm[1:],
                                                 zi=[(1.0 - 1.0 / n) * dm[0]])[0]])
    w = hann(n)
    out = np.empty(len(ema))
    for t in range(len(ema)):
        m = min(n, t + 1)
        out[t] = np.dot(w[:m], ema[t - m + 1:t + 1][::-1]) / w[:m].sum()
    return out


def zerolag_scanned(length, gain_limit, x):
    """Every gain i / 10 for |i| <= E on every bar, the first least error kept."""
    alpha = 2.0 / (length + 1.0)
    gains = np.arange(-gain_limit, gain_limit + 1) / 10.0
    ema = ec = x[0]
    values, triggers = [x[0]], [x[0]]
    for v in x[1:]:
        ema = v * alpha + (1.0 - alpha) * ema
        errors = np.abs(v - (alpha * (ema + gains * (v - ec)) + (1.0 - alpha) * ec))
        g = gains[np.argmin(errors)]
        ec = alpha * (ema + g * (v - ec)) + (1.0 - alpha) * ec
        values.append(ec)
        triggers.append(ema)
    return values, triggers


# ---- oracles --------------------------------------------------------------------------------

def fields(records, *names):
    return [np.array([getattr(r, f) for r in records]) for f in names]


ORACLE = (
    # The running sums of the definition, in its order: the same bits.
    [(f"mad {s} {l}", lambda s=s, l=l: tp.mad(s, l, list(CLOSE)), lambda s=s, l=l: mad(s, l, CLOSE), 1.0, 0.0)
     for s, l in ((3, 10), (10, 3), (1, 50), (8, 8000))]
    + [(f"dsma {n}", lambda n=n: tp.dsma(n, list(CLOSE)), lambda n=n: dsma(n, CLOSE), SCALE, 1e-12)
       for n in (1, 2, 5, 25, 40)]
    + [(f"rsih {n}", lambda n=n: tp.rsih(n, list(CLOSE)), lambda n=n: rsih(n, CLOSE), 1.0, 1e-12)
       for n in (1, 2, 14, 30)]
    + [(f"usi {n}", lambda n=n: tp.usi(n, list(CLOSE)), lambda n=n: usi(n, CLOSE), 1.0, 1e-12)
       for n in (4, 14, 28)]
    + [(f"dmh {n}", lambda n=n: tp.dmh(n, list(HIGH), list(LOW)), lambda n=n: dmh(n, HIGH, LOW), SCALE, 1e-12)
       for n in (1, 3, 14)]
    + [(f"frama {n}", lambda n=n: tp.frama(n, list(HIGH), list(LOW), list(CLOSE)),
        lambda n=n: frama(n, HIGH, LOW, CLOSE), SCALE, 1e-12) for n in (2, 15, 16, 40)]
    # TA-Lib's RSI of the midpoint: class R (only the order of the Wilder step differs).
    + [(f"ocpricersi {n}", lambda n=n: tp.ocpricersi(n, list(CLOSE), list(OPEN)),
        lambda n=n: talib.RSI((CLOSE + OPEN) / 2, timeperiod=n), 100.0, 1e-9) for n in (2, 14, 30)]
)


# Class R(e), e as listed: the same formulas in another order (rolling sums, lfilter);
# e = 0: the same order, identical values.
@pytest.mark.parametrize("ours, theirs, scale, bound", [c[1:] for c in ORACLE], ids=[c[0] for c in ORACLE])
def test_against_the_oracle(ours, theirs, scale, bound):
    oracle.compare(ours(), theirs(), "R", scale=scale, bound=bound)


@pytest.mark.parametrize("period", [2, 3, 10, 21])
def test_projectedmovingaverage_against_polyfit(period):
    # Class R(1e-10): the slope from least squares, scale the largest price.
    got = fields(tp.projectedmovingaverage(period, list(CLOSE[:800])), "pma", "predict")
    for ours, theirs in zip(got, pma(period, CLOSE[:800])):
        oracle.compare(ours, theirs, "R", scale=SCALE, bound=1e-10)


@pytest.mark.parametrize("level, step", [(25000.0, 25.0), (1e8, 50.0), (1e8, 0.37), (1e12, 2e6), (1e12, 1234.5)])
def test_projectedmovingaverage_at_a_high_price_level(level, step):
    """Its slope is a covariance: over a window far above its spread the sums of the prices cancelled it (at 1e8
    an error of 1.5e-9 of the window's deviation in the average, at 1e12 2e-9). Against the exact least-squares line
    (fractions), over prices that are not integers (whose sums are not exact), the average is within 5e-10 of the
    window's deviation and four units in the last place of itself, what rounding it at its level leaves."""
    from fractions import Fraction
    x = [float(v) for v in level + np.cumsum(np.random.default_rng(9).normal(0.0, 1.0, 300)) * step]
    for n in (5, 20):
        got = tp.projectedmovingaverage(n, x)
        k = [Fraction(i + 1) for i in range(n)]
        sx, sxx = sum(k), sum(i * i for i in k)
        for t in range(n - 1, len(x)):
            w = [Fraction(v) for v in x[t + 1 - n:t + 1][::-1]]  # newest first, abscissa 1 the newest
            sy, sxy = sum(w), sum(i * v for i, v in zip(k, w))
            slope = -(n * sxy - sx * sy) / (n * sxx - sx * sx)
            mean = sy / n
            want = slope * n / 2 + mean
            deviation = math.sqrt(float(sum((v - mean) ** 2 for v in w) / n))
            bound = 5e-10 * deviation + 4 * math.ulp(float(want))
            assert abs(float(Fraction(got[t].pma) - want)) <= bound, (level, n, t)


def test_alligator_against_shifted_smoothed_means():
    # Class R(1e-13): the same recursion, seeded with the input of bar `period`.
    jaw, teeth, lips = fields(tp.alligator(list(CLOSE)), "jaw", "teeth", "lips")
    for ours, (p, o) in ((jaw, (13, 8)), (teeth, (8, 5)), (lips, (5, 3))):
        oracle.compare(ours, smma_shifted(p, o, CLOSE), "R", scale=SCALE, bound=1e-13)


@pytest.mark.parametrize("length, gain_limit", [(10, 50), (3, 7), (20, 1000)])
def test_zerolag_equals_the_full_scan(length, gain_limit):
    # Class E: numpy evaluates every candidate with the same operations.
    x = list(CLOSE[:600])
    values, triggers = zerolag_scanned(length, gain_limit, x)
    got = tp.zerolag(length, float(gain_limit), x)
    assert oracle.canonical(got) == oracle.canonical([tp.ZeroLagResult(v, t) for v, t in zip(values, triggers)])


# ---- edge cases -----------------------------------------------------------------------------

def nan_count(values):
    return sum(math.isnan(v) for v in values)


def ema_of(x, length):
    alpha = 2.0 / (length + 1.0)
    out = [x[0]]
    for v in x[1:]:
        out.append(v * alpha + (1.0 - alpha) * out[-1])
    return out


def alligator_numbers(n):
    """(jaw, teeth, lips) as 'N' for NaN, 'x' for a number, per bar."""
    return ["".join("N" if math.isnan(v) else "x" for v in r) for r in tp.alligator(list(CLOSE[:n]))]


W = list(CLOSE[:200])
EDGE_CASES = [
    ("alligator gains lips, teeth, jaw on bars 8, 13, 21",
     lambda: alligator_numbers(22), ["NNN"] * 7 + ["NNx"] * 5 + ["Nxx"] * 8 + ["xxx"] * 2),
    ("frama 15 returns the close on bars 1 to 16", lambda: tp.frama(15, W, W, W)[:16], W[:16]),
    ("frama 15 adapts from bar 17",
     lambda: tp.frama(15, list(HIGH[:17]), list(LOW[:17]), list(CLOSE[:17]))[16] != CLOSE[16], True),
    ("frama 0 returns the close", lambda: tp.frama(0, list(HIGH[:50]), list(LOW[:50]), W[:50]), W[:50]),
    ("ocpricersi 14 is NaN on bars 1 to 14", lambda: nan_count(tp.ocpricersi(14, W, W)[:14]), 14),
    ("ocpricersi 14 has a number from bar 15", lambda: nan_count(tp.ocpricersi(14, W, W)[14:]), 0),
    ("ocpricersi 1 is NaN for ever", lambda: nan_count(tp.ocpricersi(1, W, W)), len(W)),
    ("ocpricersi 0 is NaN for ever", lambda: nan_count(tp.ocpricersi(0, W, W)), len(W)),
    ("ocpricersi of a rising series", lambda: set(tp.ocpricersi(5, RISING, RISING)[5:]), {100.0}),
    ("ocpricersi is the rsi of the midpoint",
     lambda: tp.ocpricersi(14, W, list(OPEN[:200])), tp.rsi(14, list((CLOSE[:200] + OPEN[:200]) * 0.5))),
    ("ocpricersi stops at the shorter input", lambda: tp.ocpricersi(2, W[:5], W[:3]), tp.ocpricersi(2, W[:3], W[:3])),
    ("rsih rising", lambda: set(tp.rsih(10, RISING)[10:]), {1.0}),
    ("rsih falling", lambda: set(tp.rsih(10, FALLING)[10:]), {-1.0}),
    ("rsih constant", lambda: set(tp.rsih(10, FLAT)), {0.0}),
    ("rsih gives 0.0 until it holds length + 1 values", lambda: tp.rsih(10, RISING)[:10], [0.0] * 10),
    ("usi of a constant", lambda: set(tp.usi(14, FLAT)), {0.0}),
    ("dmh bar 1", lambda: tp.dmh(14, list(HIGH[:5]), list(LOW[:5]))[0], 0.0),
    ("dmh 0 gives 0.0", lambda: set(tp.dmh(0, list(HIGH[:50]), list(LOW[:50]))), {0.0}),
    ("rocketrsi rsi_length 1 stays 0.0", lambda: set(tp.rocketrsi(1, 8, W)), {0.0}),
    ("rocketrsi rsi_length 0 stays 0.0", lambda: set(tp.rocketrsi(0, 8, W)), {0.0}),
    ("rocketrsi gives 0.0 before bar 2 rsi_length", lambda: tp.rocketrsi(10, 8, RISING)[:19], [0.0] * 19),
    ("zerolag bar 1", lambda: tp.zerolag(10, 50.0, W)[0], tp.ZeroLagResult(W[0], W[0])),
    ("zerolag gain_limit 0 is an ema of the ema",
     lambda: [r.value for r in tp.zerolag(10, 0.0, W)], ema_of(ema_of(W, 10), 10)),
    ("zerolag gain_limit -5 is 0", lambda: tp.zerolag(10, -5.0, W), tp.zerolag(10, 0.0, W)),
    ("zerolag gain_limit 0.99 is 0", lambda: tp.zerolag(10, 0.99, W), tp.zerolag(10, 0.0, W)),
    ("zerolag gain_limit NaN is 0", lambda: tp.zerolag(10, NAN, W), tp.zerolag(10, 0.0, W)),
    ("zerolag gain_limit 1e12 is 2^31 - 1", lambda: tp.zerolag(10, 1e12, W), tp.zerolag(10, 2147483647.0, W)),
    ("zerolag trigger is the ema", lambda: [r.trigger for r in tp.zerolag(10, 50.0, W)], ema_of(W, 10)),
    ("mad bar 1", lambda: tp.mad(3, 10, [42.0])[0], 0.0),
    ("mad of zeros", lambda: set(tp.mad(3, 10, [0.0] * 20)), {0.0}),
    ("projectedmovingaverage 1 is the input",
     lambda: tp.projectedmovingaverage(1, W), [tp.PmaResult(v, v) for v in W]),
    ("projectedmovingaverage returns the input until full",
     lambda: tp.projectedmovingaverage(5, W)[:4], [tp.PmaResult(v, v) for v in W[:4]]),
    ("projectedmovingaverage 0 is NaN", lambda: nan_count(r.pma for r in tp.projectedmovingaverage(0, W)), len(W)),
    ("dsma bar 1", lambda: tp.dsma(25, W)[0], W[0]),
    ("dsma 0 is NaN after bar 1", lambda: nan_count(tp.dsma(0, W)), len(W) - 1),
    ("empty series", lambda: [tp.alligator([]), tp.zerolag(1, 1.0, []), tp.frama(3, [], [], [])], [[], [], []]),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


@pytest.mark.parametrize("period", [1, 2, 25, 40])
def test_dsma_of_a_constant_is_that_constant(period):
    # out = a x + (1 - a) out: each bar rounds a x, 1 - a, its product with out and the
    # sum, together at most u |x| (a + 2 (1 - a) + 1) <= 3 u |x| beyond what the factor a
    # damps, and a factor near 0 damps almost nothing: over n bars out stays within
    # 3 n u |x| of x.
    n, u = 300, 2.0**-53
    oracle.compare(tp.dsma(period, [101.5] * n), [101.5] * n, "R", scale=0.0, bound=3 * n * u)


# ---- NaN inputs -----------------------------------------------------------------------------

# (function, its vector inputs by name, the NaN-skipped inputs, bars after which a stepped
# NaN is forgotten or None): a NaN in a skipped input gives the empty element and is not
# stepped; a NaN in another input is stepped like any number.
H, L, C = list(HIGH[:300]), list(LOW[:300]), list(CLOSE[:300])
NAN_CASES = [
    ("mad", lambda v: tp.mad(3, 10, v["series"]), {"series": C}, {"series"}, None),
    ("dsma", lambda v: tp.dsma(10, v["series"]), {"series": C}, {"series"}, None),
    ("zerolag", lambda v: tp.zerolag(10, 50.0, v["series"]), {"series": C}, {"series"}, None),
    ("alligator", lambda v: tp.alligator(v["series"]), {"series": C}, {"series"}, None),
    ("rocketrsi", lambda v: tp.rocketrsi(10, 8, v["series"]), {"series": C}, {"series"}, None),
    ("usi", lambda v: tp.usi(14, v["series"]), {"series": C}, {"series"}, None),
    ("ocpricersi", lambda v: tp.ocpricersi(14, v["close"], v["open"]), {"close": C, "open": list(OPEN[:300])},
     {"close", "open"}, None),
    # FRAMA's extremes and DMH's moves would show no NaN but take the bar into a recursive
    # average for good.
    ("frama", lambda v: tp.frama(15, v["high"], v["low"], v["close"]), {"high": H, "low": L, "close": C},
     {"high", "low", "close"}, None),
    ("dmh", lambda v: tp.dmh(14, v["high"], v["low"]), {"high": H, "low": L}, {"high", "low"}, None),
    # The window (and the projected average's two slopes) forgets it.
    ("rsih", lambda v: tp.rsih(14, v["series"]), {"series": C}, set(), 15),
    ("projectedmovingaverage", lambda v: tp.projectedmovingaverage(10, v["series"]), {"series": C}, set(), 12),
]


def floats(element):
    return list(element) if isinstance(element, tuple) else [element]


@pytest.mark.parametrize("call, inputs, skipped, forgotten", [c[1:] for c in NAN_CASES],
                         ids=[c[0] for c in NAN_CASES])
def test_nan_inputs(call, inputs, skipped, forgotten):
    k = 150
    clean = call(inputs)
    for name in inputs:
        got = call({a: v[:k] + [NAN] + v[k + 1:] if a == name else v for a, v in inputs.items()})
        if name in skipped:
            assert all(math.isnan(f) for f in floats(got[k])), name
            without = call({a: v[:k] + v[k + 1:] for a, v in inputs.items()})
            assert oracle.canonical(got[:k] + got[k + 1:]) == oracle.canonical(without), name
            continue
        assert oracle.canonical(got[:k]) == oracle.canonical(clean[:k]), name
        assert not any(math.isnan(f) for e in got[k + 20:] for f in floats(e)), name
        if forgotten is not None:
            assert oracle.canonical(got[k + forgotten:]) == oracle.canonical(clean[k + forgotten:]), name
            assert oracle.canonical(got[k + forgotten - 1]) != oracle.canonical(clean[k + forgotten - 1]), name
