"""The swiss-army-knife filter, the AM/FM demodulators, the ultimate bands and
channel, the pairs rotation, the choppiness index and the rolling volume profile
through the loader: edge cases, NaN inputs, sizes, and scipy and numpy as the
oracles of their stages."""
from __future__ import annotations

import math

import numpy as np
import pytest
from scipy import signal

import oracle
import tessaline_python as tp
from test_classic_functions import raw_call
from test_filter_functions import high_pass_coefficients, run_lfilter, super_smoother_coefficients

NAN = float("nan")
TWO_PI = 6.283185307179586
M = tp.SwissMode
BARS = oracle.ohlcv(1500, seed=57)
CLOSE, OPEN, HIGH, LOW, VOLUME = (BARS[k] for k in ("close", "open", "high", "low", "volume"))
SCALE = float(np.max(np.abs(CLOSE)))
U64_MAX = 2**64 - 1


def fields(got, *names):
    return [np.array([getattr(e, n) for e in got]) for n in names]


# ---- the swiss-army-knife filter ---------------------------------------------------------------

def swiss_coefficients(mode, p, delta):
    """(c0, c1, b0, b1, b2, a1, a2) as the filter computes them."""
    theta = TWO_PI / p
    alpha_e = (math.sin(theta) + math.cos(theta) - 1.0) / math.cos(theta)
    beta = (1.0 - math.cos(theta)) * 2.415
    alpha_g = math.sqrt(beta * 2.0 + beta * beta) - beta
    inv_gamma = 1.0 / math.cos(12.566370614359172 * delta / p)
    alpha_b = inv_gamma - math.sqrt(inv_gamma * inv_gamma - 1.0)
    g = 1.0 - alpha_g
    return {
        M.EMA: (1.0, 0.0, alpha_e, 0.0, 0.0, 1.0 - alpha_e, 0.0),
        M.SMA: (1.0, 1.0 / p, 1.0 / p, 0.0, 0.0, 1.0, 0.0),
        M.Gauss: (alpha_g * alpha_g, 0.0, 1.0, 0.0, 0.0, 2.0 * g, -(g * g)),
        M.Butterworth: (alpha_g * alpha_g * 0.25, 0.0, 1.0, 2.0, 1.0, 2.0 * g, -(g * g)),
        M.Smooth: (0.25, 0.0, 1.0, 2.0, 1.0, 0.0, 0.0),
        M.HighPass: (1.0 - 0.5 * alpha_e, 0.0, 1.0, -1.0, 0.0, 1.0 - alpha_e, 0.0),
        M.TwoPoleHighPass: ((1.0 - 0.5 * alpha_g) ** 2, 0.0, 1.0, -2.0, 1.0, 2.0 * g, -(g * g)),
        M.BandPass: ((1.0 - alpha_b) * 0.5, 0.0, 1.0, 0.0, -1.0, (alpha_b + 1.0) * math.cos(theta), -alpha_b),
        M.BandStop: (0.5 * (alpha_b + 1.0), 0.0, 1.0, -2.0 * math.cos(theta), 1.0, (alpha_b + 1.0) * math.cos(theta),
                     -alpha_b),
    }[mode]


HIGH_PASSES = (M.HighPass, M.TwoPoleHighPass)
LFILTER_MODES = [m for m in M if m is not M.SMA]


@pytest.mark.parametrize("p, delta", [(5, 0.1), (20, 0.3)])
@pytest.mark.parametrize("mode", LFILTER_MODES, ids=[m.name for m in LFILTER_MODES])
def test_swiss_army_knife_against_lfilter(mode, p, delta):
    c0, _, b0, b1, b2, a1, a2 = swiss_coefficients(mode, p, delta)
    warm = (lambda v: np.zeros(p)) if mode in HIGH_PASSES else (lambda v: v[:p])
    want = run_lfilter([c0 * b0, c0 * b1, c0 * b2], [1.0, -a1, -a2], p, warm, CLOSE)
    oracle.compare(tp.swiss_army_knife(list(CLOSE), mode, p, delta), want, "R", scale=SCALE, bound=1e-12)


