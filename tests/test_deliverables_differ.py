"""The plug-ins and the binding over the same bars: every name both have gives the
same values on clean data but `atr` (two indicators), and they part exactly where
README.md's "Where the plug-ins, the binding and TA-Lib differ" says (a NaN that one
computes around and the other skips; flat windows against TA-Lib)."""
import math
import subprocess

import numpy as np
import polars as pl
import pytest
import talib
import tessaline_python as tp

from plugin_host import plugin, plugin_path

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


OPEN = np.r_[CLOSE[0], CLOSE[:-1]]
VOLUME = _rng.uniform(1e3, 1e4, N)
ANCHOR = np.arange(N) % 20 == 0
CLEAN = pl.DataFrame({"open": OPEN, "high": HIGH, "low": LOW, "close": CLOSE, "volume": VOLUME, "anchor": ANCHOR})
HL, HLC, HLCV = ("high", "low"), ("high", "low", "close"), ("high", "low", "close", "volume")
H, L, C, V = HIGH, LOW, CLOSE, VOLUME

# Every name that is both a plug-in and a binding function: (plug-in inputs, keywords,
# the binding's call on the same bars, the binding's fields in the plug-in's order).
SHARED = {
    "ad": (HLCV, {}, lambda: tp.ad(H, L, C, V), None),
    "adosc": (HLCV, dict(fastperiod=3, slowperiod=10), lambda: tp.adosc(H, L, C, V, 3, 10), None),
    "adx": (HLC, dict(timeperiod=14), lambda: tp.adx(14, H, L, C), None),
    "alma": (("close",), dict(period=9, offset=0.85, sigma=6.0), lambda: tp.alma(9, 0.85, 6.0, C), None),
    "anchored_vwap": (("close", "volume", "anchor"), {}, lambda: tp.anchored_vwap(C, V, ANCHOR), None),
    "aroon": (HL, dict(timeperiod=14), lambda: tp.aroon(14, H, L), ("down", "up")),
    "atr": (HLC, dict(timeperiod=14), lambda: tp.atr(14, H, L, C), None),
    "cci": (HLC, dict(timeperiod=14), lambda: tp.cci(14, H, L, C), None),
    "dema": (("close",), dict(timeperiod=10), lambda: tp.dema(10, C), None),
    "ema": (("close",), dict(period=10), lambda: tp.ema(10, C), None),
    "heikin_ashi": (("open",) + HLC, {}, lambda: tp.heikin_ashi(OPEN, H, L, C), None),
    "hma": (("close",), dict(period=9), lambda: tp.hma(9, C), None),
    "kama": (("close",), dict(timeperiod=10), lambda: tp.kama(10, C), None),
    "macd": (("close",), dict(fast=12, slow=26, signal=9), lambda: tp.macd(12, 26, 9, C), None),
    "mama": (("close",), dict(fastlimit=0.5, slowlimit=0.05), lambda: tp.mama(0.5, 0.05, C), None),
    "mom": (("close",), dict(timeperiod=10), lambda: tp.mom(10, C), None),
    "obv": (("close", "volume"), {}, lambda: tp.obv(C, V), None),
    "pivot_points": (HLC, {}, lambda: tp.pivot_points(H, L, C), None),
    "roc": (("close",), dict(timeperiod=10), lambda: tp.roc(10, C), None),
    "rsi": (("close",), dict(timeperiod=14), lambda: tp.rsi(14, C), None),
    "sar": (HL, dict(optinacceleration=0.02, optinmaximum=0.2), lambda: tp.sar(0.02, 0.2, H, L), None),
    "sma": (("close",), dict(period=10), lambda: tp.sma(10, C), None),
    "stoch": (HLC, dict(fastk_period=5, slowk_period=3, slowk_matype=0, slowd_period=3, slowd_matype=0),
              lambda: tp.stoch(H, L, C, 5, 3, 3), None),
    "supertrend": (HLC, dict(period=10, multiplier=3.0), lambda: tp.supertrend(10, 3.0, H, L, C), None),
    "t3": (("close",), dict(timeperiod=5, vfactor=0.7), lambda: tp.t3(5, 0.7, C), None),
    "tema": (("close",), dict(period=10), lambda: tp.tema(10, C), None),
    "wavetrend": (HLC, dict(n1=10, n2=21, n3=4), lambda: tp.wavetrend(10, 21, 4, H, L, C), None),
    "willr": (HLC, dict(timeperiod=14), lambda: tp.willr(14, H, L, C), None),
    "wma": (("close",), dict(timeperiod=10), lambda: tp.wma(10, C), None),
}


def shared_apart(name):
    """Rows where plug-in and binding differ on clean bars, field by field."""
    inputs, keywords, call, order = SHARED[name]
    got = CLEAN.select(plugin(name, *inputs, kwargs=keywords)).to_series()
    ours = [got.struct.field(f) for f in got.struct.fields] if got.dtype == pl.Struct else [got]
    theirs = call()
    theirs = [theirs] if isinstance(theirs, np.ndarray) else [getattr(theirs, f) for f in order or theirs._fields]
    assert len(ours) == len(theirs)
    return [apart(a, b) for a, b in zip(ours, theirs)]


def test_every_shared_name_is_covered():
    exports = subprocess.run(["nm", "-D", "--defined-only", plugin_path()], capture_output=True, text=True,
                             check=True).stdout
    plugins = {line.split("_polars_plugin_field_")[1] for line in exports.splitlines() if "_polars_plugin_field_" in line}
    functions = {i.name for i in tp._items if i.kind == 0}
    assert plugins & functions == set(SHARED)


@pytest.mark.parametrize("name", sorted(SHARED))
def test_shared_names_agree_on_clean_bars(name):
    rows = shared_apart(name)
    if name == "atr":  # TA-Lib's ATR (Wilder) against the binding's exponential average of the true range
        assert all(len(r) == N for r in rows)
    else:
        assert rows == [[]] * len(rows)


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
