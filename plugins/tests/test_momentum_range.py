"""Range-oscillator plug-ins (cci, willr, aroonosc, ultosc and the struct-valued aroon)
through real Polars: warm-ups, degenerate periods, gaps, flat prices, the ultosc
keyword record, the field exports, and TA-Lib as the oracle. The contract they share
with the family is checked by test_momentum_family.py."""
from __future__ import annotations

import math
from fractions import Fraction

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

HL = ("high", "low")
HLC = ("high", "low", "close")
INPUTS = {"cci": HLC, "willr": HLC, "aroonosc": HL, "aroon": HL, "ultosc": HLC}
ULT = {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}


def run(name: str, df: pl.DataFrame, kwargs, *args) -> list[pl.Series]:
    """The plug-in's Float64 outputs (aroon: down, up)."""
    return fc.outputs(df.select(plugin(name, *(args or INPUTS[name]), kwargs=kwargs)).to_series())


def period(name: str, p: int):
    return {"timeperiod1": p, "timeperiod2": p, "timeperiod3": p} if name == "ultosc" else {"timeperiod": p}


def bars_frame(bars: dict, n: int) -> pl.DataFrame:
    return pl.DataFrame({k: bars[k][:n] for k in HLC})


def with_row(df: pl.DataFrame, column: str, row: int, value) -> pl.DataFrame:
    v = df[column].to_list()
    v[row] = value
    return df.with_columns(pl.Series(column, v, dtype=pl.Float64))


def first_value(s: pl.Series) -> int:
    v = s.fill_null(float("nan")).to_numpy()
    return int(np.argmax(~np.isnan(v)))


# First valid row over complete rows: p - 1 for cci and willr, p for the Aroons,
# max period + 1 for ultosc (its first bar only records the close).
WARM_UP = [("cci", {"timeperiod": 14}, 13), ("willr", {"timeperiod": 14}, 13), ("aroonosc", {"timeperiod": 14}, 14),
           ("aroon", {"timeperiod": 14}, 14), ("ultosc", ULT, 29), ("ultosc", [28, 3, 5], 29)]


@pytest.mark.parametrize("name,kwargs,first", WARM_UP)
def test_warm_up(name, kwargs, first, bars):
    for out in run(name, bars_frame(bars, 100), kwargs):
        v = out.to_numpy()
        assert out.null_count() == 0
        assert np.isnan(v[:first]).all() and not np.isnan(v[first:]).any(), out.name


@pytest.mark.parametrize("gap", [("low", None), ("high", float("nan"))], ids=["null low", "NaN high"])
def test_gap_in_warm_up_moves_the_first_value(gap, bars):
    column, value = gap
    df = with_row(bars_frame(bars, 40), column, 5, value)
    for name in ("aroon", "aroonosc", "cci"):
        for out in run(name, df, {"timeperiod": 14}):
            assert out.is_null().to_list() == [value is None and i == 5 for i in range(40)], name
            assert value is None or np.isnan(out[5])
            assert first_value(out) == (15 if name.startswith("aroon") else 14), name


@pytest.mark.parametrize("p", [0, 1])
@pytest.mark.parametrize("name", ["cci", "willr", "aroonosc", "aroon"])
def test_periods_below_2_give_nan_rows(name, p, bars):
    df = with_row(bars_frame(bars, 30), "low", 3, None)
    for out in run(name, df, {"timeperiod": p}):
        assert out.is_null().to_list() == [i == 3 for i in range(30)]
        assert out.drop_nulls().is_nan().all()


@pytest.mark.parametrize(
    "name,kwargs,first,value",
    [("cci", {"timeperiod": 14}, 13, 0.0), ("willr", {"timeperiod": 14}, 13, 0.0),
     ("aroonosc", {"timeperiod": 14}, 14, 0.0), ("aroon", {"timeperiod": 14}, 14, 100.0), ("ultosc", ULT, 29, 0.0)],
)
def test_constant_prices(name, kwargs, first, value):
    # Flat windows: no deviation, no range, no true range; the most recent of equal
    # extremes counts, so both Aroons stand at 100 (up to rounding of 100 / p x p).
    df = pl.DataFrame({k: [10.0] * 60 for k in HLC})
    for out in run(name, df, kwargs):
        v = out.to_numpy()
        assert np.isnan(v[:first]).all()
        assert v[first:] == pytest.approx([value] * (60 - first), rel=1e-15, abs=0.0), out.name


