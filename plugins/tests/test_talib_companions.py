"""The custom plug-ins after TA-Lib functions through real Polars: mavp, mfi, sarext,
ta_stddev and ta_var. Their shared contract runs in test_custom_family.py; here their
own cases, the TA-Lib oracles and one crafted case per deliberate difference."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_cases import INF, NAN, ComputedNaN, assert_matches_talib, assert_rows, run
from plugin_host import plugin

HL = ("high", "low")
HLCV = ("high", "low", "close", "volume")
SAREXT_NAMES = ("startvalue", "offsetonreverse", "accelerationinitlong", "accelerationlong", "accelerationmaxlong",
                "accelerationinitshort", "accelerationshort", "accelerationmaxshort")
SAREXT_KW = dict(zip(SAREXT_NAMES, (0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)))
C = ComputedNaN("nan")  # 0 / 0 from numbers: any NaN bits


def mavp(prices, periods, minperiod, maxperiod, matype=0):
    return run("mavp", {"price": prices, "period": periods},
               {"minperiod": minperiod, "maxperiod": maxperiod, "matype": matype})


# ---- mavp ---------------------------------------------------------------------------------------


def test_mavp_period_10_within_2_30():
    x = oracle.random_walk(60, seed=3)
    got = mavp(x, [10.0] * 60, 2, 30)
    want = [NAN] * 29 + [sum(x[i - 9 : i + 1].tolist(), -0.0) / 10 for i in range(29, 60)]
    assert_rows(got, want, "mavp 2..30")


P10 = [2.0 ** k for k in range(10)]  # 1 .. 512, newest last


@pytest.mark.parametrize("period,want", [
    (2.5, (128 + 256 + 512) / 3),  # half away from zero: 3 prices
    (2.4, (256 + 512) / 2),
    (-3.0, 512.0),                 # clamped to minperiod 1
    (1e300, sum(P10, -0.0) / 10),  # clamped to maxperiod
    (INF, sum(P10, -0.0) / 10),
])
def test_mavp_rounds_and_clamps_the_period(period, want):
    got = mavp(P10, [5.0] * 9 + [period], 1, 10)
    assert got[-1] == want and all(np.isnan(v) for v in got[:9])


def test_mavp_missing_and_nan_rows():
    """A missing or NaN price or period gives a missing or NaN row that is not counted:
    the next row's window is the one before it."""
    prices = [1.0, 2.0, 4.0, None, 8.0, NAN, 16.0, 32.0]
    periods = [2.0, 2.0, 2.0, 2.0, NAN, 2.0, None, 2.0]
    assert_rows(mavp(prices, periods, 1, 2), [NAN, 1.5, 3.0, None, NAN, NAN, None, (4.0 + 32.0) / 2], "mavp gaps")


@pytest.mark.parametrize("period", [0.4, -3.0])
def test_mavp_minperiod_0_averages_nothing(period):
    assert_rows(mavp([1.0, 2.0, 3.0], [1.0, 1.0, period], 0, 2), [NAN, 2.0, C], "mavp p = 0")


def test_mavp_minperiod_above_maxperiod():
    """Fine while fewer than maxperiod rows exist; "PANIC" from the row that would give a value."""
    assert_rows(mavp([1.0, 2.0], [3.0, 3.0], 5, 3), [NAN, NAN], "below maxperiod rows")
    frame = pl.DataFrame({"p": [1.0, 2.0, 3.0], "n": [3.0] * 3})
    expr = plugin("mavp", "p", "n", kwargs={"minperiod": 5, "maxperiod": 3, "matype": 0})
    assert fc.polars_error(frame, expr) == fc.PANIC
    # Empty and all-null inputs never reach a value.
    assert mavp([], [], 5, 3) == [] and mavp([None] * 4, [1.0] * 4, 5, 3) == [None] * 4


def test_mavp_matype_is_a_byte_and_changes_nothing():
    x = oracle.random_walk(80, seed=5)
    p = (np.arange(80) % 13).astype(float)
    base = mavp(x, p, 2, 10, 0)
    for code in (1, 8, 9, 255):
        assert_rows(mavp(x, p, 2, 10, code), base, f"matype {code}")
    frame = pl.DataFrame({"p": x, "n": p})
    msg = fc.polars_error(frame, plugin("mavp", "p", "n", kwargs={"minperiod": 2, "maxperiod": 10, "matype": 256}))
    assert msg.startswith("could not parse kwargs"), msg


