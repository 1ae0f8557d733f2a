"""sma and ema through real Polars: layouts, engines, errors, threads, and the
native Polars expressions as oracles."""
from __future__ import annotations

import concurrent.futures

import math

import numpy as np
import polars as pl
import pytest

import oracle
from plugin_host import plugin

NAN = float("nan")


def sma(col="close", period=3):
    return plugin("sma", col, kwargs={"period": period})


def ema(col="close", period=3):
    return plugin("ema", col, kwargs={"period": period})


def ref_sma(x: np.ndarray, period: int) -> np.ndarray:
    """Running-sum mean of the last min(k, period) values, from the first value on
    (the new value added, then the oldest subtracted); once an infinity has left
    the window the sum is added up again from the window, oldest first."""
    out = np.empty(len(x))
    total = 0.0
    for i, v in enumerate(x):
        total = float(v) + total
        if i >= period:
            old = float(x[i - period])
            total = total - old
            if math.isinf(old):
                total = -0.0
                for w in x[i + 1 - period : i + 1]:
                    total = float(w) + total
        out[i] = total / min(i + 1, period) if period > 0 else NAN
    return out


def ref_ema(x: np.ndarray, period: int) -> np.ndarray:
    alpha = 2.0 / (period + 1.0)
    out = np.empty(len(x))
    prev = None
    for i, v in enumerate(map(float, x)):
        prev = v if prev is None else v * alpha + (1.0 - alpha) * prev
        out[i] = prev
    return out


def expected(values: list, ref, period: int) -> list:
    """Missing rows stay missing and NaN rows NaN; neither steps the indicator."""
    keep = [v is not None and v == v for v in values]
    steps = iter(ref(np.array([v for v, k in zip(values, keep) if k], dtype=float), period))
    return [next(steps) if k else v for v, k in zip(values, keep)]


def same(got: list, want: list) -> bool:
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if (g is None) != (w is None):
            return False
        if g is None:
            continue
        if np.isnan(w):
            if not np.isnan(g):
                return False
        elif g != pytest.approx(w, rel=1e-12, abs=1e-12):
            return False
    return True


ROWS = [1.0, 2.0, None, 4.0, NAN, 3.0, 5.0, None, None, 8.0, float("inf"), 2.0]


@pytest.mark.parametrize("fn,ref", [(sma, ref_sma), (ema, ref_ema)])
@pytest.mark.parametrize("period", [1, 3, 5])
def test_layouts_and_engines(fn, ref, period):
    df = pl.DataFrame({"close": ROWS})
    want = expected(ROWS, ref, period)
    frames = {
        "one chunk": df,
        "several chunks": pl.concat([df.slice(0, 2), df.slice(2, 5), df.slice(7, 0), df.slice(7)], rechunk=False),
    }
    assert frames["several chunks"].n_chunks() == 3
    for label, frame in frames.items():
        for engine in ("in-memory", "streaming"):
            lf = frame.lazy().select(fn("close", period).alias("out"))
            res = lf.collect(engine=engine)
            assert res.schema == lf.collect_schema(), (label, engine)
            assert res.schema == pl.Schema({"out": pl.Float64})
            assert same(res["out"].to_list(), want), (label, engine, res["out"].to_list())


def test_schema_names_the_first_input():
    lf = pl.LazyFrame({"close": [1.0], "volume": [2.0]})
    for fn in (sma, ema):
        q = lf.select(plugin(fn.__name__, "close", "volume", kwargs={"period": 2}))
        assert q.collect_schema() == pl.Schema({"close": pl.Float64})
        assert q.collect().schema == q.collect_schema()


def test_sliced_and_empty_frames():
    df = pl.DataFrame({"close": [float(i % 7) if i % 5 else None for i in range(40)]})
    part = df.slice(13, 17)  # an offset that is not a multiple of 8
    got = part.select(sma("close", 4))["close"].to_list()
    assert same(got, expected(part["close"].to_list(), ref_sma, 4))
    empty = df.clear()
    for fn in (sma, ema):
        res = empty.select(fn("close", 3))
        assert res.height == 0 and res.schema == pl.Schema({"close": pl.Float64})


