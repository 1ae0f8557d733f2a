"""The oracle helper itself: it must accept equal series and pinpoint the first difference."""
import numpy as np
import pytest
import talib

import oracle


def rolling_mean(x, p):
    out = np.full(len(x), np.nan)
    c = np.cumsum(np.insert(x, 0, 0.0))
    out[p - 1:] = (c[p:] - c[:-p]) / p
    return out


def test_talib_sma_against_numpy_in_class_r(walk):
    oracle.compare(rolling_mean(walk, 14), talib.SMA(walk, timeperiod=14), "R", scale=100.0, name="SMA")


def test_classes_report_first_difference():
    a = np.array([np.nan, 1.0, 2.0, 3.0])
    oracle.compare(a, a.copy(), "E")
    b = a.copy()
    b[2] = np.nextafter(2.0, 3.0)
    oracle.compare(a, b, "R")
    with pytest.raises(AssertionError, match="row 2"):
        oracle.compare(a, b, "E")
    c = a.copy()
    c[1] = 1.5
    with pytest.raises(AssertionError, match=r"row 1: ours=1.0 theirs=1.5"):
        oracle.compare(a, c, "R")
    oracle.compare(a, c, ("C", 2))
    d = a.copy()
    d[3] = np.nan
    with pytest.raises(AssertionError, match="NaN mask differs first at row 3"):
        oracle.compare(a, d, "S")
    oracle.compare(a, -a * 0 + np.array([np.nan, 9, 9, 9]), "S")
    with pytest.raises(AssertionError, match="row 0"):
        oracle.compare([1.0], [-1.0], "S")


@pytest.mark.parametrize("delta, bound, passes", [
    (1e-10, 1e-9, True), (1e-10, 1e-12, False), (5e-13, 1e-12, True),
])
def test_class_r_bound_is_a_parameter(delta, bound, passes):
    # |a - b| <= bound * (|b| + scale) with |b| = 100 and scale 100.
    a, b = np.array([100.0 + 200.0 * delta]), np.array([100.0])
    if passes:
        oracle.compare(a, b, "R", scale=100.0, bound=bound)
    else:
        with pytest.raises(AssertionError, match="row 0"):
            oracle.compare(a, b, "R", scale=100.0, bound=bound)


def test_compress_scatter_skips_missing_rows():
    x = np.array([1.0, 2.0, np.nan, 3.0, 4.0, 5.0])
    nulls = np.array([False, False, False, False, True, False])
    got = oracle.compress_scatter(lambda v: talib.SUM(v, timeperiod=2), x, nulls=nulls)
    np.testing.assert_array_equal(got, [np.nan, 3.0, np.nan, 5.0, np.nan, 8.0])


def test_fixtures_are_sane(bars):
    assert np.all(bars["low"] <= np.minimum(bars["open"], bars["close"]))
    assert np.all(bars["high"] >= np.maximum(bars["open"], bars["close"]))
    assert np.all(np.diff(oracle.random_walk(1000, 3)) != 0)
    assert bars["close"].min() > 10
