"""Price-transform, volatility and volume plug-ins through real Polars: the family
contract, the edge cases of each plug-in as tables, and TA-Lib as oracle.
"""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_cases import INF, NAN, NEG_PAYLOAD_NAN, ComputedNaN, assert_matches_talib, assert_rows, run
from plugin_host import plugin

HL = ("high", "low")
HLC = ("high", "low", "close")
OHLC = ("open", "high", "low", "close")
HLCV = ("high", "low", "close", "volume")

# The plug-ins without a keyword record (the price transforms, `trange`, `ad`) and
# those with one.
FAMILY = [
    fc.keywordless("avgprice", OHLC),
    fc.keywordless("medprice", HL),
    fc.keywordless("typprice", HLC),
    fc.keywordless("wclprice", HLC),
    fc.keywordless("trange", HLC),
    fc.keywordless("ad", HLCV),
    fc.PluginEntry("atr", HLC, "SinglePeriodKwargs", (fc.Kwarg("timeperiod", "usize"),), {"timeperiod": 5},
                   extra_kwargs=({"timeperiod": 1}, {"timeperiod": 0})),
    fc.PluginEntry("natr", HLC, "SinglePeriodKwargs", (fc.Kwarg("timeperiod", "usize"),), {"timeperiod": 5},
                   extra_kwargs=({"timeperiod": 1},)),
    fc.PluginEntry("adosc", HLCV, "AdoscKwargs", (fc.Kwarg("fastperiod", "usize"), fc.Kwarg("slowperiod", "usize")),
                   {"fastperiod": 3, "slowperiod": 10}, extra_kwargs=({"fastperiod": 10, "slowperiod": 3},)),
]


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)


# ---- price transforms ------------------------------------------------------------------

PRICE_CASES = [
    # plug-in, inputs by position (one row each), expected value
    ("typprice", (0.1, 0.2, 0.3), 0.20000000000000004),  # left to right, divided by 3.0
    ("avgprice", (0.1, 0.2, 0.3, 0.4), 0.25),
    ("wclprice", (1e16, 1.0, 1.0), 2500000000000000.5),  # (c + c) + (h + l)
    ("wclprice", (0.1, 0.2, 0.3), 0.225),
    ("medprice", (0.1, 0.2), 0.15000000000000002),
    ("medprice", (INF, -INF), ComputedNaN("nan")),  # computed, not a null
    ("medprice", (INF, 1.0), INF),
    ("typprice", (NEG_PAYLOAD_NAN, 1.0, 2.0), NAN),  # canonical NaN whatever came in
    ("avgprice", (1.0, 2.0, 3.0, None), None),
    ("avgprice", (NAN, 2.0, None, 4.0), None),  # null wins over NaN
    ("wclprice", (1.0, NAN, 3.0), NAN),
]


@pytest.mark.parametrize("name,row,want", PRICE_CASES)
def test_price_transform_rows(name, row, want):
    got = run(name, {f"c{k}": [v] for k, v in enumerate(row)})
    assert_rows(got, [want], name)


def test_price_transform_shortest_input_and_empty():
    got = run("typprice", {"h": [3.0, 6.0, 9.0, 12.0], "l": [0.0, 0.0, 0.0], "c": [0.0, 3.0, 3.0, 3.0, 3.0]})
    assert_rows(got, [1.0, 3.0, 4.0], "typprice")
    frame = pl.DataFrame({"h": [], "l": []}, schema={"h": pl.Float64, "l": pl.Float64})
    res = frame.select(plugin("medprice", "h", "l"))
    assert res.schema == pl.Schema({"h": pl.Float64}) and res.height == 0


# ---- volatility -----------------------------------------------------------------------

H = [12.0, 11.0, 13.0, 12.5, 14.0, 13.0]
L = [9.0, 10.5, 11.0, 11.5, 12.0, 12.5]
C = [10.0, 11.0, 12.0, 12.0, 13.5, 12.8]
# True ranges from the second bar: 1.0, 2.0, 1.0, 2.0, 1.0 (0.5 range, gap to 13.5).
TR = [NAN, 1.0, 2.0, 1.0, 2.0, 1.0]


