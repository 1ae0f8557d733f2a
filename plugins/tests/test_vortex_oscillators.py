"""The Vortex, WaveTrend and relative-momentum plug-ins through real Polars:
vortex_indicator, wavetrend, rsmk and sdo. Their shared contract runs in
test_custom_family.py; here their own cases and the Polars-expression oracles
(class R: the same sums and averages, summed or rounded in another order)."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest

import oracle
from plugin_cases import INF, NAN, ComputedNaN, assert_rows
from plugin_host import plugin

HLC = ("high", "low", "close")
LN2 = math.log(2.0)
CI = 1.0 / (0.015 * 0.5)  # WaveTrend's channel index on the second of the bars below
THREE = [(10, 8, 9), (12, 9, 11), (11, 7, 8)]  # movements (4, 1), (2, 5); true ranges 3, 4


def run_struct(name: str, rows: list[tuple], kwargs) -> dict[str, list]:
    """The plug-in over (high, low, close) rows (None for a null), field by field."""
    frame = pl.DataFrame([list(r) for r in rows], schema={c: pl.Float64 for c in HLC}, orient="row")
    out = frame.select(plugin(name, *HLC, kwargs=kwargs)).to_series()
    return {f: out.struct.field(f).to_list() for f in out.struct.fields}


def run_columns(name: str, columns: list[list], kwargs) -> list:
    frame = pl.DataFrame({f"c{k}": pl.Series(v, dtype=pl.Float64) for k, v in enumerate(columns)})
    return frame.select(plugin(name, *frame.columns, kwargs=kwargs)).to_series().to_list()


@pytest.mark.parametrize("name,rows,kwargs,want", [
    ("vortex_indicator", THREE, {"period": 2}, {"vi_plus": [1, 4 / 3, 6 / 7], "vi_minus": [1, 1 / 3, 6 / 7]}),
    ("vortex_indicator", THREE, {"period": 1}, {"vi_plus": [1, 4 / 3, 0.5], "vi_minus": [1, 1 / 3, 1.25]}),
    ("vortex_indicator", THREE, [0], {"vi_plus": [1, 1, 1], "vi_minus": [1, 1, 1]}),  # windows empty again
    ("vortex_indicator", [(5, 5, 5)] * 4, {"period": 3}, {"vi_plus": [1] * 4, "vi_minus": [1] * 4}),  # flat
    # A NaN high gives NaN and is passed over; a null low gives null: neither reaches the sums.
    ("vortex_indicator", [THREE[0], THREE[1], (NAN, 1, 1), (1, None, 1), THREE[2]], {"period": 2},
     {"vi_plus": [1, 4 / 3, NAN, None, 6 / 7], "vi_minus": [1, 1 / 3, NAN, None, 6 / 7]}),
    # An infinite high counts while its bar is in the window, then leaves no trace.
    ("vortex_indicator", [(10, 8, 9), (INF, 9, 11), (11, 7, 8), (12, 9, 11)], {"period": 1},
     {"vi_plus": [1, ComputedNaN(), 0.5, 1.25], "vi_minus": [1, 0, INF, 0.5]}),
    # WaveTrend: (0, 0) on the first bar whatever the periods.
    ("wavetrend", [(10, 8, 9)], {"n1": 9, "n2": 21, "n3": 4}, {"wt1": [0.0], "wt2": [0.0]}),
    # n1 3: e = 10, d = 0.5 on the second bar; n2 1 passes ci through; n3 2 averages it with 0.
    ("wavetrend", [(10, 8, 9), (None, 1, 1), (12, 9, NAN), (12, 9, 12)], {"n1": 3, "n2": 1, "n3": 2},
     {"wt1": [0.0, None, NAN, CI], "wt2": [0.0, None, NAN, (0.0 + CI) / 2.0]}),
    ("wavetrend", [(10, 8, 9), (12, 9, 12)], [3, 1, 0], {"wt1": [0.0, CI], "wt2": [ComputedNaN(), ComputedNaN()]}),
])
def test_struct_rows(name, rows, kwargs, want):
    got = run_struct(name, rows, kwargs)
    assert list(got) == list(want)
    for field, values in want.items():
        assert_rows(got[field], [v if v is None or isinstance(v, ComputedNaN) else float(v) for v in values],
                    f"{name} {field}")


@pytest.mark.parametrize("name,columns,kwargs,want", [
    # length 3: three zeros, then the momentum itself (the average's first value).
    ("rsmk", [[10, 11, 13, 17], [5, 6, 4, 9]], {"length": 3, "ema_length": 7},
     [0.0, 0.0, 0.0, 100.0 * (math.log(17 / 9) - math.log(10 / 5))]),
    ("rsmk", [[10, 20, 40], [10, 10, 10]], {"length": 1, "ema_length": 1}, [0.0, 100 * LN2, 100 * LN2]),  # ln 4 - ln 2 is ln 2
    # A value of 0 or below gives 0.0 and does not count.
    ("rsmk", [[10, 0, 20, 40], [10] * 4], [1, 1], [0.0, 0.0, 100 * LN2, 100 * LN2]),
    ("rsmk", [[10, 20, 40, 80], [10, -1, 10, 10]], [1, 1], [0.0, 0.0, 100 * math.log(4.0), 100 * (math.log(8.0) - math.log(4.0))]),
    ("rsmk", [[10, 20, 40, 5], [10] * 4], {"length": 0, "ema_length": 3}, [0.0] * 4),
    ("rsmk", [[7, 8, 9], [7, 8, 9]], [2, 5], [0.0] * 3),  # the series equals its benchmark
    # A missing or NaN value gives null or NaN and is passed over.
    ("rsmk", [[None, 20, 40, 80], [10] * 4], [1, 1], [None, 0.0, 100 * LN2, 100 * (math.log(8.0) - math.log(4.0))]),
    ("rsmk", [[10, 20, 40, 80], [10, NAN, 10, 10]], [1, 1], [0.0, NAN, 100 * math.log(4.0), 100 * (math.log(8.0) - math.log(4.0))]),
    # SDO period 2: bars 1 and 2 give 0.0; bar 3 holds one move, so r = 0 in either direction.
    ("sdo", [[10, 12, 15]], {"lookback_period": 10, "period": 2, "ema_pds": 3}, [0.0] * 3),
    ("sdo", [[10, 12, 5]], {"lookback_period": 10, "period": 2, "ema_pds": 3}, [0.0, 0.0, -0.0]),  # s = -r
    # period 3 with a missing row among the first three: NaN there, and it does not count.
    # Moves from the fourth stepped price: 4, 2, 4 (the last one at the top, up).
    ("sdo", [[10, None, 11, 12, 14, 13, 16]], [10, 3, 1], [0.0, NAN, 0.0, 0.0, 0.0, 0.0, 100.0]),
    ("sdo", [[10, 11, NAN, 14, 12]], [3, 1, 1], [0.0, 0.0, NAN, 100.0, -50.0]),  # moves 1, 3, 2
    ("sdo", [[10, 11, 14, 12]], [0, 1, 1], [0.0] * 4),  # no window of moves
    ("sdo", [[10, 11, 14, 12]], [3, 0, 1], [0.0] * 4),  # each price against itself
    ("sdo", [[None, NAN]], [3, 1, 1], [NAN, NAN]),
])
def test_column_rows(name, columns, kwargs, want):
    assert_rows(run_columns(name, columns, kwargs), [v if v is None else float(v) for v in want], name)


@pytest.mark.parametrize("name,inputs,kwargs", [
    ("rsmk", ("close", "open"), {"length": 2**63 - 1, "ema_length": 3}),
    ("sdo", ("close",), {"lookback_period": 5, "period": 2**63 - 1, "ema_pds": 3}),
    ("sdo", ("close",), {"lookback_period": 2**63 - 1, "period": 5, "ema_pds": 3}),
    ("vortex_indicator", HLC, {"period": 2**63 - 1}),
    ("wavetrend", HLC, {"n1": 9, "n2": 21, "n3": 2**63 - 1}),
])
def test_window_too_large_fails(name, inputs, kwargs, bars):
    frame = pl.DataFrame({c: bars[c][:50] for c in {*inputs}})
    with pytest.raises(pl.exceptions.ComputeError, match="panicked"):
        frame.select(plugin(name, *inputs, kwargs=kwargs))


def test_huge_periods_on_short_columns(bars):
    """Storage follows the rows: periods of 2^40 give the warm-up values."""
    frame = pl.DataFrame({c: bars[c][:200] for c in ("high", "low", "close", "open")})
    big = 2**40
    assert frame.select(plugin("rsmk", "close", "open", kwargs=[big, 3])).to_series().to_list() == [0.0] * 200
    assert frame.select(plugin("sdo", "close", kwargs=[big, big, 3])).to_series().to_list() == [0.0] * 200
    vortex = frame.select(plugin("vortex_indicator", *HLC, kwargs=[big])).to_series()
    assert vortex.equals(frame.select(plugin("vortex_indicator", *HLC, kwargs=[200])).to_series())


# ---- oracles (class R) -----------------------------------------------------------------


@pytest.fixture(scope="module")
def frame():
    bars = oracle.ohlcv(2000, seed=31)
    return pl.DataFrame({c: bars[c] for c in ("open", *HLC)})


@pytest.mark.parametrize("period", [1, 2, 14, 100, 3000])
def test_vortex_against_rolling_sums(frame, period):
    out = frame.select(plugin("vortex_indicator", *HLC, kwargs={"period": period})).to_series()
    h, lo, c = pl.col("high"), pl.col("low"), pl.col("close")
    tr = pl.max_horizontal(h - lo, (h - c.shift(1)).abs(), (lo - c.shift(1)).abs())
    first = pl.int_range(pl.len()) == 0  # the first row's movements and true range are 0
    sums = frame.select(
        pl.when(first).then(0.0).otherwise(e).rolling_sum(period, min_samples=1).alias(n)
        for n, e in (("plus", (h - lo.shift(1)).abs()), ("minus", (lo - h.shift(1)).abs()), ("tr", tr)))
    zero = sums["tr"] == 0.0
    for field, s in (("vi_plus", "plus"), ("vi_minus", "minus")):
        want = pl.select(pl.when(zero).then(1.0).otherwise(sums[s] / sums["tr"])).to_series()
        oracle.compare(out.struct.field(field).to_numpy(), want.to_numpy(), "R", name=f"{field} {period}")


@pytest.mark.parametrize("n1,n2,n3", [(10, 21, 4), (1, 1, 1), (3, 50, 200)])
def test_wavetrend_against_ewm_and_rolling_mean(frame, n1, n2, n3):
    out = frame.select(plugin("wavetrend", *HLC, kwargs={"n1": n1, "n2": n2, "n3": n3})).to_series()
    ap = frame.select(((pl.col("high") + pl.col("low") + pl.col("close")) / 3).alias("ap"))

    def ema(s: pl.Series, n: int) -> pl.Series:
        return s.ewm_mean(alpha=2 / (n + 1), adjust=False)

    e = ema(ap["ap"], n1)
    d = ema((ap["ap"] - e).abs(), n1)
    ci = pl.select(pl.when(d != 0.0).then((ap["ap"] - e) / (0.015 * d)).otherwise(0.0)).to_series()
    wt1 = ema(ci, n2)
    # Where d is tiny against |ap - e| (n1 1 keeps both 0) the index is not compared in scale.
    oracle.compare(out.struct.field("wt1").to_numpy(), wt1.to_numpy(), "R", scale=1.0, name="wt1")
    oracle.compare(out.struct.field("wt2").to_numpy(), wt1.rolling_mean(n3, min_samples=1).to_numpy(), "R",
                   scale=100.0, name="wt2")


@pytest.mark.parametrize("length,ema_length", [(1, 1), (10, 5), (60, 20)])
def test_rsmk_against_ewm_of_log_ratio_momentum(frame, length, ema_length):
    x = frame["close"].to_numpy().copy()
    y = frame["open"].to_numpy().copy()
    x[::37] = 0.0  # rows that change nothing
    y[5::41] = -1.0
    got = pl.DataFrame({"x": x, "y": y}).select(plugin("rsmk", "x", "y", kwargs=[length, ema_length])).to_series()
    ok = (x > 0) & (y > 0)
    r = pl.Series(np.log(x[ok] / y[ok]))
    m = r - r.shift(length)
    want = np.zeros(len(r))
    want[length:] = 100.0 * m[length:].ewm_mean(alpha=2 / (ema_length + 1), adjust=False).to_numpy()
    g = got.to_numpy()
    assert (g[~ok] == 0.0).all()
    oracle.compare(g[ok], want, "R", name="rsmk")


@pytest.mark.parametrize("lookback,period,ema_pds", [(10, 3, 5), (1, 1, 1), (50, 12, 30), (7, 20, 2)])
def test_sdo_against_rolling_extremes_and_ewm(frame, lookback, period, ema_pds):
    x = frame["close"]
    got = frame.select(plugin("sdo", "close", kwargs=[lookback, period, ema_pds])).to_series().to_numpy()
    f = x.shift(period)
    m = (x - f).abs().slice(period)
    hi = m.rolling_max(lookback, min_samples=1)
    lo = m.rolling_min(lookback, min_samples=1)
    r = pl.select(pl.when(hi - lo > 0).then((m - lo) / (hi - lo)).otherwise(0.0)).to_series()
    s = ((x - f).slice(period).sign() * r)
    want = np.zeros(len(x))
    want[period:] = 100.0 * s.ewm_mean(alpha=2 / (ema_pds + 1), adjust=False).to_numpy()
    oracle.compare(got, want, "R", scale=1.0, name="sdo")
