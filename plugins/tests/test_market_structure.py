"""The market-structure plug-in through real Polars. Its shared contract runs in
test_custom_family.py; here its own rows and the properties of its swing points,
bias and flips on random walks, against Polars' centred rolling extremes."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest

from family_conformance import PANIC, polars_error
from plugin_cases import NAN, assert_rows
from plugin_host import plugin

FIELDS = ("bias", "last_high_price", "last_high_bar", "last_low_price", "last_low_bar", "has_flip", "flip_bearish",
          "flip_price", "flip_bar", "flip_strength", "swing_depth", "bar_index")
FLOATS = {"last_high_price", "last_low_price", "flip_price"}


def frame_of(highs: list, lows: list) -> pl.DataFrame:
    return pl.DataFrame({"high": pl.Series(highs, dtype=pl.Float64), "low": pl.Series(lows, dtype=pl.Float64)})


def run(frame: pl.DataFrame, kwargs) -> pl.Series:
    return frame.select(plugin("market_structure", "high", "low", kwargs=kwargs)).to_series()


def fields_of(highs: list, lows: list, kwargs) -> dict[str, list]:
    out = run(frame_of(highs, lows), kwargs)
    assert tuple(out.struct.fields) == FIELDS
    return {f: out.struct.field(f).to_list() for f in FIELDS}


F, T = False, True
FLIP_HIGHS = [1, 5, 1, 6, 1, 7, 1, 6.5, 1]


@pytest.mark.parametrize("highs,lows,s,want", [
    # Strength 1: the swing high 3 of bar 1 is confirmed on row 2; the lows have none.
    ([1, 3, 2], [0, 1, 0.5], 1,
     {"bias": [0, 0, 0], "last_high_price": [NAN, NAN, 3], "last_high_bar": [0, 0, 1],
      "last_low_price": [NAN] * 3, "last_low_bar": [0] * 3, "has_flip": [F] * 3, "flip_bearish": [F] * 3,
      "flip_price": [NAN] * 3, "flip_bar": [0] * 3, "flip_strength": [0] * 3, "swing_depth": [1] * 3,
      "bar_index": [1, 2, 3]}),
    ([1, 3, 2], [0, 1, 0.5], 0, {"last_high_price": [NAN, NAN, 3], "swing_depth": [1] * 3}),
    # Lows mirror: the swing low 1 of bar 1.
    ([5, 5, 5], [3, 1, 2], 1, {"last_low_price": [NAN, NAN, 1], "last_low_bar": [0, 0, 1]}),
    # Equal neighbouring highs both qualify; the second lies within the spacing.
    ([1, 3, 3, 1], [0, 2, 2, 0], 1, {"last_high_price": [NAN, NAN, 3, 3], "last_high_bar": [0, 0, 1, 1]}),
    # Strength 2: the swing 6 four bars (2s) after the swing 5 is a higher high ...
    ([1, 2, 5, 2, 1, 2, 6, 2, 1], [-9] * 9, 2,
     {"last_high_price": [NAN] * 4 + [5] * 4 + [6], "last_high_bar": [0] * 4 + [2] * 4 + [6], "bias": [0] * 9}),
    # ... the swing 6 three bars (2s - 1) after it is ignored; no swing price before row 2s.
    ([1, 2, 5, 2, 3, 6, 2, 1, 0], [-9] * 9, 2,
     {"last_high_price": [NAN] * 4 + [5] * 5, "last_high_bar": [0] * 4 + [2] * 5,
      "last_low_price": [NAN] * 4 + [-9] * 5}),
    # Higher highs 6 and 7 after 5: bullish on row 6; the lower high 6.5 flips bearish with
    # strength 2 on row 8, and the last swing high stays 7 (bar 5).
    (FLIP_HIGHS, [0] * 9, 1,
     {"bias": [0] * 6 + [1, 1, 2], "has_flip": [F] * 8 + [T], "flip_bearish": [F] * 8 + [T],
      "flip_price": [NAN] * 8 + [6.5], "flip_bar": [0] * 8 + [7], "flip_strength": [0] * 8 + [2],
      "last_high_price": [NAN, NAN, 5, 5, 6, 6, 7, 7, 7], "last_high_bar": [0, 0, 1, 1, 3, 3, 5, 5, 5]}),
    # A lower high while neutral is recorded.
    ([1, 5, 1, 4, 1], [0] * 5, 1, {"bias": [0] * 5, "last_high_price": [NAN, NAN, 5, 5, 4]}),
    # A high below the low: the row is stepped with the two swapped (1, 3, 2 over 0).
    ([0, 0, 0], [1, 3, 2], 1, {"last_high_price": [NAN, NAN, 3], "last_low_price": [NAN, NAN, 0]}),
    # A missing row is missing in every field, a NaN row NaN in the float fields and
    # missing in the others; neither is stepped: 1, 3, 2 as above.
    ([1, None, 3, NAN, 2], [0, 0, 1, 0, 0.5], 1,
     {"bias": [0, None, 0, None, 0], "last_high_price": [NAN, None, NAN, NAN, 3],
      "last_high_bar": [0, None, 0, None, 1], "has_flip": [F, None, F, None, F],
      "flip_price": [NAN, None, NAN, NAN, NAN], "swing_depth": [1, None, 1, None, 1],
      "bar_index": [1, None, 2, None, 3]}),
    # Infinite prices are data.
    ([1, float("inf"), 1, 5, 1], [0] * 5, 1, {"last_high_price": [NAN, NAN, float("inf"), float("inf"), 5]}),
])
def test_rows(highs, lows, s, want):
    got = fields_of(highs, lows, {"swing_strength": s})
    for f, values in want.items():
        if f in FLOATS:
            assert_rows(got[f], [v if v is None else float(v) for v in values], f)
        else:
            assert got[f] == values, f


def test_sizes_and_sequence_form():
    """A strength far beyond the column allocates nothing for it and its depth
    saturates at the 32-bit maximum; a strength whose windows' room 2s + 4 overflows
    is a panic; the sequence [s] is the dictionary."""
    rng = np.random.default_rng(5)
    mid = 100 + np.cumsum(rng.normal(size=200))
    frame = frame_of(list(mid + 0.5), list(mid - 0.5))
    got = run(frame, {"swing_strength": 2**40})
    assert got.struct.field("swing_depth").to_list() == [2**32 - 1] * 200
    assert got.struct.field("last_high_price").is_nan().all() and not got.struct.field("has_flip").any()
    assert run(frame, {"swing_strength": 2**63 - 3}).struct.field("bar_index").to_list() == list(range(1, 201))
    assert polars_error(frame, plugin("market_structure", "high", "low", kwargs={"swing_strength": 2**63 - 2})) == PANIC
    assert run(frame, [3]).equals(run(frame, {"swing_strength": 3}))


def test_swapped_rows_step_alike():
    """Rows whose high lies below their low give the steps of the rows swapped back."""
    rng = np.random.default_rng(11)
    mid = 100 + np.cumsum(rng.normal(size=2000))
    half = 0.1 + rng.random(2000)
    high, low = mid + half, mid - half
    swap = rng.random(2000) < 0.3
    crossed = frame_of(list(np.where(swap, low, high)), list(np.where(swap, high, low)))
    assert run(crossed, {"swing_strength": 2}).equals(run(frame_of(list(high), list(low)), {"swing_strength": 2}))


def recorded(bars: np.ndarray, prices: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The bars of the swing points recorded, in order (each is reported until the
    next), and the row on which each is first reported."""
    rows = np.nonzero(~np.isnan(prices))[0]
    points, first = np.unique(bars[rows], return_index=True)
    return points, rows[first]


