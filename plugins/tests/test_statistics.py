"""Statistics plug-ins through real Polars: the least-squares line family
(linearreg, linearreg_slope, linearreg_intercept, linearreg_angle, tsf), stddev,
var, correl and beta. The family table drives the shared conformance checks; the
members' edge cases follow as tables, then TA-Lib as oracle and the handling of
infinite values."""
from __future__ import annotations

import math
import sys
from fractions import Fraction

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

NAN = float("nan")
SERIES = ("series",)
XY = ("close", "open")
LINREG = ["linearreg", "linearreg_slope", "linearreg_intercept", "linearreg_angle", "tsf"]
DEV_FIELDS = (fc.Kwarg("timeperiod", "usize"), fc.Kwarg("nbdev", "f64"))


def dev(name: str) -> fc.PluginEntry:
    return fc.PluginEntry(name, SERIES, "DevKwargs", DEV_FIELDS, {"timeperiod": 5, "nbdev": 2.0},
                          extra_kwargs=({"timeperiod": 1, "nbdev": 1.5}, {"timeperiod": 0, "nbdev": 1.0},
                                        {"timeperiod": 2, "nbdev": -1}))


def period(name: str, inputs: tuple[str, ...]) -> fc.PluginEntry:
    e = fc.single_period(name, inputs, 5)
    return fc.PluginEntry(e.name, e.inputs, e.record, e.fields, e.kwargs,
                          extra_kwargs=({"timeperiod": 2}, {"timeperiod": 1}, {"timeperiod": 0}))


FAMILY = [period(n, SERIES) for n in LINREG] + [dev("stddev"), dev("var"), period("correl", XY), period("beta", XY)]
BY_NAME = {e.name: e for e in FAMILY}


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)


def run(name: str, *cols, kwargs) -> list:
    """The plug-in over the given columns (x, then y), as a list."""
    df = pl.DataFrame({f"c{i}": pl.Series(values=c, dtype=pl.Float64) for i, c in enumerate(cols)})
    return df.select(plugin(name, *df.columns, kwargs=kwargs)).to_series().to_list()


def kw(name: str, timeperiod: int, nbdev: float = 1.0) -> dict:
    return {"timeperiod": timeperiod, "nbdev": nbdev} if name in ("stddev", "var") else {"timeperiod": timeperiod}


def inputs_for(name: str, *cols):
    return cols if BY_NAME[name].inputs == XY else cols[:1]


def same(got: list, want: list) -> bool:
    """Row by row: None where None, NaN where NaN, else equal to 1e-12."""
    return len(got) == len(want) and all(
        (g is None and w is None)
        or (g is not None and w is not None and ((g != g and w != w) or g == pytest.approx(w, rel=1e-12, abs=1e-12)))
        for g, w in zip(got, want)
    )


# ---- edge cases with the values worked out by hand --------------------------------------

# A steadily compounding pair, y = 2x: the returns of y are those of x bit for bit, and differ among
# themselves only in their last bits, so every window's slope is 1.
COMPOUNDING = [100.0 * 1.001**i for i in range(3000)]