def test_mavp_against_talib(walk):
    """Class R, matype 0, integer periods within the bounds (TA-Lib truncates, which an
    integer leaves alone)."""
    rng = np.random.default_rng(17)
    periods = rng.integers(2, 31, len(walk)).astype(float)
    got = pl.DataFrame({"p": walk, "n": periods}).select(
        plugin("mavp", "p", "n", kwargs={"minperiod": 2, "maxperiod": 30, "matype": 0})).to_series().to_numpy()
    oracle.compare(got, talib.MAVP(walk, periods, minperiod=2, maxperiod=30, matype=0), "R", scale=100.0, name="mavp")


def test_mavp_rounds_where_talib_truncates():
    """Deliberate difference: a period of 2.6 averages 3 prices here, 2 in TA-Lib."""
    x = np.array([1.0, 2.0, 4.0, 8.0])
    p = np.array([2.6] * 4)
    ours = mavp(x, p, 1, 4)
    assert ours[3] == (2 + 4 + 8) / 3
    assert talib.MAVP(x, p, minperiod=1, maxperiod=4, matype=0)[3] == (4 + 8) / 2


# ---- mfi ----------------------------------------------------------------------------------------


def mfi(rows, period):
    cols = {c: [r[i] for r in rows] for i, c in enumerate(HLCV)}
    return run("mfi", cols, {"period": period})


def bar(p, v=1.0):
    return (p, p, p, v)


@pytest.mark.parametrize("period", [0, 1])
def test_mfi_short_periods_are_nan(period):
    assert_rows(mfi([bar(10 + i) for i in range(6)], period), [NAN] * 6, f"period {period}")


def test_mfi_period_14_and_flat_typical_price(bars):
    rows = list(zip(*(bars[c][:40] for c in HLCV)))
    got = mfi(rows, 14)
    assert all(np.isnan(v) for v in got[:14]) and not any(np.isnan(v) for v in got[14:])
    assert_rows(mfi([bar(100.0, 5.0)] * 20, 14), [NAN] * 14 + [100.0] * 6, "flat")
    assert_rows(mfi([bar(100.0 - i, 5.0) for i in range(20)], 14), [NAN] * 14 + [0.0] * 6, "falling")


def test_mfi_missing_high_is_not_a_flat_bar():
    """A missing high gives a missing row that is not stepped (no zero flows enter)."""
    rows = [bar(10, 1), bar(11, 2), (None, 10, 10, 3), bar(10, 3), bar(12, 4)]
    want = mfi([rows[0], rows[1], rows[3], rows[4]], 2)
    assert_rows(mfi(rows, 2), [want[0], want[1], None, want[2], want[3]], "missing high")
    assert want[2] == 100.0 - 100.0 / (22.0 / 30.0 + 1.0)


def test_mfi_against_talib(bars):
    """Class R, volumes far above 1; null and NaN rows are compressed away."""
    assert_matches_talib("mfi", HLCV, {"period": 14},
                         lambda c: talib.MFI(c["high"], c["low"], c["close"], c["volume"], timeperiod=14),
                         "R", bars, seed=21, nulls=(3, 17, 5))


def test_mfi_huge_flow_leaves_no_leftover():
    """A volume of 1e300 on the second bar (a rising typical price), period 2: each row is its own window's value,
    which the same rows give alone. Once that flow left, the build before kept its rounding in the running sums and
    gave 0, -65.05, -33.17, -31.87, -32.34, -47.04 (within 1e-7: the sums may be off by 7e-10 of the window's
    flow)."""
    rows = [(100.64, 99.42, 99.63, 38200.0), (101.77, 99.54, 100.63, 1e300), (101.42, 100.24, 101.05, 61200.0),
            (101.61, 100.41, 100.42, 55400.0), (101.31, 100.19, 101.10, 39400.0), (101.62, 99.34, 99.64, 88200.0),
            (100.68, 99.78, 100.24, 40300.0), (100.37, 99.60, 99.68, 87500.0), (100.74, 99.77, 100.31, 33700.0)]
    got = mfi(rows, 2)
    assert all(0.0 <= v <= 100.0 for v in got[2:])
    assert got[2:] == pytest.approx([mfi(rows[t - 2 : t + 1], 2)[-1] for t in range(2, 9)], rel=0, abs=1e-7)
    assert got[3] == pytest.approx(52.509388, abs=1e-6)


