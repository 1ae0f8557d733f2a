"""The plug-ins and the binding over the same bars: equal on clean data, and apart
exactly where README.md's "Where the plug-ins, the binding and TA-Lib differ" says
(a NaN that one computes around and the other skips; flat windows against TA-Lib)."""
import math

import numpy as np
import polars as pl
import pytest
import talib
import tessaline_python as tp

from plugin_host import plugin

N, GAP, PERIOD = 60, 20, 5
_rng = np.random.default_rng(3)
CLOSE = 100 + np.cumsum(_rng.normal(0, 1, N))
HIGH, LOW = CLOSE + 1, CLOSE - 1


def bars(nan_in=None):
    cols = {"high": HIGH.copy(), "low": LOW.copy(), "close": CLOSE.copy()}
    if nan_in:
        cols[nan_in][GAP] = np.nan
    return cols


def apart(a, b):
    """Rows where two float series differ beyond rounding (NaN equals NaN)."""
    a, b = np.asarray(a, float), np.asarray(b, float)
    return [i for i in range(len(a)) if not ((math.isnan(a[i]) and math.isnan(b[i])) or
                                             abs(a[i] - b[i]) <= 1e-9 * max(abs(b[i]), 1.0))]


def donchian(c):
    p = pl.DataFrame(c).select(plugin("donchian_channels", "high", "low", kwargs={"period": PERIOD}).struct.unnest())
    b = tp.donchian(c["high"], c["low"], PERIOD)
    return apart(p["upper"], b.upper) + apart(p["lower"], b.lower)


def vortex(c):
    p = pl.DataFrame(c).select(plugin("vortex_indicator", "high", "low", "close", kwargs={"period": PERIOD})
                               .struct.unnest())
    b = tp.vortex(PERIOD, c["high"], c["low"], c["close"])
    return apart(p["vi_plus"], b.plus) + apart(p["vi_minus"], b.minus)


def hma(c):
    p = pl.DataFrame(c).select(plugin("hma", "close", kwargs={"period": 9}))
    return apart(p["close"], tp.hma(9, c["close"]))


def supertrend(c):
    p = pl.DataFrame(c).select(plugin("supertrend", "high", "low", "close", kwargs={"period": PERIOD,
                                                                                   "multiplier": 1.0}).struct.unnest())
    b = tp.supertrend(PERIOD, 1.0, c["high"], c["low"], c["close"])
    return apart(p["supertrend"], b.value) + apart(p["direction"], np.where(b.direction == 0, np.nan, b.direction))


# (pair, input holding the NaN, rows where the two differ)
CASES = [
    (donchian, "close", []),
    (donchian, "high", [GAP, GAP] + [GAP + 2, GAP + 4]),      # upper at the NaN; lower at it and where the window reaches back
    (vortex, "high", []),
    (vortex, "close", sorted(2 * list(range(GAP, GAP + PERIOD + 1)))),  # the NaN bar and the next `period`
    (hma, "close", list(range(GAP + 1, GAP + 9 + math.isqrt(9) - 1))),  # the binding's NaN run after the bar
    (supertrend, "close", []),  # direction NaN against 0: the 0 is read as the empty value
]


@pytest.mark.parametrize("pair, nan_in, rows", CASES, ids=[f"{c[0].__name__}-{c[1]}" for c in CASES])
def test_apart_only_around_a_nan(pair, nan_in, rows):
    assert pair(bars()) == []
    assert sorted(pair(bars(nan_in))) == sorted(rows)


def test_supertrend_direction_on_a_nan_row():
    c = bars("close")
    p = pl.DataFrame(c).select(plugin("supertrend", "high", "low", "close", kwargs={"period": PERIOD,
                                                                                   "multiplier": 1.0}).struct.unnest())
    b = tp.supertrend(PERIOD, 1.0, c["high"], c["low"], c["close"])
    assert math.isnan(p["direction"][GAP]) and b.direction[GAP] == 0
    assert math.isnan(p["supertrend"][GAP]) and math.isnan(b.value[GAP])


def test_flat_windows_against_talib():
    k = np.full(60, 5.0)
    df = pl.DataFrame({"h": k, "l": k, "c": k})
    stoch = df.select(plugin("stoch", "h", "l", "c", kwargs=dict(fastk_period=5, slowk_period=3, slowk_matype=0,
                                                                   slowd_period=3, slowd_matype=0)).struct.unnest())
    stochf = df.select(plugin("stochf", "h", "l", "c", kwargs=dict(fastk_period=5, fastd_period=3, fastd_matype=0))
                       .struct.unnest())
    stochrsi = df.select(plugin("stochrsi", "c", kwargs=dict(timeperiod=14, fastk_period=5, fastd_period=3,
                                                             fastd_matype=0)).struct.unnest())
    assert stoch.row(-1) == stochf.row(-1) == stochrsi.row(-1) == (50.0, 50.0)
    assert tp.stoch(k, k, k, 5, 3, 3).k[-1] == 50.0
    assert talib.STOCH(k, k, k)[0][-1] == 0.0
    assert df.select(plugin("rsi", "c", kwargs={"timeperiod": 14})).row(-1) == (100.0,) and tp.rsi(14, k)[-1] == 100.0
    assert talib.RSI(k, 14)[-1] == 0.0
    assert math.isnan(df.select(plugin("adx", "h", "l", "c", kwargs={"timeperiod": 14})).row(-1)[0])
    assert math.isnan(tp.adx(14, k, k, k)[-1]) and talib.ADX(k, k, k, 14)[-1] == 0.0