HAND = [
    # Two-value windows over 1.0, 3.0: line through (0, 1) and (1, 3).
    ("linearreg", {"timeperiod": 2}, ([1.0, 3.0],), [NAN, 3.0]),
    ("linearreg_slope", {"timeperiod": 2}, ([1.0, 3.0],), [NAN, 2.0]),
    ("linearreg_intercept", {"timeperiod": 2}, ([1.0, 3.0],), [NAN, 1.0]),
    ("linearreg_angle", {"timeperiod": 2}, ([1.0, 3.0],), [NAN, 63.43494882292201]),
    ("tsf", {"timeperiod": 2}, ([1.0, 3.0],), [NAN, 5.0]),
    ("stddev", {"timeperiod": 2, "nbdev": 2.0}, ([1.0, 3.0],), [NAN, 2.0]),
    ("var", {"timeperiod": 2, "nbdev": 2.0}, ([1.0, 3.0],), [NAN, 1.0]),
    ("var", {"timeperiod": 2, "nbdev": 5.0}, ([1.0, 3.0],), [NAN, 1.0]),
    ("correl", {"timeperiod": 2}, ([1.0, 2.0], [3.0, 5.0]), [NAN, 1.0]),
    ("correl", {"timeperiod": 2}, ([1.0, 2.0], [5.0, 3.0]), [NAN, -1.0]),
    # Returns x: 1, -0.5; y: 2, -1: y moves twice as much as x.
    ("beta", {"timeperiod": 2}, ([1.0, 2.0, 1.0], [1.0, 3.0, 0.0]), [NAN, NAN, 2.0]),
    ("beta", {"timeperiod": 2}, ([1.0, 3.0, 0.0], [1.0, 2.0, 1.0]), [NAN, NAN, 0.5]),
    *((n, {"timeperiod": p}, (COMPOUNDING, [2.0 * v for v in COMPOUNDING]), [NAN] * p + [1.0] * (3000 - p))
      for n in ("beta", "ta_beta") for p in (20, 1000)),
    # Periods 0 and 1: a one-value window has no line and no correlation, no spread.
    *((n, {"timeperiod": p}, ([1.0, None, 2.0, NAN, 4.0],), [NAN, None, NAN, NAN, NAN]) for n in LINREG for p in (0, 1)),
    *(("stddev", {"timeperiod": p, "nbdev": 3.0}, ([1.0, None, 2.0, NAN, 4.0],), [0.0, None, 0.0, NAN, 0.0]) for p in (0, 1)),
    *(("var", {"timeperiod": p, "nbdev": 3.0}, ([1.0, None, 2.0, NAN, 4.0],), [0.0, None, 0.0, NAN, 0.0]) for p in (0, 1)),
    *(("correl", {"timeperiod": p}, ([1.0, None, 2.0, 4.0], [2.0, 1.0, NAN, 5.0]), [NAN, None, NAN, NAN]) for p in (0, 1)),
    # beta: 0.0 from the first recorded return on.
    *(("beta", {"timeperiod": p}, ([1.0, None, 2.0, 4.0], [2.0, 1.0, 3.0, NAN]), [NAN, None, 0.0, NAN]) for p in (0, 1)),
    # A previous price of exactly 0 records no return (and gives NaN).
    ("beta", {"timeperiod": 1}, ([1.0, 0.0, 2.0, 3.0], [1.0, 2.0, 3.0, 4.0]), [NAN, 0.0, NAN, 0.0]),
]


@pytest.mark.parametrize("name,kwargs,cols,want", HAND, ids=[f"{h[0]}-{i}" for i, h in enumerate(HAND)])
def test_hand_worked_values(name, kwargs, cols, want):
    assert same(run(name, *cols, kwargs=kwargs), want)


@pytest.mark.parametrize("name", [e.name for e in FAMILY])
@pytest.mark.parametrize("gap", ["none", "missing", "nan"])
def test_warm_up_counts_stepped_rows(name, gap, walk):
    """timeperiod 14 over 20 rows: the first value at row 14 (beta: 15, as 14 returns
    need 15 prices); a missing or NaN row 5 stays so and moves it one row later."""
    x = [float(v) for v in walk[:20]]
    y = [float(v) for v in walk[100:120]]
    if gap != "none":
        x[4] = None if gap == "missing" else NAN
    got = run(name, *inputs_for(name, x, y), kwargs=kw(name, 14, 2.0))
    first = (14 if name != "beta" else 15) + (gap != "none")
    for i, g in enumerate(got, start=1):
        if i == 5 and gap == "missing":
            assert g is None
        elif i < first:
            assert g is not None and g != g, (i, g)
        else:
            assert g is not None and g == g, (i, g)


def test_nan_rows_hold_the_canonical_nan():
    payload = np.array([0x7FF8000000000123, 0xFFF0000000000001], dtype=np.uint64).view(np.float64)
    x = np.array([1.0, 2.0, payload[0], 3.0, payload[1], 5.0])
    for e in FAMILY:
        df = pl.DataFrame({"series": x, "close": x, "open": x[::-1].copy()})
        out = df.select(fc.expr_of(e)).to_series().to_numpy()
        assert (out[[2, 4]].view(np.uint64) == 0x7FF8000000000000).all(), e.name


@pytest.mark.parametrize("name", [e.name for e in FAMILY])
def test_empty_and_all_missing_columns(name):
    for rows in ([], [None] * 6):
        got = run(name, *inputs_for(name, rows, rows), kwargs=kw(name, 3))
        assert got == rows


