"""Element-wise math, arithmetic, rolling-window and reference plug-ins through
real Polars: the family contract, the edge cases as tables, Python's math and
numpy as references for the formulas, TA-Lib as oracle, and the `ta_*` names as
second entries to the plain plug-ins."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_cases import INF, NAN, NEG_PAYLOAD_NAN, ComputedNaN, assert_matches_talib, assert_rows, run
from plugin_host import plugin

SERIES = ("series",)
HLC = ("high", "low", "close")

MATH = ["acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "floor", "ln", "log10", "sin", "sinh", "sqrt",
        "tan", "tanh"]
ROLLING = ["max", "min", "sum", "maxindex", "minindex", "wma"]
REGRESSION = ["linearreg", "linearreg_angle", "linearreg_intercept", "linearreg_slope", "tsf"]


def period_entry(name: str, inputs: tuple[str, ...], extra=({"timeperiod": 1}, {"timeperiod": 0})) -> fc.PluginEntry:
    return fc.PluginEntry(name, inputs, "SinglePeriodKwargs", (fc.Kwarg("timeperiod", "usize"),), {"timeperiod": 5},
                          extra_kwargs=tuple(extra))


FAMILY = [fc.keywordless(n, SERIES) for n in MATH] + [
    fc.keywordless("add", ("close", "open")),
    fc.keywordless("sub", ("close", "open")),
    fc.keywordless("mult", ("close", "open")),
    fc.keywordless("div", ("close", "open")),
    fc.keywordless("bop", ("open", "high", "low", "close")),
    fc.keywordless("obv", ("close", "volume")),
    fc.keywordless("ta_trange", HLC),
    *[period_entry(n, SERIES) for n in ROLLING],
    *[period_entry(f"ta_{n}", SERIES) for n in REGRESSION],
    period_entry("ta_beta", ("close", "open")),
    period_entry("ta_correl", ("close", "open")),
    period_entry("ta_atr", HLC),
    period_entry("ta_natr", HLC, extra=({"timeperiod": 1},)),
]


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)


def one_column(name: str, values, kwargs=None) -> list:
    return run(name, {"x": list(values)}, kwargs)


# ---- element-wise math ------------------------------------------------------------------

PY_MATH = {
    "acos": math.acos, "asin": math.asin, "atan": math.atan, "cos": math.cos, "cosh": math.cosh,
    "exp": math.exp, "ln": math.log, "log10": math.log10, "sin": math.sin, "sinh": math.sinh,
    "sqrt": math.sqrt, "tan": math.tan, "tanh": math.tanh,
    # Python's ceil and floor return integers: back to float, with the sign of x
    # (which an integral result of IEEE 754 ceil and floor keeps, zeros included).
    "ceil": lambda x: math.copysign(float(math.ceil(x)), x),
    "floor": lambda x: math.copysign(float(math.floor(x)), x),
}


def math_inputs() -> np.ndarray:
    rng = np.random.default_rng(17)
    parts = [
        rng.uniform(-1.0, 1.0, 400),
        rng.normal(0.0, 10.0, 400),
        rng.uniform(-720.0, 720.0, 200),
        np.exp(rng.uniform(-700.0, 700.0, 200)),
        rng.uniform(-1e6, 1e6, 100),
        np.array([0.0, 1.0, -1.0, 1e-310, 2.0**52 + 0.5, 1e300, -1e300, math.pi / 2, 710.0, -745.2]),
    ]
    return np.concatenate(parts)


@pytest.mark.parametrize("name", MATH)
def test_math_equals_python_math_bit_for_bit(name):
    xs = math_inputs()
    got = np.asarray(one_column(name, xs), dtype=float)
    fn = PY_MATH[name]
    checked = 0
    for x, g in zip(xs, got):
        try:
            want = fn(float(x))
        except (ValueError, OverflowError):
            continue  # a domain error: the edge table gives those values
        assert np.float64(g).view(np.uint64) == np.float64(want).view(np.uint64), f"{name}({x!r}) = {g!r}, want {want!r}"
        checked += 1
    assert checked >= 400  # at least the values in [-1, 1]


MATH_EDGES = [
    # plug-in, input, value (NAN: the canonical NaN of a NaN input; ComputedNaN: any NaN)
    ("acos", 1.5, ComputedNaN("nan")),
    ("acos", INF, ComputedNaN("nan")),
    ("asin", -1.5, ComputedNaN("nan")),
    ("ln", -1.0, ComputedNaN("nan")),
    ("ln", -INF, ComputedNaN("nan")),
    ("sqrt", -4.0, ComputedNaN("nan")),
    ("ln", 0.0, -INF),
    ("ln", -0.0, -INF),
    ("ln", INF, INF),
    ("log10", 0.0, -INF),
    ("log10", -1.0, ComputedNaN("nan")),
    ("exp", 1000.0, INF),
    ("exp", -INF, 0.0),
    ("exp", INF, INF),
    ("cosh", 1000.0, INF),
    ("cosh", -INF, INF),
    ("sinh", -1000.0, -INF),
    ("atan", INF, math.pi / 2),
    ("atan", -INF, -math.pi / 2),
    ("tanh", -INF, -1.0),
    ("tanh", INF, 1.0),
    ("sin", INF, ComputedNaN("nan")),
    ("cos", -INF, ComputedNaN("nan")),
    ("tan", INF, ComputedNaN("nan")),
    ("ceil", -0.5, -0.0),
    ("ceil", -0.0, -0.0),
    ("ceil", 2.0, 2.0),
    ("ceil", -INF, -INF),
    ("floor", -0.5, -1.0),
    ("floor", 0.5, 0.0),
    ("floor", -0.0, -0.0),
    ("floor", INF, INF),
    ("sqrt", -0.0, -0.0),
    ("sqrt", INF, INF),
    *[(n, NEG_PAYLOAD_NAN, NAN) for n in ("ceil", "floor", "sqrt", "exp", "acos")],
    *[(n, None, None) for n in ("sqrt", "ln")],
]


@pytest.mark.parametrize("name,x,want", MATH_EDGES)
def test_math_edges(name, x, want):
    assert_rows(one_column(name, [1.0, x]), [PY_MATH[name](1.0), want], name)


# ---- arithmetic and price relations ----------------------------------------------------

NUMPY = {"add": np.add, "sub": np.subtract, "mult": np.multiply, "div": np.divide}


@pytest.mark.parametrize("name", list(NUMPY))
def test_arithmetic_equals_numpy(name):
    rng = np.random.default_rng(3)
    a = np.concatenate([rng.normal(0, 1e3, 2000), [0.0, -0.0, 1.0, -1.0, INF, -INF, 1e308, 0.0, INF, 5.0]])
    b = np.concatenate([rng.normal(0, 1e-2, 2000), [0.0, 0.0, 0.0, -0.0, INF, INF, 1e308, 3.0, 2.0, -INF]])
    got = pl.DataFrame({"a": a, "b": b}).select(plugin(name, "a", "b")).to_series().to_numpy()
    with np.errstate(all="ignore"):
        want = NUMPY[name](a, b)
    oracle.compare(got, want, "E", name=name)
    # Signed zeros and infinities of the crafted tail, bit for bit.
    assert np.array_equal(got[~np.isnan(want)].view(np.uint64), want[~np.isnan(want)].view(np.uint64))


ARITH_ROWS = [
    # plug-in, inputs by position (one row), value
    ("sub", (5.0, 3.0), 2.0),
    ("div", (6.0, 3.0), 2.0),
    ("div", (1.0, 0.0), INF),
    ("div", (-1.0, 0.0), -INF),
    ("div", (1.0, -0.0), -INF),
    ("div", (0.0, 0.0), ComputedNaN("nan")),
    ("sub", (INF, INF), ComputedNaN("nan")),
    ("mult", (1e200, 1e200), INF),
    ("add", (None, 1.0), None),
    ("add", (1.0, NAN), NAN),
    ("add", (NAN, None), None),
    ("bop", (1.0, 3.0, 1.0, 2.0), 0.5),
    ("bop", (1.0, 2.0, 2.0, 3.0), 0.0),  # high equal to low
    ("bop", (1.0, 1.0, 2.0, 3.0), 0.0),  # high below low
    ("bop", (1.0, 3.0, 1.0, NAN), NAN),
    ("bop", (NAN, 3.0, 1.0, 2.0), NAN),
]


@pytest.mark.parametrize("name,row,want", ARITH_ROWS)
def test_arithmetic_rows(name, row, want):
    assert_rows(run(name, {f"c{k}": [v] for k, v in enumerate(row)}), [want], name)


def test_arithmetic_shortest_input():
    assert_rows(run("sub", {"a": [5.0, 6.0, 7.0], "b": [1.0, 2.0]}), [4.0, 4.0], "sub")
    assert_rows(run("div", {"a": [6.0], "b": [2.0, 3.0]}), [3.0], "div")


OBV_CASES = [
    # closes, volumes, outputs
    ([10.0, 11.0, 11.0, 9.0], [5.0, 2.0, 3.0, 4.0], [5.0, 7.0, 7.0, 3.0]),  # first row gives its volume
    ([10.0, None, 9.0], [5.0, 2.0, 3.0], [5.0, None, 2.0]),  # the missing row is passed over
    ([10.0, NAN, 9.0], [5.0, 2.0, 3.0], [5.0, NAN, 2.0]),
    ([10.0, 12.0, 11.0], [5.0, NAN, 3.0], [5.0, NAN, 8.0]),  # compared with close 10, not 12
    ([10.0, 11.0], [NAN, 4.0], [NAN, 4.0]),  # the first stepped row starts the total
]


@pytest.mark.parametrize("closes,volumes,want", OBV_CASES)
def test_obv_rows(closes, volumes, want):
    assert_rows(run("obv", {"c": closes, "v": volumes}), want, "obv")


# ---- rolling windows ------------------------------------------------------------------

ROLLING_CASES = [
    # plug-in, timeperiod, inputs, outputs
    ("max", 3, [1, 2, 3, 4], [NAN, NAN, 3, 4]),
    ("min", 3, [1, 2, 3, 4], [NAN, NAN, 1, 2]),
    ("sum", 3, [1, 2, 3, 4], [NAN, NAN, 6, 9]),
    ("maxindex", 3, [1, 2, 3, 4], [NAN, NAN, 2, 3]),
    ("minindex", 3, [1, 2, 3, 4], [NAN, NAN, 0, 1]),
    ("wma", 3, [1, 2, 3, 4], [1, 5 / 3, 14 / 6, 20 / 6]),
    ("maxindex", 3, [5, 5, 1], [NAN, NAN, 0]),  # the oldest of equal maxima
    ("minindex", 3, [1, 3, 1], [NAN, NAN, 0]),
    ("maxindex", 3, [1, 5, 3, 5, 2], [NAN, NAN, 1, 1, 3]),  # TA-Lib: 1, 3, 3
    # Missing and NaN rows are passed over: the window and the numbering skip them.
    ("max", 2, [1, None, 3, NAN, 2], [NAN, None, 3, NAN, 3]),
    ("sum", 2, [1, NAN, 3, None, 2], [NAN, NAN, 4, None, 5]),
    ("maxindex", 2, [1, None, 3, NAN, 2, 0], [NAN, None, 1, NAN, 1, 2]),
    ("minindex", 2, [1, NAN, 3, 0, 4], [NAN, NAN, 0, 2, 2]),
    ("wma", 2, [1, None, 3, NAN, 5], [1, None, 7 / 3, NAN, 13 / 3]),
    # timeperiod 1: each value itself, positions 0, 1, 2 of the stepped rows.
    ("max", 1, [4, 2, 7], [4, 2, 7]),
    ("min", 1, [4, 2, 7], [4, 2, 7]),
    ("sum", 1, [4, 2, 7], [4, 2, 7]),
    ("wma", 1, [4, 2, 7], [4, 2, 7]),
    ("maxindex", 1, [4, None, 2, 7], [0, None, 1, 2]),
    ("minindex", 1, [4, 2, 7], [0, 1, 2]),
    # timeperiod 0: a window of the newest value; the weighted average of an empty
    # window is 0.0; a position has no window to count in and is NaN.
    ("max", 0, [4, 2, 7], [4, 2, 7]),
    ("min", 0, [4, 2, 7], [4, 2, 7]),
    ("sum", 0, [4, 2, 7], [4, 2, 7]),
    ("wma", 0, [4, None, 2, 7], [0.0, None, 0.0, 0.0]),
    ("maxindex", 0, [4, None, 2, 7], [NAN, None, NAN, NAN]),
    ("minindex", 0, [4, 2, 7], [NAN, NAN, NAN]),
    # An infinity counts while the window holds it, and leaves with its row.
    ("sum", 2, [1, INF, 2, 3, 4], [NAN, INF, INF, 5, 7]),
    ("sum", 2, [INF, -INF, 1, 2], [NAN, ComputedNaN("nan"), -INF, 3]),
    # A period longer than the stepped rows.
    ("max", 5, [1, 2, 3], [NAN, NAN, NAN]),
    ("minindex", 5, [1, None, 3], [NAN, None, NAN]),
    ("wma", 5, [1, 2, 3], [1, 5 / 3, 14 / 6]),
    ("wma", 2**40, [1, 2], [1, 5 / 3]),  # storage follows the data, not the period
    ("max", 2**40, [1, 2], [NAN, NAN]),
]


@pytest.mark.parametrize("name,period,xs,want", ROLLING_CASES)
def test_rolling_rows(name, period, xs, want):
    xs = [float(x) if x is not None else None for x in xs]
    want = [w if w is None or isinstance(w, ComputedNaN) else float(w) for w in want]
    assert_rows(one_column(name, xs, {"timeperiod": period}), want, f"{name}({period})")


# ---- TA-Lib as oracle ---------------------------------------------------------------------


def int_lookback(values: np.ndarray, lookback: int) -> np.ndarray:
    """TA-Lib's integer outputs hold 0 before the first value: NaN there instead."""
    out = values.astype(float)
    out[:lookback] = np.nan
    return out


