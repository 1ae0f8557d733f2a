"""The one- and two-candle pattern plug-ins (doji and hammer shapes, belt hold, and
the pairs: star, engulfing, harami, counterattack, dark cloud, piercing, homing
pigeon, matching low) in real Polars.

Oracle: talib.CDL<NAME>, tolerance class E (the same code on every bar). For
engulfing, harami and harami cross the oracle's +-80 (an edge that only touches)
is read as 0: touching is not the pattern here.
"""
from __future__ import annotations

import numpy as np
import pytest

import candles_data as cd

# pattern -> (lookback, codes it can give)
BULL, BEAR, BOTH = {0.0, 100.0}, {0.0, -100.0}, {0.0, 100.0, -100.0}
PATTERNS = {
    "dragonflydoji": (10, BULL),
    "gravestonedoji": (10, BULL),
    "takuri": (10, BULL),
    "hammer": (11, BULL),
    "hangingman": (11, BEAR),
    "invertedhammer": (11, BULL),
    "shootingstar": (11, BEAR),
    "belthold": (10, BOTH),
    "dojistar": (11, BOTH),
    "engulfing": (2, BOTH),
    "harami": (11, BOTH),
    "haramicross": (11, BOTH),
    "counterattack": (11, BOTH),
    "darkcloudcover": (11, BEAR),
    "piercing": (11, BULL),
    "homingpigeon": (11, BULL),
    "matchinglow": (6, BULL),
}
TOUCHING = ("engulfing", "harami", "haramicross")


@pytest.mark.parametrize("kind", ["random", "crafted"])
@pytest.mark.parametrize("pattern", PATTERNS)
def test_every_bar_equals_talib(pattern, kind):
    data = cd.series(kind)
    cd.assert_matches_talib(pattern, data, touching_as_zero=pattern in TOUCHING)
    codes = cd.plugin_codes(pattern, data)
    assert set(np.unique(codes)) == PATTERNS[pattern][1]


@pytest.mark.parametrize("pattern", TOUCHING)
def test_touching_edges_in_the_crafted_series_are_zero(pattern):
    """The grid series holds many bodies with an edge on the other body's edge; the
    oracle marks them +-80, the plug-in 0."""
    data = cd.series("crafted")
    touching = np.abs(cd.talib_codes(pattern, data)) == 80
    assert touching.sum() >= 100
    assert (cd.plugin_codes(pattern, data)[touching] == 0.0).all()


@pytest.mark.parametrize("pattern", PATTERNS)
def test_first_bar_that_can_show_the_pattern(pattern):
    """A formation found in the crafted series, cut so that it ends on bar
    `lookback` (the first bar evaluated), is seen there; cut one bar shorter, so
    that it ends inside the lookback, it gives 0."""
    lookback = PATTERNS[pattern][0]
    data = cd.series("crafted")
    full = cd.plugin_codes(pattern, data)
    hits = np.nonzero(full)[0]
    j = hits[hits >= lookback + 1][0]
    for start, expected_nonzero in ((j - lookback, True), (j - lookback + 1, False)):
        cut = {k: v[start: j + 1] for k, v in data.items()}
        ours = cd.plugin_codes(pattern, cut)
        assert np.array_equal(ours, cd.talib_codes(pattern, cut, touching_as_zero=pattern in TOUCHING))
        assert (ours[-1] != 0) == expected_nonzero
        assert (ours[:lookback] == 0).all()


# Eleven bars of body 2, range 10, then the pattern's candles: the first pattern
# candle's averages are exact (long/short body 2, doji body 1, very short shadow 1,
# near 2, equal 0.5), the second's include the first candle.
CONTEXT = [(100, 105, 95, 102)] * 11
# Bodies 2, 1.5 x 9, 0.5: with a black candle of body 2.5 after them, the long-body
# average of the next candle is exactly 1.5.
CONTEXT_LONG_15 = [(100, 105, 95, 102)] + [(100, 105, 95, 101.5)] * 9 + [(100, 105, 95, 100.5)]