def test_mfi_without_any_flow_gives_100_where_talib_gives_0():
    """Deliberate difference: a flat typical price (no flow at all, total below 1)."""
    h = np.full(6, 100.0)
    assert mfi([bar(100.0, 5.0)] * 6, 3)[3:] == [100.0] * 3
    assert (talib.MFI(h, h, h, np.full(6, 5.0), timeperiod=3)[3:] == 0.0).all()


# ---- sarext -------------------------------------------------------------------------------------


def sarext(high, low, **kw):
    return run("sarext", {"high": high, "low": low}, dict(SAREXT_KW, **kw))


def test_sarext_shorter_input_sets_the_length(bars):
    h, lo = bars["high"][:10].tolist(), bars["low"][:10].tolist()
    want = sarext(h[:7], lo[:7])
    assert_rows(sarext(h, lo[:7]), want, "low shorter")
    assert_rows(sarext(h[:7], lo), want, "high shorter")
    assert np.isnan(want[0]) and not np.isnan(want[1])


def test_sarext_null_and_nan_rows_are_not_stepped(bars):
    h, lo = bars["high"][:12].tolist(), bars["low"][:12].tolist()
    clean = sarext(h[:10], lo[:10])
    gh = h[:2] + [None, 1.0] + h[2:6] + [NAN] + h[6:]
    gl = lo[:2] + [1.0, None] + lo[2:6] + [2.0] + lo[6:]
    got = sarext(gh[:13], gl[:13])
    assert_rows(got, clean[:2] + [None, None] + clean[2:6] + [NAN] + clean[6:10], "gaps")
    # The first stepped row is the first bar, however many skipped rows come before it.
    assert_rows(sarext([None, NAN, 10.0, 11.0], [1.0, 1.0, 9.0, 10.0])[:3], [None, NAN, NAN], "first bar")


@pytest.mark.parametrize("start,sign", [(50.0, 1.0), (-200.0, -1.0)])
def test_sarext_start_value_sets_the_first_position(start, sign):
    h = [100.0, 101.0, 102.0, 103.0]
    lo = [99.0, 100.0, 101.0, 102.0]
    got = sarext(h, lo, startvalue=start)
    assert np.isnan(got[0]) and all(np.sign(v) == sign for v in got[1:])
    theirs = talib.SAREXT(np.array(h), np.array(lo), **dict(SAREXT_KW, startvalue=start))
    oracle.compare(got, theirs, "R", scale=100.0, name=f"startvalue {start}")


@pytest.mark.parametrize("kw", [
    SAREXT_KW,
    dict(SAREXT_KW, startvalue=-120.0, offsetonreverse=0.01, accelerationinitshort=0.01, accelerationmaxshort=0.3),
    dict(SAREXT_KW, startvalue=80.0, accelerationinitlong=0.05, accelerationlong=0.01, accelerationmaxlong=0.05),
])
def test_sarext_against_talib(kw, bars):
    """Class R (the pinned wheel fuses a multiply-add) from row 1; the same eight values."""
    assert_matches_talib("sarext", HL, kw, lambda c: talib.SAREXT(c["high"], c["low"], **kw),
                         "R", bars, seed=23, nulls=(1, 13, 4))


def test_sarext_keeps_an_initial_factor_above_its_maximum():
    """Deliberate difference: TA-Lib clamps the initial factor to the maximum; here it is
    used as given until a new extreme steps it (then the maximum holds)."""
    h = np.array([10.0, 11.0, 10.8, 10.7, 10.9])
    lo = np.array([9.0, 10.0, 10.3, 10.4, 10.5])
    kw = dict(SAREXT_KW, accelerationinitlong=0.5, accelerationmaxlong=0.2)
    ours = np.array(sarext(h.tolist(), lo.tolist(), **kw))
    unclamped = talib.SAREXT(h, lo, **dict(kw, accelerationmaxlong=0.5))
    oracle.compare(ours, unclamped, "R", scale=10.0, name="as given")
    assert not np.allclose(ours[2:], talib.SAREXT(h, lo, **kw)[2:])