@pytest.mark.parametrize(
    "name,kwargs,want",
    [
        # plug-in, keywords, the dictionary they decode as or the decoder's failure
        ("linearreg", [14], {"timeperiod": 14}),
        ("tsf", {"timeperiod": 14, "other": 2.5, b"bytes": [1]}, {"timeperiod": 14}),
        ("correl", (14, "ignored"), {"timeperiod": 14}),
        ("var", [14, 2], {"timeperiod": 14, "nbdev": 2.0}),
        ("stddev", {"nbdev": 2, "timeperiod": 14}, {"timeperiod": 14, "nbdev": 2.0}),
        ("stddev", [14, 2.0, "ignored"], {"timeperiod": 14, "nbdev": 2.0}),
        ("linearreg_slope", {"timeperiod": 14.0}, "invalid type: floating point `14.0`, expected usize"),
        ("var", {"timeperiod": 14}, "missing field `nbdev`"),
        ("var", {"nbdev": 1.0, "period": 14}, "missing field `timeperiod`"),
        ("var", [14], "invalid length 1, expected struct DevKwargs with 2 elements"),
        ("stddev", 3.5, "invalid type: floating point `3.5`, expected struct DevKwargs"),
        ("beta", {"timeperiod": -14}, "invalid value: integer `-14`, expected usize"),
    ],
)
def test_keywords(name, kwargs, want, bars):
    entry = BY_NAME[name]
    df = fc.frame_of(entry, bars, 100)
    expr = plugin(name, *entry.inputs, kwargs=kwargs)
    if isinstance(want, str):
        assert fc.polars_error(df, expr) == fc.kwargs_message("decoding error: " + want)
    else:
        assert df.select(expr).equals(df.select(plugin(name, *entry.inputs, kwargs=want)))


def test_stddev_scales_with_nbdev_and_var_ignores_it(walk):
    df = pl.DataFrame({"x": walk[:300]})
    sd = lambda nb: df.select(plugin("stddev", "x", kwargs={"timeperiod": 9, "nbdev": nb}))["x"].to_numpy()
    var = lambda nb: df.select(plugin("var", "x", kwargs={"timeperiod": 9, "nbdev": nb}))["x"].to_numpy()
    oracle.compare(var(-3.0), var(1.0), "E")
    oracle.compare(sd(1.0), np.sqrt(var(7.0)), "E")
    oracle.compare(sd(-2.5), np.sqrt(var(0.0)) * -2.5, "E")


def test_beta_regresses_input_1_on_input_0(bars):
    """x is the regressor: swapping the inputs changes beta but not correl."""
    df = pl.DataFrame({"x": bars["close"][:500], "y": bars["open"][:500]})
    for name, symmetric in (("beta", False), ("correl", True)):
        a = df.select(plugin(name, "x", "y", kwargs={"timeperiod": 10}))["x"].to_numpy()
        b = df.select(plugin(name, "y", "x", kwargs={"timeperiod": 10}))["y"].to_numpy()
        if symmetric:
            oracle.compare(a, b, "E")
        else:
            assert not np.allclose(a[11:], b[11:])


@pytest.mark.parametrize("name", [e.name for e in FAMILY])
def test_huge_periods(name):
    """A window whose byte size cannot be represented fails in an orderly way; a
    merely huge period costs only what the rows need and gives NaN throughout."""
    cols = ([1.0, 2.0, 3.0], [2.0, 3.0, 5.0])
    for p in (2**40, 2**59 - 1):
        assert same(run(name, *inputs_for(name, *cols), kwargs=kw(name, p)), [NAN] * 3)
    for p in (2**59, 2**63 - 1):
        df = pl.DataFrame({"x": cols[0], "y": cols[1]})
        assert fc.polars_error(df, plugin(name, "x", "y", kwargs=kw(name, p))) == fc.PANIC


# ---- TA-Lib as oracle ----------------------------------------------------------------------