def test_group_by_restarts_per_group():
    df = pl.DataFrame({"g": ["a", "b", "a", "b", "a", "b"], "close": [1.0, 10.0, 2.0, None, 3.0, 30.0]})
    res = df.group_by("g", maintain_order=True).agg(sma("close", 2).alias("s"), ema("close", 2).alias("e"))
    rows = {r["g"]: r for r in res.to_dicts()}
    assert rows["a"]["s"] == [1.0, 1.5, 2.5]
    assert rows["b"]["s"] == [10.0, None, 20.0]
    alpha = 2.0 / 3.0
    assert rows["b"]["e"] == [10.0, None, 30.0 * alpha + (1.0 - alpha) * 10.0]


def test_wrong_dtype_and_bad_kwargs_are_compute_errors():
    df = pl.DataFrame({"close": [1.0, 2.0], "n": pl.Series([1, 2], dtype=pl.UInt32), "f": pl.Series([1.0], dtype=pl.Float32).extend_constant(2.0, 1)})
    cases = [
        (plugin("sma", "n", kwargs={"period": 3}), "invalid series dtype: expected `Float64`, got `u32` for series with name `n`"),
        (plugin("ema", "f", kwargs={"period": 3}), "invalid series dtype: expected `Float64`, got `f32` for series with name `f`"),
        (plugin("sma", "close", kwargs={"timeperiod": 3}),
         "could not parse kwargs: 'decoding error: missing field `period`'\n\nCheck: registration of kwargs in the plugin."),
        (plugin("ema", "close", kwargs={"period": -1}),
         "could not parse kwargs: 'decoding error: invalid value: integer `-1`, expected usize'\n\nCheck: registration of kwargs in the plugin."),
        (plugin("ema", "close", kwargs={"period": 2.5}),
         "could not parse kwargs: 'decoding error: invalid type: floating point `2.5`, expected usize'\n\nCheck: registration of kwargs in the plugin."),
        (plugin("sma", "close"),
         "could not parse kwargs: 'eval error at offset 0: EOF while parsing'\n\nCheck: registration of kwargs in the plugin."),
    ]
    for expr, msg in cases:
        with pytest.raises(pl.exceptions.ComputeError) as err:
            df.select(expr)
        text = str(err.value)
        prefix = "the plugin failed with message: " + msg
        assert text.startswith(prefix) and text[len(prefix) : len(prefix) + 1] in ("", "\n"), text


def test_threads_agree_with_one_thread():
    bars = oracle.ohlcv(20_000, seed=3)
    close = oracle.sprinkle(bars["close"], 0.02, seed=4)
    df = pl.DataFrame({"close": close}).with_columns(
        pl.when(pl.int_range(pl.len()) % 97 == 5).then(None).otherwise(pl.col("close")).alias("close")
    )
    df = pl.concat([df.slice(0, 7_000), df.slice(7_000)], rechunk=False)
    query = lambda p: df.lazy().select(sma("close", p).alias("s"), ema("close", p).alias("e"))  # noqa: E731
    periods = [2, 5, 14, 50, 200, 3, 9, 30]
    single = [query(p).collect() for p in periods]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            many = list(pool.map(lambda p: query(p).collect(engine="streaming"), periods))
            for a, b in zip(single, many):
                assert a.equals(b)


def test_ema_against_ewm_mean(walk):
    # Class R: the same recurrence; Polars groups the multiply-adds differently.
    x = oracle.sprinkle(walk, 0.03, seed=1)
    df = pl.DataFrame({"close": x})
    for period in (1, 2, 14, 100):
        ours = df.select(ema("close", period))["close"].to_numpy()
        theirs = oracle.compress_scatter(
            lambda v: pl.Series(v).ewm_mean(span=period, adjust=False).to_numpy(), x
        )
        oracle.compare(ours, theirs, "R", scale=0.0, name=f"ema {period}")


def test_sma_against_rolling_mean(walk):
    # Class R: a running sum here, Polars' own rolling sum there.
    x = oracle.sprinkle(walk, 0.03, seed=2)
    df = pl.DataFrame({"close": x})
    for period in (1, 2, 14, 100):
        ours = df.select(sma("close", period))["close"].to_numpy()
        theirs = oracle.compress_scatter(
            lambda v: pl.Series(v).rolling_mean(window_size=period, min_samples=1).to_numpy(), x
        )
        oracle.compare(ours, theirs, "R", scale=0.0, name=f"sma {period}")
