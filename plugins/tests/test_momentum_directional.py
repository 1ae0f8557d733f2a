"""Directional-movement plug-ins (plus_dm, minus_dm, plus_di, minus_di, dx, adx, adxr)
through real Polars: warm-ups, degenerate periods, gaps, flat prices, and TA-Lib as
the oracle. The contract they share with the family is checked by
test_momentum_family.py."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import oracle
from plugin_host import plugin

DM = ("plus_dm", "minus_dm")
DMI = ("plus_di", "minus_di", "dx")
AVG = ("adx", "adxr")
ALL = DM + DMI + AVG


def args(name: str) -> tuple[str, ...]:
    return ("high", "low") if name in DM else ("high", "low", "close")


def run(name: str, df: pl.DataFrame, timeperiod: int) -> pl.Series:
    return df.select(plugin(name, *args(name), kwargs={"timeperiod": timeperiod})).to_series()


def bars_frame(bars: dict, n: int) -> pl.DataFrame:
    return pl.DataFrame({k: bars[k][:n] for k in ("high", "low", "close")})


def first_value(s: pl.Series) -> int:
    v = s.to_numpy()
    return int(np.argmax(~np.isnan(v)))


# First valid row (0-based) with period 14 over 100 complete rows.
WARM_UP_14 = {"plus_dm": 13, "minus_dm": 13, "plus_di": 14, "minus_di": 14, "dx": 14, "adx": 27, "adxr": 40}


@pytest.mark.parametrize("name", ALL)
def test_warm_up_period_14(name, bars):
    got = run(name, bars_frame(bars, 100), 14)
    first = WARM_UP_14[name]
    assert got.null_count() == 0
    assert np.isnan(got.to_numpy()[:first]).all() and not np.isnan(got.to_numpy()[first:]).any()


@pytest.mark.parametrize("name", ALL)
def test_period_0_gives_nan_rows(name, bars):
    df = bars_frame(bars, 40).with_columns(pl.when(pl.int_range(pl.len()) == 3).then(None).otherwise(pl.col("low")).alias("low"))
    got = run(name, df, 0)
    assert got.is_null().to_list() == [i == 3 for i in range(40)]
    assert np.isnan(got.drop_nulls().to_numpy()).all()


def test_period_1(bars):
    df = bars_frame(bars, 60)
    h, l = df["high"].to_numpy(), df["low"].to_numpy()
    up, down = h[1:] - h[:-1], l[:-1] - l[1:]
    own = {
        "plus_dm": np.where((up > down) & (up > 0), up, 0.0),
        "minus_dm": np.where((down > up) & (down > 0), down, 0.0),
    }
    for name in DM:
        got = run(name, df, 1).to_numpy()
        assert np.isnan(got[0]) and np.array_equal(got[1:], own[name]), name
    for name in DMI:
        got = run(name, df, 1).to_numpy()
        assert np.isnan(got[0]) and not np.isnan(got[1:]).any(), name
    for name in AVG:
        assert np.isnan(run(name, df, 1).to_numpy()).all(), name


@pytest.mark.parametrize("column,gap", [("close", None), ("low", float("nan"))])
def test_gap_in_warm_up_moves_the_first_value(column, gap, bars):
    df = bars_frame(bars, 40)
    df = df.with_columns(pl.Series(column, df[column].to_list()[:5] + [gap] + df[column].to_list()[6:]))
    got = run("dx", df, 14)
    if gap is None:
        assert got.is_null().to_list() == [i == 5 for i in range(40)]
    else:
        assert got.null_count() == 0 and np.isnan(got[5])
    assert first_value(got.fill_null(float("nan"))) == 15


def test_constant_prices(bars):
    df = pl.DataFrame({"high": [10.0] * 30, "low": [10.0] * 30, "close": [10.0] * 30})
    for name in DM:
        got = run(name, df, 5).to_numpy()
        assert np.isnan(got[:4]).all() and (got[4:] == 0.0).all(), name
    for name in DMI + AVG:
        assert np.isnan(run(name, df, 5).to_numpy()).all(), name


# ---- TA-Lib as the oracle ------------------------------------------------------------

# E: the same sums in the same order. R: the DI divisions and the ADX averaging
# round differently.
ORACLES = [
    ("plus_dm", talib.PLUS_DM, "E"),
    ("minus_dm", talib.MINUS_DM, "E"),
    ("plus_di", talib.PLUS_DI, "R"),
    ("minus_di", talib.MINUS_DI, "R"),
    ("dx", talib.DX, "R"),
    ("adx", talib.ADX, "R"),
    ("adxr", talib.ADXR, "R"),
]


@pytest.mark.parametrize("name,fn,cls", ORACLES, ids=[o[0] for o in ORACLES])
def test_against_talib(name, fn, cls, bars):
    cols = {k: oracle.sprinkle(bars[k], 0.02, seed=i) for i, k in enumerate(("high", "low", "close"))}
    rng = np.random.default_rng(3)
    masks = {k: rng.random(len(cols[k])) < 0.02 for k in cols}
    df = pl.DataFrame({k: pl.Series(v).scatter(np.nonzero(masks[k])[0], None) for k, v in cols.items()})
    df = pl.concat([df.slice(0, 777), df.slice(777)], rechunk=False)
    used = [cols[k] for k in args(name)]
    nulls = np.logical_or.reduce([masks[k] for k in args(name)])
    for p in (2, 5, 14, 30):
        ours = run(name, df, p)
        assert ours.is_null().to_numpy().tolist() == nulls.tolist()
        theirs = oracle.compress_scatter(lambda *v: fn(*v, timeperiod=p), *used, nulls=nulls)
        oracle.compare(ours.to_numpy(), theirs, cls, scale=0.0, name=f"{name} {p}")


def test_flat_start_gives_nan_not_zero():
    # Class X: while the smoothed true range is 0, DI and DX are NaN here (TA-Lib: 0)
    # and ADX has no value yet (TA-Lib averages those zeros in); once prices move
    # the DI and DX agree again.
    h = np.array([10.0] * 6 + [11, 12, 11.5, 13, 12, 12.5, 14, 13])
    l, c = h - 0.0, h.copy()
    l[6:] -= 1.0
    df = pl.DataFrame({"high": h, "low": l, "close": c})
    for name, fn in (("plus_di", talib.PLUS_DI), ("minus_di", talib.MINUS_DI), ("dx", talib.DX), ("adx", talib.ADX)):
        ours = run(name, df, 3).to_numpy()
        theirs = fn(h, l, c, timeperiod=3)
        flat = ~np.isnan(theirs) & (np.arange(len(h)) < 6)
        assert flat.any() and (theirs[flat] == 0.0).all() and np.isnan(ours[flat]).all(), name
        assert not np.isnan(ours[7:]).any(), name
        if name != "adx":
            oracle.compare(ours[6:], theirs[6:], "R", scale=0.0, name=name)


def test_period_1_di_is_scaled_by_100(bars):
    # Class X: with period 1 TA-Lib's +DI and -DI lack the factor 100.
    df = bars_frame(bars, 200)
    h, l, c = (df[k].to_numpy() for k in ("high", "low", "close"))
    for name, fn in (("plus_di", talib.PLUS_DI), ("minus_di", talib.MINUS_DI)):
        ours = run(name, df, 1).to_numpy()
        theirs = fn(h, l, c, timeperiod=1)
        moving = theirs[1:] != 0.0
        assert moving.any(), name
        oracle.compare(ours[1:][moving], theirs[1:][moving] * 100.0, "R", scale=0.0, name=name)
