"""The band-pass, Fourier and correlation cycle tools through the loader: edge
cases, sizes that cannot be represented, and numpy and scipy as the oracles of
their stages."""
from __future__ import annotations

import math

import numpy as np
import pytest
from scipy import signal

import oracle
import tessaline_python as tp
from test_filter_functions import run_lfilter
from test_trend_functions import exact_correlation, level_walk

NAN = float("nan")
TWO_PI = 6.283185307179586
WALK = oracle.random_walk(1500, seed=31, start=100.0, step=0.5)
U64_MAX = 2**64 - 1


def alpha_of(g):
    return 1.0 / g - math.sqrt(1.0 / g * (1.0 / g) - 1.0)


def band_pass(x, p, g):
    """The two-pole band-pass from zero state."""
    alpha, beta = alpha_of(g), math.cos(TWO_PI / p)
    h = (1.0 - alpha) * 0.5
    return signal.lfilter([h, 0.0, -h], [1.0, -(1.0 + alpha) * beta, alpha], x)


def rolling_mean(v, n):
    """Mean of the newest min(i + 1, n) values."""
    c = np.concatenate(([0.0], np.cumsum(v)))
    i = np.arange(1, len(v) + 1)
    lo = np.maximum(0, i - n)
    return (c[i] - c[lo]) / (i - lo)


# ---- numpy forms ------------------------------------------------------------------------------

def channel_cycle(x, p):
    alpha, beta = alpha_of(math.cos(1.2566370614359172 / p)), math.cos(TWO_PI / p)
    hi = np.array([x[i + 1 - p:i + 1].max() for i in range(p - 1, len(x))])
    lo = np.array([x[i + 1 - p:i + 1].min() for i in range(p - 1, len(x))])
    xn = np.where(hi == lo, 0.0, (x[p - 1:] - lo) / np.where(hi == lo, 1.0, hi - lo) - 0.5)
    h = (1.0 - alpha) * 0.5
    bp = signal.lfilter([h, 0.0, -h], [1.0, -(1.0 + alpha) * beta, alpha], xn)
    trigger = np.diff(np.concatenate(([0.0], bp))) / (TWO_PI / p)
    pad = np.zeros(p - 1)
    return np.concatenate([pad, bp]), np.concatenate([pad, trigger])


def emd(x, p, delta, fraction):
    bp = band_pass(x, p, math.cos(delta * 12.566370614359172 / p))
    peak = np.zeros(len(x))
    valley = np.zeros(len(x))
    pk = vl = 0.0
    for t in range(len(x)):
        if t >= 2:
            if bp[t - 1] > bp[t] and bp[t - 1] > bp[t - 2]:
                pk = bp[t - 1]
            if bp[t - 1] < bp[t] and bp[t - 1] < bp[t - 2]:
                vl = bp[t - 1]
        peak[t], valley[t] = pk, vl
    return rolling_mean(bp, 2 * p), fraction * rolling_mean(peak, 50), fraction * rolling_mean(valley, 50)


def voss(x, p, predict):
    order = 3 * predict
    filt = band_pass(x, p, math.cos(1.5707963267948966 / p))
    v = np.zeros(len(x))
    for t in range(len(x)):
        s = sum((order - i + 1) / order * v[t - i] for i in range(1, order + 1) if t - i >= 0)
        v[t] = (order + 3.0) * 0.5 * filt[t] - s
    return filt, v


class PlainBandPass:
    """The two-pole band-pass in plain Python floats, each operation in the definition's
    order: no SIMD level of NumPy or SciPy can move it."""

    def __init__(self, period, bandwidth):
        n = float(period)
        self.beta = math.cos(TWO_PI / n)
        inv_gamma = 1.0 / math.cos(bandwidth * TWO_PI / n)
        self.alpha = inv_gamma - math.sqrt(inv_gamma * inv_gamma - 1.0)
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def next(self, x):
        a = self.alpha
        y = (1.0 + a) * self.beta * self.y1 + (x - self.x2) * (1.0 - a) / 2.0 - a * self.y2
        self.x2, self.x1, self.y2, self.y1 = self.x1, x, self.y1, y
        return y


