"""The smoothers through real Polars: hma, tema, kalman and mama. Their shared
contract (keywords, types, lengths, the skip of missing and NaN rows) runs in
test_custom_family.py; here their own rows and their references (TA-Lib's WMA and
MAMA, Polars' ewm_mean, statsmodels' local-level filter)."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest
import talib
from statsmodels.tsa.statespace.structural import UnobservedComponents

import oracle
from plugin_cases import INF, NAN, ComputedNaN, assert_rows, run
from plugin_host import plugin


def run_mama(values, fastlimit=0.5, slowlimit=0.05) -> tuple[list, list]:
    frame = pl.DataFrame({"close": pl.Series(list(values), dtype=pl.Float64)})
    got = frame.select(plugin("mama", "close", kwargs={"fastlimit": fastlimit, "slowlimit": slowlimit}))
    s = got.to_series().struct.unnest()
    return s["mama"].to_list(), s["fama"].to_list()


@pytest.fixture(scope="module")
def walk() -> np.ndarray:
    return oracle.random_walk(5000, seed=49, start=250.0)


# ---- rows ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name,values,kwargs,want", [
    # Each average of one value is that value, and 2x - x = x.
    ("hma", [7.0], {"period": 4}, [7.0]),
    ("hma", [None, NAN, 7.0], {"period": 9}, [None, NAN, 7.0]),
    ("hma", [5.0, 1.0, 8.0, 2.0], {"period": 1}, [5.0, 1.0, 8.0, 2.0]),
    # Three empty windows: 0.0 on every stepped row.
    ("hma", [5.0, NAN, None, 2.0], {"period": 0}, [0.0, NAN, None, 0.0]),
    ("tema", [10.0, None, 10.0], {"period": 1}, [10.0, None, 10.0]),
    # e1 = 1.5, e2 = 1.25, e3 = 1.125: (4.5 - 3.75) + 1.125.
    ("tema", [1.0, 2.0], {"period": 3}, [1.0, 1.875]),
    # An infinity would stay in the three stages for good: its row is NaN, unstepped.
    ("tema", [1.0, NAN, INF, -INF, None, 2.0], {"period": 3}, [1.0, NAN, NAN, NAN, None, 1.875]),
    ("tema", [INF, 1.0, 2.0], {"period": 3}, [NAN, 1.0, 1.875]),
    ("kalman", [1.0, 2.0, 3.0], {"q": 0.0, "r": 1.0}, [1.0, 1.5, 2.0]),
    ("kalman", [1.0, 2.0, 3.0, -5.5], {"q": 1.0, "r": 0.0}, [1.0, 2.0, 3.0, -5.5]),
    # No noise at all: the gain is 0 / 0 from the third row on.
    ("kalman", [1.0, 2.0, 3.0, 4.0], {"q": 0.0, "r": 0.0}, [1.0, 2.0, ComputedNaN(), ComputedNaN()]),
    ("kalman", [1.0, None, NAN, INF, 3.0], {"q": 0.0, "r": 1.0}, [1.0, None, NAN, NAN, 2.0]),
    ("kalman", [None, 4.0, 2.0], {"q": 0.0, "r": 1.0}, [None, 4.0, 3.0]),
])
def test_rows(name, values, kwargs, want):
    assert_rows(run(name, {"close": values}, kwargs), want, f"{name} {kwargs}")


def test_hma_infinity_is_data_for_a_window():
    # +inf fills the half and the full window (2 inf - inf = NaN, then x - inf), and
    # that difference the root window: p + floor(sqrt p) - 1 rows, then numbers again.
    x = list(oracle.random_walk(80, seed=3, start=100.0))
    for p in (2, 9, 16, 17):
        got = np.array(run("hma", {"close": x[:30] + [INF] + x[31:]}, {"period": p}), dtype=float)
        bad = np.nonzero(~np.isfinite(got))[0]
        assert bad.tolist() == list(range(30, 30 + p + math.isqrt(p) - 1)), p
        assert np.isfinite(got[:30]).all()


def test_mama_warm_up_counts_stepped_rows():
    for gap in (NAN, None, INF):
        mama, fama = run_mama([10.0, gap, 11.0, 12.0, 13.0, 14.0, 15.0])
        empty = None if gap is None else NAN
        assert_rows(mama[:6], [10.0, empty, 11.0, 12.0, 13.0, 14.0], f"mama {gap}")
        assert_rows(fama[:6], [10.0, empty, 11.0, 12.0, 13.0, 14.0], f"fama {gap}")
        # The first adaptive row moves from 14 towards 15 by a factor in [0.05, 0.5].
        assert 14.05 <= mama[6] <= 14.5 and 14.0 < fama[6] < mama[6], gap
    assert run_mama([None] * 4) == ([None] * 4, [None] * 4)
    assert run_mama([NAN] * 3)[0] == [pytest.approx(NAN, nan_ok=True)] * 3


@pytest.mark.parametrize("fastlimit,slowlimit", [(0.05, 0.5), (NAN, 0.05), (0.5, NAN)])
def test_mama_limits_without_range_fail_from_sixth_stepped_row(fastlimit, slowlimit):
    five = [10.0, NAN, 11.0, None, 12.0, 13.0, 14.0, INF]
    # Five stepped rows pass the price through; the NaN, missing and infinite rows do not count.
    mama, _ = run_mama(five, fastlimit, slowlimit)
    assert mama[6] == 14.0 and math.isnan(mama[7]) and mama[3] is None
    with pytest.raises(pl.exceptions.ComputeError, match="panicked"):
        run_mama(five + [15.0], fastlimit, slowlimit)


def test_reported_names_are_the_delivered_ones():
    frame = pl.DataFrame({"x": [1.0, 2.0, None], "": [3.0, None, 5.0]})
    for name, col, kw in (("tema", "x", {"period": 3}), ("kalman", "", {"q": 0.1, "r": 1.0}),
                          ("hma", "x", {"period": 4}), ("mama", "x", {"fastlimit": 0.5, "slowlimit": 0.05})):
        expr = plugin(name, col, kwargs=kw)
        lazy = frame.lazy().select(expr)
        got = lazy.collect()
        assert got.schema == lazy.collect_schema(), name
        assert got.height == 3
    # kalman delivers its column under the input's name; tema under its own, reported as the input's.
    assert frame.select(plugin("kalman", "", kwargs={"q": 0.1, "r": 1.0})).columns == [""]
    assert frame.select(plugin("tema", "x", kwargs={"period": 3})).columns == ["x"]


# ---- references ---------------------------------------------------------------------------

@pytest.mark.parametrize("n", [8, 9, 16, 21, 50])
def test_hma_against_composed_talib_wma(walk, n):
    half = talib.WMA(walk, timeperiod=n // 2)
    full = talib.WMA(walk, timeperiod=n)
    want = talib.WMA(2.0 * half - full, timeperiod=math.isqrt(n))
    got = np.array(run("hma", {"close": walk}, {"period": n}), dtype=float)
    start = n + math.isqrt(n) - 2
    oracle.compare(got[start:], want[start:], "R", scale=0.0, name=f"hma {n}")


@pytest.mark.parametrize("p", [1, 2, 5, 14, 30])
def test_tema_against_three_ewm_means_and_talib(walk, p):
    alpha = 2.0 / (p + 1)
    e1 = pl.Series(walk).ewm_mean(alpha=alpha, adjust=False)
    e2 = e1.ewm_mean(alpha=alpha, adjust=False)
    e3 = e2.ewm_mean(alpha=alpha, adjust=False)
    want = ((3.0 * e1 - 3.0 * e2) + e3).to_numpy()
    got = np.array(run("tema", {"close": walk}, {"period": p}), dtype=float)
    oracle.compare(got, want, "R", scale=0.0, name=f"tema {p} ewm")
    if p >= 2:
        oracle.compare(got, talib.TEMA(walk, timeperiod=p), ("C", 20 * p), scale=0.0, name=f"tema {p} TA-Lib")


@pytest.mark.parametrize("q,r", [(0.01, 1.0), (1.0, 0.5), (1e-4, 4.0), (0.0, 1.0)])
def test_kalman_against_statsmodels_local_level(walk, q, r):
    got = np.array(run("kalman", {"close": walk}, {"q": q, "r": r}), dtype=float)
    model = UnobservedComponents(walk[1:], level="llevel")
    model.initialize_known(np.array([walk[0]]), np.array([[1.0 + q]]))
    model.ssm.tolerance = 0.0  # no switch to a steady-state gain: every row updates the variance
    params = dict(zip(model.param_names, (r, q)))
    assert set(params) == {"sigma2.irregular", "sigma2.level"}
    res = model.filter(np.array([params["sigma2.irregular"], params["sigma2.level"]]))
    assert got[0] == walk[0]
    oracle.compare(got[1:], res.filtered_state[0], "R", scale=0.0, name=f"kalman {q} {r}")


def test_mama_against_talib_mama(walk):
    for fast, slow in ((0.5, 0.05), (0.3, 0.1)):
        mama, fama = run_mama(walk, fast, slow)
        want_mama, want_fama = talib.MAMA(walk, fastlimit=fast, slowlimit=slow)
        oracle.compare(mama, want_mama, ("C", 600), scale=0.0, name=f"mama {fast} {slow}")
        oracle.compare(fama, want_fama, ("C", 600), scale=0.0, name=f"fama {fast} {slow}")
