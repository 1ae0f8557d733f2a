"""The multi-candle pattern plug-ins in real Polars: crows and soldiers, the three
line strike, the three stars in the south, advance block and stalled pattern,
breakaway, concealing baby swallow, the gap patterns, ladder bottom, mat hold,
rising/falling three methods, stick sandwich, and the hikkake pair with its
confirmations; and the complete set of cdl_* exports.

Oracle: talib.CDL<NAME> with its default penetration (0.5 for mat hold),
tolerance class E (the same code on every bar). Each plug-in reports a bar's code
over the last 32 bars, which for these patterns is the full-history code (also
for the hikkake pair, whose confirmation comes at most three bars after its
pattern), so TA-Lib over the whole series is the reference.
"""
from __future__ import annotations

import functools
import subprocess

import numpy as np
import pytest

import candles_data as cd
from plugin_host import plugin_path

# pattern -> (lookback, the codes it gives)
PATTERNS = {
    "3blackcrows": (13, {-100}),
    "3linestrike": (8, {-100, 100}),
    "3starsinsouth": (12, {100}),
    "3whitesoldiers": (12, {100}),
    "advanceblock": (12, {-100}),
    "breakaway": (14, {-100, 100}),
    "concealbabyswall": (13, {100}),
    "gapsidesidewhite": (7, {-100, 100}),
    "hikkake": (5, {-200, -100, 100, 200}),
    "hikkakemod": (10, {-200, -100, 100, 200}),
    "identical3crows": (12, {-100}),
    "ladderbottom": (14, {100}),
    "mathold": (14, {100}),
    "risefall3methods": (14, {-100, 100}),
    "stalledpattern": (12, {-100}),
    "sticksandwich": (7, {100}),
    "tasukigap": (7, {-100, 100}),
    "xsidegap3methods": (2, {-100, 100}),
}

# The formations of candles_data that aim at this group's patterns.
GROUP_FORMATIONS = {
    "three black crows", "three white soldiers", "identical three crows", "advance block", "stalled", "mat hold",
    "rising three", "falling three", "concealing baby swallow", "breakaway bearish", "breakaway bullish",
    "ladder bottom", "three stars in the south", "upside tasuki gap", "downside tasuki gap", "side-by-side white",
    "side-by-side white down", "stick sandwich", "three line strike", "three line strike down",
    "upside gap three methods", "downside gap three methods", "hikkake mod", "hikkake mod up", "hikkake",
}


@functools.cache
def data(kind: str) -> dict[str, np.ndarray]:
    """The standard random and crafted series, and "group": crafted bars whose
    formations are this group's only, so that each pattern and its near misses
    occur dozens of times."""
    if kind == "group":
        formations = [f for f in cd.FORMATIONS if f[0] in GROUP_FORMATIONS]
        assert len(formations) == len(GROUP_FORMATIONS)
        return cd.crafted_candles(12_000, seed=21, formations=formations)
    return cd.series(kind)


@pytest.mark.parametrize("kind", ["random", "crafted", "group"])
@pytest.mark.parametrize("pattern", list(PATTERNS))
def test_every_bar_equals_talib(pattern, kind):
    # Several of these formations hardly ever occur among random bars (the check
    # there is that none is seen where TA-Lib sees none); the crafted series show
    # each of them.
    cd.assert_matches_talib(pattern, data(kind), min_hits=0 if kind == "random" else 5)


@pytest.mark.parametrize("pattern", list(PATTERNS))
def test_codes_given(pattern):
    """Every code of the pattern occurs and no other: +-200 only for the hikkake pair."""
    seen = set()
    for kind in ("crafted", "group"):
        seen |= set(np.unique(cd.plugin_codes(pattern, data(kind))))
    assert seen == {0.0} | {float(v) for v in PATTERNS[pattern][1]}


@pytest.mark.parametrize("pattern", list(PATTERNS))
def test_first_code_comes_after_the_lookback(pattern):
    """A code on bar `lookback` (counted from 0) of a window is reported and equals
    TA-Lib's; the same bars without the first one (the code now falling on bar
    lookback - 1) give 0 on every bar."""
    lookback = PATTERNS[pattern][0]
    series = data("group")
    full = cd.talib_codes(pattern, series)
    for code in PATTERNS[pattern][1]:
        hits = np.nonzero(full == code)[0]
        j = int(hits[hits >= 2 * lookback][0])
        window = {k: v[j - lookback: j + 1] for k, v in series.items()}
        got = cd.plugin_codes(pattern, window)
        assert got[-1] == code
        assert np.array_equal(got, cd.talib_codes(pattern, window))
        late = {k: v[1:] for k, v in window.items()}
        assert not cd.plugin_codes(pattern, late).any()


# ---- the hikkake pair: pattern and confirmation -----------------------------------
#
# Twelve context bars of range 10 (the modified hikkake's near distance of the
# second bar is then 0.2 x 52/5 = 2.08), a mother bar, the inside bar(s) and the
# breakout bar, then follow-up bars given by their close: each one opens at its
# close and spans the bar before it, so none of them is an inside bar and no new
# pattern starts among them unless a case adds its bars explicitly.

CONTEXT = [(100.0, 105.0, 95.0, 102.0)] * 12
MOTHER = (100.0, 106.0, 94.0, 102.0)


def _bars(formation, closes):
    bars = CONTEXT + [MOTHER] + list(formation)
    for close in closes:
        _, high, low, _ = bars[-1]
        bars.append((close, max(high, close) + 0.5, min(low, close) - 0.5, close))
    return {k: np.array([b[i] for b in bars]) for i, k in enumerate(cd.OHLC)}


