"""The deviation and squeeze band plug-ins through real Polars: exp_dev_bands,
sve_volatility_bands and ttm_squeeze. Their shared contract runs in
test_custom_family.py; here their own cases and the references built from Polars
and numpy."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest

import oracle
from plugin_cases import INF, NAN
from plugin_host import plugin

HLC = ("high", "low", "close")
SVE = {"bands_period": 3, "bands_deviation": 2.0, "low_band_adjust": 0.5, "mid_line_length": 3}
TTM = {"period": 20, "multiplier_bb": 2.0, "multiplier_kc": 1.5}


def run_struct(name: str, columns: dict[str, list], kwargs) -> dict[str, list]:
    """The plug-in over the given columns (None for a null), field by field."""
    frame = pl.DataFrame({k: pl.Series(k, v, dtype=pl.Float64) for k, v in columns.items()})
    out = frame.select(plugin(name, *columns, kwargs=kwargs)).to_series()
    return {f: out.struct.field(f).to_list() for f in out.struct.fields}


def bars(rows: list[tuple]) -> dict[str, list]:
    return {c: [r[k] for r in rows] for k, c in enumerate(HLC)}


def near(got, want) -> bool:
    """Same null or NaN, else equal up to the last few bits."""
    if want is None or got is None:
        return got is want
    if isinstance(want, bool) or isinstance(got, bool):
        return got is want
    if math.isnan(want):
        return math.isnan(got)
    return math.isclose(got, want, rel_tol=1e-14, abs_tol=1e-14)


def assert_fields(got: dict[str, list], want: dict[str, list], what: str) -> None:
    assert list(got) == list(want), what
    for f, values in want.items():
        assert len(got[f]) == len(values), f"{what} {f}"
        for i, (g, w) in enumerate(zip(got[f], values)):
            assert near(g, w), f"{what} {f} row {i}: {g!r}, want {w!r}"


def bands(*rows):
    return {"upper": [r[0] for r in rows], "middle": [r[1] for r in rows], "lower": [r[2] for r in rows]}


@pytest.mark.parametrize("what,x,kwargs,want", [
    ("EMA", [10, 20], {"period": 3, "multiplier": 2.0, "use_sma": False}, bands((10, 10, 10), (20, 15, 10))),
    ("SMA", [10, 20, 30, 40], {"period": 3, "multiplier": 2, "use_sma": True},
     bands((10, 10, 10), (20, 15, 10), (32.5, 20, 7.5), (46.25, 30, 13.75))),
    ("sequence keywords", [10, 20], [3, 2.0, False], bands((10, 10, 10), (20, 15, 10))),
    ("SMA period 0", [10, 20], {"period": 0, "multiplier": 2.0, "use_sma": True}, bands((NAN,) * 3, (NAN,) * 3)),
    ("multiplier 0", [10, 20], {"period": 3, "multiplier": 0.0, "use_sma": False}, bands((10, 10, 10), (15, 15, 15))),
    ("negative multiplier", [10, 20], {"period": 3, "multiplier": -2.0, "use_sma": True},
     bands((10, 10, 10), (10, 15, 20))),
    # A null row is null, a NaN or infinite row NaN; none steps the bands.
    ("gaps, EMA", [10, None, NAN, INF, -INF, 20], {"period": 3, "multiplier": 2.0, "use_sma": False},
     bands((10, 10, 10), (None,) * 3, (NAN,) * 3, (NAN,) * 3, (NAN,) * 3, (20, 15, 10))),
    ("gaps, SMA", [10, INF, 20, None, 30, NAN, 40], {"period": 3, "multiplier": 2.0, "use_sma": True},
     bands((10, 10, 10), (NAN,) * 3, (20, 15, 10), (None,) * 3, (32.5, 20, 7.5), (NAN,) * 3, (46.25, 30, 13.75))),
])
def test_exp_dev_bands_rows(what, x, kwargs, want):
    assert_fields(run_struct("exp_dev_bands", {"x": x}, kwargs), want, what)


@pytest.mark.parametrize("what,rows,kwargs,want", [
    # First rows: (s / close) x w + w with s = 2 x true range, and w - s x adjust / close x w.
    ("first row", [(10, 8, 9)], {**SVE, "low_band_adjust": 0.9}, bands((13, 9, 5.4))),
    ("first row", [(12, 8, 10)], SVE, bands((18, 10, 6))),
    ("sequence keywords", [(12, 8, 10)], [3, 2.0, 0.5, 3], bands((18, 10, 6))),
    # bands_period 0: the close average is 0.0, so are the bands.
    ("bands_period 0", [(10, 8, 9), (12, 8, 10)], {**SVE, "bands_period": 0, "mid_line_length": 2},
     bands((0, 9, 0), (0, (9 + 2 * 10) / 3, 0))),
    ("mid_line_length 0", [(12, 8, 10)], {**SVE, "mid_line_length": 0}, bands((18, 0, 6))),
    # A missing high on the first row: null there, and the next row is a first row.
    ("missing first high", [(None, 8, 9), (12, 8, 10)], SVE, bands((None,) * 3, (18, 10, 6))),
    ("NaN first low", [(10, NAN, 9), (12, 8, 10)], SVE, bands((NAN,) * 3, (18, 10, 6))),
])
def test_sve_rows(what, rows, kwargs, want):
    assert_fields(run_struct("sve_volatility_bands", bars(rows), kwargs), want, what)


def test_sve_skipped_close_and_zero_close():
    """A missing or NaN close later on leaves the row out: the next row is what a call
    without it gives. A close of 0.0 spoils the bands of its own row only."""
    rows = [(10, 8, 9), (12, 9, 11), (11, 7, 8), (13, 10, 12), (12, 8, 10)]
    clean = run_struct("sve_volatility_bands", bars(rows), SVE)
    gappy = run_struct("sve_volatility_bands", bars(rows[:2] + [(12, 8, None), (1, 2, NAN)] + rows[2:]), SVE)
    for f in clean:
        assert gappy[f][:2] == clean[f][:2] and gappy[f][4:] == clean[f][2:], f
        assert gappy[f][2] is None and math.isnan(gappy[f][3]), f
    zero = run_struct("sve_volatility_bands", bars(rows[:2] + [(1, -1, 0.0)] + rows[2:]), SVE)
    assert not math.isfinite(zero["upper"][2]) and not math.isfinite(zero["lower"][2])
    assert math.isfinite(zero["middle"][2])
    assert all(math.isfinite(zero[f][i]) for f in zero for i in (0, 1, 3, 4, 5))


def squeeze(*rows):
    return {"histogram": [r[0] for r in rows], "is_squeezed": [r[1] for r in rows]}


@pytest.mark.parametrize("what,rows,kwargs,want", [
    ("first row", [(12, 8, 11)], TTM, squeeze((0.5, True))),
    ("sequence keywords", [(12, 8, 11)], [20, 2, 1.5], squeeze((0.5, True))),
    ("high equals low", [(10, 10, 10)], TTM, squeeze((0.0, False))),
    ("constant series", [(10, 10, 10)] * 3, TTM, squeeze(*[(0.0, False)] * 3)),
    ("period 0", [(12, 8, 11), (13, 9, 12)], {**TTM, "period": 0}, squeeze((NAN, False), (NAN, False))),
    # A NaN close is NaN and no flag; the next row is a first row again.
    ("NaN close", [(12, 8, NAN), (12, 8, 11)], TTM, squeeze((NAN, None), (0.5, True))),
    ("missing low", [(12, None, 11), (12, 8, 11)], TTM, squeeze((None, None), (0.5, True))),
    ("infinite high", [(INF, 8, 11), (12, 8, 11)], TTM, squeeze((NAN, None), (0.5, True))),
])
def test_ttm_rows(what, rows, kwargs, want):
    assert_fields(run_struct("ttm_squeeze", bars(rows), kwargs), want, what)


# ---- references on 2,000 random bars ------------------------------------------------


@pytest.fixture(scope="module")
def walk() -> pl.DataFrame:
    b = oracle.ohlcv(2000, seed=36)
    return pl.DataFrame({c: b[c] for c in HLC})


def fields(frame: pl.DataFrame, name: str, kwargs: dict) -> dict[str, np.ndarray]:
    out = frame.select(plugin(name, *HLC if name != "exp_dev_bands" else ("close",), kwargs=kwargs)).to_series()
    return {f: out.struct.field(f).to_numpy() for f in out.struct.fields}


def windows(x: np.ndarray, p: int) -> list[np.ndarray]:
    """The last min(i + 1, p) values at each row i."""
    return [x[max(0, i - p + 1): i + 1] for i in range(len(x))]


@pytest.mark.parametrize("period,multiplier,use_sma", [(20, 2.0, False), (20, 2.0, True), (5, 1.5, True), (1, 3.0, False)])
def test_exp_dev_bands_against_polars(walk, period, multiplier, use_sma):
    """Class R: the middle line is Polars' ewm_mean(adjust=False) or rolling_mean
    (min_samples=1) of the close, the deviation the ewm_mean of |middle - close|."""
    got = fields(walk, "exp_dev_bands", {"period": period, "multiplier": multiplier, "use_sma": use_sma})
    alpha = 2 / (period + 1)
    close = pl.col("close")
    middle = close.rolling_mean(period, min_samples=1) if use_sma else close.ewm_mean(alpha=alpha, adjust=False)
    ref = walk.select(middle.alias("m")).with_columns(
        (pl.col("m") - walk["close"]).abs().ewm_mean(alpha=alpha, adjust=False).alias("d"))
    m, w = ref["m"].to_numpy(), ref["d"].to_numpy() * multiplier
    scale = float(np.abs(walk["close"]).max())
    oracle.compare(got["middle"], m, "R", scale=scale, name="middle")
    oracle.compare(got["upper"], m + w, "R", scale=scale, name="upper")
    oracle.compare(got["lower"], m - w, "R", scale=scale, name="lower")


def weighted_means(x: np.ndarray, p: int) -> np.ndarray:
    """Weights 1 (oldest) to the number held, over the last p values."""
    return np.array([np.average(v, weights=np.arange(1, len(v) + 1)) for v in windows(x, p)])


@pytest.mark.parametrize("bands_period,mid_line_length", [(20, 20), (3, 7), (1, 1)])
def test_sve_against_rolling_references(walk, bands_period, mid_line_length):
    """Class R: the true range (high - low first, then max(high, pc) - min(low, pc))
    averaged by Polars' rolling_mean over 2 x bands_period - 1 rows, and numpy's
    weighted means of the close and of the typical price."""
    kwargs = {"bands_period": bands_period, "bands_deviation": 2.5, "low_band_adjust": 0.8,
              "mid_line_length": mid_line_length}
    got = fields(walk, "sve_volatility_bands", kwargs)
    high, low, close = (walk[c].to_numpy() for c in HLC)
    pc = np.concatenate([[np.nan], close[:-1]])
    tr = np.where(np.isnan(pc), high - low, np.fmax(high, pc) - np.fmin(low, pc))
    avg = pl.Series(tr).rolling_mean(2 * bands_period - 1, min_samples=1).to_numpy()
    w = weighted_means(close, bands_period)
    s = avg * 2.5
    scale = float(close.max())
    oracle.compare(got["upper"], (s / close) * w + w, "R", scale=scale, name="upper")
    oracle.compare(got["lower"], w - ((s * 0.8) / close) * w, "R", scale=scale, name="lower")
    oracle.compare(got["middle"], weighted_means((high + low + close) / 3, mid_line_length), "R", scale=scale,
                   name="middle")


@pytest.mark.parametrize("period,bb,kc", [(20, 2.0, 1.5), (6, 1.0, 1.0), (2, 1.5, 0.5)])
def test_ttm_against_numpy(walk, period, bb, kc):
    """Class R for the histogram: numpy.polyfit of close - (channel middle + mean) / 2
    over each window, evaluated at the newest row. The flag is the strict band test
    built from numpy.std(ddof=0), the rolling mean and Polars' ewm_mean of the true
    range: equal wherever the two band half-widths differ by more than 1e-9 of the
    price."""
    got = fields(walk, "ttm_squeeze", {"period": period, "multiplier_bb": bb, "multiplier_kc": kc})
    high, low, close = (walk[c].to_numpy() for c in HLC)
    ref = walk.select(
        pl.col("close").rolling_mean(period, min_samples=1).alias("mean"),
        ((pl.col("high").rolling_max(period, min_samples=1) + pl.col("low").rolling_min(period, min_samples=1)) / 2)
        .alias("mid"),
        pl.max_horizontal(pl.col("high") - pl.col("low"), (pl.col("high") - pl.col("close").shift(1)).abs(),
                          (pl.col("low") - pl.col("close").shift(1)).abs())
        .ewm_mean(alpha=2 / (period + 1), adjust=False).alias("atr"),
    )
    mean, mid, atr = (ref[c].to_numpy() for c in ("mean", "mid", "atr"))
    delta = close - (mid + mean) / 2
    hist = np.array([v[0] if len(v) == 1 else np.polyval(np.polyfit(np.arange(len(v)), v, 1), len(v) - 1)
                     for v in windows(delta, period)])
    oracle.compare(got["histogram"], hist, "R", scale=float(close.max()), name="histogram")
    sd = np.array([np.std(v, ddof=0) for v in windows(close, period)])
    flag = (mean - kc * atr < mean - bb * sd) & (mean + bb * sd < mean + kc * atr)
    clear = np.abs(kc * atr - bb * sd) > 1e-9 * close
    assert clear.mean() > 0.99
    assert got["is_squeezed"][clear].tolist() == flag[clear].tolist()
    assert 0 < flag.sum() < len(flag)  # both states occur


@pytest.mark.parametrize("period", [3, 14, 20])
def test_ttm_squeeze_flag_after_a_spike(period):
    """A close that dwarfs the others (1e8, 1e10 or 1e20 among prices near 10 and 1e4) left its square's rounding
    in the deviation's running sums: one 1e10 among prices near 10 widened the Bollinger band for good, and the
    squeeze flag stayed false. Once the average true range has forgotten the spike too, every flag is that of the
    same bars without the spike. (The histogram's simple average keeps a running sum of the closes, whose leftover
    a 1e20 close still shows.)"""
    n = 2500
    for level in (10.0, 1e4):
        b = oracle.ohlcv(n, seed=period, start=level)
        cols = {k: b[k].tolist() for k in HLC}
        plain = run_struct("ttm_squeeze", cols, {**TTM, "period": period})["is_squeezed"]
        assert len(set(plain[1500:])) == 2, "the fixture has squeezes and releases"
        for spike in (1e8, 1e10, 1e20):
            spiked = {k: [*v] for k, v in cols.items()}
            for k in HLC:
                spiked[k][100] = spike
            got = run_struct("ttm_squeeze", spiked, {**TTM, "period": period})["is_squeezed"]
            assert got[1500:] == plain[1500:], (level, spike)
