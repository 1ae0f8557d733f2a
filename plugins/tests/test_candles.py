"""The candlestick-pattern plug-ins cdl_* in real Polars.

Oracle: talib.CDL<NAME>, tolerance class E (the same code on every bar). The
plug-ins report each bar's code over the last 32 bars; for these patterns that is
the full-history code, so TA-Lib over the whole series is the reference.
"""
from __future__ import annotations

import math
import struct

import numpy as np
import polars as pl
import pytest

import candles_data as cd
from oracle import compress_scatter
from plugin_host import plugin

SINGLE_CANDLE = ["closingmarubozu", "highwave", "longleggeddoji", "longline", "marubozu", "rickshawman",
                 "shortline", "spinningtop"]
PATTERNS = ["doji"] + SINGLE_CANDLE


@pytest.mark.parametrize("kind", ["random", "crafted"])
@pytest.mark.parametrize("pattern", PATTERNS)
def test_every_bar_equals_talib(pattern, kind):
    cd.assert_matches_talib(pattern, cd.series(kind))


@pytest.mark.parametrize("pattern", PATTERNS)
def test_codes_and_first_bars(pattern):
    codes = cd.plugin_codes(pattern, cd.series("crafted"))
    allowed = {0.0, 100.0} if pattern in ("doji", "longleggeddoji", "rickshawman") else {0.0, 100.0, -100.0}
    assert set(np.unique(codes)) == allowed
    # 0 (never NaN) before the ten bars of averages exist, whatever the bars are.
    assert (codes[:10] == 0.0).all()


def cdl(pattern: str, *cols, kwargs=None) -> pl.Expr:
    return plugin("cdl_" + pattern, *cols, kwargs=kwargs).alias("code")


def test_missing_and_nan_rows_are_skipped():
    """A missing value in any input gives a missing row, a NaN (any sign or payload)
    a canonical NaN; neither row enters the window, so the other rows equal TA-Lib
    over the remaining bars."""
    data = cd.random_candles(3000, seed=4)
    rng = np.random.default_rng(9)
    odd_nan = struct.unpack("<d", struct.pack("<Q", 0xFFF8_0000_DEAD_BEEF))[0]
    nulls = np.zeros(3000, dtype=bool)
    cols = {}
    for j, k in enumerate(cd.OHLC):
        x = data[k].copy()
        x[rng.random(3000) < 0.01] = np.nan if j % 2 else odd_nan
        miss = rng.random(3000) < 0.01
        nulls |= miss
        cols[k] = pl.Series(k, x).scatter(np.nonzero(miss)[0], None)
    df = pl.DataFrame(cols)
    for pattern in ("marubozu", "spinningtop", "doji"):
        out = df.select(cdl(pattern, *cd.OHLC)).to_series()
        got = out.to_numpy()
        assert out.is_null().to_numpy().tolist() == nulls.tolist()
        expected = compress_scatter(
            lambda o, h, l, c: cd.talib_codes(pattern, {"open": o, "high": h, "low": l, "close": c}),
            *(np.where(nulls, 0.0, np.asarray(df[k].fill_null(0.0))) for k in cd.OHLC),
            nulls=nulls,
        )
        present = ~nulls
        assert np.array_equal(got[present], expected[present], equal_nan=True), pattern
        nan_rows = present & np.isnan(got)
        assert nan_rows.any()
        bits = got[nan_rows].view(np.uint64)
        assert (bits == 0x7FF8_0000_0000_0000).all()


def test_infinite_prices_reach_the_recogniser():
    data = {k: v.copy() for k, v in cd.random_candles(100, seed=5).items()}
    data["high"][40] = math.inf
    data["low"][60] = -math.inf
    for pattern in PATTERNS:
        codes = cd.plugin_codes(pattern, data)
        assert not np.isnan(codes).any()
        assert set(np.unique(codes)) <= {0.0, 100.0, -100.0}


EDGE_CASES = [
    # (columns, expected rows)
    ("four empty columns", [[], [], [], []], 0),
    ("lengths 10, 8, 12, 9", [list(range(100, 100 + n)) for n in (10, 8, 12, 9)], 8),
]


@pytest.mark.parametrize("label, columns, rows", EDGE_CASES, ids=[c[0] for c in EDGE_CASES])
def test_shortest_input_sets_the_length(label, columns, rows):
    lits = [pl.lit(pl.Series(f"c{i}", c, dtype=pl.Float64)) for i, c in enumerate(columns)]
    out = pl.select(cdl("marubozu", *lits)).to_series()
    assert out.dtype == pl.Float64
    assert out.len() == rows
    assert out.null_count() == 0


ERRORS = [
    # (frame, columns given, expected message)
    ("three Float64 columns", {"o": [1.0], "h": [1.0], "l": [1.0]}, ["o", "h", "l"], "the plugin panicked"),
    ("second column Int64", {"o": [1.0], "h": [1]}, ["o", "h"],
     "invalid series dtype: expected `Float64`, got `i64` for series with name `h`"),
    ("Float32 first of two", {"o": pl.Series([1.0], dtype=pl.Float32), "h": [1.0]}, ["o", "h"],
     "invalid series dtype: expected `Float64`, got `f32` for series with name `o`"),
    ("Int64 close", {"o": [1.0], "h": [1.0], "l": [1.0], "c": [1]}, ["o", "h", "l", "c"],
     "invalid series dtype: expected `Float64`, got `i64` for series with name `c`"),
]