def swiss_sma_every_input(x, p):
    """Mode SMA as defined, keeping every input: out = f1 + x / P - xP / P past the warm-up,
    the input itself before. Its exact value, rounded once: the seed (bar P) plus the terms
    x / P that have entered less those that have left, that is the seed less the terms of its
    own inputs that have left plus the terms of the window."""
    terms = [1.0 / p * v for v in x]
    out = []
    for t, v in enumerate(x):
        if t + 1 > p:
            gone = [-u for u in terms[:min(t + 1 - p, p)]]
            out.append(math.fsum([x[p - 1], *gone, *terms[max(p, t + 1 - p):t + 1]]))
        else:
            out.append(v)
    return out


@pytest.mark.parametrize("p", [1, 7, 64])
def test_swiss_sma_keeps_only_its_window(p):
    """The delay line gives the input `period` bars back long after it wrapped, over a walk that
    spans many orders of magnitude. Class R(1e-9): the running sum is added up again from its
    window before its rounding may pass 7e-10 of the window's magnitude."""
    x = list(oracle.random_walk(20000, seed=p, step=0.5))
    oracle.compare(tp.swiss_army_knife(x, M.SMA, p, 0.0), swiss_sma_every_input(x, p), "R", scale=0.0, bound=1e-9)


def test_swiss_mode_crosses_by_its_wire_number():
    x = list(CLOSE[:50])
    with pytest.raises(tp.TessalineError) as err:
        raw_call("swiss_army_knife", [x, None, 10, 0.1], 1, b"\x00\x00\x00\x0a")
    assert str(err.value) == "Failed to convert arg 'mode':\nInvalid SwissMode enum value: 10"
    ema = raw_call("swiss_army_knife", [x, None, 10, 0.1], 1, b"\x00\x00\x00\x01")
    assert oracle.canonical(ema) == oracle.canonical(tp.swiss_army_knife(x, M.EMA, 10, 0.1))


# ---- the demodulators -------------------------------------------------------------------------

def rolling(v, n, fn):
    """fn over the newest min(i + 1, n) values at each i."""
    return np.array([fn(v[max(0, i + 1 - n):i + 1]) for i in range(len(v))])


@pytest.mark.parametrize("highest_len, avg_len", [(1, 1), (4, 2), (20, 40)])
def test_amdetector_against_numpy(highest_len, avg_len):
    envelope = rolling(np.abs(CLOSE - OPEN), highest_len, np.max)
    want = rolling(envelope, avg_len, np.mean)
    oracle.compare(tp.amdetector(highest_len, avg_len, list(CLOSE), list(OPEN)), want, "R", scale=0.0, bound=1e-13)


@pytest.mark.parametrize("p", [3, 10, 30])
def test_fmdemodulator_against_lfilter(p):
    c1, c2, c3 = super_smoother_coefficients(p)
    d = CLOSE - OPEN
    hl = np.clip(10.0 * d, -1.0, 1.0)
    # From bar 3, (hl + hl1) c1 / 2 + c2 ss1 + c3 ss2; bars 1 and 2 give the unlimited body.
    want = run_lfilter([c1 / 2, c1 / 2], [1.0, -c2, -c3], 2, lambda v: d[:2], hl)
    oracle.compare(tp.fmdemodulator(p, list(CLOSE), list(OPEN)), want, "R", scale=1.0, bound=1e-12)


# ---- bands, channel, rotation -----------------------------------------------------------------

def ultimate_smoother(n, x):
    c1, c2, c3 = high_pass_coefficients(n)
    return run_lfilter([1 - c1, 2 * c1 - c2, -(c1 + c3)], [1.0, -c2, -c3], 3, lambda v: v[:3], x)


@pytest.mark.parametrize("length, num_sds", [(5, 2.0), (20, 1.5)])
def test_ultimate_bands_against_numpy(length, num_sds):
    u = ultimate_smoother(length, CLOSE)
    sd = np.sqrt(rolling((CLOSE - u) ** 2, length, np.mean))
    got = fields(tp.ultimate_bands(list(CLOSE), length, num_sds), "upper", "middle", "lower")
    for g, w, name in zip(got, (u + num_sds * sd, u, u - num_sds * sd), ("upper", "middle", "lower")):
        oracle.compare(g, w, "R", scale=SCALE, bound=1e-12, name=name)