def test_trange_and_atr_on_a_crafted_series():
    assert_rows(run("trange", {"h": H, "l": L, "c": C}), TR, "trange")
    # Seed: mean of the first 2 ranges; then Wilder smoothing.
    atr2 = [NAN, NAN, 1.5, (1.5 + 1.0) / 2.0, (1.0 * 1.25 + 2.0) / 2.0, (1.0 * 1.625 + 1.0) / 2.0]
    assert_rows(run("atr", {"h": H, "l": L, "c": C}, {"timeperiod": 2}), atr2, "atr")
    natr2 = [NAN, NAN] + [a / c * 100.0 for a, c in zip(atr2[2:], C[2:])]
    assert_rows(run("natr", {"h": H, "l": L, "c": C}, {"timeperiod": 2}), natr2, "natr")


@pytest.mark.parametrize("name", ["atr", "natr"])
def test_period_zero_gives_nan_on_every_stepped_row(name):
    got = run(name, {"h": [2.0, None, 3.0, NAN, 4.0], "l": [1.0, 1.0, 1.0, 1.0, 1.0], "c": [1.5] * 5},
              {"timeperiod": 0})
    assert_rows(got, [NAN, None, NAN, NAN, NAN], name)


def test_atr_period_one_equals_trange(bars):
    frame = pl.DataFrame({k: bars[k][:500] for k in HLC})
    atr = frame.select(plugin("atr", *HLC, kwargs={"timeperiod": 1})).to_series()
    tr = frame.select(plugin("trange", *HLC)).to_series()
    oracle.compare(atr.to_numpy(), tr.to_numpy(), "E", name="atr(1) vs trange")


def test_natr_of_a_zero_close_is_zero():
    got = run("natr", {"h": [2.0, 3.0, 1.0, 2.0], "l": [1.0, 1.0, -1.0, -2.0], "c": [1.5, 2.0, 0.0, -1.0]},
              {"timeperiod": 1})
    # True ranges 2, 3, 4 with timeperiod 1: the ATR is the true range.
    assert_rows(got, [NAN, 2.0 / 2.0 * 100.0, 0.0, 4.0 / -1.0 * 100.0], "natr")


# The previous close is that of the last stepped row: a null or NaN row is passed
# over. Rows: the true range of the row after the gap is measured from close 10.
GAP_CASES = [
    # (high, low, close) of the middle row, its expected output
    ((11.0, 10.0, None), None),
    ((NAN, 10.0, 30.0), NAN),
    ((None, NAN, 30.0), None),
]


@pytest.mark.parametrize("middle,want_middle", GAP_CASES)
def test_gap_rows_keep_the_previous_close(middle, want_middle, name="trange"):
    rows = [(12.0, 9.0, 10.0), middle, (12.5, 12.0, 12.0)]
    got = run(name, {k: [r[i] for r in rows] for i, k in enumerate("hlc")})
    # Against close 10: max(0.5, |12.5 - 10|, |12 - 10|) = 2.5.
    assert_rows(got, [NAN, want_middle, 2.5], name)


def test_atr_reads_the_previous_close_from_the_third_input(bars):
    frame = pl.DataFrame({k: bars[k][:100] for k in HLC})
    kw = {"timeperiod": 5}
    atr = frame.select(plugin("atr", "high", "low", "close", kwargs=kw)).to_series().to_numpy()
    swapped = frame.select(plugin("atr", "close", "low", "high", kwargs=kw)).to_series().to_numpy()
    assert not np.array_equal(atr[5:], swapped[5:])


# ---- volume ------------------------------------------------------------------------


def test_ad_has_no_warm_up_and_skips_flat_bars():
    h = [10.0, 10.0, 9.0, 12.0]
    lo = [8.0, 10.0, 11.0, 10.0]  # row 1: high == low; row 2: high below low
    c = [9.5, 10.0, 10.0, 11.0]
    v = [100.0, 50.0, 70.0, 40.0]
    first = ((9.5 - 8.0) - (10.0 - 9.5)) / 2.0 * 100.0
    last = ((11.0 - 10.0) - (12.0 - 11.0)) / 2.0 * 40.0 + first
    assert_rows(run("ad", {"h": h, "l": lo, "c": c, "v": v}), [first, first, first, last], "ad")


