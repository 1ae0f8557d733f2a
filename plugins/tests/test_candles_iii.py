"""The two- and three-candle pattern plug-ins in real Polars: neck lines and
thrusting, kicking (by colour and by length), separating lines, three inside and
three outside, the crows, the stars (abandoned baby, morning/evening star and
their doji forms, tri-star) and the unique three river.

Oracle: talib.CDL<NAME> with its default penetrations (0.3 for the stars and the
abandoned baby), tolerance class E (the same code on every bar). Each plug-in
reports a bar's code over the last 32 bars, which for these patterns is the
full-history code, so TA-Lib over the whole series is the reference.
"""
from __future__ import annotations

import functools

import numpy as np
import pytest

import candles_data as cd

# pattern -> (lookback, the codes it gives)
PATTERNS = {
    "inneck": (11, {-100}),
    "onneck": (11, {-100}),
    "thrusting": (11, {-100}),
    "kicking": (11, {-100, 100}),
    "kickingbylength": (11, {-100, 100}),
    "separatinglines": (11, {-100, 100}),
    "3inside": (12, {-100, 100}),
    "3outside": (3, {-100, 100}),
    "2crows": (12, {-100}),
    "upsidegap2crows": (12, {-100}),
    "abandonedbaby": (12, {-100, 100}),
    "morningstar": (12, {100}),
    "eveningstar": (12, {-100}),
    "morningdojistar": (12, {100}),
    "eveningdojistar": (12, {-100}),
    "tristar": (12, {-100, 100}),
    "unique3river": (12, {100}),
}


@functools.cache
def codes(pattern: str, kind: str) -> np.ndarray:
    return cd.plugin_codes(pattern, cd.series(kind))


@pytest.mark.parametrize("kind", ["random", "crafted"])
@pytest.mark.parametrize("pattern", list(PATTERNS))
def test_every_bar_equals_talib(pattern, kind):
    # Kicking, the crows and the abandoned baby are rare among random bars: the
    # crafted series shows each of them dozens of times.
    cd.assert_matches_talib(pattern, cd.series(kind), min_hits=5 if kind == "crafted" else 1)
    if kind == "crafted":
        assert set(np.unique(codes(pattern, kind))) == {0.0} | {float(v) for v in PATTERNS[pattern][1]}


@pytest.mark.parametrize("pattern", list(PATTERNS))
def test_first_code_comes_after_the_lookback(pattern):
    """A formation that completes on bar lookback + 1 is reported; the same bars
    without the first one (the formation now completing on bar lookback) give 0
    on every bar."""
    lookback = PATTERNS[pattern][0]
    data = cd.series("crafted")
    full = cd.talib_codes(pattern, data)
    hits = np.nonzero(full)[0]
    j = int(hits[hits >= 2 * lookback][0])
    window = {k: v[j - lookback: j + 1] for k, v in data.items()}
    got = cd.plugin_codes(pattern, window)
    assert got[-1] == full[j] != 0
    assert np.array_equal(got, cd.talib_codes(pattern, window))
    late = {k: v[1:] for k, v in window.items()}
    assert not cd.plugin_codes(pattern, late).any()


def test_two_crows_is_zero_for_the_first_twelve_bars():
    """Bars 1 to 12 give 0 whatever they are, also when bars 10 to 12 form two
    crows; the same formation ending on bar 13 is reported."""
    ctx = [(100.0, 105.0, 95.0, 102.0)] * 10
    crows = [(100.0, 110.5, 99.5, 110.0), (113.0, 113.5, 111.5, 112.0), (112.5, 113.0, 104.5, 105.0)]
    for bars, expected_last in ((ctx[:9] + crows, 0.0), (ctx + crows, -100.0)):
        data = {k: np.array([b[i] for b in bars]) for i, k in enumerate(cd.OHLC)}
        got = cd.plugin_codes("2crows", data)
        assert not got[:12].any()
        assert got[-1] == expected_last == cd.talib_codes("2crows", data)[-1]


# Ten bars of body 2 and range 10 set the averages (long and short body 2, doji
# body 1, very short shadow 1, equal 0.5); the formation follows. The last close
# sits exactly on the 0.3 penetration level (no pattern: it must go beyond) or one
# grid step beyond it.
CONTEXT = [(100.0, 105.0, 95.0, 102.0)] * 10
STAR_CASES = [
    # (pattern, first, middle, last bar without its close, close on the level, code beyond, step)
    ("morningstar", (110, 110.5, 99.5, 100), (98, 98.5, 97, 97.5), (98, 103.5, 97.5), 103.0, 100, 0.25),
    ("morningdojistar", (110, 110.5, 99.5, 100), (97.75, 98.25, 97.25, 97.75), (98, 103.5, 97.5), 103.0, 100, 0.25),
    ("eveningstar", (100, 110.5, 99.5, 110), (112, 113, 111.5, 112.5), (112, 112.5, 106.5), 107.0, -100, -0.25),
    ("eveningdojistar", (100, 110.5, 99.5, 110), (112.25, 112.75, 111.75, 112.25), (112, 112.5, 106.5), 107.0, -100,
     -0.25),
    ("abandonedbaby", (110, 110.5, 99.5, 100), (98.5, 99, 98, 98.5), (99.5, 103.5, 99.25), 103.0, 100, 0.25),
    ("abandonedbaby", (100, 110.5, 99.5, 110), (111.5, 112, 111, 111.5), (110.5, 110.75, 106.5), 107.0, -100, -0.25),
]


@pytest.mark.parametrize("pattern, first, middle, last, level, code, step", STAR_CASES,
                         ids=[f"{c[0]}{c[5]:+d}" for c in STAR_CASES])
def test_penetration_is_three_tenths_of_the_first_body(pattern, first, middle, last, level, code, step):
    for close, expected in ((level, 0.0), (level + step, float(code))):
        bars = CONTEXT + [first, middle, (*last, close)]
        data = {k: np.array([b[i] for b in bars], dtype=float) for i, k in enumerate(cd.OHLC)}
        got = cd.plugin_codes(pattern, data)[-1]
        assert got == expected == cd.talib_codes(pattern, data)[-1], (pattern, close)


KICK_CASES = [
    # (second body's length: shorter, equal to, longer than the first's 3), kicking, kicking by length
    (2.5, 100, -100),
    (3.0, 100, -100),
    (3.5, 100, 100),
]


@pytest.mark.parametrize("length, kicking, by_length", KICK_CASES)
def test_kicking_by_length_takes_the_longer_marubozu(length, kicking, by_length):
    """A black marubozu of body 3, then a white one gapping above it: kicking takes
    the second colour, kicking by length the colour of the longer body (the first
    one on equal bodies)."""
    bars = CONTEXT + [(103.0, 103.0, 100.0, 100.0), (104.0, 104.0 + length, 104.0, 104.0 + length)]
    data = {k: np.array([b[i] for b in bars], dtype=float) for i, k in enumerate(cd.OHLC)}
    for pattern, expected in (("kicking", kicking), ("kickingbylength", by_length)):
        assert cd.plugin_codes(pattern, data)[-1] == expected == cd.talib_codes(pattern, data)[-1], pattern
    # The crafted series tells the two apart on many bars.
    assert np.count_nonzero(codes("kicking", "crafted") != codes("kickingbylength", "crafted")) >= 10