def test_aroon_broadcasts_a_one_row_low(bars):
    # A one-row field is repeated to the first input's length by the host.
    df = bars_frame(bars, 10)
    got = df.select(plugin("aroon", "high", pl.col("low").head(1), kwargs={"timeperiod": 14}).alias("a")).unnest("a")
    assert got.height == 10 and got.null_count().sum_horizontal().item() == 0
    assert got["down"].is_nan().all() and got["up"].is_nan().all()
    short = fc.polars_error(df, plugin("aroon", "high", pl.col("low").head(8), kwargs={"timeperiod": 2}))
    assert short == "lengths don't match: expected struct fields to have given length. given = 10, field length = 8."


# ---- the ultosc keyword record ------------------------------------------------------------

ULT_KWARGS = [
    ([7, 14, 28], None),
    ((7, 14, 28, 99), None),
    ({"timeperiod3": 28, "timeperiod1": 7, "timeperiod2": 14}, None),
    ({**ULT, "timeperiod": 5}, None),
    ({b"timeperiod1": 7, b"timeperiod2": 14, "timeperiod3": 28}, None),
    ((7, 14), "invalid length 2, expected struct UltoscKwargs with 3 elements"),
    ({"timeperiod1": 7, "timeperiod2": 14}, "missing field `timeperiod3`"),
    ({"Timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, "missing field `timeperiod1`"),
    ({"timeperiod1": 7, b"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, "duplicate field `timeperiod1`"),
    ({**ULT, "timeperiod2": -1}, "invalid value: integer `-1`, expected usize"),
    ({**ULT, "timeperiod3": 28.0}, "invalid type: floating point `28.0`, expected usize"),
    ({1: 7, **ULT}, "invalid type: integer `1`, expected field identifier"),
    (7, "invalid type: integer `7`, expected struct UltoscKwargs"),
    (b"\x07", "invalid type: byte array, expected struct UltoscKwargs"),
]


@pytest.mark.parametrize("kwargs,error", ULT_KWARGS)
def test_ultosc_keywords(kwargs, error, bars):
    df = bars_frame(bars, 80)
    expr = plugin("ultosc", *HLC, kwargs=kwargs)
    if error is None:
        fc.assert_same_columns(df.select(expr).to_series(), df.select(plugin("ultosc", *HLC, kwargs=ULT)).to_series(),
                               str(kwargs))
    else:
        assert fc.polars_error(df, expr) == fc.kwargs_message("decoding error: " + error)


def test_ultosc_weights_follow_the_field_order(bars):
    # Class X: the first period carries weight 4 whatever its length (TA-Lib sorts the
    # periods first), and the first value comes one bar after TA-Lib's.
    df = bars_frame(bars, 300)
    h, l, c = (df[k].to_numpy() for k in HLC)
    ours = run("ultosc", df, ULT)[0].to_numpy()
    reversed_ = run("ultosc", df, [28, 14, 7])[0].to_numpy()
    theirs = talib.ULTOSC(h, l, c, timeperiod1=7, timeperiod2=14, timeperiod3=28)
    assert np.array_equal(talib.ULTOSC(h, l, c, timeperiod1=28, timeperiod2=14, timeperiod3=7), theirs, equal_nan=True)
    assert np.isnan(ours[28]) and not np.isnan(theirs[28])
    oracle.compare(ours[29:], theirs[29:], "R", scale=0.0, name="ultosc 7/14/28")
    assert np.array_equal(np.isnan(reversed_), np.isnan(ours))
    assert (np.abs(reversed_[29:] - ours[29:]) > 1e-6).mean() > 0.9
    # The weighted sum by hand, in field order, over the last p bars of each window.
    prev = c[:-1]
    bp, tr = c[1:] - np.minimum(l[1:], prev), np.maximum(h[1:], prev) - np.minimum(l[1:], prev)
    i = 250 - 1  # the entry of row 250
    avg = [bp[i - p + 1 : i + 1].sum() / tr[i - p + 1 : i + 1].sum() for p in (28, 14, 7)]
    assert reversed_[250] == pytest.approx((4 * avg[0] + 2 * avg[1] + avg[2]) * 100 / 7, rel=1e-12)


@pytest.mark.parametrize("name", ["cci", "willr", "aroonosc", "aroon", "ultosc"])
def test_huge_periods(name, bars):
    # cci's window fills with the data, so even the largest period gives NaN rows; the
    # windows of the others cannot exist for it, and the call fails through the last
    # error. A merely long window allocates only with the data.
    df = bars_frame(bars, 20)
    largest = plugin(name, *INPUTS[name], kwargs=period(name, 2**63 - 1))
    if name == "cci":
        assert df.select(largest).to_series().is_nan().all()
    else:
        assert fc.polars_error(df, largest) == fc.PANIC
    for out in run(name, df, period(name, 2**40)):
        assert out.is_nan().all()


# ---- field exports -----------------------------------------------------------------------


def test_field_exports():
    aroon = ("aroon", "+s", [("down", "g"), ("up", "g")])
    assert fc.reported_field("aroon", []) == aroon
    assert fc.reported_field("aroon", [(b"vu", b"a"), (b"vu", b"b")]) == aroon
    for name in ("cci", "willr", "aroonosc", "ultosc"):
        assert fc.reported_field(name, [(b"l", b"high"), (b"vu", b"low"), (b"g", b"close")]) == ("high", "g", []), name
    # aroon's field export runs under the panic guard.
    assert fc.field_export_panic("aroon") == (True, fc.PANIC)


# ---- TA-Lib as the oracle ------------------------------------------------------------------

# E: the same counts and one scaling (AROON). R: AROONOSC subtracts the scaled counts
# in another order, WILLR and CCI divide differently and CCI's running total drifts
# (an absolute error of price x 1e-16 over the mean deviation, so values near 0 are
# compared on the scale 1), ULTOSC sums its windows by difference (and reports one
# bar later: shifted here).
def _cci_scale(p):
    """Per-row bound scale for CCI: the running total's drift (a few ulps of the typical
    price per update, over every update so far) divided by 0.015 mean deviations, so
    near-flat windows (whose bits follow the data generator's libm) get a bound that
    matches the error the definition allows."""
    def scale(h, l, c):
        tp = (h + l + c) / 3.0
        out = np.full(len(tp), 1.0)
        if len(tp) >= p:
            w = np.lib.stride_tricks.sliding_window_view(tp, p)
            md = np.abs(w - w.mean(axis=1)[:, None]).mean(axis=1)
            drift = np.arange(p, len(tp) + 1) * np.finfo(float).eps * np.abs(tp[p - 1:])
            with np.errstate(divide="ignore", invalid="ignore"):
                out[p - 1:] = 1.0 + np.where(md > 0, drift / (0.015 * md) / oracle.RTOL, 0.0)
        return out
    return scale


def _ultosc_one_bar_later(h, l, c, p1, p2, p3):
    r = talib.ULTOSC(h, l, c, timeperiod1=p1, timeperiod2=p2, timeperiod3=p3)
    r[max(p1, p2, p3)] = np.nan
    return r


ORACLES = [
    ("aroon", lambda p: lambda h, l: talib.AROON(h, l, timeperiod=p), "E", [2, 5, 14, 30]),
    ("aroonosc", lambda p: lambda h, l: talib.AROONOSC(h, l, timeperiod=p), "R", [2, 5, 14, 30]),
    ("cci", lambda p: lambda h, l, c: talib.CCI(h, l, c, timeperiod=p), ("R", 1.0), [2, 5, 14, 30]),
    ("willr", lambda p: lambda h, l, c: talib.WILLR(h, l, c, timeperiod=p), "R", [2, 5, 14, 30]),
    ("ultosc", lambda p: lambda h, l, c: _ultosc_one_bar_later(h, l, c, *p), "R",
     [(1, 2, 3), (2, 3, 4), (7, 14, 28), (5, 10, 30)]),
]


@pytest.mark.parametrize("name,fn,cls,periods", ORACLES, ids=[o[0] for o in ORACLES])
def test_against_talib(name, fn, cls, periods, bars):
    cols = {k: oracle.sprinkle(bars[k], 0.02, seed=i) for i, k in enumerate(HLC)}
    rng = np.random.default_rng(4)
    masks = {k: rng.random(len(cols[k])) < 0.02 for k in cols}
    df = pl.DataFrame({k: pl.Series(v).scatter(np.nonzero(masks[k])[0], None) for k, v in cols.items()})
    df = pl.concat([df.slice(0, 1111), df.slice(1111)], rechunk=False)
    used = INPUTS[name]
    nulls = np.logical_or.reduce([masks[k] for k in used])
    for p in periods:
        kwargs = list(p) if name == "ultosc" else {"timeperiod": p}
        ours = run(name, df, kwargs)
        theirs = oracle.compress_scatter(fn(p), *[cols[k] for k in used], nulls=nulls)
        theirs = theirs if isinstance(theirs, tuple) else (theirs,)
        kind, scale = cls if isinstance(cls, tuple) else (cls, 0.0)
        if name == "cci":
            scale = oracle.compress_scatter(_cci_scale(p), *[cols[k] for k in used], nulls=nulls)
        for o, t in zip(ours, theirs):
            assert o.is_null().to_list() == nulls.tolist()
            oracle.compare(o.to_numpy(), t, kind, scale=scale, name=f"{name} {p} {o.name}")


@pytest.mark.parametrize("p", [3, 14])
def test_cci_after_a_spike(p):
    """A typical price that dwarfs the rest (1e8, 1e10 or 1e20 among prices near 10 and 1e4, its negative 40 rows
    later) left its rounding in the running total: one 1e10 among prices near 10 moved every later index by up
    to 6e-5 of it, one 1e20 over the index's whole range. Every row is now the exact index of its window of
    typical prices (as the plug-in takes them; fractions from there), the error in the mean (|got - want| x 0.015 mean deviations) within 2^-27 of the window's
    largest typical price: the total is added up again before its rounding may pass about 7e-10 of the window's
    magnitude."""
    rng = np.random.default_rng(p)
    for level in (10.0, 1e4):
        close = level * np.exp(np.cumsum(rng.normal(0.0, 0.01, 90)))
        for spike in (1e8, 1e10, 1e20, -1e10):
            cols = {"high": close * 1.002, "low": close * 0.997, "close": close.copy()}
            for k in HLC:
                cols[k][20], cols[k][60] = spike, -spike
            got = run("cci", pl.DataFrame(cols), {"timeperiod": p})[0].to_list()
            tp = [Fraction((h + lo + c) / 3.0) for h, lo, c in zip(*(cols[k].tolist() for k in HLC))]
            for i in range(p - 1, len(tp)):
                w = tp[i + 1 - p:i + 1]
                mean = sum(w) / p
                md = sum(abs(t - mean) for t in w) / p
                want = (w[-1] - mean) / (md * Fraction(3, 200))
                err = abs(Fraction(got[i]) - want) * Fraction(3, 200) * md
                assert err <= max(abs(t) for t in w) * Fraction(2) ** -27, (level, spike, i, got[i], float(want))


# marked bars (row -> high, low, close; None: the bar's own)
CCI_MARKS = {
    "+inf high, -inf low": {40: (math.inf, -math.inf, None)},
    "+inf bar, -inf bar 2 on": {40: (math.inf,) * 3, 42: (-math.inf,) * 3},
    "+inf bar": {40: (math.inf,) * 3},
    "-inf close": {40: (None, None, -math.inf)},
}


@pytest.mark.parametrize("p", [5, 14])
@pytest.mark.parametrize("marks", CCI_MARKS)
def test_cci_while_its_window_holds_a_non_finite_typical_price(marks, p):
    """A window whose mean has no value gives NaN: a NaN typical price (+inf high and -inf low: TA-Lib gives NaN
    on all five rows of cci(5), where this gave 0), or +inf and -inf both in the window. A window holding
    infinities of one sign gives 0, as TA-Lib's later rows do (TA-Lib: NaN on the infinite bar itself). Every
    other row is, to rounding (class R), the index of the bars without the marked ones."""
    bars = oracle.marked_bars(120, 9, CCI_MARKS[marks])
    got = run("cci", bars_frame(bars, 120), {"timeperiod": p})[0].to_numpy()
    clean = run("cci", bars_frame(oracle.ohlcv(120, 9), 120), {"timeperiod": p})[0].to_numpy()
    tp = [(h + lo + c) / 3.0 for h, lo, c in zip(*(bars[k].tolist() for k in HLC))]
    held = np.zeros(120, dtype=bool)
    for r in range(p - 1, 120):
        w = tp[r + 1 - p:r + 1]
        if all(math.isfinite(t) for t in w):
            continue
        held[r] = True
        want = math.nan if math.isnan(sum(w)) else 0.0
        assert got[r] == want or (math.isnan(got[r]) and math.isnan(want)), (r, got[r], want)
    oracle.compare(got[~held], clean[~held], "R", scale=100.0, name=f"cci {marks}")


@pytest.mark.parametrize("p", [2, 3, 14])
def test_cci_over_subnormal_prices(p):
    """Prices of a few units of the smallest subnormal (5e-324): the mean deviation times 0.015
    rounds to a subnormal or to 0 while the distance from the mean need not, which gave
    +-infinity (35 of 60 rows at period 2). Every row is now finite and the index of its window of
    typical prices (as the plug-in takes them: rounded to whole units), within 1e-12 of it: the
    index is taken from the prices scaled up, where nothing more rounds than with ordinary
    prices (over two rows: +-66.67 or 0)."""
    rng = np.random.default_rng(1)
    unit = 5e-324
    high = rng.integers(3, 9, 60) * unit
    low = high - rng.integers(0, 3, 60) * unit
    close = np.minimum(low + rng.integers(0, 3, 60) * unit, high)
    got = run("cci", pl.DataFrame({"high": high, "low": low, "close": close}), {"timeperiod": p})[0].to_list()
    tp = [Fraction((h + lo + c) / 3.0) for h, lo, c in zip(high.tolist(), low.tolist(), close.tolist())]
    for i in range(p - 1, len(tp)):
        w = tp[i + 1 - p:i + 1]
        mean = sum(w) / p
        md = sum(abs(t - mean) for t in w) / p
        want = (w[-1] - mean) / (md * Fraction(3, 200)) if md else Fraction(0)
        assert abs(got[i] - float(want)) <= 1e-12 * (1 + abs(float(want))), (i, got[i], float(want))
@pytest.mark.parametrize("p", [2, 5, 14])
def test_cci_near_the_largest_double(p):
    """Highs, lows and closes between 1e308 and 1.7e308: their sum overflowed, so every typical price was infinite
    and the index 0 on every row. The typical price of three finite prices is now finite, and the index of each row
    is that of the same bars times 2^-64, where nothing overflows (+-66.67 or 0 over two rows)."""
    rng = np.random.default_rng(5)
    close = rng.uniform(1e308, 1.7e308, 80)
    high = np.minimum(close * rng.uniform(1.0, 1.05, 80), 1.7e308)
    low = close * rng.uniform(0.95, 1.0, 80)
    frame = pl.DataFrame({"high": high, "low": low, "close": close})
    got = run("cci", frame, {"timeperiod": p})[0].to_list()
    scaled = run("cci", frame.select(pl.all() * 2.0**-64), {"timeperiod": p})[0].to_list()
    assert all(math.isfinite(v) for v in got[p - 1:]), got
    assert any(v != 0.0 for v in got[p - 1:])
    np.testing.assert_allclose(got[p - 1:], scaled[p - 1:], rtol=1e-12, atol=1e-12)