def test_ad_result_has_the_shortest_length():
    cols = {"h": [2.0] * 5, "l": [1.0] * 7, "c": [1.5] * 7, "v": [1.0] * 6}
    for name, kw in (("ad", None), ("adosc", {"fastperiod": 1, "slowperiod": 2})):
        assert len(run(name, cols, kw)) == 5


@pytest.mark.parametrize("fast,slow", [(0, 3), (3, 0), (0, 0)])
def test_adosc_with_a_zero_period_is_nan_on_every_present_row(fast, slow, bars):
    frame = pl.DataFrame({k: bars[k][:60] for k in HLCV}).with_columns(
        pl.when(pl.int_range(pl.len()) == 7).then(None).otherwise(pl.col("volume")).alias("volume"))
    got = frame.select(plugin("adosc", *HLCV, kwargs={"fastperiod": fast, "slowperiod": slow})).to_series()
    assert got.is_null().to_list() == [i == 7 for i in range(60)]
    assert got.drop_nulls().is_nan().all()


def test_adosc_keyword_forms(bars):
    frame = pl.DataFrame({k: bars[k][:80] for k in HLCV})
    as_dict = frame.select(plugin("adosc", *HLCV, kwargs={"fastperiod": 3, "slowperiod": 10})).to_series()
    as_list = frame.select(plugin("adosc", *HLCV, kwargs=[3, 10])).to_series()
    fc.assert_same_columns(as_list, as_dict, "list form")
    cases = [
        ({"fastperiod": 3}, "decoding error: missing field `slowperiod`"),
        ([3], "decoding error: invalid length 1, expected struct AdoscKwargs with 2 elements"),
    ]
    for kwargs, text in cases:
        assert fc.polars_error(frame, plugin("adosc", *HLCV, kwargs=kwargs)) == fc.kwargs_message(text)


# ---- TA-Lib as oracle ------------------------------------------------------------------

# The bars' prices are far from 0 and never equal between bars, so TA-Lib's guards
# (|close| < 1e-8 in NATR among them) never fire.
ORACLES = [
    # plug-in, inputs, keywords, TA-Lib call, class
    ("avgprice", OHLC, None, lambda b: talib.AVGPRICE(b["open"], b["high"], b["low"], b["close"]), "R"),
    ("medprice", HL, None, lambda b: talib.MEDPRICE(b["high"], b["low"]), "E"),
    ("typprice", HLC, None, lambda b: talib.TYPPRICE(b["high"], b["low"], b["close"]), "E"),
    ("wclprice", HLC, None, lambda b: talib.WCLPRICE(b["high"], b["low"], b["close"]), "E"),
    ("trange", HLC, None, lambda b: talib.TRANGE(b["high"], b["low"], b["close"]), "E"),
    ("ad", HLCV, None, lambda b: talib.AD(b["high"], b["low"], b["close"], b["volume"]), "E"),
    # With this TA-Lib wheel ATR and NATR agree with ours only to rounding (its
    # smoothing is not the same sequence of roundings): class R.
    ("atr", HLC, {"timeperiod": 14}, lambda b: talib.ATR(b["high"], b["low"], b["close"], 14), "R"),
    ("atr", HLC, {"timeperiod": 1}, lambda b: talib.ATR(b["high"], b["low"], b["close"], 1), "R"),
    ("natr", HLC, {"timeperiod": 14}, lambda b: talib.NATR(b["high"], b["low"], b["close"], 14), "R"),
    # TA-Lib seeds both averages with the first A/D value; ours with the mean of the
    # first `period` values: the same from 20 x slowperiod bars on.
    ("adosc", HLCV, {"fastperiod": 3, "slowperiod": 10},
     lambda b: talib.ADOSC(b["high"], b["low"], b["close"], b["volume"], 3, 10), ("C", 200)),
]


@pytest.mark.parametrize("name,inputs,kwargs,ta,cls", ORACLES, ids=lambda v: v if isinstance(v, str) else None)
def test_against_talib(name, inputs, kwargs, ta, cls, bars):
    """Compress and scatter, null rows in the last input."""
    assert_matches_talib(name, inputs, kwargs, ta, cls, bars, seed=40, nulls=(-1, 97, 5))