# ---- ta_stddev and ta_var -----------------------------------------------------------------------


def dev(name, x, period, nbdev=1.0):
    return run(name, {"x": x}, {"period": period, "nbdev": nbdev})


def test_variance_cases():
    got = dev("ta_var", [1.0, 2.0, 3.0, 4.0], 3)
    assert np.isnan(got[0]) and np.isnan(got[1]) and got[2:] == pytest.approx([2 / 3] * 2, rel=1e-14)
    sd = dev("ta_stddev", [1.0, 2.0, 3.0, 4.0], 3, 2.0)
    assert sd[2:] == pytest.approx([2 * (2 / 3) ** 0.5] * 2, rel=1e-14)
    x = oracle.random_walk(50, seed=9).tolist()
    assert_rows(dev("ta_var", x, 5, 5.0), dev("ta_var", x, 5, 1.0), "nbdev ignored")
    for name in ("ta_var", "ta_stddev"):
        assert dev(name, x, 1) == [0.0] * 50
        assert_rows(dev(name, x[:4], 5), [NAN] * 4, f"{name} period beyond the length")


def test_deviation_skips_missing_and_nan_rows():
    """A missing or NaN row is missing or NaN, and the window never holds it: the rows
    after it equal a call without it (not a zero deviation)."""
    x = [1.0, 2.0, None, 3.0, NAN, 4.0]
    clean = dev("ta_var", [1.0, 2.0, 3.0, 4.0], 3)
    assert_rows(dev("ta_var", x, 3), [clean[0], clean[1], None, clean[2], NAN, clean[3]], "gaps")


@pytest.mark.parametrize("p", [2, 5, 14, 30])
@pytest.mark.parametrize("nbdev", [1.0, 2.5])
def test_deviation_against_talib(p, nbdev, walk):
    """Class R scaled by the window's mean square: the wheel forms the variance another way."""
    x = oracle.sprinkle(walk, 0.01, seed=p)
    keep = ~np.isnan(x)
    frame = pl.DataFrame({"x": x})
    mean_square = talib.SMA(x[keep] ** 2, p)
    for name, ta, square in (("ta_var", talib.VAR, False), ("ta_stddev", talib.STDDEV, True)):
        got = frame.select(plugin(name, "x", kwargs={"period": p, "nbdev": nbdev})).to_series().to_numpy()
        assert np.isnan(got[~keep]).all()
        ours, theirs = got[keep], ta(x[keep], p, nbdev)
        if square:  # the root magnifies rounding near 0: compare the variances
            ours, theirs = (ours / nbdev) ** 2, (theirs / nbdev) ** 2
        assert np.array_equal(np.isnan(ours), np.isnan(theirs))
        ok = ~np.isnan(theirs)
        worst = np.max(np.abs(ours[ok] - theirs[ok]) / (np.abs(theirs[ok]) + mean_square[ok] / 1000))
        assert worst <= oracle.RTOL, (name, worst)


def test_tiny_variance_is_kept():
    """A variance below 1e-8 is used as it is (not taken as 0); the pinned wheel's
    VAR and STDDEV keep it too, so this pins our side only."""
    x = [0.0, 1e-5, 0.0, 1e-5]
    assert dev("ta_var", x, 2)[1:] == pytest.approx([2.5e-11] * 3, rel=1e-9)
    assert dev("ta_stddev", x, 2, 2.0)[1:] == pytest.approx([1e-5] * 3, rel=1e-9)


def test_further_names_report_the_first_input():
    frame = pl.DataFrame({"close": [1.0, 2.0, 3.0], "v": [1.0, 1.0, 1.0]})
    for name, args, kw in (("ta_stddev", ("close",), {"period": 2, "nbdev": 1.0}),
                           ("ta_var", ("close",), {"period": 2, "nbdev": 1.0}),
                           ("sarext", ("close", "v"), SAREXT_KW)):
        out = frame.select(plugin(name, *args, kwargs=kw))
        assert out.schema == pl.Schema({"close": pl.Float64}), name