@pytest.mark.parametrize("length, str_length, num_strs", [(10, 5, 2.0), (20, 40, 0.5)])
def test_ultimate_channel_against_numpy(length, str_length, num_strs):
    pc = np.concatenate(([NAN], CLOSE[:-1]))
    tr = np.fmax(HIGH, pc) - np.fmin(LOW, pc)
    r = ultimate_smoother(str_length, tr)
    c = ultimate_smoother(length, CLOSE)
    got = fields(tp.ultimate_channel(list(HIGH), list(LOW), list(CLOSE), length, str_length, num_strs),
                 "upper", "center", "lower")
    for g, w, name in zip(got, (c + r * num_strs, c, c - r * num_strs), ("upper", "center", "lower")):
        oracle.compare(g, w, "R", scale=SCALE, bound=1e-12, name=name)


def rotation_channel(x, hp_len, lp_len):
    c1, c2, c3 = high_pass_coefficients(hp_len)
    h = run_lfilter([c1, -2 * c1, c1], [1.0, -c2, -c3], 3, lambda v: np.zeros(3), x)
    s1, s2, s3 = super_smoother_coefficients(lp_len)
    s = run_lfilter([s1 / 2, s1 / 2], [1.0, -s2, -s3], 3, lambda v: v[:3], h)
    power = np.empty(len(s))
    power[0] = s[0] * s[0]
    for t in range(1, len(s)):
        power[t] = 0.9758 * power[t - 1] + 0.0242 * s[t] * s[t]
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(power > 0, s / np.sqrt(power), 0.0)


@pytest.mark.parametrize("hp_len, lp_len", [(48, 10), (20, 5)])
def test_pairsrotation_against_lfilter(hp_len, lp_len):
    got = fields(tp.pairsrotation(hp_len, lp_len, list(CLOSE), list(OPEN)), "ratio", "angle")
    oracle.compare(got[0], rotation_channel(CLOSE, hp_len, lp_len), "R", scale=1.0, bound=1e-12, name="ratio")
    oracle.compare(got[1], rotation_channel(OPEN, hp_len, lp_len), "R", scale=1.0, bound=1e-12, name="angle")


# ---- choppiness, volume profile ---------------------------------------------------------------

@pytest.mark.parametrize("p", [2, 14, 50])
def test_choppinessindex_against_numpy(p):
    pc = np.concatenate(([NAN], CLOSE[:-1]))
    tr = np.fmax(np.fmax(HIGH - LOW, np.abs(HIGH - pc)), np.abs(LOW - pc))
    want = np.full(len(CLOSE), 50.0)
    for t in range(p - 1, len(CLOSE)):
        w = slice(t + 1 - p, t + 1)
        want[t] = 100.0 * np.log10(tr[w].sum() / (HIGH[w].max() - LOW[w].min())) / np.log10(p)
    oracle.compare(tp.choppinessindex(p, list(HIGH), list(LOW), list(CLOSE)), want, "R", scale=100.0, bound=1e-12)


def profile(price, volume, period, bins):
    """numpy.histogram of the window's prices weighted by volume; the centre of the first fullest bin."""
    out = np.empty(len(price))
    for t in range(len(price)):
        w = slice(max(0, t + 1 - period), t + 1)
        lo, hi = price[w].min(), price[w].max()
        if lo == hi:
            out[t] = lo
            continue
        hist, _ = np.histogram(price[w], bins=bins, range=(lo, hi), weights=volume[w])
        width = (hi - lo) / bins
        out[t] = lo + width * (np.argmax(hist) + 0.5)
    return out


