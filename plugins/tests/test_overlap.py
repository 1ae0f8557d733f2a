"""Overlap plug-ins through real Polars: dema, kama, t3, trima, midpoint, midprice,
macdext and macdfix. The family table drives the shared conformance checks and the
skip rule against TA-Lib; the members' own edge cases and the oracles follow."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

NAN = float("nan")
MACD_FIELDS = ("macd", "signal", "hist")


def decoding_error(decoder_text: str) -> str:
    return fc.kwargs_message("decoding error: " + decoder_text)


# ---- the family table ------------------------------------------------------------------

SERIES = ("series",)
U, F, B = "usize", "f64", "u8"
MACDEXT_KW = {"fastperiod": 12, "fastmatype": 1, "slowperiod": 26, "slowmatype": 1, "signalperiod": 9, "signalmatype": 1}

FAMILY = [
    fc.single_period("dema", SERIES, 7),
    fc.single_period("kama", SERIES, 10),
    fc.PluginEntry("t3", SERIES, "T3Kwargs", (fc.Kwarg("timeperiod", U), fc.Kwarg("vfactor", F)),
                   {"timeperiod": 5, "vfactor": 0.7}, extra_kwargs=({"timeperiod": 2, "vfactor": 0.0},)),
    fc.single_period("trima", SERIES, 8),
    fc.single_period("midpoint", SERIES, 9),
    fc.single_period("midprice", ("high", "low"), 9),
    fc.PluginEntry("macdext", SERIES, "MacdExtKwargs", tuple(fc.Kwarg(k, B if k.endswith("matype") else U) for k in MACDEXT_KW),
                   MACDEXT_KW, struct=("macdext", MACD_FIELDS),
                   extra_kwargs=(dict(zip(MACDEXT_KW, (3, 0, 10, 1, 4, 0))),)),
    fc.PluginEntry("macdfix", SERIES, "MacdFixKwargs", (fc.Kwarg("signalperiod", U),), {"signalperiod": 9},
                   struct=("macdfix", MACD_FIELDS)),
]

# TA-Lib over the complete rows, and the tolerance class: MIDPOINT and MIDPRICE take
# the same extremes (E); the averages differ only in rounding, fused stage updates
# and running sums (R).
ORACLES = {
    "dema": (lambda kw, x: talib.DEMA(x, kw["timeperiod"]), "R"),
    "kama": (lambda kw, x: talib.KAMA(x, kw["timeperiod"]), "R"),
    "t3": (lambda kw, x: talib.T3(x, kw["timeperiod"], kw["vfactor"]), "R"),
    "trima": (lambda kw, x: talib.TRIMA(x, kw["timeperiod"]), "R"),
    "midpoint": (lambda kw, x: talib.MIDPOINT(x, kw["timeperiod"]), "E"),
    "midprice": (lambda kw, h, l: talib.MIDPRICE(h, l, kw["timeperiod"]), "E"),
    "macdext": (lambda kw, x: talib.MACDEXT(x, *kw.values()), "R"),
    "macdfix": (lambda kw, x: talib.MACDFIX(x, kw["signalperiod"]), "R"),
}


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)


@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_skip_rule_against_talib(entry, bars):
    """Missing rows give missing, NaN rows NaN, and neither steps the indicator: the
    result equals TA-Lib run on the other rows and scattered back, across chunks and
    on both engines."""
    theirs, cls = ORACLES[entry.name]
    gappy = fc.with_gaps(entry, bars, 5000, seed=21)
    nulls = np.zeros(gappy.height, dtype=bool)
    for c in entry.inputs:
        nulls |= gappy[c].is_null().to_numpy()
    cols = [gappy[c].to_numpy() for c in entry.inputs]  # missing as NaN
    want = oracle.compress_scatter(lambda *c: theirs(entry.kwargs, *c), *cols, nulls=nulls)
    want = want if entry.struct else (want,)
    for engine in ("in-memory", "streaming"):
        got = fc.chunked(gappy).lazy().select(fc.expr_of(entry)).collect(engine=engine).to_series()
        for g, w in zip(fc.outputs(got), want):
            assert np.array_equal(g.is_null().to_numpy(), nulls), g.name
            oracle.compare(g.to_numpy(), w, cls, name=f"{entry.name} {g.name} {engine}")


@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_all_missing_column(entry):
    missing = pl.DataFrame({c: pl.Series(c, [None] * 5, dtype=pl.Float64) for c in entry.inputs})
    out = missing.select(fc.expr_of(entry)).to_series()
    assert len(out) == 5 and out.null_count() == (0 if entry.struct else 5)
    for s in fc.outputs(out):
        assert s.null_count() == 5


def bars_frame(bars, n=None) -> pl.DataFrame:
    return pl.DataFrame({k: v[:n] for k, v in bars.items()})


# ---- moving-average plug-ins -------------------------------------------------------------------

SHORT = [1.0, 2.5, None, 3.0, NAN, 4.0, 2.0, 6.5]
SHORT_LOW = [0.5, 1.0, 1.0, None, 2.0, 3.0, 1.0, 4.5]


def same_rows(got: list, want: list) -> bool:
    """Equal row by row: missing where missing, NaN where NaN, else close."""
    return len(got) == len(want) and all(
        (g is None and w is None)
        or (g is not None and w is not None and ((g != g and w != w) or g == pytest.approx(w, rel=1e-12)))
        for g, w in zip(got, want)
    )


def stepped(rows, values):
    """Scatters the values of the stepped rows back: None and NaN rows stay as they are."""
    it = iter(values)
    return [r if r is None or r != r else next(it) for r in rows]


def mid(rows_h, rows_l):
    return [None if h is None or l is None else NAN if h != h or l != l else (h + l) / 2 for h, l in zip(rows_h, rows_l)]


def kama_period_one(x):
    """Over one change the efficiency ratio is 1, so every step moves 4/9 of the way
    to the price, from the first price on; the first row has no value."""
    out, prev = [NAN], x[0]
    for v in x[1:]:
        prev = (v - prev) * (2 / 3) ** 2 + prev
        out.append(prev)
    return out


# timeperiod 0 and 1 on a short series with a missing and a NaN row.
DEGENERATE = [
    ("dema", 0, stepped(SHORT, [NAN] * 6)),
    ("t3", 0, stepped(SHORT, [NAN] * 6)),
    ("trima", 0, stepped(SHORT, [NAN] * 6)),
    # kama has no price to seed from at period 0: NaN on every stepped row.
    ("kama", 0, stepped(SHORT, [NAN] * 6)),
    ("midpoint", 0, SHORT),
    ("midprice", 0, mid(SHORT, SHORT_LOW)),
    ("dema", 1, SHORT),
    ("t3", 1, SHORT),
    ("trima", 1, SHORT),
    ("midpoint", 1, SHORT),
    ("midprice", 1, mid(SHORT, SHORT_LOW)),
    ("kama", 1, stepped(SHORT, kama_period_one([v for v in SHORT if v is not None and v == v]))),
]


@pytest.mark.parametrize("name,period,want", DEGENERATE, ids=[f"{n}-{p}" for n, p, _ in DEGENERATE])
def test_periods_zero_and_one(name, period, want):
    df = pl.DataFrame({"x": SHORT, "y": SHORT_LOW}, schema={"x": pl.Float64, "y": pl.Float64})
    kwargs = {"timeperiod": period, "vfactor": 0.7} if name == "t3" else {"timeperiod": period}
    got = df.select(plugin(name, "x", "y", kwargs=kwargs))["x"].to_list()
    assert same_rows(got, want), got


def test_kama_period_zero_succeeds_without_stepped_rows():
    for col in ([], [None, None], [NAN, None]):
        df = pl.DataFrame({"x": pl.Series("x", col, dtype=pl.Float64)})
        got = df.select(plugin("kama", "x", kwargs={"timeperiod": 0}))["x"].to_list()
        assert same_rows(got, col)


@pytest.mark.parametrize(
    "kwargs,expect",
    [
        ((5, 0.7), {"timeperiod": 5, "vfactor": 0.7}),
        ([5, 0.7, "ignored"], {"timeperiod": 5, "vfactor": 0.7}),
        ({"timeperiod": 3, "vfactor": 0}, {"timeperiod": 3, "vfactor": 0.0}),
        ({"vfactor": 0.2, "timeperiod": 3, "other": [1, 2]}, {"timeperiod": 3, "vfactor": 0.2}),
        ([5], decoding_error("invalid length 1, expected struct T3Kwargs with 2 elements")),
        ({"timeperiod": 5}, decoding_error("missing field `vfactor`")),
        ({"other": 5}, decoding_error("missing field `timeperiod`")),
        ({"timeperiod": 5.0, "vfactor": 0.7}, decoding_error("invalid type: floating point `5.0`, expected usize")),
        ({"timeperiod": -5, "vfactor": 0.7}, decoding_error("invalid value: integer `-5`, expected usize")),
        ({"timeperiod": 5, "vfactor": True}, decoding_error("invalid type: boolean `true`, expected f64")),
    ],
)
def test_t3_keywords(kwargs, expect, walk):
    df = pl.DataFrame({"x": walk[:200]})
    if isinstance(expect, str):
        assert fc.polars_error(df, plugin("t3", "x", kwargs=kwargs)) == expect
    else:
        got = df.select(plugin("t3", "x", kwargs=kwargs))
        assert got.equals(df.select(plugin("t3", "x", kwargs=expect)))
        assert got["x"].drop_nans().len() == 200 - 6 * expect["timeperiod"] + 6


def test_midprice_reads_highs_then_lows_and_stops_at_the_shorter_input(bars):
    df = bars_frame(bars, 400)
    hi, lo = df["high"].to_numpy(), df["low"].to_numpy()
    got = df.select(plugin("midprice", "high", "low", kwargs={"timeperiod": 5}))["high"].to_numpy()
    want = (pl.Series(hi).rolling_max(5) + pl.Series(lo).rolling_min(5)).to_numpy() * 0.5
    oracle.compare(got, want, "E")
    swapped = df.select(plugin("midprice", "low", "high", kwargs={"timeperiod": 5}))["low"].to_numpy()
    want_swapped = (pl.Series(lo).rolling_max(5) + pl.Series(hi).rolling_min(5)).to_numpy() * 0.5
    oracle.compare(swapped, want_swapped, "E")
    assert not np.allclose(swapped[4:], got[4:])
    for h, l, n in ((pl.col("high").head(30), pl.col("low"), 30), (pl.col("high"), pl.col("low").head(20), 20)):
        short = df.select(plugin("midprice", h, l, kwargs={"timeperiod": 5}))["high"].to_numpy()
        oracle.compare(short, got[:n], "E")


@pytest.mark.parametrize("name", ["trima", "midpoint", "midprice", "kama", "dema", "t3"])
def test_huge_periods(name):
    """A period whose window could never be allocated fails in an orderly way; a
    merely huge one costs only what the rows need and gives NaN."""
    df = pl.DataFrame({"x": [1.0, 2.0, 3.0], "y": [0.5, 1.0, 1.5]})
    extra = {"vfactor": 0.7} if name == "t3" else {}
    got = df.select(plugin(name, "x", "y", kwargs={"timeperiod": 2**40, **extra}))["x"].to_list()
    assert len(got) == 3 and all(v != v for v in got)
    if name in ("trima", "midpoint", "midprice", "kama"):
        assert fc.polars_error(df, plugin(name, "x", "y", kwargs={"timeperiod": 2**63 - 1})) == fc.PANIC


# ---- MACD variants ------------------------------------------------------------------------------------


def macdext(x: np.ndarray, kwargs) -> list[np.ndarray]:
    s = pl.DataFrame({"x": x}).select(plugin("macdext", "x", kwargs=kwargs))["x"]
    return [s.struct.field(f).to_numpy() for f in MACD_FIELDS]


def with_codes(codes, periods=(12, 26, 9)):
    return dict(zip(MACDEXT_KW, (periods[0], codes[0], periods[1], codes[1], periods[2], codes[2])))


MACD_KEYWORDS = [
    # plug-in, keywords, the dictionary they decode as or the failure text
    ("macdext", [12, 1, 26, 1, 9, 1], MACDEXT_KW),
    ("macdext", (12, 1, 26, 1, 9, 1, 99), MACDEXT_KW),
    ("macdext", {**MACDEXT_KW, "junk": 1, b"more junk": 2.5}, MACDEXT_KW),
    ("macdext", {**{k.encode(): v for k, v in MACDEXT_KW.items()}, b"junk": 1}, MACDEXT_KW),
    # Codes 9 to 255 select the simple average, as 0 does.
    ("macdext", with_codes((9, 0, 255)), with_codes((0, 0, 0))),
    ("macdext", with_codes((255, 9, 0)), with_codes((0, 0, 0))),
    ("macdext", {**MACDEXT_KW, "fastmatype": 256}, decoding_error("invalid value: integer `256`, expected u8")),
    ("macdext", {**MACDEXT_KW, "signalmatype": -1}, decoding_error("invalid value: integer `-1`, expected u8")),
    ("macdext", {**MACDEXT_KW, "slowperiod": 26.0},
     decoding_error("invalid type: floating point `26.0`, expected usize")),
    ("macdext", [12, 1, 26, 1, 9], decoding_error("invalid length 5, expected struct MacdExtKwargs with 6 elements")),
    ("macdext", {k: v for k, v in MACDEXT_KW.items() if k not in ("fastperiod", "signalmatype")},
     decoding_error("missing field `fastperiod`")),
    ("macdext", {k: v for k, v in MACDEXT_KW.items() if k != "signalmatype"},
     decoding_error("missing field `signalmatype`")),
    ("macdfix", [9], {"signalperiod": 9}),
    ("macdfix", {"signalperiod": 9, b"junk": 1, "other": 2}, {"signalperiod": 9}),
    ("macdfix", {"signal": 9}, decoding_error("missing field `signalperiod`")),
    ("macdfix", 5.0, decoding_error("invalid type: floating point `5.0`, expected struct MacdFixKwargs")),
]


@pytest.mark.parametrize("name,kwargs,expect", MACD_KEYWORDS)
def test_macd_keywords(name, kwargs, expect, walk):
    df = pl.DataFrame({"x": walk[:300]})
    expr = plugin(name, "x", kwargs=kwargs)
    if isinstance(expect, str):
        assert fc.polars_error(df, expr) == expect
    else:
        assert df.select(expr).equals(df.select(plugin(name, "x", kwargs=expect)))


def test_macd_periods_zero_never_fail():
    df = pl.DataFrame({"x": [1.0, 2.0, None, 3.0, NAN, 4.0]})
    for name, kwargs in (("macdfix", {"signalperiod": 0}), ("macdext", [0, 1, 0, 1, 0, 1]), ("macdext", [0, 0, 0, 0, 0, 0])):
        out = df.select(plugin(name, "x", kwargs=kwargs))["x"]
        for f in MACD_FIELDS:
            col = out.struct.field(f)
            assert col.is_null().to_list() == [False, False, True, False, False, False]
            assert col.drop_nulls().is_nan().all()


# ---- TA-Lib oracles ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name,kwargs,theirs,cls",
    [
        ("dema", {"timeperiod": p}, lambda x, p=p: talib.DEMA(x, p), "R") for p in (2, 5, 30)
    ]
    + [("kama", {"timeperiod": p}, lambda x, p=p: talib.KAMA(x, p), "R") for p in (2, 10, 30)]
    + [
        ("t3", {"timeperiod": p, "vfactor": v}, lambda x, p=p, v=v: talib.T3(x, p, v), "R")
        for p, v in ((2, 0.7), (5, 0.0), (5, 0.7), (10, 1.0))
    ]
    + [("trima", {"timeperiod": p}, lambda x, p=p: talib.TRIMA(x, p), "R") for p in (2, 3, 8, 9, 30)]
    + [("midpoint", {"timeperiod": p}, lambda x, p=p: talib.MIDPOINT(x, p), "E") for p in (2, 14, 50)]
    + [("macdfix", {"signalperiod": p}, lambda x, p=p: talib.MACDFIX(x, p), "R") for p in (1, 9, 20)]
    + [
        ("macdext", with_codes(c, per), lambda x, c=c, per=per: talib.MACDEXT(x, per[0], c[0], per[1], c[1], per[2], c[2]), "R")
        for c, per in (((1, 1, 1), (12, 26, 9)), ((1, 1, 1), (3, 10, 4)), ((0, 0, 0), (12, 26, 9)), ((0, 0, 0), (5, 5, 1)))
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_against_talib(name, kwargs, theirs, cls, walk):
    df = pl.DataFrame({"x": walk})
    out = df.select(plugin(name, "x", kwargs=kwargs))["x"]
    want = theirs(walk)
    if name.startswith("macd"):
        for f, w in zip(MACD_FIELDS, want):
            oracle.compare(out.struct.field(f).to_numpy(), w, cls, name=f"{name} {f}")
    else:
        oracle.compare(out.to_numpy(), want, cls, name=name)


@pytest.mark.parametrize("p", [2, 14, 50])
def test_midprice_against_talib(p, bars):
    # Class E: the same extremes, halved the same way.
    df = bars_frame(bars)
    got = df.select(plugin("midprice", "high", "low", kwargs={"timeperiod": p}))["high"].to_numpy()
    oracle.compare(got, talib.MIDPRICE(bars["high"], bars["low"], p), "E")


# Class X, deliberate differences of macdext from TA-Lib, each on a crafted case.


@pytest.mark.parametrize("stage", [0, 1, 2])
def test_macdext_codes_two_to_eight_select_the_simple_average(stage, walk):
    x = walk[:1500]
    sma = macdext(x, with_codes((0, 0, 0)))
    talib_sma = talib.MACDEXT(x, 12, 0, 26, 0, 9, 0)
    for code in range(2, 9):
        codes = [0, 0, 0]
        codes[stage] = code
        ours = macdext(x, with_codes(codes))
        for a, b in zip(ours, sma):
            oracle.compare(a, b, "E", name=f"code {code}")
        for a, b in zip(ours, talib_sma):
            oracle.compare(a, b, "R", name=f"code {code}")
        # TA-Lib runs the named average instead.
        theirs = talib.MACDEXT(x, 12, codes[0], 26, codes[1], 9, codes[2])
        assert not all(np.allclose(a, b, equal_nan=True) for a, b in zip(theirs, talib_sma)), code


def test_macdext_fast_above_slow_is_not_swapped(walk):
    x = walk[:1000]
    ours = macdext(x, with_codes((0, 0, 0), (26, 12, 9)))
    theirs = talib.MACDEXT(x, 12, 0, 26, 0, 9, 0)
    # Here fast minus slow keeps the given order, so every line changes sign; TA-Lib swaps.
    for a, b in zip(ours, theirs):
        oracle.compare(a, -b, "R")
    for a, b in zip(talib.MACDEXT(x, 26, 0, 12, 0, 9, 0), theirs):
        oracle.compare(a, b, "E")


def test_macdext_mixed_codes_seed_each_ema_from_its_own_first_bars(walk):
    x = walk[:1000]
    ours = macdext(x, with_codes((1, 0, 0)))
    # The fast EMA seeded by the mean of the first 12 prices, then stepped every bar.
    fast = np.full(len(x), NAN)
    fast[11] = np.sum(x[:12]) / 12
    for i in range(12, len(x)):
        fast[i] = fast[i - 1] + 2 / 13 * (x[i] - fast[i - 1])
    line = fast - talib.SMA(x, 26)
    signal = talib.SMA(line, 9)
    # All three lines wait for the signal.
    for a, b in zip(ours, (np.where(np.isnan(signal), NAN, line), signal, line - signal)):
        oracle.compare(a, b, "R")
    theirs = talib.MACDEXT(x, 12, 1, 26, 0, 9, 0)
    assert abs(ours[0][33] - theirs[0][33]) > 1e-6  # TA-Lib seeds the fast EMA later
    for a, b in zip(ours, theirs):
        oracle.compare(a, b, ("C", 300), name="converged")


# ---- NaN formed inside the stages ---------------------------------------------------------------------------

# (row, value) infinities after the warm-up: +inf, then -inf and +inf together in the later windows, so that
# a first-stage average (or the fast or slow average) is NaN between infinities of one sign.
INF_MARKS = {
    "+inf, -inf 4 on, +inf 5 on": ((40, np.inf), (44, -np.inf), (45, np.inf)),
    "+inf, -inf 2 on, +inf 3 on": ((40, np.inf), (42, -np.inf), (43, np.inf)),
    "-inf, +inf 9 on": ((40, -np.inf), (49, np.inf)),
}


def marked_walk(walk, marks) -> np.ndarray:
    x = walk[:160].copy()
    for row, v in INF_MARKS[marks]:
        x[row] = v
    return x


@pytest.mark.parametrize("marks", INF_MARKS)
@pytest.mark.parametrize("periods", [(3, 6, 4), (12, 26, 9), (5, 8, 1)])
def test_macdext_signal_counts_a_nan_macd_line(periods, marks, walk):
    """Class R against the definition over each row's windows (window means summed afresh, NaN while a window
    holds a NaN or both infinities): a MACD line made NaN by the infinities is a value of the signal's window,
    so the signal (and with it the row) is NaN until it has left. The signal once passed over a NaN line, when
    the fast or slow average was NaN: its window reached back to the lines before (-inf where the definition gives
    NaN)."""
    x = marked_walk(walk, marks)
    fast, slow, signal = periods
    with np.errstate(invalid="ignore"):
        line = oracle.window_mean(x, fast) - oracle.window_mean(x, slow)
        first = max(fast, slow) - 1
        g = np.full(len(x), NAN)
        g[first:] = oracle.window_mean(line[first:], signal)
        want = (np.where(np.isnan(g), NAN, line), g, np.where(np.isnan(g), NAN, line - g))
    for codes in ((0, 0, 0), (2, 9, 0)):
        got = macdext(x, with_codes(codes, periods))
        for f, a, b in zip(MACD_FIELDS, got, want):
            oracle.compare(a, b, "R", name=f"{periods} {codes} {f}")


@pytest.mark.parametrize("marks", INF_MARKS)
@pytest.mark.parametrize("p", [4, 10, 11])
def test_trima_second_stage_counts_a_nan_average(p, marks, walk):
    """Class R against the definition, the window mean of the window means: a first-stage average made NaN by
    +inf and -inf in its window is a value of the second window (it once stayed out of it, which left +inf where
    the definition gives NaN)."""
    x = marked_walk(walk, marks)
    p1 = p // 2 + 1 if p % 2 else p // 2
    t = oracle.window_mean(x, p1)
    want = np.full(len(x), NAN)
    want[p1 - 1:] = oracle.window_mean(t[p1 - 1:], p // 2 + 1)
    got = pl.DataFrame({"x": x}).select(plugin("trima", "x", kwargs={"timeperiod": p}))["x"].to_numpy()
    oracle.compare(got, want, "R", name=f"trima {p}")