ORACLES = [
    # plug-in, inputs, keywords, TA-Lib call, class
    ("bop", ("open", "high", "low", "close"), None,
     lambda b: talib.BOP(b["open"], b["high"], b["low"], b["close"]), "E"),
    ("obv", ("close", "volume"), None, lambda b: talib.OBV(b["close"], b["volume"]), "E"),
    ("max", SERIES, {"timeperiod": 9}, lambda b: talib.MAX(b["close"], 9), "E"),
    ("min", SERIES, {"timeperiod": 9}, lambda b: talib.MIN(b["close"], 9), "E"),
    ("sum", SERIES, {"timeperiod": 9}, lambda b: talib.SUM(b["close"], 9), "E"),
    ("max", SERIES, {"timeperiod": 2}, lambda b: talib.MAX(b["close"], 2), "E"),
    # A random walk has no equal values, so no tie decides a position.
    ("maxindex", SERIES, {"timeperiod": 9}, lambda b: int_lookback(talib.MAXINDEX(b["close"], 9), 8), "E"),
    ("minindex", SERIES, {"timeperiod": 9}, lambda b: int_lookback(talib.MININDEX(b["close"], 9), 8), "E"),
    # TA-Lib's WMA starts at the full window and keeps running sums: the same
    # averages up to rounding from row timeperiod - 1 on; ours has values before.
    ("wma", SERIES, {"timeperiod": 9}, lambda b: talib.WMA(b["close"], 9), ("C", 8)),
    ("wma", SERIES, {"timeperiod": 30}, lambda b: talib.WMA(b["close"], 30), ("C", 29)),
    # With this TA-Lib wheel ATR and NATR agree only to rounding: class R.
    ("ta_atr", HLC, {"timeperiod": 14}, lambda b: talib.ATR(b["high"], b["low"], b["close"], 14), "R"),
    ("ta_natr", HLC, {"timeperiod": 14}, lambda b: talib.NATR(b["high"], b["low"], b["close"], 14), "R"),
    ("ta_trange", HLC, None, lambda b: talib.TRANGE(b["high"], b["low"], b["close"]), "E"),
]