# (pattern, what sits on its threshold, candles at the tie, candles just on the
# pattern's side, context). The oracle decides whether the tie is the pattern; the
# second set shows that the tie alone decides.
TIES = [
    ("invertedhammer", "body = short-body average",
     [(102, 103, 99, 100), (97, 102, 97, 99)], [(102, 103, 99, 100), (97, 102, 97, 98.75)], CONTEXT),
    ("shootingstar", "body = short-body average",
     [(100, 103, 99, 102), (105, 110, 105, 103)], [(100, 103, 99, 102), (105, 110, 105, 103.25)], CONTEXT),
    ("haramicross", "body = doji average",
     [(100, 106, 96, 105), (102, 104, 101, 103)], [(100, 106, 96, 105), (102, 104, 101, 102.75)], CONTEXT),
    ("counterattack", "first body = long-body average",
     [(102, 103, 99, 100), (96, 101, 95, 100)], [(102.25, 103, 99, 100), (96, 101, 95, 100)], CONTEXT),
    ("counterattack", "close = first close + equal",
     [(103, 104, 99, 100), (96, 101, 95, 100.5)], [(103, 104, 99, 100), (96, 101, 95, 100.25)], CONTEXT),
    ("counterattack", "close = first close - equal",
     [(103, 104, 99, 100), (96, 101, 95, 99.5)], [(103, 104, 99, 100), (96, 101, 95, 99.75)], CONTEXT),
    ("darkcloudcover", "first body = long-body average",
     [(100, 105, 95, 102), (106, 107, 100, 100.5)], [(100, 105, 95, 102.25), (106, 107, 100, 100.5)], CONTEXT),
    ("darkcloudcover", "close at half the first body",
     [(100, 106, 96, 104), (107, 108, 101, 102)], [(100, 106, 96, 104), (107, 108, 101, 101.75)], CONTEXT),
    ("piercing", "first body = long-body average",
     [(102, 105, 95, 100), (94, 102, 93, 101.5)], [(102.25, 105, 95, 100), (94, 102, 93, 101.5)], CONTEXT),
    ("piercing", "second body = long-body average",
     [(102.5, 103, 100, 100), (99.875, 102, 99, 101.375)], [(102.5, 103, 100, 100), (99.875, 102, 99, 101.5)],
     CONTEXT_LONG_15),
    ("piercing", "close at half the first body",
     [(104, 105, 96, 100), (95, 103, 94, 102)], [(104, 105, 96, 100), (95, 103, 94, 102.25)], CONTEXT),
    ("homingpigeon", "first body = long-body average",
     [(102, 105, 95, 100), (101.5, 103, 99, 100.5)], [(102.25, 105, 95, 100), (101.5, 103, 99, 100.5)], CONTEXT),
    ("matchinglow", "close = first close + equal",
     [(103, 104, 99, 100), (101, 102, 99, 100.5)], [(103, 104, 99, 100), (101, 102, 99, 100.25)], CONTEXT),
    ("matchinglow", "close = first close - equal",
     [(103, 104, 99, 100), (101, 102, 99, 99.5)], [(103, 104, 99, 100), (101, 102, 99, 99.75)], CONTEXT),
]


def _bars(candles) -> dict[str, np.ndarray]:
    a = np.array(candles, dtype=float)
    return {k: a[:, j] for j, k in enumerate(cd.OHLC)}


@pytest.mark.parametrize("pattern, label, tie, inside, context", TIES, ids=[f"{t[0]}: {t[1]}" for t in TIES])
def test_threshold_ties_decided_like_talib(pattern, label, tie, inside, context):
    for candles in (tie, inside):
        data = _bars(context + candles)
        assert cd.plugin_codes(pattern, data)[-1] == cd.talib_codes(pattern, data)[-1]
    assert cd.talib_codes(pattern, _bars(context + inside))[-1] != 0


# (pattern, the edge that touches, touching candles, the same with that edge
# strictly beyond, code of the strict pair)
TOUCHES = [
    ("engulfing", "white opens at the black close",
     [(103, 104, 99, 100), (100, 105, 99, 104)], [(103, 104, 99, 100), (99.75, 105, 99, 104)], 100),
    ("engulfing", "white closes at the black open",
     [(103, 104, 99, 100), (99, 105, 98, 103)], [(103, 104, 99, 100), (99, 105, 98, 103.25)], 100),
    ("engulfing", "black opens at the white close",
     [(100, 104, 99, 103), (103, 104, 98, 99)], [(100, 104, 99, 103), (103.25, 104, 98, 99)], -100),
    ("engulfing", "black closes at the white open",
     [(100, 104, 99, 103), (104, 105, 98, 100)], [(100, 104, 99, 103), (104, 105, 98, 99.75)], -100),
    ("engulfing", "equal bodies",
     [(100, 104, 99, 103), (103, 104, 98, 100)], [(100, 104, 99, 103), (103.25, 104, 98, 99.75)], -100),
    ("harami", "tops equal",
     [(100, 106, 96, 105), (105, 106, 103, 104)], [(100, 106, 96, 105), (104.75, 106, 103, 104)], -100),
    ("harami", "bottoms equal",
     [(100, 106, 96, 105), (101, 106, 99, 100)], [(100, 106, 96, 105), (101, 106, 99, 100.25)], -100),
    ("harami", "black first, tops equal",
     [(105, 106, 96, 100), (104, 106, 99, 105)], [(105, 106, 96, 100), (104, 106, 99, 104.75)], 100),
    ("haramicross", "doji at the top",
     [(100, 106, 96, 105), (105, 106, 103, 105)], [(100, 106, 96, 105), (104.75, 106, 103, 104.75)], -100),
    ("haramicross", "doji at the bottom",
     [(105, 106, 96, 100), (100, 106, 99, 100)], [(105, 106, 96, 100), (100.25, 106, 99, 100.25)], 100),
]


@pytest.mark.parametrize("pattern, label, touching, strict, code", TOUCHES, ids=[f"{t[0]}: {t[1]}" for t in TOUCHES])
def test_touching_edge_is_not_the_pattern(pattern, label, touching, strict, code):
    data = _bars(CONTEXT + touching)
    assert cd.plugin_codes(pattern, data)[-1] == 0.0
    assert abs(cd.talib_codes(pattern, data)[-1]) in (0.0, 80.0)
    data = _bars(CONTEXT + strict)
    assert cd.plugin_codes(pattern, data)[-1] == code
    assert cd.talib_codes(pattern, data)[-1] == code
