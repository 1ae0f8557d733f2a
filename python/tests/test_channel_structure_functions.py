"""The exponential ATR and the band, channel, trend and price-structure functions
through the loader: edge cases, the NaN rule, TA-Lib and pandas as oracles, and
the plug-ins over the same cores in real Polars."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import polars as pl
import pytest
import talib

import oracle
import tessaline_python as tp
from numpy_forms import as_list
from plugin_host import plugin
from tessaline_python import _wire
from test_classic_functions import columns, raw_call

NAN = float("nan")
H5, L3, C4, O6 = [12.0, 13, 14, 15, 16], [10.0, 11, 9], [11.0, 12, 13, 14], [11.0, 12, 10, 13, 15, 14]


def first_three(f, *vectors):
    """f over the vectors as given, and over each cut to three elements."""
    return f(*vectors), f(*[v[:3] for v in vectors])


# ---- edge cases ------------------------------------------------------------------------

EDGE_CASES = [
    # The exponential average has no warm-up: the first true range is high - low.
    ("atr first bar", lambda: tp.atr(14, [10.0], [8.0], [9.0]), [2.0]),
    ("supertrend cut to the shortest",
     lambda: first_three(lambda h, l, c: tp.supertrend(10, 3.0, h, l, c), H5, L3, C4), "same"),
    ("heikin_ashi cut to the shortest",
     lambda: first_three(lambda o, h, l, c: tp.heikin_ashi(o, h, l, c), O6, H5, L3, C4), "same"),
    ("anchored_vwap cut at the anchor",
     lambda: first_three(lambda p, v, a: tp.anchored_vwap(p, v, a), H5, C4, [False, True, False]), "same"),
    ("anchored_vwap restarts at an anchor",
     lambda: tp.anchored_vwap([1.0, 3.0, 5.0, 7.0], [1.0, 1.0, 2.0, 2.0], [False, False, True, False]),
     [1.0, 2.0, 5.0, 6.0]),
    ("kalmanfilter first output is the first input", lambda: tp.kalmanfilter(0.1, 2.0, [101.25, 90.0])[0], 101.25),
    ("mama five elements with inverted limits",
     lambda: tp.mama(0.05, 0.5, [1.0, 2.0, 3.0, 4.0, 5.0])[4], tp.MamaResult(5.0, 5.0)),
    ("fractals flag the completing bar",
     lambda: tp.fractals([1.0, 2.0, 5.0, 2.0, 1.0, 1.0], [3.0, 2.0, 0.0, 2.0, 3.0, 3.0])[3:],
     [tp.FractalsResult(False, False), tp.FractalsResult(True, True), tp.FractalsResult(False, False)]),
    ("pivot_points from the previous bar",
     lambda: tp.pivot_points([0.0, 12.0], [0.0, 9.0], [0.0, 12.0]), [tp.PivotPointsResult(0.0, 0.0, 0.0, 0.0, 0.0)] * 2),
    ("pivot_points levels",
     lambda: tp.pivot_points([12.0, 1.0], [9.0, 1.0], [12.0, 1.0])[1], tp.PivotPointsResult(11.0, 13.0, 10.0, 14.0, 8.0)),
    ("donchian period 0 reports the start values",
     lambda: tp.donchian([2.0], [1.0], 0), [tp.DonchianResult(-1.7976931348623157e308, 0.0, 1.7976931348623157e308)]),
    ("market structure first element",
     lambda: tp.market_structure_batch(0, [2.0, 3.0], [1.0, 2.0])[0],
     tp.MarketStructureStateResult(0, None, None, None, 1, 1)),
    # The depth in use saturates at the largest u32 instead of keeping its low bits.
    ("market structure depth saturates",
     lambda: tp.market_structure_batch(2**32 + 5, [2.0], [1.0])[0].swing_depth_used, 2**32 - 1),
]


@pytest.mark.parametrize("case, want", [(c[1], c[2]) for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    got = case()
    if want == "same":
        got, want = got
    assert oracle.canonical(got) == oracle.canonical(want)


def test_mama_with_inverted_limits_fails_from_the_sixth_element():
    with pytest.raises(tp.TessalineError) as err:
        tp.mama(0.05, 0.5, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    assert str(err.value) == "MAMA: slowlimit must not exceed fastlimit"


def test_anchor_byte_other_than_0_or_1_fails_naming_anchor():
    with pytest.raises(tp.TessalineError) as err:
        raw_call("anchored_vwap", [[1.0], [1.0], None], 2, b"\x00\x00\x00\x01\x02")
    assert str(err.value) == "Failed to convert arg 'anchor':\nunexpected byte for Boolean"


def test_market_structure_over_a_swinging_series():
    # Swing highs 10, 12, 14: bullish from the second higher high, confirmed on bar 10. The
    # higher low 6 (bar 7) is recorded while no structure stands; the equal low of bar 12
    # is not. The lower high 12 (bar 14) flips the structure bearish on the bar that
    # confirms it, and is not recorded.
    highs = [9.0, 10, 9, 8, 11, 12, 11, 10, 13, 14, 13, 12, 11, 11, 12, 11, 10, 10]
    lows = [5.5, 6, 5, 6, 7, 8, 7, 6, 8, 9, 8, 7, 6, 7, 8, 7, 6, 6]
    got = tp.market_structure_batch(1, highs, lows)
    flips = [(k, s.current_flip) for k, s in enumerate(got) if s.current_flip is not None]
    assert [s.bar_index for s in got] == list(range(1, len(highs) + 1))
    assert all(s.swing_depth_used == 1 for s in got)
    assert {s.bias for s in got} == {0, 1, 2}
    assert flips == [(15, tp.FlipEventResult(True, 12.0, 14, 2))]
    assert got[15].bias == 2 and got[14].bias == 1
    assert [s.bias for s in got[9:11]] == [0, 1]
    assert got[-1].last_swing_high == tp.SwingPointResult(9, 14.0, True)
    assert got[-1].last_swing_low == tp.SwingPointResult(7, 6.0, False)


def test_ttmsqueeze_direction_is_the_squeeze_flag():
    b = oracle.ohlcv(1500, seed=23)
    got = tp.ttmsqueeze(20, 2.0, 1.5, b["high"], b["low"], b["close"])
    assert {r.direction for r in as_list(got)} == {0, 1}


# ---- NaN: not stepped where the core would keep it for good -----------------------------

HL, HLC = ("high", "low"), ("high", "low", "close")
# function: (call over bars, the inputs whose NaN is not stepped)
NOT_STEPPED = {
    "atr": (lambda b: tp.atr(14, b["high"], b["low"], b["close"]), HLC),
    "atrts": (lambda b: tp.atrts(14, 3.0, b["high"], b["low"], b["close"]), HLC),
    "supertrend": (lambda b: tp.supertrend(10, 3.0, b["high"], b["low"], b["close"]), HLC),
    "vortex": (lambda b: tp.vortex(14, b["high"], b["low"], b["close"]), HL),
    "keltner": (lambda b: tp.keltner(b["high"], b["low"], b["close"], 20, 10, 2.0), HLC),
    "ttmsqueeze": (lambda b: tp.ttmsqueeze(20, 2.0, 1.5, b["high"], b["low"], b["close"]), HLC),
    "wavetrend": (lambda b: tp.wavetrend(10, 21, 4, b["high"], b["low"], b["close"]), HLC),
    "heikin_ashi": (lambda b: tp.heikin_ashi(b["open"], b["high"], b["low"], b["close"]), ("open",) + HLC),
    "mama": (lambda b: tp.mama(0.5, 0.05, b["close"]), ("close",)),
    "kalmanfilter": (lambda b: tp.kalmanfilter(0.01, 1.0, b["close"]), ("close",)),
    "anchored_vwap": (lambda b: tp.anchored_vwap(b["close"], b["volume"], b["anchor"]), ("close", "volume")),
}


def nan_bars(n: int = 400) -> dict:
    b = {k: list(v) for k, v in oracle.ohlcv(n, seed=3).items()}
    b["anchor"] = [k % 90 == 0 for k in range(n)]
    return b


def is_empty(field) -> bool:
    return math.isnan(field) if isinstance(field, float) else field in (0, False)


@pytest.mark.parametrize("name, arg", [(n, a) for n, (_, args) in NOT_STEPPED.items() for a in args])
def test_nan_that_would_stick_gives_the_empty_element_and_is_not_stepped(name, arg):
    call, k = NOT_STEPPED[name][0], 150
    bars = nan_bars()
    with_nan = dict(bars, **{arg: bars[arg][:k] + [NAN] + bars[arg][k + 1:]})
    without = {a: v[:k] + v[k + 1:] for a, v in bars.items()}
    got = call(with_nan)
    assert all(is_empty(f) for f in (got[k] if isinstance(got[k], tuple) else [got[k]]))
    assert oracle.canonical(got[:k] + got[k + 1:]) == oracle.canonical(call(without))


# ---- oracles ------------------------------------------------------------------------------

def pandas_atr(b, p):
    prev = np.concatenate([[np.nan], b["close"][:-1]])
    tr = pd.concat([pd.Series(b["high"] - b["low"]), pd.Series(np.abs(b["high"] - prev)),
                    pd.Series(np.abs(b["low"] - prev))], axis=1).max(axis=1)
    return tr.ewm(alpha=2.0 / (p + 1), adjust=False).mean().to_numpy()


def midpoint(b, p):
    hi = pd.Series(b["high"]).rolling(p, min_periods=1).max()
    lo = pd.Series(b["low"]).rolling(p, min_periods=1).min()
    return ((hi + lo) * 0.5).to_numpy(), hi.to_numpy(), lo.to_numpy()


ORACLES = [
    ("mama", lambda b: columns(tp.mama(0.5, 0.05, b["close"])),
     lambda b: list(talib.MAMA(b["close"], fastlimit=0.5, slowlimit=0.05)), ("C", 300)),
    ("atr", lambda b: columns(tp.atr(14, b["high"], b["low"], b["close"])), lambda b: [pandas_atr(b, 14)], "R"),
    ("donchian", lambda b: columns(tp.donchian(b["high"], b["low"], 20)),
     lambda b: [midpoint(b, 20)[i] for i in (1, 0, 2)], "E"),
    ("ichimoku", lambda b: [columns(tp.ichimoku(b["high"], b["low"], 9, 26, 52))[i] for i in (0, 1, 3)],
     lambda b: [midpoint(b, p)[0] for p in (9, 26, 52)], "E"),
]


@pytest.mark.parametrize("ours, theirs, cls", [o[1:] for o in ORACLES], ids=[o[0] for o in ORACLES])
def test_against_the_oracle(ours, theirs, cls, bars):
    got, want = ours(bars), theirs(bars)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        oracle.compare(g, w, cls, scale=1.0)


# ---- the plug-ins over the same cores -----------------------------------------------------

def structure_layout(result):
    """market_structure_batch in the plug-in's twelve fields."""
    def row(s):
        h, l, f = s.last_swing_high, s.last_swing_low, s.current_flip
        return (s.bias, h.price if h else NAN, h.bar if h else 0, l.price if l else NAN, l.bar if l else 0,
                f is not None, f.is_bearish if f else False, f.price if f else NAN, f.bar if f else 0,
                f.structure_strength if f else 0, s.swing_depth_used, s.bar_index)
    return columns([row(s) for s in as_list(result, _wire.Sequence(tp._registry.records["MarketStructureStateResult"]))])