# Bins fewer and more than the pairs held, so both the dense histogram and the kept
# occupied bins are compared. Prices are rounded to a grid off every bin edge.
@pytest.mark.parametrize("period, bins", [(20, 5), (50, 7), (10, 1000), (30, 2**40)])
def test_volumeprofile_against_numpy_histogram(period, bins):
    price = np.round(CLOSE[:400] * 8.0) / 8.0 + 1.0 / 64.0
    price[::7] = price[::7] + 1.0 / 1024.0
    got = fields(tp.volumeprofile(list(price), list(VOLUME[:400]), period, bins), "poc", "vah", "val")
    if bins < 2**20:
        oracle.compare(got[0], profile(price, VOLUME[:400], period, bins), "E")
    assert set(got[1]) == set(got[2]) == {0.0}


def test_volumeprofile_huge_bin_count_costs_what_the_pairs_cost():
    """2^40 bins over three pairs: each pair's bin and the first empty bin, as a full scan finds them."""
    got = tp.volumeprofile([10.0, 11.0, 12.0, 10.5], [1.0, 1.0, 5.0, 2.0], 3, 2**40)
    width = 2.0 / 2**40
    assert got[2].poc == 10.0 + width * (2**40 - 1 + 0.5)  # 12 limited to the last bin
    # Window 11, 12, 10.5: bins 0 (2.0), 2^39 (1.0), last (5.0).
    width = 1.5 / 2**40
    assert got[3].poc == 10.5 + width * (2**40 - 1 + 0.5)
    # Only negative volumes: the first empty bin (volume 0.0) wins over them.
    got = tp.volumeprofile([10.0, 12.0], [-1.0, -2.0], 2, 2**40)
    assert got[1].poc == 10.0 + 2.0 / 2**40 * (1 + 0.5)


# ---- edge cases -------------------------------------------------------------------------------

ONE_TO_12 = [float(i) for i in range(1, 13)]
BODIES = [1.0, 3.0, 2.0, 0.0, 0.0, 0.0]


def swiss_smooth_case():
    x = [float((i * 7) % 11) for i in range(30)]
    got = tp.swiss_army_knife(x, M.Smooth, 4, 0.1)
    return got[:4] == x[:4] and all(got[t] == (x[t] + 2 * x[t - 1] + x[t - 2]) / 4 for t in range(4, 30))


def poc(price, volume, period, bins):
    return [e.poc for e in tp.volumeprofile(price, volume, period, bins)]