def fourier_series(x, fundamental):
    """The Fourier-series model bar by bar in plain floats, each window of powers summed afresh,
    oldest first. Where the fundamental's power is near zero the model divides by it, and any
    other order for the band-passes (lfilter's, NumPy's) moves those rows by far more than a
    rounding of the inputs: only the definition's own order gives a reference that holds on
    every processor."""
    bands = [PlainBandPass(p, 0.1) for p in (fundamental, fundamental // 2, fundamental // 3)]
    scale = float(fundamental) / TWO_PI
    f = float(fundamental)
    windows = [[], [], []]
    previous = [0.0, 0.0, 0.0]
    out = []
    for v in x:
        v = float(v)
        bp, mean = [0.0] * 3, [0.0] * 3
        for k in range(3):
            bp[k] = bands[k].next(v)
            q = (bp[k] - previous[k]) * scale
            windows[k].append(q * q + bp[k] * bp[k])
            if len(windows[k]) > fundamental:
                windows[k].pop(0)
            total = -0.0
            for power in windows[k]:
                total = power + total
            mean[k] = total / float(len(windows[k]))
            previous[k] = bp[k]
        w = f * mean[0]
        if not w > 0.0:
            out.append(bp[0])
            continue
        out.append(bp[0] + bp[1] * math.sqrt(f * mean[1] / w) + bp[2] * math.sqrt(f * mean[2] / w))
    return np.array(out)


def truncated_bandpass(x, p, bandwidth, length):
    deg = 0.017453292519943295
    l1 = math.cos(360.0 / p * deg)
    g1 = math.cos(bandwidth * 360.0 / p * deg)
    s1 = 1.0 / g1 - math.sqrt(1.0 / (g1 * g1) - 1.0)
    out = np.zeros(len(x))
    for t in range(length + 1, len(x)):
        # j = length .. 1: input c[j - 1] - c[j + 1], c[i] = x[t - i].
        d = np.array([x[t - j + 1] - x[t - j - 1] for j in range(length, 0, -1)])
        out[t] = signal.lfilter([(1.0 - s1) * 0.5], [1.0, -(1.0 + s1) * l1, s1], d)[-1]
    return out


def high_passed(x):
    c1, c2, c3 = 0.8948949316383814, 1.7787529390473422, -0.8008267875061836
    return run_lfilter([c1, -2 * c1, c1], [1.0, -c2, -c3], 3, lambda v: np.zeros(3), x)


def fourier_dominant_cycle(x, window_len):
    f = np.convolve(high_passed(x), np.array([1, 2, 3, 3, 2, 1]) / 12.0)[: len(x)]
    out = np.zeros(len(x))
    periods = np.arange(8, 51)
    i = np.arange(window_len)
    for t in range(window_len - 1, len(x)):
        w = f[t - i]  # newest first
        ang = np.outer(1.0 / periods, i * TWO_PI)
        power = (np.cos(ang) @ w) ** 2 + (np.sin(ang) @ w) ** 2
        m = max(0.0, power.max())
        if m <= 0:
            continue
        pos = power > 0
        db = np.minimum(np.log10(0.01 / (power[pos] * -0.99 / m + 1.0)) * -10.0, 20.0)
        keep = db < 3
        den = (3 - db[keep]).sum()
        out[t] = (periods[pos][keep] * (3 - db[keep])).sum() / den if den else 0.0
    return out


def autocorrelation(x, length, num_lags):
    c1, c2, c3 = 0.8009079966861663, 1.562308443157191, -0.6413235435874742
    f = run_lfilter([1 - c1, 2 * c1 - c2, -(c1 + c3)], [1.0, -c2, -c3], 3, lambda v: v[:3], x)
    padded = np.concatenate([np.zeros(length + num_lags), f])
    out = np.zeros((len(x), num_lags))
    for t in range(len(x)):
        end = len(padded) - len(x) + t + 1
        for lag in range(num_lags):
            a = padded[end - length:end][::-1]
            b = padded[end - length - lag:end - lag][::-1]
            out[t, lag] = np.corrcoef(a, b)[0, 1] if a.std() > 0 and b.std() > 0 else (1.0 if lag == 0 else 0.0)
    return out


def correlation_cycle(x, p):
    i = np.arange(p)
    cos, nsin = np.cos(i * TWO_PI / p), -np.sin(i * TWO_PI / p)
    re = np.zeros(len(x))
    im = np.zeros(len(x))
    for t in range(p - 1, len(x)):
        w = x[t - i]
        re[t] = np.corrcoef(w, cos)[0, 1]
        im[t] = np.corrcoef(w, nsin)[0, 1]
    return re, im


def fields(got, *names):
    return [np.array([getattr(e, n) for e in got]) for n in names]


# ---- oracles ----------------------------------------------------------------------------------

SCALE = float(np.max(np.abs(WALK)))


@pytest.mark.parametrize("p", [3, 20, 48])
def test_channelcycle(p):
    value, trigger = fields(tp.channelcycle(p, list(WALK)), "value", "trigger")
    want_v, want_t = channel_cycle(WALK, p)
    oracle.compare(value, want_v, "R", scale=1.0, bound=1e-12)
    oracle.compare(trigger, want_t, "R", scale=1.0, bound=1e-12)


@pytest.mark.parametrize("p, delta, fraction", [(20, 0.5, 0.1), (10, 0.2, 0.5)])
def test_emd(p, delta, fraction):
    got = fields(tp.emd(p, delta, fraction, list(WALK)), "trend", "upper", "lower")
    for g, w, name in zip(got, emd(WALK, p, delta, fraction), ("trend", "upper", "lower")):
        oracle.compare(g, w, "R", scale=SCALE, bound=1e-12, name=name)


@pytest.mark.parametrize("p, predict", [(20, 0), (20, 1), (10, 3)])
def test_vosspredictor(p, predict):
    got = fields(tp.vosspredictor(p, predict, list(WALK)), "filt", "voss")
    for g, w, name in zip(got, voss(WALK, p, predict), ("filt", "voss")):
        oracle.compare(g, w, "R", scale=SCALE, bound=1e-12, name=name)


# Class R(1e-9): the running sums of the powers are added up again from their windows before
# their rounding may pass 7e-10 of the windows' sums (all terms are positive).
@pytest.mark.parametrize("fundamental", [20, 31, 40])
def test_fourierseries(fundamental):
    oracle.compare(tp.fourierseries(fundamental, list(WALK)), fourier_series(WALK, fundamental), "R", scale=1.0,
                   bound=1e-9)


@pytest.mark.parametrize("p, bandwidth, length", [(20, 0.1, 10), (14, 0.3, 3), (30, 0.2, 25)])
def test_truncatedbandpass(p, bandwidth, length):
    oracle.compare(tp.truncatedbandpass(p, bandwidth, length, list(WALK)), truncated_bandpass(WALK, p, bandwidth, length),
                   "R", scale=SCALE, bound=1e-12)


@pytest.mark.parametrize("window_len", [10, 48])
def test_fourierdominantcycle(window_len):
    x = WALK[:600]
    got = np.array(tp.fourierdominantcycle(window_len, list(x)))
    oracle.compare(got, fourier_dominant_cycle(x, window_len), "R", scale=50.0, bound=1e-12)
    assert np.all((got == 0.0) | ((got >= 8.0) & (got <= 50.0)))


def test_fourierdominantcycle_finds_a_sine():
    x = 100.0 + np.sin(np.arange(800) * TWO_PI / 20.0)
    got = tp.fourierdominantcycle(48, list(x))
    assert all(abs(v - 20.0) <= 1.0 for v in got[300:])


# The definition's raw-sum formula loses digits at price levels near 100: class R(1e-9).
@pytest.mark.parametrize("length, num_lags", [(10, 4), (48, 12)])
def test_ehlersautocorrelation(length, num_lags):
    x = WALK[:400]
    got = np.array(tp.ehlersautocorrelation(length, num_lags, list(x)))
    assert got.shape == (len(x), num_lags)
    want = autocorrelation(x, length, num_lags)
    for lag in range(num_lags):
        oracle.compare(got[:, lag], want[:, lag], "R", scale=1.0, bound=1e-9, name=f"lag {lag}")


def smoothed(x):
    """The autocorrelations' ultimate smoother (period 20) in the core's order of
    operations, in plain floats: the input itself on bars 1 to 3."""
    c1, c2, c3 = 0.8009079966861663, 1.562308443157191, -0.6413235435874742
    out, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    for t, v in enumerate(x):
        y = v if t < 3 else (1.0 - c1) * v + (2.0 * c1 - c2) * x1 - (c1 + c3) * x2 + c2 * y1 + c3 * y2
        out.append(y)
        x2, x1, y2, y1 = x1, v, y1, y
    return out


@pytest.mark.parametrize("x, length", [
    *((level_walk(1e4, 0.003, 1), n) for n in (2, 5, 20)),
    *((level_walk(1e6, 0.3, 2), n) for n in (2, 5, 20)),
    *((level_walk(1e8, 10.0, 3), n) for n in (2, 5, 20)),
    *((level_walk(25000.0, 25.0, 4), n) for n in (2, 5, 20)),
], ids=[f"{lv} length {n}" for lv in ("1e4", "1e6", "1e8", "25000") for n in (2, 5, 20)])
def test_ehlersautocorrelation_is_possible_at_every_price_level(x, length):
    """Prices far above the window's spread, where n Saa - Sa^2 cancels: the one-pass
    sums gave autocorrelations up to 1.9, 1.5 and 2.0 on these series (and no correct
    digit over 20 bars), and near 25,000 (where they were kept) errors of 4.5e-9. Every value lies in
    [-1, 1], lag 0 is 1.0, and every other lag matches the exact correlation of its
    smoothed windows, the starting zeros included (a few units of the last place
    where the window is recomputed from centred sums, some hundreds where it still
    holds starting zeros; 1e-12 absolute is far above that and far below any lost
    digit). The object gives the function's values."""
    lags = 6
    got = tp.ehlersautocorrelation(length, lags, x)
    by_object = tp.EhlersAutocorrelation(length, lags)
    assert [by_object.next(v) for v in x] == got
    f = [0.0] * (length + lags) + smoothed(x)
    for t, row in enumerate(got):
        end = length + lags + t + 1
        assert row[0] == 1.0, t
        for lag in range(1, lags):
            a, b = f[end - length:end][::-1], f[end - length - lag:end - lag][::-1]  # newest first
            assert abs(row[lag]) <= 1.0, (t, lag, row[lag])
            assert row[lag] == pytest.approx(exact_correlation(a, b), abs=1e-12), (t, lag)


@pytest.mark.parametrize("p", [5, 20])
def test_correlationcycle(p):
    got = fields(tp.correlationcycle(p, list(WALK)), "in_phase", "quadrature")
    for g, w in zip(got, correlation_cycle(WALK, p)):
        oracle.compare(g, w, "R", scale=1.0, bound=1e-12)


# ---- edge cases -------------------------------------------------------------------------------

def newest_first(values):
    """A list, oldest first, whose value i bars old is values[i]."""
    return list(reversed(values))


EDGE_CASES = [
    ("channelcycle period 3: bars 1 and 2 are (0, 0)",
     lambda: [(e.value, e.trigger) for e in tp.channelcycle(3, [1.0, 2.0])], [(0.0, 0.0)] * 2),
    ("channelcycle flat channel: xn 0, band-pass 0", lambda: {e.value for e in tp.channelcycle(3, [5.0] * 10)}, {0.0}),
    ("emd bar 1: trend = bp, envelopes 0",
     lambda: tp.emd(20, 0.5, 0.1, [3.0])[0][1:], (0.0, 0.0)),
    ("truncatedbandpass length 10: 0.0 on bars 1 to 11",
     lambda: tp.truncatedbandpass(20, 0.1, 10, list(WALK[:11])), [0.0] * 11),
    ("truncatedbandpass length 10: a value on bar 12", lambda: tp.truncatedbandpass(20, 0.1, 10, list(WALK[:12]))[11] != 0.0,
     True),
    ("truncatedbandpass length 0", lambda: set(tp.truncatedbandpass(20, 0.1, 0, list(WALK[:50]))), {0.0}),
    ("vosspredictor predict 0: 1.5 filt", lambda: all(e.voss == 1.5 * e.filt for e in tp.vosspredictor(20, 0, list(WALK[:50]))),
     True),
    ("vosspredictor predict 1: bar 1 is 3 filt", lambda: (lambda e: e.voss == 3.0 * e.filt)(tp.vosspredictor(20, 1, [2.0])[0]),
     True),
    ("fourierdominantcycle of a constant", lambda: set(tp.fourierdominantcycle(10, [101.5] * 200)), {0.0}),
    ("fourierseries of 0 on bar 1", lambda: tp.fourierseries(20, [0.0])[0], 0.0),
    ("ehlersautocorrelation length 0", lambda: tp.ehlersautocorrelation(0, 3, [1.0, 5.0]), [[1.0, 0.0, 0.0]] * 2),
    ("ehlersautocorrelation num_lags 0", lambda: tp.ehlersautocorrelation(10, 0, [1.0, 5.0, 2.0]), [[], [], []]),
    ("correlationcycle 20: (0, 0) for bars 1 to 19",
     lambda: {(e.in_phase, e.quadrature) for e in tp.correlationcycle(20, list(WALK[:19]))}, {(0.0, 0.0)}),
    ("empty series", lambda: tp.ehlersautocorrelation(10, 4, []), []),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


def test_fourierseries_bar_one():
    x = 7.0
    got = tp.fourierseries(20, [x])[0]
    bps = [(1.0 - alpha_of(math.cos(0.6283185307179586 / p))) * x / 2.0 for p in (20, 10, 6)]
    powers = [(bp * 20 / TWO_PI) ** 2 + bp * bp for bp in bps]
    want = bps[0] + bps[1] * math.sqrt(powers[1] / powers[0]) + bps[2] * math.sqrt(powers[2] / powers[0])
    assert got == pytest.approx(want, rel=1e-14)


def test_correlationcycle_of_one_cosine_period():
    x = newest_first([math.cos(TWO_PI * i / 20) for i in range(20)])
    last = tp.correlationcycle(20, x)[-1]
    assert last.in_phase == pytest.approx(1.0, abs=1e-12)
    assert last.quadrature == pytest.approx(0.0, abs=1e-12)


def test_autocorrelation_lag_zero_is_one():
    got = np.array(tp.ehlersautocorrelation(10, 3, list(WALK[:200])))
    assert np.allclose(got[:, 0], 1.0, atol=1e-9)


@pytest.mark.parametrize("call", [
    lambda s: tp.truncatedbandpass(20, 0.1, U64_MAX - 1, s),
    lambda s: tp.vosspredictor(20, 2**63, s),
    lambda s: tp.vosspredictor(20, U64_MAX // 3, s),
    lambda s: tp.ehlersautocorrelation(U64_MAX, 1, s),
    lambda s: tp.ehlersautocorrelation(2**63, 2**63, s),
], ids=["length + 2", "3 predict", "3 predict + 1", "length + num_lags", "length + num_lags 2^64"])
@pytest.mark.parametrize("series", [[], [1.0, 2.0]], ids=["empty", "two"])
def test_sizes_that_do_not_fit_fail(call, series):
    with pytest.raises(tp.TessalineError, match="capacity overflow"):
        call(series)


@pytest.mark.parametrize("fn", [
    lambda v: tp.channelcycle(10, v), lambda v: tp.emd(20, 0.5, 0.1, v), lambda v: tp.vosspredictor(20, 1, v),
    lambda v: tp.fourierseries(20, v), lambda v: tp.fourierdominantcycle(10, v),
    lambda v: tp.ehlersautocorrelation(10, 3, v)],
    ids=["channelcycle", "emd", "vosspredictor", "fourierseries", "fourierdominantcycle", "ehlersautocorrelation"])
def test_nan_is_not_stepped(fn):
    at, _ = oracle.nan_skipped(fn, list(WALK[:200]), 100)
    assert "nan" in repr(at).lower()


def test_window_inputs_step_a_nan():
    """The truncated band-pass and the correlation cycle only hold raw inputs: a NaN
    matters while it is in the window and is gone after."""
    x = list(WALK[:120])
    x[50] = NAN
    tb = tp.truncatedbandpass(20, 0.1, 5, x)
    assert math.isnan(tb[52]) and not math.isnan(tb[60])
    cc = tp.correlationcycle(10, x)
    assert (cc[55].in_phase, cc[55].quadrature) == (0.0, 0.0) and cc[70].in_phase != 0.0