@pytest.mark.parametrize("label, frame, cols, message", ERRORS, ids=[e[0] for e in ERRORS])
def test_refused_inputs(label, frame, cols, message):
    df = pl.DataFrame(frame)
    for pattern in ("doji", "marubozu"):
        with pytest.raises(pl.exceptions.ComputeError, match=message.replace("`", ".")):
            df.select(cdl(pattern, *cols))


def test_extra_columns_kwargs_and_chunks_change_nothing():
    data = cd.series("crafted")
    df = cd.frame(data).head(3000)
    base = {p: df.select(cdl(p, *cd.OHLC)).to_series() for p in ("doji", "rickshawman")}
    extra = df.with_columns(s=pl.lit("x"), i=pl.lit(7, dtype=pl.Int64))
    # Three chunks breaking at different rows per column are not possible in one
    # frame, so break the frame itself at two rows.
    chunked = pl.concat([df.slice(0, 1000), df.slice(1000, 1), df.slice(1001)], rechunk=False)
    assert chunked.n_chunks() == 3
    for p, expected in base.items():
        variants = {
            "fifth and sixth columns": extra.select(cdl(p, *cd.OHLC, "s", "i")),
            "keyword arguments": df.select(cdl(p, *cd.OHLC, kwargs={"timeperiod": 5})),
            "three chunks": chunked.select(cdl(p, *cd.OHLC)),
            "streaming engine": df.lazy().select(cdl(p, *cd.OHLC)).collect(engine="streaming"),
        }
        for label, got in variants.items():
            assert got.to_series().equals(expected), f"{p}: {label}"
            assert got.to_series().null_count() == 0


FIELDS = [
    # (input columns, dtypes)
    ("o h l c", {"o": pl.Float64, "h": pl.Float64, "l": pl.Float64, "c": pl.Float64}),
    ("one input", {"o": pl.Float64}),
    ("other types", {"o": pl.Int32, "h": pl.String}),
]


@pytest.mark.parametrize("label, schema", FIELDS, ids=[f[0] for f in FIELDS])
def test_output_field_is_first_name_float64(label, schema):
    lf = pl.LazyFrame(schema=schema)
    for pattern in PATTERNS:
        out = lf.select(plugin("cdl_" + pattern, *schema)).collect_schema()
        assert list(out.items()) == [("o", pl.Float64)], pattern


def test_reported_schema_equals_result():
    df = cd.frame(cd.random_candles(50, seed=3))
    for pattern in PATTERNS:
        q = df.lazy().select(plugin("cdl_" + pattern, *cd.OHLC))
        assert q.collect().schema == q.collect_schema()


def _rounding_tie_series(pattern: str, trials: int, seed: int):
    """Short series (at most 32 bars, so the plug-in's window is the whole series)
    whose last bar sits exactly on one of three roundings of its 0.1 x average
    threshold: factor x (total / period) with the total rolled as total + (in - out),
    (factor x total) / period, and the total rolled as (total + in) - out. Only
    series where the three differ are kept: the oracle decides each one."""
    rng = np.random.default_rng(seed)
    out = []
    while len(out) < 3 * trials:
        n = int(rng.integers(12, 33))
        r = np.round(rng.uniform(0.1, 3.0, n), 1)
        totals = []
        for mode in (1, 2):
            t = 0.0
            for j in range(10):
                t = t + r[j]
            for i in range(10, n - 1):
                t = t + (r[i] - r[i - 10]) if mode == 1 else (t + r[i]) - r[i - 10]
            totals.append(t)
        thresholds = {0.1 * (totals[0] / 10), (0.1 * totals[0]) / 10, 0.1 * (totals[1] / 10)}
        if len(thresholds) == 1:
            continue
        for thr in thresholds:
            o, c, h, lo = np.zeros(n), np.zeros(n), r / 2, -r / 2  # high - low == r exactly
            if pattern == "longleggeddoji":  # body on the doji threshold, long shadows
                c[-1], h[-1], lo[-1] = thr, 5.0, -5.0
            else:  # marubozu: long black body, upper shadow on the very-short threshold
                c[-1], h[-1], lo[-1] = -1.0, thr, -1.0
            out.append({"open": o, "high": h, "low": lo, "close": c})
    return out


@pytest.mark.parametrize("pattern", ["longleggeddoji", "marubozu"])
def test_averages_round_like_talib(pattern):
    """Class E on threshold ties where only the rounding of the average decides."""
    cases = _rounding_tie_series(pattern, trials=150, seed=1)
    parts = [cd.frame(d).with_columns(trial=pl.lit(k)) for k, d in enumerate(cases)]
    df = pl.concat(parts)
    got = df.select(plugin("cdl_" + pattern, *cd.OHLC).over("trial").alias("code"), "trial")
    last = got.group_by("trial", maintain_order=True).last()["code"].to_numpy()
    expected = np.array([cd.talib_codes(pattern, d)[-1] for d in cases])
    assert np.array_equal(last, expected)
    assert 0 < np.count_nonzero(expected) < len(expected)  # the ties go both ways