EDGE_CASES = [
    ("swiss EMA 10 passes bars 1 to 10", lambda: tp.swiss_army_knife(ONE_TO_12, M.EMA, 10, 0.1)[:10], ONE_TO_12[:10]),
    ("swiss HighPass 10: 0.0 on bars 1 to 10", lambda: tp.swiss_army_knife(ONE_TO_12, M.HighPass, 10, 0.1)[:10],
     [0.0] * 10),
    ("swiss TwoPoleHighPass 10: 0.0 on bars 1 to 10",
     lambda: tp.swiss_army_knife(ONE_TO_12, M.TwoPoleHighPass, 10, 0.1)[:10], [0.0] * 10),
    ("swiss Smooth: (x + 2 x1 + x2) / 4 after the warm-up", swiss_smooth_case, True),
    ("swiss period 0: NaN from bar 1", lambda: [math.isnan(v) for v in tp.swiss_army_knife([1.0, 2.0], M.Gauss, 0, 0.1)],
     [True, True]),
    ("swiss SMA period 0: NaN from bar 1",
     lambda: [math.isnan(v) for v in tp.swiss_army_knife([1.0, 2.0], M.SMA, 0, 0.1)], [True, True]),
    ("swiss SMA huge period: the warm-up", lambda: tp.swiss_army_knife([3.0, 1.0], M.SMA, U64_MAX, 0.1), [3.0, 1.0]),
    ("amdetector (4, 2)", lambda: tp.amdetector(4, 2, BODIES, [0.0] * 6), [1.0, 2.0, 3.0, 3.0, 3.0, 2.5]),
    ("amdetector negative bodies", lambda: tp.amdetector(4, 2, [0.0] * 6, BODIES), [1.0, 2.0, 3.0, 3.0, 3.0, 2.5]),
    ("amdetector highest_len 0: no envelope", lambda: tp.amdetector(0, 2, [1.0, 2.0], [0.0, 0.0]), [NAN, NAN]),
    ("fmdemodulator bars 1 and 2: close - open", lambda: tp.fmdemodulator(10, [5.0, 1.0, 3.0], [2.0, 4.5, 3.0])[:2],
     [3.0, -3.5]),
    ("ultimate_bands bars 1 to 3",
     lambda: [tuple(e) for e in tp.ultimate_bands([4.0, 9.0, 1.0], 10, 2.0)], [(4.0,) * 3, (9.0,) * 3, (1.0,) * 3]),
    ("ultimate_channel first bar", lambda: tuple(tp.ultimate_channel([10.0], [8.0], [9.0], 10, 10, 2.0)[0]),
     (13.0, 9.0, 5.0)),
    ("pairsrotation bars 1 to 3", lambda: [tuple(e) for e in tp.pairsrotation(48, 10, [1.0, 5.0, 2.0], [3.0, 1.0, 7.0])],
     [(0.0, 0.0)] * 3),
    ("pairsrotation constant pair", lambda: {tuple(e) for e in tp.pairsrotation(20, 5, [4.0] * 60, [2.5] * 60)},
     {(0.0, 0.0)}),
    ("choppinessindex 14: 50 on bars 1 to 13",
     lambda: tp.choppinessindex(14, list(HIGH[:13]), list(LOW[:13]), list(CLOSE[:13])), [50.0] * 13),
    ("choppinessindex 14: an index on bar 14",
     lambda: tp.choppinessindex(14, list(HIGH[:14]), list(LOW[:14]), list(CLOSE[:14]))[13] != 50.0, True),
    ("choppinessindex flat window", lambda: tp.choppinessindex(3, [5.0] * 4, [5.0] * 4, [5.0] * 4)[2:], [100.0] * 2),
    ("volumeprofile 11.5", lambda: poc([10.0, 11.0, 12.0], [1.0, 1.0, 5.0], 3, 2)[2], 11.5),
    ("volumeprofile tie: the lower bin", lambda: poc([10.0, 12.0], [3.0, 3.0], 2, 2)[1], 10.5),
    ("volumeprofile one pair", lambda: poc([7.25], [4.0], 5, 10), [7.25]),
    ("volumeprofile bins 0 as 1", lambda: poc([10.0, 12.0, 11.0], [1.0, 1.0, 1.0], 3, 0),
     poc([10.0, 12.0, 11.0], [1.0, 1.0, 1.0], 3, 1)),
    ("volumeprofile period 0", lambda: poc([10.0, 12.0], [1.0, 1.0], 0, 4), [NAN, NAN]),
    ("volumeprofile NaN prices only: no price", lambda: poc([NAN, NAN, 3.0], [1.0, 2.0, 3.0], 2, 4), [NAN, NAN, 3.0]),
    ("volumeprofile NaN price in bin 0", lambda: poc([10.0, NAN, 12.0], [1.0, 5.0, 2.0], 3, 2), [10.0, 10.0, 10.5]),
    ("empty series", lambda: tp.ultimate_channel([], [1.0], [1.0], 10, 10, 2.0), []),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


def test_swiss_sma_runs_the_average_from_its_warm_up():
    """3 + (4 - 1) / 3 and 4 + (5 - 2) / 3, up to the rounding of the fixed grouping."""
    assert tp.swiss_army_knife([1.0, 2.0, 3.0, 4.0, 5.0], M.SMA, 3, 0.1) == pytest.approx([1, 2, 3, 4, 5], rel=1e-15)


def test_fmdemodulator_limits_the_body():
    """From bar 3 a body of 0.1 or more enters as 1.0, of -0.1 or less as -1.0."""
    c1, c2, c3 = super_smoother_coefficients(10)
    close, open_ = [1.0, 2.0, 3.0, 3.0, 3.0], [0.0, 0.0, 2.9, 3.05, 2.0]
    hl = [1.0, 1.0, 1.0, -0.5, 1.0]
    got = tp.fmdemodulator(10, close, open_)
    ss = [1.0, 2.0]
    for t in range(2, 5):
        ss.append(ss[t - 2] * c3 + ((hl[t - 1] + hl[t]) * c1 * 0.5 + ss[t - 1] * c2))
    assert oracle.canonical(got) == oracle.canonical(ss)


# ---- NaN inputs and sizes ---------------------------------------------------------------------

X = list(CLOSE[:300])
O = list(OPEN[:300])
L = list(LOW[:300])
H = list(HIGH[:300])
# Each takes the series that gets the NaN and `ins`, which gives every other input an
# element in the same place (the identity for the clean call).
STICKY = {
    "swiss_army_knife": lambda x, ins: tp.swiss_army_knife(x, M.BandPass, 20, 0.3),
    "swiss_army_knife SMA": lambda x, ins: tp.swiss_army_knife(x, M.SMA, 10, 0.0),
    "fmdemodulator close": lambda x, ins: tp.fmdemodulator(10, x, ins(O)),
    "fmdemodulator open": lambda x, ins: tp.fmdemodulator(10, ins(O), x),
    "pairsrotation close": lambda x, ins: tp.pairsrotation(48, 10, x, ins(O)),
    "pairsrotation open": lambda x, ins: tp.pairsrotation(48, 10, ins(O), x),
    "ultimate_bands": lambda x, ins: tp.ultimate_bands(x, 10, 2.0),
    "ultimate_channel high": lambda x, ins: tp.ultimate_channel(x, ins(L), ins(X), 10, 5, 2.0),
    "ultimate_channel low": lambda x, ins: tp.ultimate_channel(ins(H), x, ins(X), 10, 5, 2.0),
    "ultimate_channel close": lambda x, ins: tp.ultimate_channel(ins(H), ins(L), x, 10, 5, 2.0),
}


@pytest.mark.parametrize("at", [0, 150])
@pytest.mark.parametrize("name", sorted(STICKY))
def test_nan_that_would_stick_is_not_stepped(name, at):
    fn = STICKY[name]
    got = fn(X[:at] + [NAN] + X[at:], lambda v: v[:at] + [v[at]] + v[at:])
    clean = fn(X, lambda v: v)
    assert oracle.canonical(got[:at] + got[at + 1:]) == oracle.canonical(clean)
    assert all(math.isnan(v) for v in (got[at] if isinstance(got[at], tuple) else [got[at]]))


def test_window_inputs_step_a_nan():
    """The envelope ignores a NaN body, the choppiness index and the volume profile hold a
    NaN only while it is in their window."""
    bad = X[:100] + [NAN] + X[101:]
    am, clean = tp.amdetector(4, 3, bad, O), tp.amdetector(4, 3, X, O)
    assert am[:100] == clean[:100] and not math.isnan(am[100])
    np.testing.assert_allclose(am[110:], clean[110:], rtol=1e-12)  # the running sum took other envelopes
    # A window of one body: no envelope on the NaN bar, and the average goes on without it.
    am = tp.amdetector(1, 3, bad, O)
    assert math.isnan(am[100])
    assert oracle.canonical(am[:100] + am[101:]) == oracle.canonical(tp.amdetector(1, 3, X[:100] + X[101:], O[:100] + O[101:]))
    high = list(HIGH[:300])
    ch = tp.choppinessindex(14, high[:100] + [NAN] + high[101:], list(LOW[:300]), X)
    clean = tp.choppinessindex(14, high, list(LOW[:300]), X)
    assert ch[:100] == clean[:100] and ch[120:] == clean[120:]
    vp = poc(bad, list(VOLUME[:300]), 10, 5)
    assert vp[120:] == poc(X, list(VOLUME[:300]), 10, 5)[120:]


@pytest.mark.parametrize("call", [
    lambda s: tp.amdetector(2**63, 2, s, s),
    lambda s: tp.amdetector(2, U64_MAX, s, s),
    lambda s: tp.ultimate_bands(s, 2**63 - 1, 2.0),
    lambda s: tp.choppinessindex(U64_MAX, s, s, s),
    lambda s: tp.volumeprofile(s, s, 2**63 - 1, 5),
], ids=["highest_len", "avg_len", "length", "period", "volume period"])
@pytest.mark.parametrize("series", [[], [1.0, 2.0]], ids=["empty", "two"])
def test_sizes_that_do_not_fit_fail(call, series):
    with pytest.raises(tp.TessalineError, match="capacity overflow"):
        call(series)


def test_huge_windows_cost_what_the_bars_cost():
    x = X[:64]
    assert tp.choppinessindex(2**32, x, x, x) == [50.0] * 64
    assert tp.amdetector(2**32, 2**32, x, O[:64]) == tp.amdetector(64, 64, x, O[:64])
    middle, upper = fields(tp.ultimate_bands(x, 2**32, 2.0), "middle", "upper")
    oracle.compare(middle, ultimate_smoother(2**32, np.array(x)), "R", scale=SCALE, bound=1e-12)
    sd = np.sqrt(rolling((np.array(x) - middle) ** 2, 64, np.mean))
    oracle.compare(upper, middle + 2.0 * sd, "R", scale=SCALE, bound=1e-12)
    assert poc(x, x, 2**32, 3) == poc(x, x, 64, 3)


# ---- windowed sums of squares after a spike ------------------------------------------------------

def spiked(x, spike, at=100):
    return [*x[:at], spike, *x[at + 1:]]


@pytest.mark.parametrize("length", [3, 14])
def test_ultimate_bands_width_after_a_spike(length):
    """A price that dwarfs the others (1e8, 1e10 or 1e20 among prices near 10 and 1e4) left its squared deviation's
    rounding in the running sum of squares (one 1e20 set the width off by 1e10 for good, one 1e10 among prices near
    10 by 2%). Every row's width is now the root mean square of its window's deviations x - middle, its square to
    2^-28 of their mean square: the sum is added up again before its rounding may pass 7e-10 of it."""
    for level in (10.0, 1e4):
        clean = oracle.random_walk(600, seed=length, start=level).tolist()
        for spike in (1e8, 1e10, 1e20):
            x = spiked(clean, spike)
            upper, middle = fields(tp.ultimate_bands(x, length, 2.0), "upper", "middle")
            for i in range(len(x)):
                w = [x[k] - middle[k] for k in range(max(0, i + 1 - length), i + 1)]
                mean_square = math.fsum(d * d for d in w) / len(w)
                width = (upper[i] - middle[i]) / 2.0
                assert abs(width * width - mean_square) <= 2.0**-28 * mean_square, (level, spike, i)


# The filter oscillators that divide by an RMS over a window: once the filters have forgotten a spike, the rows
# are those of the same prices without it.
RMS_WINDOWS = {
    "laguerreoscillator": lambda x, p: tp.laguerreoscillator(p, 0.5, p, x),
    "cyberneticoscillator": lambda x, p: tp.cyberneticoscillator(p, 10, p, x),
    "continuationindex": lambda x, p: tp.continuationindex(0.8, 4, p, x),
    "ehlersultimateoscillator": lambda x, p: tp.ehlersultimateoscillator(p, 2.0, x),
    "syntheticoscillator": lambda x, p: tp.syntheticoscillator(p, 4 * p, x),
}


@pytest.mark.parametrize("length", [3, 14])
@pytest.mark.parametrize("name", RMS_WINDOWS)
def test_rms_windows_after_a_spike(name, length):
    """A price that dwarfs the others (1e8, 1e10 or 1e20 among prices near 10 and 1e4) left its square's rounding
    in the window's running sum, after the filters had forgotten it: laguerreoscillator turned NaN, the others
    went wrong by up to 4x. Rows far past the spike (the filters' memory of it below 1e-30) now agree with the
    same prices without it to 1e-9."""
    call = RMS_WINDOWS[name]
    for level in (10.0, 1e4):
        clean = oracle.random_walk(4000, seed=length, start=level).tolist()
        want = np.asarray(call(clean, length))[3000:]
        for spike in (1e8, 1e10, 1e20):
            got = np.asarray(call(spiked(clean, spike), length))[3000:]
            assert np.all(np.abs(got - want) <= 1e-9 * (1.0 + np.abs(want))), (level, spike)