@pytest.mark.parametrize("name,inputs,kwargs,ta,cls", ORACLES, ids=lambda v: v if isinstance(v, str) else None)
def test_against_talib(name, inputs, kwargs, ta, cls, bars):
    """Compress and scatter, null rows in the first input. TA-Lib's positions number
    the rows it was given, which are our stepped rows."""
    assert_matches_talib(name, inputs, kwargs, ta, cls, bars, seed=60, nulls=(0, 89, 4))


def test_maxindex_ties_differ_from_talib():
    # Ours reports the oldest of equal maxima; TA-Lib the newest here.
    xs = np.array([1.0, 5.0, 3.0, 5.0, 2.0])
    ours = one_column("maxindex", xs, {"timeperiod": 3})
    assert ours[2:] == [1.0, 1.0, 3.0]
    assert talib.MAXINDEX(xs, 3)[2:].tolist() == [1, 3, 3]


# ---- reference names ---------------------------------------------------------------------

TWINS = [
    # reference name, plain name, inputs, keyword dictionaries
    *[(f"ta_{n}", n, SERIES, [{"timeperiod": 14}, {"timeperiod": 2}, {"timeperiod": 1}, [5]]) for n in REGRESSION],
    ("ta_beta", "beta", ("close", "open"), [{"timeperiod": 5}, {"timeperiod": 1}, {"timeperiod": 0}]),
    ("ta_correl", "correl", ("close", "open"), [{"timeperiod": 5}, {"timeperiod": 2}, {"timeperiod": 0}]),
    ("ta_atr", "atr", HLC, [{"timeperiod": 14}, {"timeperiod": 1}, {"timeperiod": 0}, [3]]),
    ("ta_natr", "natr", HLC, [{"timeperiod": 14}, {"timeperiod": 1}, {"timeperiod": 0}]),
    ("ta_trange", "trange", HLC, [None]),
]


