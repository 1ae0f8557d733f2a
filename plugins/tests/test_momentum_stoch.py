"""Stochastic plug-ins (stoch, stochf, stochrsi) through real Polars: their keyword
records, MA-type codes, row rule, field exports, and TA-Lib as the oracle with its
deliberate differences. The contract they share with the family (wrong types, missing
inputs, lengths, chunks) is checked by test_momentum_family.py."""
from __future__ import annotations

import pickle

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

HLC = ("high", "low", "close")
STOCH = {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3, "slowd_matype": 0}
STOCHF = {"fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}
STOCHRSI = {"timeperiod": 5, "fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}
PLUGINS = {"stoch": (HLC, STOCH), "stochf": (HLC, STOCHF), "stochrsi": (("close",), STOCHRSI)}
FIELDS = {"stoch": ("slowk", "slowd"), "stochf": ("fastk", "fastd"), "stochrsi": ("fastk", "fastd")}


def run(name: str, df: pl.DataFrame, kwargs) -> pl.DataFrame:
    """The two fields of the plug-in's struct as columns."""
    return df.select(plugin(name, *PLUGINS[name][0], kwargs=kwargs).alias("s")).unnest("s")


def pair(name: str, df: pl.DataFrame, kwargs) -> tuple[np.ndarray, np.ndarray]:
    out = run(name, df, kwargs)
    return tuple(out[f].to_numpy() for f in FIELDS[name])


def bars_frame(bars: dict, n: int) -> pl.DataFrame:
    return pl.DataFrame({k: bars[k][:n] for k in HLC})


# ---- TA-Lib as the oracle --------------------------------------------------------------------

# R: the same windows and stages; the exponential stages update with a fused
# multiply-add and the %K division is written in another order.
ORACLES = [
    ("stoch", [(5, 3, 3), (14, 3, 3), (3, 5, 2), (9, 1, 4), (1, 1, 1)],
     lambda p, m: lambda h, l, c: talib.STOCH(h, l, c, fastk_period=p[0], slowk_period=p[1], slowk_matype=m[0],
                                              slowd_period=p[2], slowd_matype=m[1])),
    ("stochf", [(5, 3), (14, 3), (3, 1), (1, 4)],
     lambda p, m: lambda h, l, c: talib.STOCHF(h, l, c, fastk_period=p[0], fastd_period=p[1], fastd_matype=m[1])),
    ("stochrsi", [(14, 5, 3), (5, 5, 3), (14, 14, 1), (3, 2, 4), (4, 2, 2)],
     lambda p, m: lambda x: talib.STOCHRSI(x, timeperiod=p[0], fastk_period=p[1], fastd_period=p[2],
                                           fastd_matype=m[1])),
]


def kwargs_of(name: str, p: tuple, m: tuple) -> list:
    if name == "stoch":
        return [p[0], p[1], m[0], p[2], m[1]]
    return [*p, m[1]]


@pytest.mark.parametrize("codes", [(0, 0), (1, 1), (1, 0)], ids=["sma", "ema", "mixed"])
@pytest.mark.parametrize("name,periods,fn", ORACLES, ids=[o[0] for o in ORACLES])
def test_against_talib(name, periods, fn, codes, bars):
    roles = PLUGINS[name][0]
    cols = {k: oracle.sprinkle(bars[k], 0.02, seed=i) for i, k in enumerate(roles)}
    rng = np.random.default_rng(7)
    masks = {k: rng.random(len(cols[k])) < 0.02 for k in roles}
    df = pl.DataFrame({k: pl.Series(v).scatter(np.nonzero(masks[k])[0], None) for k, v in cols.items()})
    df = pl.concat([df.slice(0, 2049), df.slice(2049)], rechunk=False)
    nulls = np.logical_or.reduce([masks[k] for k in roles])
    for p in periods:
        ours = run(name, df, kwargs_of(name, p, codes))
        theirs = oracle.compress_scatter(fn(p, codes), *cols.values(), nulls=nulls)
        for field, t in zip(FIELDS[name], theirs):
            assert ours[field].is_null().to_list() == nulls.tolist()
            oracle.compare(ours[field].to_numpy(), t, "R", scale=1.0, name=f"{name} {p} {codes} {field}")


@pytest.mark.parametrize("name", ["stoch", "stochf", "stochrsi"])
def test_flat_window_gives_50(name):
    # Class X: a window without range gives a fast %K of 50 here, 0 in TA-Lib (for
    # stochrsi the flat prices give a flat RSI of 100, itself a flat window).
    df = pl.DataFrame({k: [10.0] * 40 for k in HLC})
    roles, kwargs = PLUGINS[name]
    theirs = fn_of(name)(*(df[k].to_numpy() for k in roles))
    for ours, t in zip(pair(name, df, kwargs), theirs):
        valid = ~np.isnan(t)
        assert valid.sum() > 20 and np.array_equal(np.isnan(ours), ~valid)
        assert (ours[valid] == 50.0).all() and (t[valid] == 0.0).all()


def fn_of(name: str):
    """TA-Lib's function with the default keywords of PLUGINS."""
    entry = next(o for o in ORACLES if o[0] == name)
    kw = PLUGINS[name][1]
    if name == "stoch":
        return entry[2]((kw["fastk_period"], kw["slowk_period"], kw["slowd_period"]), (0, 0))
    if name == "stochf":
        return entry[2]((kw["fastk_period"], kw["fastd_period"]), (0, 0))
    return entry[2]((kw["timeperiod"], kw["fastk_period"], kw["fastd_period"]), (0, 0))


KIND_FIELDS = [("stoch", "slowk_matype"), ("stoch", "slowd_matype"), ("stochf", "fastd_matype"),
               ("stochrsi", "fastd_matype")]


@pytest.mark.parametrize("name,field", KIND_FIELDS)
def test_ma_codes_other_than_1_are_the_simple_average(name, field, bars):
    # Class X: codes 2 to 8 select the simple average here (TA-Lib the named one), and
    # codes of 9 or more mean 0; only 1 is exponential.
    roles, kwargs = PLUGINS[name]
    df = bars_frame(bars, 300)
    sma = run(name, df, kwargs)
    for code in (2, 3, 4, 5, 6, 7, 8, 9, 255):
        fc.assert_same_columns(run(name, df, {**kwargs, field: code}).to_struct("s"), sma.to_struct("s"), str(code))
    assert not run(name, df, {**kwargs, field: 1}).equals(sma)
    inputs = [df[k].to_numpy() for k in roles]
    fn = getattr(talib, name.upper())
    sma_theirs, wma_theirs = fn(*inputs, **kwargs), fn(*inputs, **{**kwargs, field: 2})
    assert max(np.nanmax(np.abs(a - b)) for a, b in zip(sma_theirs, wma_theirs)) > 1e-3


def test_stochrsi_of_a_flat_stretch_uses_an_rsi_of_100(walk):
    # Class X: over a flat stretch the RSI is 100 here (0 in TA-Lib), and the window of
    # RSI values that %K ranges over carries it. %K by hand from the rsi plug-in.
    x = np.concatenate([np.full(12, 50.0), walk[:60] / 2])
    df = pl.DataFrame({"close": x})
    tp, fk, fd = 4, 6, 3
    ours_k, ours_d = pair("stochrsi", df, [tp, fk, fd, 0])
    r = df.select(plugin("rsi", "close", kwargs={"timeperiod": tp}))["close"].to_numpy()
    assert (r[tp:12] == 100.0).all()
    want_k = np.full(len(x), np.nan)
    for i in range(tp + fk - 1, len(x)):
        w = r[i - fk + 1 : i + 1]
        rng = w.max() - w.min()
        want_k[i] = (r[i] - w.min()) * 100.0 / rng if rng > 0 else 50.0
    first = tp + fk + fd - 2
    assert np.isnan(ours_k[:first]).all()
    oracle.compare(ours_k[first:], want_k[first:], "E", name="fastk")
    oracle.compare(ours_d[first:], np.convolve(want_k, np.ones(fd) / fd, "valid")[first - fd + 1 :], "R", name="fastd")
    theirs_k, _ = talib.STOCHRSI(x, timeperiod=tp, fastk_period=fk, fastd_period=fd, fastd_matype=0)
    assert np.nanmax(np.abs(theirs_k[first:20] - ours_k[first:20])) > 10.0


# ---- rows ----------------------------------------------------------------------------------

def test_null_and_nan_rows(bars):
    # A null low with a NaN close is null in both fields; a NaN high alone is NaN in both;
    # neither row steps the indicator.
    df = bars_frame(bars, 40)
    low, close, high = df["low"].to_list(), df["close"].to_list(), df["high"].to_list()
    low[9], close[9], high[17] = None, float("nan"), float("nan")
    gappy = pl.DataFrame({"high": high, "low": low, "close": close})
    for name in ("stoch", "stochf"):
        got = run(name, gappy, PLUGINS[name][1])
        clean = run(name, gappy.filter(~pl.int_range(40).is_in([9, 17])), PLUGINS[name][1])
        for f in FIELDS[name]:
            col = got[f]
            assert col.is_null().to_list() == [i == 9 for i in range(40)]
            assert np.isnan(col[17])
            oracle.compare(col.to_numpy()[np.r_[0:9, 10:17, 18:40]], clean[f].to_numpy(), "E", name=f"{name} {f}")


def test_period_0_reaches_the_core(bars):
    # No clamp: with fastd_period 0 the %D stage never completes (NaN throughout), while
    # %K comes exactly when it does with fastd_period 1; an RSI period of 0 never gives
    # a value.
    df = bars_frame(bars, 60)
    k0, d0 = pair("stochf", df, [5, 0, 0])
    k1, _ = pair("stochf", df, [5, 1, 0])
    assert np.isnan(d0).all() and np.array_equal(k0, k1, equal_nan=True) and not np.isnan(k0[4:]).any()
    for v in pair("stochrsi", df, [0, 5, 3, 0]):
        assert np.isnan(v).all()


def test_huge_periods(bars):
    # The high/low window cannot exist for the largest period: the call fails through the
    # last error. A merely long window allocates only with the data.
    df = bars_frame(bars, 20)
    for name, kwargs in (("stoch", {**STOCH, "fastk_period": 2**63 - 1}), ("stochf", [2**63 - 1, 3, 0]),
                         ("stochrsi", [3, 2**63 - 1, 3, 0])):
        assert fc.polars_error(df, plugin(name, *PLUGINS[name][0], kwargs=kwargs)) == fc.PANIC, name
    for name, kwargs in (("stoch", {**STOCH, "fastk_period": 2**40}), ("stochf", [2**40, 3, 0]),
                         ("stochrsi", [2**40, 5, 3, 0])):
        for v in pair(name, df, kwargs):
            assert np.isnan(v).all(), name


# ---- NaN formed inside the stages ---------------------------------------------------------

# plug-in, keywords (MA-type codes 2 and 9 select the simple average, as 0 does)
STAGE_CASES = [
    ("stoch", [5, 10, 0, 10, 0]),
    ("stoch", [5, 3, 0, 3, 0]),
    ("stoch", [14, 3, 2, 5, 9]),
    ("stochf", [5, 3, 0]),
    ("stochf", [5, 10, 0]),
]


@pytest.mark.parametrize("marks", oracle.STAGE_NAN_BARS)
@pytest.mark.parametrize("name,kwargs", STAGE_CASES, ids=lambda v: v if isinstance(v, str) else None)
def test_a_stage_counts_the_nan_of_the_stage_before(name, kwargs, marks):
    """Class R against the definition stage by stage (fast %K, then window means, each NaN while its window holds
    a NaN): a slow %K or fast %K that is NaN (inf / inf, +inf and -inf in one window, a %K overflowing to +inf
    beside one that is NaN) is a value of the %D window, so %D is NaN until it has left, and both come back after.
    The %D stage once passed over the NaN %K values: its window reached back before them (slow %D finite on 9 rows
    after +inf and -inf bars three apart, +inf on rows where 1.7e308 bars gave NaN), and a NaN slow %K in the
    warm-up left slow %K NaN for good."""
    bars = oracle.marked_bars(240, 5, oracle.STAGE_NAN_BARS[marks])
    fast = oracle.fast_k(bars["close"], bars["high"], bars["low"], kwargs[0])
    want = (oracle.stochastic(fast, kwargs[0] - 1, kwargs[1], kwargs[3]) if name == "stoch"
            else oracle.stochastic(fast, kwargs[0] - 1, 1, kwargs[1]))
    got = pair(name, bars_frame(bars, 240), kwargs)
    for field, g, w in zip(FIELDS[name], got, want):
        oracle.compare(g, w, "R", scale=100.0, name=f"{name} {kwargs} {marks} {field}")
        assert not np.isnan(w[-40:]).any()


def test_stochrsi_window_holding_a_nan_rsi_gives_nan():
    """Class R against the definition over the rsi plug-in's values: an infinite price makes the RSI NaN for
    good, and every window of RSI values that holds a NaN one gives a NaN %K (and so %D) from then on. Those
    rows once repeated the %K of the last RSI window before it (100 after a +inf close)."""
    bars = oracle.marked_bars(200, 5, oracle.STAGE_NAN_BARS["+inf bar, -inf bar 3 on"])
    df = pl.DataFrame({"close": bars["close"]})
    r = df.select(plugin("rsi", "close", kwargs={"timeperiod": 5}))["close"].to_numpy()
    assert np.isnan(r[76:]).all() and not np.isnan(r[5:76]).any()
    for fk, fd in ((5, 3), (3, 4)):
        want = oracle.stochastic(oracle.fast_k(r, r, r, fk), 5 + fk - 1, 1, fd)
        got = pair("stochrsi", df, [5, fk, fd, 0])
        for field, g, w in zip(FIELDS["stochrsi"], got, want):
            oracle.compare(g, w, "R", scale=100.0, name=f"stochrsi {fk} {fd} {field}")


# ---- keyword records -----------------------------------------------------------------------

SAME_AS_DEFAULT = [
    ("stoch", {"slowd_matype": 0, "slowd_period": 3, "slowk_matype": 0, "slowk_period": 3, "fastk_period": 5}),
    ("stoch", {k.encode(): v for k, v in STOCH.items()}),
    ("stoch", [5, 3, 0, 3, 0]),
    ("stoch", {**STOCH, "unknown": [1, {"x": None}]}),
    ("stochf", [5, 3, 0, 14, 3, 1]),
    ("stochf", {**STOCHF, "fastd_matype": 9}),
    ("stochrsi", (5, 5, 3, 0)),
    ("stochrsi", {**STOCHRSI, "fastd_matype": 2}),
]


@pytest.mark.parametrize("name,kwargs", SAME_AS_DEFAULT, ids=lambda v: v if isinstance(v, str) else None)
def test_keyword_forms(name, kwargs, bars):
    df = bars_frame(bars, 100)
    fc.assert_same_columns(run(name, df, kwargs).to_struct("s"), run(name, df, PLUGINS[name][1]).to_struct("s"),
                           str(kwargs))


KEYWORD_FAILURES = [
    ("stoch", {**{k.upper() if k == "fastk_period" else k: v for k, v in STOCH.items()}},
     "missing field `fastk_period`"),
    ("stoch", [5, 3], "invalid length 2, expected struct StochKwargs with 5 elements"),
    ("stoch", {**STOCH, "slowk_matype": 256}, "invalid value: integer `256`, expected u8"),
    ("stoch", {**STOCH, "slowd_matype": 1.0}, "invalid type: floating point `1.0`, expected u8"),
    ("stoch", {**STOCH, b"slowd_period": 3}, "duplicate field `slowd_period`"),
    ("stoch", {None: 1, **STOCH}, "invalid type: unit value, expected field identifier"),
    ("stochf", [5, 3], "invalid length 2, expected struct StochfKwargs with 3 elements"),
    ("stochf", {"fastk_period": 5, "fastd_matype": 0}, "missing field `fastd_period`"),
    ("stochf", 3.5, "invalid type: floating point `3.5`, expected struct StochfKwargs"),
    ("stochrsi", b"\x05\x05\x03\x00", "invalid type: byte array, expected struct StochrsiKwargs"),
    ("stochrsi", {**STOCHRSI, "timeperiod": -14}, "invalid value: integer `-14`, expected usize"),
    ("stochrsi", {**STOCHRSI, "timeperiod": 14.0}, "invalid type: floating point `14.0`, expected usize"),
    ("stochrsi", (5, 5, 3), "invalid length 3, expected struct StochrsiKwargs with 4 elements"),
]


@pytest.mark.parametrize("name,kwargs,text", KEYWORD_FAILURES, ids=lambda v: v if isinstance(v, str) else None)
def test_keyword_failures(name, kwargs, text, bars):
    df = bars_frame(bars, 20)
    assert fc.polars_error(df, plugin(name, *PLUGINS[name][0], kwargs=kwargs)) == fc.kwargs_message(
        "decoding error: " + text)


def test_two_element_list_gives_the_whole_message(bars):
    # Direct call: the complete last-error text, line feeds included.
    host = fc.DirectHost()
    out = fc.ColumnExport()
    host.call("stoch", [host.column(i + 1, k, bars[k][:10]) for i, k in enumerate(HLC)],
              pickle.dumps([5, 3], protocol=5), out)
    assert not out.private_data
    assert host.last_error() == ("could not parse kwargs: 'decoding error: invalid length 2, expected struct "
                                 "StochKwargs with 5 elements'\n\nCheck: registration of kwargs in the plugin.")


# ---- field exports -----------------------------------------------------------------------


@pytest.mark.parametrize("name", ["stoch", "stochf", "stochrsi"])
def test_field_exports(name):
    want = (name, "+s", [(f, "g") for f in FIELDS[name]])
    assert fc.reported_field(name, []) == want
    assert fc.reported_field(name, [(b"l", b"high"), (b"vu", b"low"), (b"g", b"close"), (b"g", b"more")]) == want
    # An unreadable input field is a panic, caught: the output schema stays as it was.
    assert fc.field_export_panic(name) == (True, fc.PANIC)
