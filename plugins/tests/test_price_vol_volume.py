"""Price-transform, volatility and volume plug-ins through real Polars: the family
contract, the edge cases of each plug-in as tables, and TA-Lib as oracle.

The plug-ins without a keyword record (the price transforms, `trange`, `ad`) share
the keyword-free checks defined here, which the math and arithmetic plug-in tests
reuse.
"""
from __future__ import annotations

import ctypes
import math
import pickle

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

HL = ("high", "low")
HLC = ("high", "low", "close")
OHLC = ("open", "high", "low", "close")
HLCV = ("high", "low", "close", "volume")

CANONICAL_NAN = 0x7FF8000000000000


def keywordless(name: str, inputs: tuple[str, ...]) -> fc.PluginEntry:
    """A plug-in that reads no keyword record."""
    return fc.PluginEntry(name, inputs, "", (), {})


# ---- keyword-free family checks --------------------------------------------------


def check_keywords_ignored(entry: fc.PluginEntry, bars: dict) -> None:
    """Any keyword bytes are accepted unread: none, dictionaries of any content, and
    bytes that are no pickle at all."""
    frame = fc.with_gaps(entry, bars, 200, seed=3)
    want = frame.select(fc.expr_of(entry, kwargs={})).to_series()
    for kwargs in (None, {"timeperiod": -1}, {"x": [1.5, "y"]}, [1, 2]):
        got = frame.select(plugin(entry.name, *entry.inputs, kwargs=kwargs)).to_series()
        fc.assert_same_columns(got, want, str(kwargs))
    host = fc.DirectHost()
    for garbage in (b"", b"\x00not a pickle", pickle.dumps({"a": 1}, protocol=5) + b"trailing"):
        records = [host.column(k + 1, r, fc.role_values(r, bars)[:20]) for k, r in enumerate(entry.inputs)]
        out = fc.ColumnExport()
        host.call(entry.name, records, garbage, out)
        assert out.private_data and out.arrays[0].contents.length == 20, garbage
        host.free(out)


def check_missing_inputs_keywordless(entry: fc.PluginEntry, bars: dict) -> None:
    """Fewer inputs than read is a panic, unless an earlier input has the wrong type;
    zero inputs panic whatever the keyword bytes."""
    frame = fc.frame_of(entry, bars, 20)
    for m in range(1, len(entry.inputs)):
        assert fc.polars_error(frame, fc.expr_of(entry, *entry.inputs[:m])) == fc.PANIC, m
        wrong = [pl.col(r) for r in entry.inputs[:m]]
        wrong[-1] = wrong[-1].cast(pl.Int64)
        assert fc.polars_error(frame, fc.expr_of(entry, *wrong)) == fc.dtype_message("i64", entry.inputs[m - 1])
    host = fc.DirectHost()
    for kwargs in (b"", b"\xff"):
        out = fc.ColumnExport()
        host.call(entry.name, [], kwargs, out)
        assert fc.record_bytes(out) == bytes(ctypes.sizeof(out)), "a failed call wrote its output record"
        assert host.last_error() == fc.PANIC


def check_output_record_keywordless(entry: fc.PluginEntry, bars: dict) -> None:
    """Direct calls: a type failure leaves the output record untouched; a success
    releases what it held once and writes a fresh record; every input record and
    chunk, further ones included, is released exactly once on both paths; a success
    leaves the previous failure's text."""
    host = fc.DirectHost()
    n = 30
    tags = [k + 1 for k in range(len(entry.inputs))] + [99]

    def inputs(first_fmt: bytes = b"g"):
        vals = [fc.role_values(r, bars)[:n] for r in entry.inputs]
        if first_fmt == b"l":
            vals[0] = np.arange(n, dtype=np.int64)
        recs = [host.column(k + 1, r, v, first_fmt if k == 0 else b"g")
                for k, (r, v) in enumerate(zip(entry.inputs, vals))]
        return recs + [host.column(99, "extra", np.arange(n, dtype=np.int64), b"l")]

    held = fc.ColumnExport(None, None, 0, ctypes.cast(host._record_release, ctypes.c_void_p), 4242)
    before = fc.record_bytes(held)
    message = fc.dtype_message("i64", entry.inputs[0])

    host.releases.clear()
    host.call(entry.name, inputs(b"l"), b"", held)
    assert fc.record_bytes(held) == before
    assert host.last_error() == message
    assert host.releases == {**{f"array {t}": 1 for t in tags}, **{f"record {t}": 1 for t in tags}}

    host.releases.clear()
    host.call(entry.name, inputs(), b"", held)
    assert host.releases == {
        **{f"array {t}": 1 for t in tags}, **{f"record {t}": 1 for t in tags}, "record 4242": 1
    }
    assert held.private_data and held.chunk_count == 1
    assert held.schema.contents.format == b"g"
    assert held.arrays[0].contents.length == n
    assert host.last_error() == message
    host.free(held)


def check_lengths(entry: fc.PluginEntry, bars: dict) -> None:
    """Inputs of different lengths: the result has the shortest input's length.
    (The shared check covers up to three inputs; this one also takes a fourth.)"""
    if len(entry.inputs) < 4:
        fc.check_lengths(entry, bars)
        return
    n = 60
    frame = fc.frame_of(entry, bars, n)
    for lengths in ((n, n - 2, n + 2, n - 1), (n + 1, n, n, n - 3)):
        args = [pl.col(r).append(pl.col(r).head(ln - n)) if ln > n else pl.col(r).head(ln)
                for r, ln in zip(entry.inputs, lengths)]
        got = frame.select(fc.expr_of(entry, *args)).to_series()
        want = frame.head(min(lengths)).select(fc.expr_of(entry)).to_series()
        fc.assert_same_columns(got, want, f"lengths {lengths}")


