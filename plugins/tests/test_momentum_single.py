"""Single-series momentum plug-ins (cmo, mom, roc, rocp, rocr, rocr100, trix) through
real Polars: their rows, warm-ups and degenerate periods, and TA-Lib as the oracle.
The contract they share with the family is checked by test_momentum_family.py."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

N = float("nan")


def run(name: str, values: list, timeperiod: int) -> list:
    df = pl.DataFrame({"x": pl.Series(values, dtype=pl.Float64)})
    return df.select(plugin(name, "x", kwargs={"timeperiod": timeperiod}))["x"].to_list()


def same(got: list, want: list) -> bool:
    """None for None, NaN for NaN, else equal to 1e-12 relative."""
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if w is None or g is None:
            if g is not w:
                return False
        elif w != w:
            if g == g:
                return False
        elif g != pytest.approx(w, rel=1e-12, abs=0.0):
            return False
    return True


ROWS = [
    # cmo: plain sums first, smoothed after; a null or NaN row neither counts nor
    # becomes the previous value.
    ("cmo", 3, [1, 2, 3, 2, 4], [N, N, N, 100 / 3, 200 / 3]),
    ("cmo", 2, [1, None, 2, 3, 4], [N, None, N, 100, 100]),
    ("cmo", 3, [1, 2, N, 3, 2, 4], [N, N, N, N, 100 / 3, 200 / 3]),
    ("cmo", 2, [5, 5, 5, 5, 5], [N, N, 0.0, 0.0, 0.0]),
    ("cmo", 2, [1, 2, 3, 4, 5], [N, N, 100, 100, 100]),
    ("cmo", 2, [5, 4, 3, 2, 1], [N, N, -100, -100, -100]),
    ("cmo", 0, [1, None, 2, 3, 4], [N, None, N, N, N]),
    ("cmo", 1, [1, 2, None, 3, 4], [N, N, None, N, N]),
    # the MOM family with period 2 over 1, 2, 4, 7
    ("mom", 2, [1, 2, 4, 7], [N, N, 3, 5]),
    ("roc", 2, [1, 2, 4, 7], [N, N, 300, 250]),
    ("rocp", 2, [1, 2, 4, 7], [N, N, 3, 2.5]),
    ("rocr", 2, [1, 2, 4, 7], [N, N, 4, 3.5]),
    ("rocr100", 2, [1, 2, 4, 7], [N, N, 400, 350]),
    # a base of 0 gives 0, not an infinity
    ("roc", 1, [0, 5], [N, 0.0]),
    ("rocr", 1, [0, 5, 10], [N, 0.0, 2.0]),
    # period 0 compares a row with itself (0 where the row is 0)
    ("mom", 0, [3, 0, 2], [0.0, 0.0, 0.0]),
    ("roc", 0, [3, 0, 2], [0.0, 0.0, 0.0]),
    ("rocp", 0, [3, 0, 2], [0.0, 0.0, 0.0]),
    ("rocr", 0, [3, 0, 2], [1.0, 0.0, 1.0]),
    ("rocr100", 0, [3, 0, 2], [100.0, 0.0, 100.0]),
    # null and NaN rows do not step
    ("mom", 2, [1, 2, None, 4], [N, N, None, 3]),
    ("mom", 2, [1, 2, N, 4, None, 8], [N, N, N, 3, None, 6]),
    # trix below period 2: NaN on every row that is not null
    ("trix", 0, [1, 2, None, 3, 4, 5], [N, N, None, N, N, N]),
    ("trix", 1, [1, 2, None, 3, 4, 5], [N, N, None, N, N, N]),
]


@pytest.mark.parametrize("name,period,values,want", ROWS, ids=lambda v: v if isinstance(v, str) else None)
def test_rows(name, period, values, want):
    got = run(name, values, period)
    assert same(got, want), got


@pytest.mark.parametrize("period", [2, 3, 5])
def test_trix_warm_up_counts_stepped_rows(period):
    values = [float(v) for v in range(1, 41)]
    values[2], values[6] = None, N
    got = run("trix", values, period)
    stepped = [g for v, g in zip(values, got) if v is not None and v == v]
    first = 3 * period - 2  # NaN on the first 3p - 2 stepped rows
    assert all(np.isnan(stepped[:first])) and not np.isnan(stepped[first:]).any()
    assert got[2] is None and np.isnan(got[6])


@pytest.mark.parametrize("name", ["mom", "roc", "rocp", "rocr", "rocr100", "cmo", "trix"])
def test_huge_period(name):
    # The MOM family's window for the largest period cannot exist: the call fails
    # through the last error. A merely long window allocates only with the data, and
    # cmo and trix keep no window at all: NaN rows, no failure.
    df = pl.DataFrame({"x": [1.0, 2.0, 3.0]})
    largest = plugin(name, "x", kwargs={"timeperiod": 2**63 - 1})
    if name in ("cmo", "trix"):
        assert all(np.isnan(df.select(largest)["x"].to_list()))
    else:
        assert fc.polars_error(df, largest) == fc.PANIC
    got = df.select(plugin(name, "x", kwargs={"timeperiod": 2**40}))["x"].to_list()
    assert all(np.isnan(got))


# ---- TA-Lib as the oracle ------------------------------------------------------------

# E: the same single division or difference. R: ROC scales after dividing in another
# order, CMO smooths sums where TA-Lib smooths averages, TRIX's averages round
# differently.
ORACLES = [
    ("cmo", talib.CMO, "R", (2, 5, 14, 30)),
    ("mom", talib.MOM, "E", (1, 2, 10, 30)),
    ("roc", talib.ROC, "R", (1, 2, 10, 30)),
    ("rocp", talib.ROCP, "E", (1, 2, 10, 30)),
    ("rocr", talib.ROCR, "E", (1, 2, 10, 30)),
    ("rocr100", talib.ROCR100, "E", (1, 2, 10, 30)),
    ("trix", talib.TRIX, "R", (2, 5, 14, 30)),
]


@pytest.mark.parametrize("name,fn,cls,periods", ORACLES, ids=[o[0] for o in ORACLES])
def test_against_talib(name, fn, cls, periods, walk):
    x = oracle.sprinkle(walk, 0.03, seed=1)
    nulls = np.random.default_rng(2).random(len(x)) < 0.03
    df = pl.DataFrame({"x": pl.Series(x).scatter(np.nonzero(nulls)[0], None)})
    df = pl.concat([df.slice(0, 1234), df.slice(1234)], rechunk=False)
    for p in periods:
        ours = df.select(plugin(name, "x", kwargs={"timeperiod": p}))["x"]
        assert ours.is_null().to_numpy().tolist() == nulls.tolist()
        theirs = oracle.compress_scatter(lambda v: fn(v, timeperiod=p), x, nulls=nulls)
        oracle.compare(ours.to_numpy(), theirs, cls, scale=0.0, name=f"{name} {p}")


def test_trix_period_1_differs_from_talib(walk):
    # Class X: period 1 gives NaN here; TA-Lib computes a value from the second bar.
    x = walk[:50]
    ours = pl.DataFrame({"x": x}).select(plugin("trix", "x", kwargs={"timeperiod": 1}))["x"].to_numpy()
    theirs = talib.TRIX(x, timeperiod=1)
    assert np.isnan(ours).all() and not np.isnan(theirs[1:]).any()
