"""rsi and macd through real Polars, with talib.RSI and talib.MACD as oracles."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import oracle
from plugin_host import plugin

NAN = float("nan")


def rsi(col="close", timeperiod=14):
    return plugin("rsi", col, kwargs={"timeperiod": timeperiod})


def macd(col="close", fast=12, slow=26, signal=9):
    return plugin("macd", col, kwargs={"fast": fast, "slow": slow, "signal": signal})


def with_nulls(x: np.ndarray, every: int = 53) -> tuple[pl.DataFrame, np.ndarray]:
    """x as a two-chunk column with a missing value on every `every`-th row."""
    nulls = np.arange(len(x)) % every == 7
    s = pl.Series("close", x).scatter(np.nonzero(nulls)[0], None)
    df = pl.DataFrame({"close": s})
    half = len(x) // 2 + 3
    return pl.concat([df.slice(0, half), df.slice(half)], rechunk=False), nulls


def test_rsi_against_talib(walk):
    # Class R: the same Wilder averages; the ratio is mapped onto 0..100 with a
    # different formula (100 - 100 / (1 + g / l) here). Missing rows stay missing,
    # NaN rows are NaN, and neither steps the indicator.
    x = oracle.sprinkle(walk, 0.02, seed=5)
    df, nulls = with_nulls(x)
    for period in (2, 3, 14, 50):
        got = df.select(rsi("close", period))["close"]
        assert got.is_null().to_numpy().tolist() == nulls.tolist()
        want = oracle.compress_scatter(lambda v: talib.RSI(v, timeperiod=period), x, nulls=nulls)
        oracle.compare(got.to_numpy()[~nulls], want[~nulls], "R", scale=0.0, name=f"rsi {period}")


def test_macd_against_talib(walk):
    # Class R: both seed from plain means; the updates here are fused multiply-adds.
    x = oracle.sprinkle(walk, 0.02, seed=6)
    df, nulls = with_nulls(x, every=71)
    for fast, slow, signal in [(12, 26, 9), (3, 10, 4), (5, 35, 5), (2, 3, 2), (12, 26, 1), (26, 12, 9)]:
        got = df.select(macd("close", fast, slow, signal).alias("m")).unnest("m")
        want = oracle.compress_scatter(
            lambda v: talib.MACD(v, fastperiod=fast, slowperiod=slow, signalperiod=signal), x, nulls=nulls
        )
        for field, theirs in zip(("macd", "signal", "hist"), want):
            col = got[field]
            assert col.is_null().to_numpy().tolist() == nulls.tolist()
            # Histogram values sit near 0: scale by the price level's MACD size.
            oracle.compare(col.to_numpy()[~nulls], theirs[~nulls], "R", scale=1.0,
                           name=f"macd {fast}/{slow}/{signal} {field}")


def test_flat_window_rsi_is_100_unlike_talib():
    # Deliberate difference: no losses at all (a flat window included) gives 100
    # here; TA-Lib gives 0 when both averages are 0.
    x = np.array([5.0] * 20)
    ours = pl.DataFrame({"close": x}).select(rsi("close", 14))["close"].to_numpy()
    theirs = talib.RSI(x, timeperiod=14)
    assert np.isnan(ours[:14]).all() and (ours[14:] == 100.0).all()
    assert (theirs[14:] == 0.0).all()


def test_rsi_degenerate_periods_give_present_nan():
    df = pl.DataFrame({"close": [1.0, None, 2.0, NAN, 3.0]})
    for period in (0, 1):
        got = df.select(rsi("close", period))["close"].to_list()
        assert got[1] is None and got[3] is not None
        assert all(np.isnan(v) for i, v in enumerate(got) if i != 1)


def test_macd_missing_and_nan_rows():
    x = [float(v) for v in (1, 2, 3, 4, 5, 6, 7, 8)]
    rows = x[:4] + [None, NAN] + x[4:]
    got = pl.DataFrame({"close": rows}).select(macd("close", 2, 3, 2).alias("m")).unnest("m")
    clean = pl.DataFrame({"close": x}).select(macd("close", 2, 3, 2).alias("m")).unnest("m")
    for field in ("macd", "signal", "hist"):
        col = got[field].to_list()
        assert col[4] is None
        assert np.isnan(col[5])
        ref = clean[field].to_list()
        assert [v for i, v in enumerate(col) if i not in (4, 5)] == pytest.approx(ref, nan_ok=True)


def test_macd_signal_zero_follows_the_core():
    # Signal period 0: no fault; from bar slow + 1 the signal line starts at 0.0
    # with factor 2, so its first value is exactly twice the MACD line.
    x = oracle.random_walk(12, seed=8)
    got = pl.DataFrame({"close": x}).select(macd("close", 2, 3, 0).alias("m")).unnest("m")
    m, s, h = (got[f].to_numpy() for f in ("macd", "signal", "hist"))
    assert np.isnan(m[:3]).all() and np.isnan(s[:3]).all() and np.isnan(h[:3]).all()
    assert not np.isnan(m[3:]).any()
    assert s[3] == 2.0 * m[3]
    assert (h[3:] == m[3:] - s[3:]).all()


def test_macd_degenerate_periods_give_nan():
    x = oracle.random_walk(60, seed=9)
    df = pl.DataFrame({"close": x})
    for fast, slow, signal in [(0, 26, 9), (12, 0, 9), (0, 0, 0), (1, 1, 0)]:
        got = df.select(macd("close", fast, slow, signal).alias("m")).unnest("m")
        for field in ("macd", "signal", "hist"):
            assert got[field].is_nan().all(), (fast, slow, signal, field)


def test_schemas_and_keyword_records():
    lf = pl.LazyFrame({"close": [1.0, 2.0, 3.0], "other": [1.0, 1.0, 1.0]})
    # Both results take the first input's name; further inputs are never read.
    q = lf.select(rsi("close", 2), plugin("macd", "other", "close", kwargs={"fast": 2, "slow": 3, "signal": 1}))
    want = pl.Schema({"close": pl.Float64,
                      "other": pl.Struct({"macd": pl.Float64, "signal": pl.Float64, "hist": pl.Float64})})
    assert q.collect_schema() == want
    assert q.collect().schema == want
    for expr, field in [(plugin("rsi", "close", kwargs={"period": 14}), "timeperiod"),
                        (plugin("macd", "close", kwargs={"fast": 12, "slow": 26}), "signal")]:
        with pytest.raises(pl.exceptions.ComputeError, match=f"missing field `{field}`"):
            lf.select(expr).collect()