@pytest.mark.parametrize("seed", range(20))
def test_walk_properties(seed):
    """On a random walk of 5,000 bars, for strengths 1 to 5: every recorded swing
    high (low) is the maximum (minimum) of the 2s + 1 bars centred on its bar, and
    first reported s rows after it; swings of one kind lie at least 2s bars apart;
    the bias never returns to neutral once set; a flip turns a set bias whose count
    is at least 2."""
    rng = np.random.default_rng(1000 + seed)
    n = 5000
    mid = 100 + np.cumsum(rng.normal(size=n))
    half = 0.2 + rng.random(n)
    high, low = mid + half, mid - half
    frame = frame_of(list(high), list(low))
    for s in range(1, 6):
        out = run(frame, {"swing_strength": s}).struct.unnest()
        col = {f: out[f].to_numpy() for f in FIELDS}
        rows = np.arange(n)
        for kind, prices, extreme in (("high", high, pl.Series(high).rolling_max(2 * s + 1, center=True)),
                                      ("low", low, pl.Series(low).rolling_min(2 * s + 1, center=True))):
            bar, price = col[f"last_{kind}_bar"], col[f"last_{kind}_price"]
            points, first = recorded(bar, price)
            assert len(points) > 20, (kind, s)
            assert (price[first] == prices[points]).all(), (kind, s)
            assert (prices[points] == extreme.to_numpy()[points]).all(), (kind, s)
            assert (first == points + s).all(), (kind, s)
            assert (np.diff(points) >= 2 * s).all(), (kind, s)
        bias = col["bias"]
        set_at = np.argmax(bias != 0)
        assert bias[0] == 0 and (bias[set_at:] != 0).all(), s
        flips = np.nonzero(col["has_flip"])[0]
        assert len(flips) > 0, s
        bearish = col["flip_bearish"][flips]
        assert (col["flip_strength"][flips] >= 2).all()
        assert (bias[flips - 1] == np.where(bearish, 1, 2)).all()
        assert (bias[flips] == np.where(bearish, 2, 1)).all()
        assert (col["bar_index"] == rows + 1).all() and (col["swing_depth"] == s).all()