@pytest.mark.parametrize("twin,plain,inputs,kwargs_list", TWINS, ids=lambda v: v if isinstance(v, str) else "")
def test_reference_names_give_the_plain_plugins_bits(twin, plain, inputs, kwargs_list, bars):
    entry = fc.keywordless(plain, inputs)
    frame = fc.chunked(fc.with_gaps(entry, bars, 2000, seed=21))
    # A zero in the last input: NATR's zero close, BETA's zero previous price.
    last = inputs[-1]
    frame = frame.with_columns(pl.when(pl.int_range(pl.len()) == 50).then(0.0).otherwise(pl.col(last)).alias(last))
    for kwargs in kwargs_list:
        a = frame.select(plugin(twin, *inputs, kwargs=kwargs)).to_series()
        b = frame.select(plugin(plain, *inputs, kwargs=kwargs)).to_series()
        fc.assert_same_columns(a, b, f"{twin} {kwargs}")
        assert a.is_null().any() and a.is_nan().any()
    # Same messages and fields.
    wrong = frame.with_columns(pl.col(inputs[-1]).fill_nan(0.0).cast(pl.Int64))
    assert fc.polars_error(wrong, plugin(twin, *inputs, kwargs=kwargs_list[0])) == \
        fc.polars_error(wrong, plugin(plain, *inputs, kwargs=kwargs_list[0]))
    assert frame.lazy().select(plugin(twin, *inputs, kwargs=kwargs_list[0])).collect_schema() == \
        frame.lazy().select(plugin(plain, *inputs, kwargs=kwargs_list[0])).collect_schema()