# The least-squares family, CORREL and BETA sum in another order than TA-Lib (and
# TA-Lib fuses no multiply-add where the line's denominators fuse one): class R.
# Two-value windows are left out for CORREL and BETA, whose cancellation there
# turns rounding into large relative differences.
TALIB = {
    "linearreg": talib.LINEARREG,
    "linearreg_slope": talib.LINEARREG_SLOPE,
    "linearreg_intercept": talib.LINEARREG_INTERCEPT,
    "linearreg_angle": talib.LINEARREG_ANGLE,
    "tsf": talib.TSF,
}
ORACLE_CASES = (
    [(n, {"timeperiod": p}, lambda x, f=f, p=p: f(x, p), "R") for n, f in TALIB.items() for p in (2, 5, 14, 30)]
    + [("correl", {"timeperiod": p}, lambda x, y, p=p: talib.CORREL(x, y, p), "R") for p in (5, 14, 30)]
    + [("beta", {"timeperiod": p}, lambda x, y, p=p: talib.BETA(x, y, p), "R") for p in (5, 14, 30)]
    # Period 1: every window is one return, whose variance is 0: beta 0.0 on both sides.
    + [("beta", {"timeperiod": 1}, lambda x, y: talib.BETA(x, y, 1), "E")]
)


@pytest.mark.parametrize("name,kwargs,theirs,cls", ORACLE_CASES, ids=lambda v: v if isinstance(v, str) else None)
def test_against_talib(name, kwargs, theirs, cls, bars):
    """Over bars with missing and NaN rows in several chunks: TA-Lib runs on the complete
    rows and its result is scattered back."""
    entry = BY_NAME[name]
    gappy = fc.with_gaps(entry, bars, 5000, seed=31)
    nulls = np.zeros(gappy.height, dtype=bool)
    for c in entry.inputs:
        nulls |= gappy[c].is_null().to_numpy()
    cols = [gappy[c].to_numpy() for c in entry.inputs]  # missing as NaN
    want = oracle.compress_scatter(theirs, *cols, nulls=nulls)
    got = fc.chunked(gappy).select(plugin(name, *entry.inputs, kwargs=kwargs)).to_series()
    assert np.array_equal(got.is_null().to_numpy(), nulls)
    oracle.compare(got.to_numpy(), want, cls, name=name)


def assert_variance_close(got: np.ndarray, want: np.ndarray, mean_square: np.ndarray) -> None:
    """Class R with the window's mean square / 1000 as scale."""
    assert np.array_equal(np.isnan(got), np.isnan(want))
    ok = ~np.isnan(want)
    worst = np.max(np.abs(got[ok] - want[ok]) / (np.abs(want[ok]) + mean_square[ok] / 1000))
    assert worst <= oracle.RTOL, worst


@pytest.mark.parametrize("p", [1, 2, 5, 14, 30])
@pytest.mark.parametrize("nbdev", [1.0, 2.5])
def test_var_and_stddev_against_talib(p, nbdev, walk):
    """Class R against VAR and STDDEV. Both sides form the variance as mean square minus
    squared mean from running sums (updated in another order), so they differ by
    rounding on the scale of the mean square, which the variance cancels: the scale of
    the comparison is that mean square / 1000. STDDEV is the root of that variance times
    nbdev on both sides; the root magnifies the variance's rounding where the variance
    is near 0, so STDDEV is compared through its square."""
    df = pl.DataFrame({"x": walk})
    mean_square = talib.SMA(walk * walk, p)
    ours = lambda name: df.select(plugin(name, "x", kwargs={"timeperiod": p, "nbdev": nbdev}))["x"].to_numpy()
    assert_variance_close(ours("var"), talib.VAR(walk, p, nbdev), mean_square)
    if p >= 2:  # TA-Lib's STDDEV takes no period below 2
        assert_variance_close((ours("stddev") / nbdev) ** 2, (talib.STDDEV(walk, p, nbdev) / nbdev) ** 2, mean_square)


# Class X: deliberate differences, each on a crafted case.


def test_correl_without_spread_is_nan_where_talib_gives_zero():
    x = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    y = np.array([5.0, 5.0, 5.0, 6.0, 8.0])
    ours = run("correl", x, y, kwargs={"timeperiod": 3})
    assert np.isnan(ours[2]) and not np.isnan(ours[3])
    assert talib.CORREL(x, y, 3)[2] == 0.0
    oracle.compare(ours[3:], talib.CORREL(x, y, 3)[3:], "R")


