"""The adaptive averages and the auto-tuning filter through real Polars: alma,
adaptive_ema, tradj_ema and autotune_filter. Their shared contract runs in
test_custom_family.py; here their own cases and their references (numpy for ALMA's
weights, Polars' ewm_mean for the averages where they reduce to a plain exponential
average, a numpy and scipy account of the auto-tuning filter)."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest
from scipy import signal

import oracle
from plugin_cases import NAN, assert_rows
from plugin_host import plugin

HLC = ("high", "low", "close")


def run_hlc(name: str, rows: list[tuple], kwargs) -> list:
    frame = pl.DataFrame([list(r) for r in rows], schema={c: pl.Float64 for c in HLC}, orient="row")
    return frame.select(plugin(name, *HLC, kwargs=kwargs)).to_series().to_list()


def run_one(name: str, values, kwargs) -> list:
    frame = pl.DataFrame({"close": pl.Series(list(values), dtype=pl.Float64)})
    return frame.select(plugin(name, "close", kwargs=kwargs)).to_series().to_list()


def alma_weights(period: int, offset: float, sigma: float) -> np.ndarray:
    m = (period - 1) * offset
    d = 2 * (period / sigma) ** 2
    w = np.exp(-((np.arange(period) - m) ** 2) / d)
    return w / w.sum()


def alma_numpy(x: np.ndarray, period: int, offset: float, sigma: float) -> np.ndarray:
    """Each full window's dot product with the weights; a partial window of k values
    with the last k weights, renormalised."""
    if period == 0:
        return np.zeros(len(x))
    w = alma_weights(period, offset, sigma)
    out = np.empty(len(x))
    for i in range(len(x)):
        k = min(i + 1, period)
        tail = w[period - k:]
        out[i] = np.dot(x[i + 1 - k:i + 1], tail) / (tail.sum() if k < period else 1.0)
    return out


# ---- rows ---------------------------------------------------------------------------------

W3 = [math.exp(-5.78), math.exp(-0.98), math.exp(-0.18)]  # period 3, offset 0.85, sigma 6


@pytest.mark.parametrize("values,kwargs,want", [
    # The first row is the first input; then the last two weights, renormalised; then all three.
    ([4.0, 10.0, 7.0], {"period": 3, "offset": 0.85, "sigma": 6.0},
     [4.0, (4 * W3[1] + 10 * W3[2]) / (W3[1] + W3[2]), (4 * W3[0] + 10 * W3[1] + 7 * W3[2]) / sum(W3)]),
    ([4.0, 10.0, 7.0], (3, 0.85, 6), None),  # the sequence form and integer floats give the same
    ([4.0, -2.5, 1e300], {"period": 0, "offset": 0.85, "sigma": 6.0}, [0.0, 0.0, 0.0]),
    ([4.0, -2.5, 1e300], {"period": 1, "offset": 0.85, "sigma": 6.0}, [4.0, -2.5, 1e300]),
    ([4.0, -2.5, 1e300], {"period": 1, "offset": -7.0, "sigma": 0.1}, [4.0, -2.5, 1e300]),
])
def test_alma_rows(values, kwargs, want):
    got = run_one("alma", values, kwargs)
    want = want or run_one("alma", values, {"period": 3, "offset": 0.85, "sigma": 6.0})
    oracle.compare(got, want, "R", name=str(kwargs))


def test_alma_missing_and_nan_rows_are_passed_over():
    """A missing row is missing and a NaN row NaN; neither enters the window, so the
    rows around them are the average of the other rows."""
    kw = {"period": 3, "offset": 0.85, "sigma": 6.0}
    got = run_one("alma", [4.0, None, 10.0, NAN, 7.0, 1.0], kw)
    want = run_one("alma", [4.0, 10.0, 7.0, 1.0], kw)
    assert_rows(got, [want[0], None, want[1], NAN, want[2], want[3]], "alma")


@pytest.mark.parametrize("name,rows,kwargs,want", [
    # Range 8 .. 12 after the second row, factor 2 / 4 = 0.5.
    ("adaptive_ema", [(11, 9, 9)], {"period": 3, "pds": 2}, [9.0]),
    ("adaptive_ema", [(11, 9, 9), (12, 8, 12)], {"period": 3, "pds": 2}, [9.0, 12.0]),  # top: twice the factor
    ("adaptive_ema", [(11, 9, 9), (12, 8, 8)], {"period": 3, "pds": 2}, [9.0, 8.0]),  # bottom: twice the factor
    ("adaptive_ema", [(11, 9, 9), (12, 8, 10)], {"period": 3, "pds": 2}, [9.0, 9.5]),  # middle: the plain factor
    ("adaptive_ema", [(11, 9, 9), (12, 8, 10)], [3, 2], [9.0, 9.5]),
    ("adaptive_ema", [(10, 10, 10), (10, 10, 14)], {"period": 3, "pds": 0}, [10.0, 12.0]),
    # A missing row is missing, a NaN row NaN; the next row goes on from 9 over the range
    # of rows 1 and 4 alone (8 .. 12: the middle).
    ("adaptive_ema", [(11, 9, 9), (None, 8, 8), (12, NAN, 8), (12, 8, 10)], {"period": 3, "pds": 2},
     [9.0, None, NAN, 9.5]),
    # The published rows: true ranges 2, 2, 4.
    ("tradj_ema", [(11, 9, 10), (12, 10, 11), (15, 11, 14)], {"period": 3, "pds": 2, "mltp": 1.0}, [10, 10.5, 14]),
    ("tradj_ema", [(11, 9, 10), (12, 10, 11), (15, 11, 14)], (3, 2, 1), [10, 10.5, 14]),
    ("tradj_ema", [(11, 9, 10), (30, 1, 20)], {"period": 3, "pds": 2, "mltp": 0.0}, [10, 15]),
    ("tradj_ema", [(11, 9, 10), (30, 1, 20)], {"period": 3, "pds": 0, "mltp": 4.0}, [10, 15]),
    # A missing close is missing and passed over: the previous close stays 10.
    ("tradj_ema", [(11, 9, 10), (12, 10, None), (12, 10, 11), (15, 11, 14)], {"period": 3, "pds": 2, "mltp": 1.0},
     [10, None, 10.5, 14]),
])
def test_hlc_rows(name, rows, kwargs, want):
    assert_rows(run_hlc(name, rows, kwargs), [v if v is None else float(v) for v in want], name)


@pytest.mark.parametrize("window,zeros", [(10, 19), (3, 5), (1, 1), (0, 0)])
def test_autotune_warm_up(window, zeros):
    x = 100 + 5 * np.sin(np.arange(60) * 0.4) + np.arange(60) * 0.1
    got = run_one("autotune_filter", x, {"window": window, "bandwidth": 0.3})
    assert got[:zeros] == [0.0] * zeros
    assert got[zeros] != 0.0 and math.isfinite(got[zeros])


def test_autotune_constant_and_passed_over_rows():
    """A constant price is exactly 0.0 on every row; a missing or NaN row is missing or
    NaN and leaves the filter as it was."""
    for level in (0.0, 100.0, -3.5):
        assert run_one("autotune_filter", [level] * 200, {"window": 10, "bandwidth": 0.3}) == [0.0] * 200
    x = list(100 + 5 * np.sin(np.arange(60) * 0.4))
    kw = {"window": 5, "bandwidth": 0.3}
    got = run_one("autotune_filter", x[:20] + [None, NAN] + x[20:], kw)
    want = run_one("autotune_filter", x, kw)
    assert_rows(got, want[:20] + [None, NAN] + want[20:], "autotune")


# ---- references ----------------------------------------------------------------------------


@pytest.mark.parametrize("period,offset,sigma", [(1, 0.85, 6), (2, 0.85, 6), (9, 0.85, 6), (50, 0.85, 6),
                                                 (50, 0.1, 2.5), (21, 1.0, 1.0)])
def test_alma_against_numpy(walk, period, offset, sigma):
    """Class R: numpy sums in another order."""
    x = walk[:2000]
    got = run_one("alma", x, {"period": period, "offset": offset, "sigma": sigma})
    oracle.compare(got, alma_numpy(x, period, offset, sigma), "R", name=f"alma {period}")


def ewm(x: np.ndarray, period: int) -> np.ndarray:
    return pl.Series(x).ewm_mean(alpha=2 / (period + 1), adjust=False).to_numpy()


@pytest.mark.parametrize("name,kwargs,flat", [
    ("adaptive_ema", {"period": 10, "pds": 5}, True),
    ("adaptive_ema", {"period": 10, "pds": 0}, False),
    ("adaptive_ema", {"period": 1, "pds": 0}, False),
    ("tradj_ema", {"period": 10, "pds": 5, "mltp": 0.0}, False),
    ("tradj_ema", {"period": 7, "pds": 0, "mltp": 2.5}, False),
])
def test_plain_exponential_average(bars, name, kwargs, flat):
    """A flat range or pds 0 (adaptive_ema), mltp 0 or pds 0 (tradj_ema): the plain
    average of the close seeded by the first close; class R (Polars weighs the two
    terms in another form)."""
    n = 2000
    high, low, close = (bars[c][:n] for c in HLC)
    if flat:
        high = low = np.full(n, 100.0)
    frame = pl.DataFrame({"high": high, "low": low, "close": close})
    got = frame.select(plugin(name, *HLC, kwargs=kwargs)).to_series().to_numpy()
    oracle.compare(got, ewm(close, kwargs["period"]), "R", name=name)


def autotune_numpy(x: np.ndarray, window: int, bandwidth: float):
    """The filter from its description: the high-pass by lfilter from its fourth step
    (the first three are 0.0, their inputs its initial state), Pearson r per lag by
    corrcoef, strict minimum, slew limit, band-pass. Returns (outputs, estimates)."""
    n = float(window)
    a = math.exp(-4.442212012175967 / n)
    b = 2 * a * math.cos(4.442212012175967 / n)
    c1, c2, c3 = (1 + b + a * a) / 4, b, -a * a
    hp = np.zeros(len(x))
    bb, aa = [c1, -2 * c1, c1], [1.0, -c2, -c3]
    hp[3:] = signal.lfilter(bb, aa, x[3:], zi=signal.lfiltic(bb, aa, y=[0.0, 0.0], x=[x[2], x[1]]))[0]
    out, cycles = np.zeros(len(x)), np.zeros(len(x))
    d = n
    bp1 = bp2 = 0.0
    for i in range(len(x)):
        if i + 1 >= 2 * window:
            newest = hp[i - window + 1:i + 1][::-1]  # h_0 ... h_(window-1)
            best, candidate = 1.0, d
            for lag in range(1, window + 1):
                older = hp[i - window + 1 - lag:i + 1 - lag][::-1]
                if np.ptp(newest) == 0 or np.ptp(older) == 0:
                    continue
                r = np.corrcoef(newest, older)[0, 1]
                if r < best:
                    best, candidate = r, 2.0 * lag
            d = max(2.0, max(d - 2.0, min(d + 2.0, candidate)))
            beta = math.cos(2 * math.pi / d)
            gamma = math.cos(2 * math.pi * bandwidth / d)
            s = 1 / gamma - math.sqrt(max(1 / gamma ** 2 - 1, 0.0)) if abs(gamma) > 1e-10 else 1.0
            x2 = x[i - 2] if i >= 2 else 0.0
            out[i] = (x[i] - x2) * ((1 - s) / 2) + beta * (1 + s) * bp1 - s * bp2
            bp2, bp1 = bp1, out[i]
        cycles[i] = d
    return out, cycles


@pytest.mark.parametrize("window,bandwidth", [(20, 0.3), (10, 0.5)])
def test_autotune_against_numpy(window, bandwidth):
    """2,000 bars of a noisy sine whose period drifts from 12 to 40 bars: class R on
    every bar (a different cycle estimate on any bar would show as a large
    difference); the reference's estimate moves by at most 2 per bar and stays at 2 or
    more, and it does move."""
    rng = np.random.default_rng(5)
    n = 2000
    phase = np.cumsum(2 * np.pi / np.linspace(12, 40, n))
    x = 100 + 0.01 * np.arange(n) + 5 * np.sin(phase) + rng.normal(0, 0.3, n)
    want, cycles = autotune_numpy(x, window, bandwidth)
    got = run_one("autotune_filter", x, {"window": window, "bandwidth": bandwidth})
    oracle.compare(got, want, "R", scale=5.0, name="autotune")
    steady = cycles[2 * window - 1:]
    assert np.abs(np.diff(cycles)).max() <= 2 and steady.min() >= 2
    assert len(np.unique(steady)) > 5


def test_sizes_follow_the_data():
    """Windows far longer than the column cost only what the column holds; an ALMA
    period above 2^28 (its weight sum alone is a pass over the period) and a filter
    window whose history size overflows are refused."""
    x = list(100 + np.sin(np.arange(50)))
    assert run_one("autotune_filter", x, {"window": 2**40, "bandwidth": 0.3}) == [0.0] * 50
    rows = [(v + 1, v - 1, v) for v in x]
    want = run_hlc("adaptive_ema", rows, {"period": 5, "pds": 50})
    assert run_hlc("adaptive_ema", rows, {"period": 5, "pds": 2**40}) == want
    want = run_hlc("tradj_ema", rows, {"period": 5, "pds": 50, "mltp": 1.0})
    assert run_hlc("tradj_ema", rows, {"period": 5, "pds": 2**40, "mltp": 1.0}) == want
    frame = pl.DataFrame({"close": x})
    for name, kwargs in (("alma", {"period": 2**28 + 1, "offset": 0.85, "sigma": 6.0}),
                         ("autotune_filter", {"window": 2**62, "bandwidth": 0.3})):
        with pytest.raises(pl.exceptions.ComputeError, match="panicked"):
            frame.select(plugin(name, "close", kwargs=kwargs))