REFERENCE_REGRESSION_CASES = [
    # plug-in, timeperiod, input columns, outputs
    # The NaN row is not stepped: the line through 1, 2, 3.
    ("ta_linearreg", 3, {"x": [1, 2, NAN, 3]}, [NAN, NAN, NAN, 3.0]),
    ("ta_linearreg_slope", 3, {"x": [1, None, 2, 3]}, [NAN, None, NAN, 1.0]),
    ("ta_tsf", 3, {"x": [1, 2, 3]}, [NAN, NAN, 4.0]),
    ("ta_linearreg_intercept", 3, {"x": [1, 2, 3]}, [NAN, NAN, 1.0]),
    ("ta_linearreg_angle", 2, {"x": [1, 2]}, [NAN, math.atan(1.0) * 57.29577951308232]),
    # A constant column: a flat line at 5.
    ("ta_linearreg", 3, {"x": [5] * 4}, [NAN, NAN, 5.0, 5.0]),
    ("ta_linearreg_slope", 3, {"x": [5] * 4}, [NAN, NAN, 0.0, 0.0]),
    ("ta_linearreg_angle", 3, {"x": [5] * 4}, [NAN, NAN, 0.0, 0.0]),
    ("ta_linearreg_intercept", 3, {"x": [5] * 4}, [NAN, NAN, 5.0, 5.0]),
    ("ta_tsf", 3, {"x": [5] * 4}, [NAN, NAN, 5.0, 5.0]),
    ("ta_correl", 3, {"x": [5] * 4, "y": [1, 3, 2, 5]}, [NAN] * 4),
    ("ta_correl", 3, {"x": [1, 3, 2, 5], "y": [5] * 4}, [NAN] * 4),
    # Warm-up: timeperiod - 1 stepped rows (timeperiod for beta, whose first row has
    # no return).
    ("ta_correl", 2, {"x": [0, 1, 3], "y": [0, 2, 6]}, [NAN, 1.0, 1.0]),
    ("ta_correl", 2, {"x": [0, 1, 3], "y": [5, 3, -1]}, [NAN, -1.0, -1.0]),
    ("ta_linearreg", 4, {"x": [1, 2, 3, 5, 4]}, [NAN, NAN, NAN, 4.7, 4.7]),  # slopes 1.3, 0.8
    # timeperiod 0 or 1: no one-point fit or correlation.
    *[(f"ta_{n}", p, {"x": [1, 2, 4]}, [NAN] * 3) for n in REGRESSION for p in (0, 1)],
    *[("ta_correl", p, {"x": [1, 2, 4], "y": [3, 1, 2]}, [NAN] * 3) for p in (0, 1)],
    # Beta: x returns all equal (1.0) give a zero denominator, so 0.0.
    ("ta_beta", 3, {"x": [1, 2, 4, 8], "y": [1, 3, 2, 5]}, [NAN, NAN, NAN, 0.0]),
    # A previous x of 0 gives NaN and adds no return; periods 0 and 1 give 0.0.
    *[("ta_beta", p, {"x": [1, 0, 2, 3, 4], "y": [1, 1, 1, 2, 3]}, [NAN, 0.0, NAN, 0.0, 0.0]) for p in (0, 1)],
    ("ta_beta", 1, {"x": [1, 2, 3], "y": [1, 0, 2]}, [NAN, 0.0, NAN]),
]