def test_beta_skips_the_bar_after_a_zero_price():
    x = np.array([1.0, 2.0, 0.0, 4.0, 5.0, 6.0, 7.0, 8.0])
    y = np.array([2.0, 3.0, 1.0, 5.0, 4.0, 6.0, 8.0, 7.0])
    ours = np.array(run("beta", x, y, kwargs={"timeperiod": 2}))
    theirs = talib.BETA(x, y, 2)
    # The return from 0 to 4 is not recorded here: NaN at its bar, and the next
    # window holds the returns of bars 2 and 4.
    assert np.isnan(ours[3]) and not np.isnan(theirs[3])
    rx = np.array([(0.0 - 2.0) / 2.0, (5.0 - 4.0) / 4.0])
    ry = np.array([(1.0 - 3.0) / 3.0, (4.0 - 5.0) / 5.0])
    assert ours[4] == pytest.approx(np.cov(rx, ry, bias=True)[0, 1] / np.var(rx), rel=1e-12)
    assert ours[4] != pytest.approx(theirs[4])
    oracle.compare(ours[5:], theirs[5:], "R")


# ---- infinite values ------------------------------------------------------------------------------


def affected_rows(name: str, k: int, p: int) -> range:
    """Rows whose window holds row k: the values k .. k+p-1; for beta the returns into
    and out of row k, so rows k .. k+p."""
    return range(k, k + p + (name == "beta"))


@pytest.mark.parametrize("bad", [np.inf, -np.inf, 1e200], ids=["inf", "-inf", "1e200"])
@pytest.mark.parametrize("name", [e.name for e in FAMILY])
def test_a_non_finite_value_affects_only_the_windows_holding_it(name, bad, bars):
    """A value that is infinite, or whose square overflows, changes only the rows whose
    window holds it (for beta: a return from or to it); the running sums recover when
    it leaves. Elsewhere the rows equal those with a finite value in its place, in
    class R (the running sums of stddev, var and beta are rebuilt from the window after
    it leaves, so their rounding differs; the other members sum each window afresh)."""
    entry = BY_NAME[name]
    p = 10
    kwargs = kw(name, p, 2.0)
    frame = fc.frame_of(entry, bars, 400)
    # (row, input). A huge finite value stays under the running-sum rule: it goes
    # into input 0 only, where its square (for beta: its return's square) overflows.
    hits = [(60, 0), (61 + 3 * p, len(entry.inputs) - 1 if np.isinf(bad) else 0), (300, 0)]
    dirty = frame.with_columns(
        frame[c].scatter([k for k, j in hits if j == i], bad) for i, c in enumerate(entry.inputs)
    )
    got = dirty.select(fc.expr_of(entry, kwargs=kwargs)).to_series().to_numpy()
    want = frame.select(fc.expr_of(entry, kwargs=kwargs)).to_series().to_numpy()
    touched = np.zeros(len(got), dtype=bool)
    for k, _ in hits:
        touched[list(affected_rows(name, k, p))] = True
    oracle.compare(got[~touched], want[~touched], "R" if name in ("stddev", "var", "beta") else "E", name=name)
    # The value did reach the indicator: the first row holding it differs.
    for k, _ in hits:
        assert not np.isclose(got[k], want[k], rtol=1e-6, equal_nan=False), (k, got[k], want[k])
    # TA-Lib, over the finite series, agrees with the rows that never saw the value.
    if name in TALIB:
        oracle.compare(got[~touched], TALIB[name](frame["series"].to_numpy(), p)[~touched], "R")


# The variance plug-ins with their keywords, period 3 (ta_var and ta_stddev name it
# `period`).
DEVIATIONS = {
    "var": {"timeperiod": 3, "nbdev": 1.0},
    "stddev": {"timeperiod": 3, "nbdev": 2.0},
    "ta_var": {"period": 3, "nbdev": 1.0},
    "ta_stddev": {"period": 3, "nbdev": 2.0},
}
X = "the infinity"


