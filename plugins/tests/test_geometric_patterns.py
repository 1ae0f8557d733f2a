"""The geometric-patterns plug-in through real Polars. Its shared contract (keywords,
inputs, missing and NaN rows, the reported field) runs in test_custom_family.py; here
its nested rows on a scripted head-and-shoulders top and inverse bottom, empty
input, swapped prices and skipped rows."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest

from plugin_cases import NAN
from plugin_host import plugin

FLAG = ("id", "is_bull", "pole_length", "pole_length_atr", "breakout_confirmed", "breakout_price")
HS = ("id", "is_bearish", "height", "height_atr", "score", "breakout_confirmed")
EMPTY_FLAG = (0, False, NAN, NAN, False, NAN)
EMPTY_HS = (0, False, NAN, NAN, NAN, False)


def path_bars(knots, mirrored=False):
    """Bars of range 1 around a path through (bar, midpoint) knots, straight between them."""
    highs, lows = [], []
    for k in range(len(knots) - 1):
        (b0, m0), (b1, m1) = knots[k], knots[k + 1]
        last = k + 2 == len(knots)
        for b in range(b0, b1 + 1 if last else b1):
            m = m0 + (m1 - m0) * (b - b0) / (b1 - b0)
            m = 20.0 - m if mirrored else m
            highs.append(m + 0.5)
            lows.append(m - 0.5)
    return highs, lows


# Swing strength 1: pivots high (3, 10.0), low (6, 5.0), high (9, 12.0), low (12, 5.2),
# high (15, 10.1); the top is accepted on row 16 and confirmed on row 17.
TOP = [(0, 7.0), (3, 9.5), (6, 5.5), (9, 11.5), (12, 5.7), (15, 9.6), (16, 5.0), (17, 4.0)]


def run(highs, lows, kwargs=None) -> pl.Series:
    frame = pl.DataFrame({"high": pl.Series(highs, dtype=pl.Float64), "low": pl.Series(lows, dtype=pl.Float64)})
    return frame.select(plugin("geometric_patterns", "high", "low",
                               kwargs={"swing_strength": 1} if kwargs is None else kwargs)).to_series()


def rows(out: pl.Series, kind: str) -> list[tuple]:
    inner = out.struct.field(kind)
    return list(zip(*(inner.struct.field(f).to_list() for f in inner.struct.fields)))


def same(a, b) -> bool:
    return all(x == y or (isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y))
               for x, y in zip(a, b, strict=True))


@pytest.mark.parametrize("mirrored,is_bearish,similarity", [(False, True, 17.5), (True, False, 11.25)])
def test_head_and_shoulders_confirmed(mirrored, is_bearish, similarity):
    out = run(*path_bars(TOP, mirrored))
    assert out.struct.fields == ["flag", "hs"]
    assert out.struct.field("hs").struct.fields == list(HS)
    assert out.struct.field("flag").struct.fields == list(FLAG)
    hs, flags = rows(out, "hs"), rows(out, "flag")
    flag_ids = [f[0] for f in flags if f[0] != 0]
    for i, h in enumerate(hs):
        if i != 17:
            assert same(h, EMPTY_HS), i
    hid, bearish, height, height_atr, score, confirmed = hs[17]
    # Ids come from one counter shared with the flags found on the way.
    assert hid == max(flag_ids, default=0) + 1
    assert (bearish, confirmed) == (is_bearish, True)
    assert height == pytest.approx(6.9, abs=1e-12)
    assert height_atr == pytest.approx(6.9, abs=1e-9)
    assert score == pytest.approx(30 + similarity + 10 + 18.72723, abs=1e-5)
    # A row without a flag holds the empty flag whatever its head-and-shoulders field holds.
    for f in flags:
        assert f[0] != 0 or same(f, EMPTY_FLAG)


def test_empty_input():
    out = run([], [])
    assert out.len() == 0
    for kind, names in (("flag", FLAG), ("hs", HS)):
        inner = out.struct.field(kind)
        assert inner.struct.fields == list(names)
        assert all(inner.struct.field(f).len() == 0 for f in names)


def walk(n, seed):
    rng = np.random.default_rng(seed)
    mid = 100 + np.cumsum(rng.normal(0, 1, n))
    half = 0.2 + rng.uniform(0, 1.5, n)
    return list(mid + half), list(mid - half)


def test_swapped_rows_step_alike():
    highs, lows = walk(3000, 5)
    out = run(highs, lows, {"swing_strength": 2})
    swap = np.random.default_rng(6).uniform(size=len(highs)) < 0.4
    sh = [lo if s else hi for hi, lo, s in zip(highs, lows, swap)]
    sl = [hi if s else lo for hi, lo, s in zip(highs, lows, swap)]
    swapped = run(sh, sl, {"swing_strength": 2})
    assert sum(r[0] != 0 for r in rows(out, "hs")) > 3 and sum(r[0] != 0 for r in rows(out, "flag")) > 3
    for kind in ("flag", "hs"):
        assert all(same(a, b) for a, b in zip(rows(out, kind), rows(swapped, kind)))


@pytest.mark.parametrize("high,low,missing", [(None, 1.0, True), (1.0, None, True), (NAN, 1.0, False),
                                              (1.0, NAN, False)])
def test_skipped_row(high, low, missing):
    # The row is missing in every field (NaN only in the Float64 fields for NaN) and
    # does not step the scanner: every other row is what the call without it gives.
    highs, lows = walk(2000, 9)
    at = 700
    out = run(highs[:at] + [high] + highs[at:], lows[:at] + [low] + lows[at:], {"swing_strength": 2})
    without = run(highs, lows, {"swing_strength": 2})
    for kind, empty in (("flag", EMPTY_FLAG), ("hs", EMPTY_HS)):
        got = rows(out, kind)
        want = [None if missing or not isinstance(e, float) else NAN for e in empty]
        assert same(got[at], tuple(want)), kind
        assert all(same(a, b) for a, b in zip(got[:at] + got[at + 1:], rows(without, kind)))
    assert sum(r[0] != 0 for r in rows(without, "hs")) > 0