INSIDE = (100.0, 104.0, 97.0, 101.0)  # inside the mother: high 104, low 97
BULL = (99.0, 103.0, 96.0, 97.0)  # lower high and lower low than the inside bar
BEAR = (101.0, 105.0, 98.0, 104.0)  # higher high and higher low

HIKKAKE_CASES = [
    # (label, bars after the mother, follow-up closes, codes of the bars after the mother)
    ("bullish, confirmed on the next bar", [INSIDE, BULL], [105], [0, 100, 200]),
    ("bullish, confirmed on the third bar", [INSIDE, BULL], [101, 103, 104.5], [0, 100, 0, 0, 200]),
    ("a close at the inside high confirms nothing; the fourth bar is too late", [INSIDE, BULL],
     [104, 101, 102, 106], [0, 100, 0, 0, 0, 0]),
    ("confirmed once only", [INSIDE, BULL], [105, 106, 107], [0, 100, 200, 0, 0]),
    ("bearish, confirmed on the next bar", [INSIDE, BEAR], [96.5], [0, -100, -200]),
    ("bearish, a close at the inside low, then below it", [INSIDE, BEAR], [97, 96.5], [0, -100, 0, -200]),
    ("no breakout: higher high, lower low", [INSIDE, (100.0, 105.0, 96.0, 101.0)], [105, 96], [0, 0, 0, 0]),
    # The breakout bar's successor is an inside bar of it, and the next bar breaks out
    # upwards: a new bearish pattern replaces the pending bullish one, so the close
    # above the first inside bar (104.5) is not a confirmation, the close below the
    # second inside bar's low (97) is.
    ("a new pattern replaces the pending one",
     [INSIDE, BULL, (98.0, 102.0, 97.0, 99.0), (100.0, 103.5, 98.0, 103.0)], [104.5, 96],
     [0, 100, 0, -100, 0, -200]),
]

INSIDE2 = (98.0, 103.0, 98.0, 99.0)  # inside the inside bar: high 103, low 98
HIKKAKEMOD_CASES = [
    ("bullish, second bar closes near its low, confirmed on the third bar",
     [(100.0, 104.0, 97.0, 99.0), INSIDE2, (98.0, 102.0, 96.0, 97.0)], [100, 102, 103.5], [0, 0, 100, 0, 0, 200]),
    ("bullish, second bar closes beyond the near distance of its low",
     [(100.0, 104.0, 97.0, 99.25), INSIDE2, (98.0, 102.0, 96.0, 97.0)], [103.5], [0, 0, 0, 0]),
    ("bearish, second bar closes near its high, confirmed on the next bar",
     [(100.0, 104.0, 97.0, 102.0), INSIDE2, (101.0, 103.5, 98.5, 103.0)], [97.5], [0, 0, -100, -200]),
    ("bearish, second bar closes beyond the near distance of its high",
     [(100.0, 104.0, 97.0, 101.75), INSIDE2, (101.0, 103.5, 98.5, 103.0)], [97.5], [0, 0, 0, 0]),
    ("bearish, the confirmation comes on the fourth bar: too late",
     [(100.0, 104.0, 97.0, 102.0), INSIDE2, (101.0, 103.5, 98.5, 103.0)], [99, 100, 101, 97.5],
     [0, 0, -100, 0, 0, 0, 0]),
]


@pytest.mark.parametrize(
    "pattern, label, formation, closes, expected",
    [("hikkake", *c) for c in HIKKAKE_CASES] + [("hikkakemod", *c) for c in HIKKAKEMOD_CASES],
    ids=[f"hikkake: {c[0]}" for c in HIKKAKE_CASES] + [f"hikkakemod: {c[0]}" for c in HIKKAKEMOD_CASES],
)
def test_hikkake_pattern_and_confirmation(pattern, label, formation, closes, expected):
    bars = _bars(formation, closes)
    got = cd.plugin_codes(pattern, bars)
    after_mother = len(CONTEXT) + 1
    assert not got[:after_mother].any()
    assert got[after_mother:].tolist() == expected
    assert np.array_equal(got, cd.talib_codes(pattern, bars))


# ---- the complete family ----------------------------------------------------------

ALL_PATTERNS = (
    "2crows 3blackcrows 3inside 3linestrike 3outside 3starsinsouth 3whitesoldiers abandonedbaby advanceblock "
    "belthold breakaway closingmarubozu concealbabyswall counterattack darkcloudcover doji dojistar dragonflydoji "
    "engulfing eveningdojistar eveningstar gapsidesidewhite gravestonedoji hammer hangingman harami haramicross "
    "highwave hikkake hikkakemod homingpigeon identical3crows inneck invertedhammer kicking kickingbylength "
    "ladderbottom longleggeddoji longline marubozu matchinglow mathold morningdojistar morningstar onneck piercing "
    "rickshawman risefall3methods separatinglines shootingstar shortline spinningtop stalledpattern sticksandwich "
    "takuri tasukigap thrusting tristar unique3river upsidegap2crows xsidegap3methods"
).split()


def test_library_exports_exactly_the_sixty_one_candle_plugins():
    assert len(ALL_PATTERNS) == len(set(ALL_PATTERNS)) == 61
    out = subprocess.run(["nm", "-D", "--defined-only", plugin_path()], check=True, capture_output=True,
                         text=True).stdout
    functions = {line.split()[-1] for line in out.splitlines() if line.split()[-2] in ("T", "t", "W")}
    compute = {s for s in functions if s.startswith("_polars_plugin_cdl_")}
    fields = {s for s in functions if s.startswith("_polars_plugin_field_cdl_")}
    assert compute == {"_polars_plugin_cdl_" + p for p in ALL_PATTERNS}
    assert fields == {"_polars_plugin_field_cdl_" + p for p in ALL_PATTERNS}