@pytest.mark.parametrize("bad", [np.inf, -np.inf], ids=["inf", "-inf"])
@pytest.mark.parametrize("series", [
    [1, 2, 5, X, 7, 8, 9, 10, 12],
    [4, 4, 4, X, 4, 4, 4, 4],
    [X, X, 1, 2, 3, 4, 6],
    [1, 2, 3, X],
], ids=["walk", "flat", "two first", "last"])
@pytest.mark.parametrize("name", DEVIATIONS)
def test_a_window_holding_an_infinity_has_no_deviation(name, series, bad):
    """NaN (what NumPy and TA-Lib give for such a window) on every row whose window holds the infinity,
    where 0.0 was given; the rows after it leaves are NumPy's population variance (its
    root times nbdev) of their window again. Small whole numbers keep every sum exact,
    so only the last divisions and the root round: 1e-12 relative."""
    x = [bad if v == X else float(v) for v in series]
    kwargs = DEVIATIONS[name]
    got = run(name, x, kwargs=kwargs)
    with np.errstate(invalid="ignore"):
        var = [NAN] * 2 + [float(np.var(x[i - 2:i + 1])) for i in range(2, len(x))]
    want = [np.sqrt(v) * kwargs["nbdev"] for v in var] if name.endswith("stddev") else var
    assert [g != g for g in got] == [w != w for w in want], (got, want)
    assert [g for g in got if g == g] == pytest.approx([w for w in want if w == w], rel=1e-12, abs=0.0)


def assert_exact_deviations(name: str, kwargs: dict, x: list, got: list) -> None:
    """Every row whose window is full and holds no value whose square overflows, against the exact variance of
    its window (fractions; for the deviations through (got / nbdev)^2): where the window's squares add up past the
    largest double an infinity or, where the squares about the window's price nearest its mean stay finite, within
    1e-12 of the variance; else within 1e-12 of the window's mean square. The running sums then carry only
    the rounding of the rows since they were last added up from the window (under a hundred here, each 2^-53 of
    the sums); the leftover of a departed spike is 2^-53 of its square, orders above that."""
    p, nbdev = kwargs.get("timeperiod", kwargs.get("period")), kwargs["nbdev"]
    for i in range(p - 1, len(x)):
        w = x[i + 1 - p:i + 1]
        if not all(math.isfinite(v * v) for v in w):
            continue
        g = got[i] / nbdev if name.endswith("stddev") else got[i]
        square_sum = sum(Fraction(v) ** 2 for v in w)
        mean_square = square_sum / p
        exact = mean_square - (sum(Fraction(v) for v in w) / p) ** 2
        if square_sum > Fraction(sys.float_info.max):
            # The sums about a value of the window: the variance itself where they stay finite.
            if g != math.inf:
                got_variance = Fraction(g * g if name.endswith("stddev") else g)
                assert abs(got_variance - exact) <= exact / 10**12, (i, got[i], float(exact))
            continue
        got_variance = Fraction(g * g if name.endswith("stddev") else g)
        assert abs(got_variance - exact) <= mean_square / 10**12, (i, got[i], float(exact))


@pytest.mark.parametrize("bigs,held", [([1e300], np.inf), ([-1e300], np.inf), ([1.4e154], None), ([1e154, 1.2e154], None)],
                         ids=["1e300", "-1e300", "1.4e154", "squares past the largest double"])
@pytest.mark.parametrize("name", DEVIATIONS)
def test_values_whose_squares_overflow(name, bigs, held):
    """Values whose squares overflow, alone (1e300, 1.4e154) or added up (1e154 and 1.2e154): the variance of a
    window that holds them is its exact variance where that times the window's length is below the largest double
    (a value of 1.4e154 among prices near 5 once gave an infinity, though the variance is 4.4e307), and an infinity
    (for the deviations that infinity times nbdev) where it is not (1e300 once gave NaN); nothing is left after
    they have gone. Every other row is the exact variance of its window."""
    x = [1.0, 2.0, 5.0, *bigs, 7.0, 8.0, 9.0, 10.0, 12.0]
    kwargs = DEVIATIONS[name]
    got = run(name, x, kwargs=kwargs)
    holding = got[3:5 + len(bigs)]
    if held is not None:
        assert holding == [held] * len(holding), got
    else:
        assert all(math.isfinite(g) for g in holding), got
    assert_exact_deviations(name, kwargs, x, got)


STEEP = {
    "2^(990 - 1.03 (i mod 2000))": [2.0 ** (990 - 1.03 * (i % 2000)) for i in range(4000)],
    "100 falling 5% a row": [100 * 0.95**i for i in range(3000)],
    # Not steep: every window holds values whose squares pass 2^1000, so its sums are scaled down and the
    # squares of the prices near 100 among them (below 2^-1022 there) are taken as 0.
    "near 100, 1e151 every 25 rows": [1e151 if i % 25 == 0 else 100.0 + (i % 7) * 0.25 for i in range(3000)],
}