KEYWORDLESS_CHECKS = [
    fc.check_field_equals_result,
    fc.check_wrong_dtype,
    check_missing_inputs_keywordless,
    check_keywords_ignored,
    fc.check_missing_and_nan_rows,
    fc.check_chunks_and_slices,
    check_lengths,
    fc.check_further_inputs_ignored,
    fc.check_empty_input,
    check_output_record_keywordless,
]

KEYWORDLESS = [
    keywordless("avgprice", OHLC),
    keywordless("medprice", HL),
    keywordless("typprice", HLC),
    keywordless("wclprice", HLC),
    keywordless("trange", HLC),
    keywordless("ad", HLCV),
]

WITH_KEYWORDS = [
    fc.PluginEntry("atr", HLC, "SinglePeriodKwargs", (fc.Kwarg("timeperiod", "usize"),), {"timeperiod": 5},
                  extra_kwargs=({"timeperiod": 1}, {"timeperiod": 0})),
    fc.PluginEntry("natr", HLC, "SinglePeriodKwargs", (fc.Kwarg("timeperiod", "usize"),), {"timeperiod": 5},
                  extra_kwargs=({"timeperiod": 1},)),
    fc.PluginEntry("adosc", HLCV, "AdoscKwargs", (fc.Kwarg("fastperiod", "usize"), fc.Kwarg("slowperiod", "usize")),
                  {"fastperiod": 3, "slowperiod": 10}, extra_kwargs=({"fastperiod": 10, "slowperiod": 3},)),
]


def _name(c):
    return c.__name__.removeprefix("check_")


@pytest.mark.parametrize("check", KEYWORDLESS_CHECKS, ids=_name)
@pytest.mark.parametrize("entry", KEYWORDLESS, ids=str)
def test_conformance_keywordless(entry, check, bars):
    check(entry, bars)


WITH_KEYWORDS_CHECKS = [check_lengths if c is fc.check_lengths else c for c in fc.CHECKS]


@pytest.mark.parametrize("check", WITH_KEYWORDS_CHECKS, ids=_name)
@pytest.mark.parametrize("entry", WITH_KEYWORDS, ids=str)
def test_conformance_with_keywords(entry, check, bars):
    check(entry, bars)


# ---- helpers -------------------------------------------------------------------------


def run(name: str, columns: dict, kwargs: dict | None = None) -> np.ndarray:
    """The plug-in over the given columns (inputs in dict order) as a float array,
    a null row read as None."""
    rows = max(len(v) for v in columns.values())
    frame = pl.DataFrame({k: pl.Series(k, list(v) + [None] * (rows - len(v)), dtype=pl.Float64)
                          for k, v in columns.items()})
    args = [pl.col(k).head(len(v)) for k, v in columns.items()]
    return frame.select(plugin(name, *args, kwargs=kwargs)).to_series().to_list()


def bits(x: float) -> int:
    return int(np.array([x], dtype=np.float64).view(np.uint64)[0])


class ComputedNaN(float):
    """A NaN that the formula computes from non-NaN inputs: any NaN bits."""


def same(got, want) -> bool:
    """Same null, or identical bits (a NaN in `want` asks for the canonical NaN,
    written for rows with a NaN input)."""
    if want is None or got is None:
        return got is want
    if isinstance(want, ComputedNaN):
        return math.isnan(got)
    if math.isnan(want):
        return bits(got) == CANONICAL_NAN
    return bits(got) == bits(want)


def assert_rows(got: list, want: list, what: str) -> None:
    assert len(got) == len(want), f"{what}: {len(got)} rows, want {len(want)}"
    for i, (g, w) in enumerate(zip(got, want)):
        assert same(g, w), f"{what}: row {i} is {g!r}, want {w!r}"


NAN = float("nan")
INF = float("inf")
NEG_PAYLOAD_NAN = float(np.array([0xFFF8000000000001], dtype=np.uint64).view(np.float64)[0])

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
    """Compress and scatter: TA-Lib over the complete rows, scattered back; null
    where an input is null, NaN where an input is NaN."""
    n = 3000
    frame = pl.DataFrame({k: oracle.sprinkle(bars[k][:n], 0.01, seed=40 + i) for i, k in enumerate(inputs)})
    frame = frame.with_columns(pl.when(pl.int_range(pl.len()) % 97 == 5).then(None).otherwise(pl.col(inputs[-1]))
                               .alias(inputs[-1]))
    got = frame.select(plugin(name, *inputs, kwargs=kwargs)).to_series()
    null = frame.select(pl.any_horizontal(pl.col(inputs).is_null())).to_series().to_numpy()
    nan = frame.select(pl.any_horizontal(pl.col(inputs).is_nan())).to_series().fill_null(False).to_numpy() & ~null
    keep = ~(null | nan)
    clean = {k: frame[k].to_numpy()[keep] for k in inputs}
    assert got.is_null().to_numpy().tolist() == null.tolist()
    values = got.to_numpy()
    assert np.isnan(values[nan]).all()
    scale = float(np.abs(clean["volume"]).mean()) if "volume" in clean else 1.0
    oracle.compare(values[keep], ta(clean), cls, scale=scale, name=name)
