"""The regime classifier plug-ins through real Polars: regimes_tar and
volatility_clusterer. Their shared contract runs in test_custom_family.py; here
their own cases, and numpy's searchsorted as the oracle of the threshold bands."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest

from family_conformance import polars_error
from plugin_cases import NAN
from plugin_host import plugin

INF = float("inf")
HLC = ("high", "low", "close")


def tar(values: list, thresholds) -> list:
    frame = pl.DataFrame({"x": pl.Series(values, dtype=pl.Float64)})
    kwargs = thresholds if isinstance(thresholds, list) and thresholds and isinstance(thresholds[0], list) \
        else {"thresholds": thresholds}
    return frame.select(plugin("regimes_tar", "x", kwargs=kwargs)).to_series().to_list()


@pytest.mark.parametrize("thresholds,values,want", [
    ([1.0, 2.0], [0.5, 1.0, 1.5, 2.0, 2.5], [0, 5, 5, 6, 1]),  # the highest threshold itself: 6, not 1
    ([2.0, 1.0], [0.5, 1.0, 1.5, 2.0, 2.5], [0, 5, 5, 6, 1]),
    ([[2.0, 1.0]], [0.5, 1.0, 1.5, 2.0, 2.5], [0, 5, 5, 6, 1]),  # the one-element sequence form
    ([2, 1], [0.5, 1.0, 1.5, 2.0, 2.5], [0, 5, 5, 6, 1]),  # integers
    ([1.0], [0.5, 1.0, 1.5], [0, 5, 1]),
    ([1.0, 1.0, 2.0], [0.9, 1.0, 1.5, 2.0, 3.0], [0, 6, 6, 7, 1]),
    ([1.0, 2.0], [INF, -INF], [1, 0]),
    ([float(t) for t in range(1, 301)], [260.5, 255.0, 300.0, 300.5], [8, 259, 48, 1]),  # band 260 travels as 4
    ([], [0.5, NAN, None, INF], [0, None, None, 0]),
    # A null or NaN row is null and never compared, so it cannot fail.
    ([1.0, 2.0], [1.5, None, NAN, 0.5], [5, None, None, 0]),
    ([NAN], [None, NAN], [None, None]),
    ([NAN], [], []),
])
def test_tar_codes(thresholds, values, want):
    assert tar(values, thresholds) == want


@pytest.mark.parametrize("thresholds,values", [
    ([1.0, NAN], []),  # two or more with a NaN fail before any row
    ([NAN, 2.0, 3.0], [1.0]),
    ([NAN], [1.0]),  # a single NaN fails at the first comparison
])
def test_tar_thresholds_that_cannot_be_ordered(thresholds, values):
    frame = pl.DataFrame({"x": pl.Series(values, dtype=pl.Float64)})
    assert polars_error(frame, plugin("regimes_tar", "x", kwargs={"thresholds": thresholds})) == "PANIC"


def test_tar_against_numpy_searchsorted():
    """Class E: the band is numpy's searchsorted(side="right") over the sorted
    thresholds, plus the equality rule, on 10,000 values with repeated thresholds
    (values drawn partly from the thresholds themselves)."""
    rng = np.random.default_rng(8)
    thresholds = np.round(rng.normal(0, 1, 40), 1)  # rounding repeats some
    assert len(np.unique(thresholds)) < len(thresholds)
    values = np.where(rng.random(10_000) < 0.2, rng.choice(thresholds, 10_000), rng.normal(0, 1.3, 10_000))
    ordered = np.sort(thresholds, kind="stable")
    k = np.searchsorted(ordered, values, side="right")
    equal = (k > 0) & (ordered[np.maximum(k - 1, 0)] == values)
    want = np.where(equal | ((k > 0) & (k < len(ordered))), k + 4, np.where(k == 0, 0, 1))
    assert tar(values.tolist(), thresholds.tolist()) == want.tolist()


def clusterer(frame: pl.DataFrame, atr_period: int, window_size: int, k: int) -> pl.Series:
    kwargs = {"atr_period": atr_period, "window_size": window_size, "k": k}
    return frame.select(plugin("volatility_clusterer", *HLC, kwargs=kwargs)).to_series()


@pytest.fixture
def hlc():
    """2,000 bars whose volatility changes every 150 bars (ranges about 0.2 and 4)."""
    rng = np.random.default_rng(21)
    sd = np.where((np.arange(2000) // 150) % 2 == 0, 0.1, 2.0)
    close = 100 + np.cumsum(rng.normal(0, 1, 2000) * sd)
    prev = np.r_[close[0], close[:-1]]
    wick = np.abs(rng.normal(0, 1, 2000)) * sd
    return pl.DataFrame({"high": np.maximum(prev, close) + wick, "low": np.minimum(prev, close) - wick,
                         "close": close})


@pytest.mark.parametrize("window_size,k,warm,codes", [
    (20, 2, 19, {0, 3}),
    (30, 3, 29, {0, 5, 3}),
    (100, 3, 99, {0, 5, 3}),
    (50, 5, 49, {0, 5, 6, 7, 3}),
    (29, 3, 2000, {0}),  # a window below 10 k never classifies
    (20, 3, 2000, {0}),
])
def test_clusterer_warm_up_and_codes(hlc, window_size, k, warm, codes):
    out = clusterer(hlc, 14, window_size, k).to_list()
    assert set(out[:warm]) == {0}
    assert set(out) == codes  # codes 1 and 2 never occur


def test_clusterer_k_below_two(hlc):
    for k in (0, 1):
        assert polars_error(hlc, plugin("volatility_clusterer", *HLC, kwargs={"atr_period": 14, "window_size": 20,
                                                                              "k": k})) == "PANIC"
        assert clusterer(hlc.head(0), 14, 20, k).len() == 0


def test_clusterer_flat_bars_then_one_move():
    """Flat bars keep every centre at 0.0; the first move seeds the centres from the
    window (zeros, the move last) and lands in the highest: code 3."""
    rows = [(100.0, 100.0, 100.0)] * 40 + [(101.0, 99.0, 100.0)]
    frame = pl.DataFrame(rows, schema=list(HLC), orient="row")
    for window_size, k in ((20, 2), (30, 3)):
        assert clusterer(frame, 14, window_size, k).to_list() == [0] * 40 + [3]


def test_clusterer_skips_rows_it_cannot_use(hlc):
    """A row with high and low missing, or with an infinity, is null and not stepped: no
    failure at row 20, and every other row is what the column without it gives."""
    bad = [25, 60, 61, 300]
    gappy = hlc.with_columns(hlc["high"].scatter(bad[:2], None), hlc["low"].scatter(bad[:2], None).scatter([bad[3]], -INF),
                             hlc["close"].scatter([bad[2]], INF))
    got = clusterer(gappy, 14, 20, 2)
    skip = pl.Series(np.isin(np.arange(hlc.height), bad))
    assert got.is_null().to_list() == skip.to_list()
    assert got.filter(~skip).to_list() == clusterer(hlc.filter(~skip), 14, 20, 2).to_list()


def vote(columns: list[list], weights: list) -> list:
    frame = pl.DataFrame({f"c{k}": pl.Series(c, dtype=pl.UInt32) for k, c in enumerate(columns)})
    return frame.select(plugin("regimes_ensemble", *frame.columns, kwargs={"weights": weights})).to_series().to_list()


@pytest.mark.parametrize("columns,weights,want", [
    ([[2], [2], [1]], [1.0, 1.0, 1.0], [2]),
    ([[2], [2], [1]], [0.5, 0.5, 2.0], [1]),  # 1.0 against 2.0
    ([[2], [1], [1]], [5.0], [2]),  # the inputs beyond the list weigh 1.0
    ([[2], [1], [1]], [5.0, 1.0, 1.0, 9.0, -3.0], [2]),  # weights beyond the inputs change nothing
    ([[None], [None]], [1.0, 2.0], [0]),  # a missing code votes as 0
    ([[0], [None]], [1.0, -7.0], [0]),
    ([[260]], [], [4]),  # 260 is Other(0) inside, like 4
    ([[2], [3]], [1.0, 1.0], [2]),  # a tie: the code seen first
    ([[3], [2]], [1.0, 1.0], [3]),
    ([[2], [3]], [float("nan"), 1.0], [3]),  # a NaN total never beats a number
    ([[2], [3]], [float("nan"), float("nan")], [2]),
])
def test_ensemble_votes(columns, weights, want):
    assert vote(columns, weights) == want


def test_ensemble_over_an_empty_first_input():
    """Empty, whatever the later inputs hold."""
    frame = pl.DataFrame({"a": pl.Series([1, 2], dtype=pl.UInt32)})
    out = frame.select(plugin("regimes_ensemble", pl.col("a").head(0), "a", kwargs={"weights": []})).to_series()
    assert out.dtype == pl.UInt32 and out.len() == 0


def test_ensemble_of_one_input_gives_it_back():
    """One input and no weights: every code 0 to 259 comes back, a missing one as 0; and
    a regimes_tar column passes through unchanged."""
    codes = list(range(260)) + [None, 7]
    assert vote([codes], []) == list(range(260)) + [0, 7]
    rng = np.random.default_rng(2)
    frame = pl.DataFrame({"x": rng.normal(0, 100, 3000)})
    tar_codes = frame.select(plugin("regimes_tar", "x", kwargs={"thresholds": list(range(-300, 300, 2))}))
    assert len(set(tar_codes.to_series())) > 250
    back = tar_codes.select(plugin("regimes_ensemble", "x", kwargs={"weights": []})).to_series()
    assert back.to_list() == tar_codes.to_series().to_list()