@pytest.mark.parametrize("column", STEEP)
@pytest.mark.parametrize("name", DEVIATIONS)
def test_a_steeply_falling_window(name, column):
    """A window whose values fall steeply: the running sums' rounding is that of the larger values that have left,
    so measured against the spread of the values held alone it passed its bound (3.6e-8 relative over the
    geometric sweep, 1.8e-9 over a price falling 5% a row). Every row whose window's length times its exact variance
    is a normal double is within 4.7e-10 of it (a standard deviation of its root); beyond the largest double the
    variance is +inf."""
    x = STEEP[column]
    for p in (20, 21, 1000):  # the longest window summed afresh, the shortest with running sums, a long one
        kwargs = {**DEVIATIONS[name], "period" if name.startswith("ta_") else "timeperiod": p}
        got = run(name, x, kwargs=kwargs)
        nbdev = kwargs["nbdev"]
        f = [Fraction(v) for v in x]
        s, q = sum(f[:p - 1]), sum(v * v for v in f[:p - 1])
        for t in range(p - 1, len(x)):
            s, q = s + f[t], q + f[t] * f[t]
            exact = q / p - (s / p) ** 2
            s, q = s - f[t + 1 - p], q - f[t + 1 - p] ** 2
            spread = exact * p
            if spread > Fraction(sys.float_info.max):
                assert got[t] == math.inf, (p, t, got[t])
            elif spread >= Fraction(sys.float_info.min):
                g = Fraction(got[t] / nbdev) ** 2 if name.endswith("stddev") else Fraction(got[t])
                assert abs(g - exact) <= Fraction(4.7e-10) * exact, (p, t, got[t], float(exact))


@pytest.mark.parametrize("p", [2, 3, 14])
@pytest.mark.parametrize("name", DEVIATIONS)
def test_a_spike_leaves_nothing_behind(name, p):
    """A value whose square dwarfs the others' (1e8, 1e10 or 1e20 among prices near 10 and near 1e4, and its
    negative 20 rows later) left its rounding in the running sums: one 1e10 among prices near 10 gave var 0 on
    every later row. Every row is now the exact variance of its window, the rows holding the spike included."""
    kwargs = {**DEVIATIONS[name], "period" if name.startswith("ta_") else "timeperiod": p}
    rng = np.random.default_rng(p)
    for level in (10.0, 1e4):
        walk = (level * np.exp(np.cumsum(rng.normal(0.0, 0.01, 60)))).tolist()
        for spike in (1e8, 1e10, 1e20, -1e10, -1e20):
            x = walk[:20] + [spike] + walk[21:40] + [-spike] + walk[41:]
            assert_exact_deviations(name, kwargs, x, run(name, x, kwargs=kwargs))


@pytest.mark.parametrize("p", [3, 14])
@pytest.mark.parametrize("name", ["beta", "ta_beta"])
def test_beta_after_a_spike(name, p):
    """A price that dwarfs the others (1e8, 1e10 or 1e20 among prices near 10 and 1e4, in either series, and its
    negative in the other series 40 rows later) gives returns whose squares and products dwarf the window's;
    their leftover in the running sums decided every later beta (one 1e8 among prices near 10: errors of 4.5).
    Every row is now the exact slope of its window of returns (the returns as the plug-in computes them, the
    regression in fractions) to 1e-9 of sqrt(syy / sxx), the scale of such a slope."""
    rng = np.random.default_rng(p)
    for level in (10.0, 1e4):
        walks = [(level * np.exp(np.cumsum(rng.normal(0.0, 0.01, 90)))).tolist() for _ in range(2)]
        for spike in (1e8, 1e10, 1e20, -1e10):
            for series in (0, 1):
                x, y = ([*w] for w in walks)
                (x, y)[series][20] = spike
                (y, x)[series][60] = -spike
                got = run(name, x, y, kwargs={"timeperiod": p})
                rx = [(x[i] - x[i - 1]) / x[i - 1] for i in range(1, len(x))]
                ry = [(y[i] - y[i - 1]) / y[i - 1] for i in range(1, len(y))]
                for i in range(p, len(x)):
                    a = [Fraction(v) for v in rx[i - p:i]]
                    b = [Fraction(v) for v in ry[i - p:i]]
                    sxx, sx, sy = sum(v * v for v in a), sum(a), sum(b)
                    den = p * sxx - sx * sx
                    want = (p * sum(u * v for u, v in zip(a, b)) - sx * sy) / den
                    scale = math.sqrt(sum(v * v for v in b) / sxx)
                    assert abs(Fraction(got[i]) - want) <= Fraction(1e-9 * (abs(float(want)) + scale)), \
                        (level, spike, series, i, got[i], float(want))