# (function over the bars, plug-in, its inputs, its keywords)
TWINS = [
    (lambda b: tp.supertrend(10, 3.0, b["high"], b["low"], b["close"]), "supertrend", HLC,
     {"period": 10, "multiplier": 3.0}),
    (lambda b: tp.keltner(b["high"], b["low"], b["close"], 20, 10, 2.0), "keltner_channels", HLC,
     {"ema_period": 20, "atr_period": 10, "multiplier": 2.0}),
    (lambda b: tp.atrts(14, 3.0, b["high"], b["low"], b["close"]), "atr_trailing_stop", HLC,
     {"period": 14, "multiplier": 3.0}),
    (lambda b: tp.donchian(b["high"], b["low"], 20), "donchian_channels", HL, {"period": 20}),
    (lambda b: tp.ichimoku(b["high"], b["low"], 9, 26, 52), "ichimoku_cloud", HL, {"p1": 9, "p2": 26, "p3": 52}),
    (lambda b: tp.fractals(b["high"], b["low"]), "bill_williams_fractals", HL, None),
    (lambda b: tp.heikin_ashi(b["open"], b["high"], b["low"], b["close"]), "heikin_ashi", ("open",) + HLC, None),
    (lambda b: tp.pivot_points(b["high"], b["low"], b["close"]), "pivot_points", HLC, None),
    (lambda b: tp.alma(9, 0.85, 6.0, b["close"]), "alma", ("close",), {"period": 9, "offset": 0.85, "sigma": 6.0}),
    (lambda b: tp.ttmsqueeze(20, 2.0, 1.5, b["high"], b["low"], b["close"]), "ttm_squeeze", HLC,
     {"period": 20, "multiplier_bb": 2.0, "multiplier_kc": 1.5}),
    (lambda b: tp.anchored_vwap(b["close"], b["volume"], b["anchor"]), "anchored_vwap",
     ("close", "volume", "anchor"), None),
    (lambda b: tp.vortex(14, b["high"], b["low"], b["close"]), "vortex_indicator", HLC, {"period": 14}),
    (lambda b: tp.wavetrend(10, 21, 4, b["high"], b["low"], b["close"]), "wavetrend", HLC,
     {"n1": 10, "n2": 21, "n3": 4}),
    (lambda b: structure_layout(tp.market_structure_batch(3, b["high"], b["low"])), "market_structure", HL,
     {"swing_strength": 3}),
    (lambda b: tp.hma(16, b["close"]), "hma", ("close",), {"period": 16}),
    (lambda b: tp.kalmanfilter(0.01, 1.0, b["close"]), "kalman", ("close",), {"q": 0.01, "r": 1.0}),
    (lambda b: tp.mama(0.5, 0.05, b["close"]), "mama", ("close",), {"fastlimit": 0.5, "slowlimit": 0.05}),
]


def plugin_columns(name, inputs, kwargs, bars) -> list[np.ndarray]:
    frame = pl.DataFrame({k: bars[k] for k in inputs})
    out = frame.select(plugin(name, *inputs, kwargs=kwargs)).to_series()
    fields = [out.struct.field(f) for f in out.struct.fields] if out.dtype == pl.Struct else [out]
    return [f.cast(pl.Float64).to_numpy() for f in fields]


@pytest.mark.parametrize("ours, name, inputs, kwargs", TWINS, ids=[t[1] for t in TWINS])
def test_equals_the_plugin_bit_for_bit(ours, name, inputs, kwargs):
    bars = oracle.ohlcv(3000, seed=17)
    bars["anchor"] = [k % 250 == 0 for k in range(3000)]
    got = ours(bars)
    got = got if isinstance(got, list) and isinstance(got[0], np.ndarray) else columns(got)
    theirs = plugin_columns(name, inputs, kwargs, bars)
    assert len(got) == len(theirs)
    for o, t in zip(got, theirs):
        oracle.compare(o, t, "E", name=name)