@pytest.mark.parametrize("name,period,columns,want", REFERENCE_REGRESSION_CASES)
def test_reference_regression_rows(name, period, columns, want):
    columns = {k: [float(v) if v is not None else None for v in vs] for k, vs in columns.items()}
    assert_rows(run(name, columns, {"timeperiod": period}), want, f"{name}({period})")


def test_reference_beta_regresses_the_second_input_on_the_first(bars):
    frame = pl.DataFrame({k: bars[k][:300] for k in ("close", "open")})
    xy = frame.select(plugin("ta_beta", "close", "open", kwargs={"timeperiod": 10})).to_series().to_numpy()
    yx = frame.select(plugin("ta_beta", "open", "close", kwargs={"timeperiod": 10})).to_series().to_numpy()
    assert not np.allclose(xy[11:], yx[11:])
    rx = np.diff(bars["close"][:300]) / bars["close"][:299]
    ry = np.diff(bars["open"][:300]) / bars["open"][:299]
    slope = np.polyfit(rx[-10:], ry[-10:], 1)[0]
    assert abs(xy[-1] - slope) < 1e-9 * (abs(slope) + 1)


REFERENCE_VOLATILITY_CASES = [
    # plug-in, keywords, (high, low, close) rows, outputs
    ("ta_trange", None, [(12.0, 9.0, 10.0), (11.0, 10.5, 11.0)], [NAN, 1.0]),
    # The missing close keeps 10 as previous close: max(1, |13 - 10|, |12 - 10|).
    ("ta_trange", None, [(12.0, 9.0, 10.0), (11.0, 10.0, None), (13.0, 12.0, 12.0)], [NAN, None, 3.0]),
    ("ta_atr", {"timeperiod": 1}, [(12.0, 9.0, 10.0), (11.0, 10.5, 11.0), (13.0, 12.0, 12.0)], [NAN, 1.0, 2.0]),
    ("ta_atr", {"timeperiod": 0}, [(12.0, 9.0, 10.0), (11.0, 10.5, 11.0)], [NAN, NAN]),
    ("ta_natr", {"timeperiod": 0}, [(12.0, 9.0, 10.0), (11.0, 10.5, 11.0)], [NAN, NAN]),
    ("ta_natr", {"timeperiod": 1}, [(12.0, 9.0, 10.0), (11.0, -1.0, 0.0)], [NAN, 0.0]),
]


@pytest.mark.parametrize("name,kwargs,rows,want", REFERENCE_VOLATILITY_CASES)
def test_reference_volatility_rows(name, kwargs, rows, want):
    assert_rows(run(name, {k: [r[i] for r in rows] for i, k in enumerate("hlc")}, kwargs), want, name)


@pytest.mark.parametrize("name,inputs,kwargs", [
    ("sqrt", 1, None), ("tanh", 1, None), ("add", 2, None), ("obv", 2, None), ("sum", 1, {"timeperiod": 2}),
    ("maxindex", 1, {"timeperiod": 0}), ("wma", 1, {"timeperiod": 3}), ("ta_atr", 3, {"timeperiod": 1}),
    ("ta_trange", 3, None),
])
def test_all_missing_rows_stay_missing(name, inputs, kwargs):
    assert_rows(run(name, {f"c{k}": [None] * 4 for k in range(inputs)}, kwargs), [None] * 4, name)