def level_series(level: str) -> list:
    """Prices far above their spread: an index near 25,000 in cents, integers near 1e8 with steps of 20 to 80,
    values near 1e12 whose steps are 1e-6 to 3e-6 of the level, and 1e8 + [1, 2, 3, 1.5]."""
    rng = np.random.default_rng(7)
    n = 300
    sign = rng.choice([-1.0, 1.0], n)
    return {
        "index 25000": (25000.0 + np.cumsum(rng.normal(0.0, 25.0, n))).round(2),
        "integers near 1e8": 1e8 + np.cumsum(sign * rng.integers(20, 81, n)),
        "near 1e12": 1e12 + np.cumsum(sign * rng.uniform(1e6, 3e6, n)),
        "1e8 + [1, 2, 3, 1.5]": 1e8 + np.array([1.0, 2.0, 3.0, 1.5]),
    }[level].tolist()


LEVELS = ["index 25000", "integers near 1e8", "near 1e12", "1e8 + [1, 2, 3, 1.5]"]


def exact_moments(a: list, b: list) -> tuple:
    """The population variances and covariance of two windows, as fractions."""
    fa, fb = [Fraction(v) for v in a], [Fraction(v) for v in b]
    ma, mb = sum(fa) / len(fa), sum(fb) / len(fb)
    return (sum((u - ma) ** 2 for u in fa) / len(fa), sum((v - mb) ** 2 for v in fb) / len(fb),
            sum((u - ma) * (v - mb) for u, v in zip(fa, fb)) / len(fa))


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("name", ["var", "ta_var", "stddev", "ta_stddev", "correl", "ta_correl", "linearreg_slope"])
def test_moments_at_a_high_price_level(name, level):
    """A small spread at a high price level (sums of x and x^2 cancelled it away: 1e8 + [1, 2, 3, 1.5] gave a
    variance of 0, integers near 1e8 deviations 2% off, near 1e12 correlations 1e-4 off and slopes 2e-8 off):
    every variance, deviation (as its square over nbdev^2), correlation and slope is within 1e-9 of the exact
    value of its window (the slope where it is at least 1% of the window's deviation over the abscissa's;
    a correlation absolutely)."""
    x = level_series(level)
    y = [v + 0.5 * (v - x[0]) + (137.0 if i % 3 else -91.0) * (x[1] - x[0]) / 50 for i, v in enumerate(x)]
    for p in ([2] if len(x) < 10 else [5, 20]):
        got = run(name, *([x, y] if "correl" in name else [x]),
                  kwargs={"period": p, "nbdev": 1.5} if name.startswith("ta_") and "correl" not in name
                  else {"timeperiod": p, "nbdev": 1.5} if name in ("var", "stddev") else {"timeperiod": p})
        t = list(range(p))
        for i in range(p - 1, len(x)):
            vx, vy, c = exact_moments(x[i + 1 - p:i + 1], y[i + 1 - p:i + 1] if "correl" in name else t)
            what = (level, p, i, got[i])
            if name.endswith("var"):
                assert abs(Fraction(got[i]) - vx) <= vx / 10**9, what
            elif name.endswith("stddev"):
                assert abs(Fraction(got[i] / 1.5) ** 2 - vx) <= 2 * vx / 10**9, what
            elif "correl" in name:
                assert abs(got[i] ** 2 - float(c * c / (vx * vy))) <= 2e-9 and (got[i] > 0) == (c > 0), what
            else:
                slope = c / vy
                if slope * slope * vy >= vx / 10**4:
                    assert abs(Fraction(got[i]) - slope) <= abs(slope) / 10**9, what
