"""The classic indicator functions of tessaline_python through the loader: their
edge cases, the NaN rule, TA-Lib and pandas as oracles, the plug-in twins in real
Polars, and a conformance check over every batch function the library describes."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import polars as pl
import pytest
import talib

import oracle
import tessaline_python as tp
from numpy_forms import as_list
from plugin_host import plugin
from tessaline_python import _interface, _wire

NAN = float("nan")
LIB = tp._lib


def columns(result) -> list[np.ndarray]:
    """A result as one float array per field (one array for an f64 result)."""
    result = as_list(result)
    if result and isinstance(result[0], tuple):
        return [np.asarray(col, dtype=float) for col in zip(*result)]
    return [np.asarray(result, dtype=float)]


def width(t) -> int:
    if isinstance(t, _wire.RecordType):
        return sum(width(ft) for _, ft in t.fields)
    return 1 + width(t.inner) if isinstance(t, _wire.Optional) else 1


def flat(value, t) -> list[float]:
    """One element of wire type `t` as floats: nested records field by field, an
    optional as its presence (0 or 1) followed by its value (NaN when absent)."""
    if isinstance(t, _wire.RecordType):
        return [x for (_, ft), v in zip(t.fields, value) for x in flat(v, ft)]
    if isinstance(t, _wire.Optional):
        return [0.0] + [NAN] * width(t.inner) if value is None else [1.0] + flat(value, t.inner)
    return [float(value)]


def typed_columns(result, t) -> list[np.ndarray]:
    """A result of elements of wire type `t` as one float array per flattened field
    of a record (as `columns` for any other element)."""
    if not isinstance(t, _wire.RecordType):
        return columns(result)
    return list(np.asarray([flat(v, t) for v in result], dtype=float).reshape(len(result), width(t)).T)


# ---- edge cases ------------------------------------------------------------------------

EDGE_CASES = [
    ("adx cut to the shortest", lambda: len(tp.adx(14, [2.0] * 5, [1.0] * 3, [1.5] * 4)), 3),
    ("obv cut to the shortest", lambda: len(tp.obv([1.0, 2.0, 3.0], [10.0, 20.0])), 2),
    # A NaN price is not stepped: the next bar compares with the price before it (3 > 1: + 30).
    ("obv NaN price", lambda: tp.obv([1.0, NAN, 3.0], [10.0, 20.0, 30.0]), [10.0, NAN, 40.0]),
    # Period 0 reaches the core unchanged: smoothing factor 2.
    ("ema period 0", lambda: tp.ema(0, [1.0, 2.0]), [1.0, 3.0]),
    ("aroon period 2", lambda: tp.aroon(2, [1.0, 2.0, 3.0], [0.0, 1.0, 2.0]),
     [tp.AroonResult(NAN, NAN), tp.AroonResult(NAN, NAN), tp.AroonResult(100.0, 0.0)]),
    ("aroon up from the highs", lambda: tp.aroon(2, [3.0, 2.0, 1.0], [2.0, 1.0, 0.0])[2], tp.AroonResult(0.0, 100.0)),
    ("macd field order", lambda: tp.macd(1, 1, 1, [1.0, 4.0])[1]._fields, ("macd", "signal", "histogram")),
    # %K 100, 0, 100, 100: a simple average gives 200/3 on the last bar (a seeded
    # exponential one would give 250/3).
    ("stoch simple smoothing", lambda: tp.stoch([2.0] * 4, [0.0] * 4, [2.0, 0.0, 2.0, 2.0], 1, 3, 1)[3],
     tp.StochResult(200.0 / 3.0, 200.0 / 3.0)),
]


@pytest.mark.parametrize("case, want", [(c[1], c[2]) for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


class RawBytes:
    """An argument passed as the given bytes, unchecked."""

    by_value = False

    @staticmethod
    def encode(value):
        return bytes(value)


def raw_call(name, args, raw_at, raw):
    """Calls export `name` with argument `raw_at` passed as the raw bytes `raw`."""
    item = next(i for i in tp._items if i.name == name)
    types = [RawBytes() if k == raw_at else t for k, (_, t) in enumerate(item.args)]
    fn = LIB.bind("linkwell_tessaline_python_fn_func_" + name, types, item.ret)
    values = [raw if k == raw_at else v for k, v in enumerate(args)]
    return LIB.call(fn, types, item.ret, values)


@pytest.mark.parametrize("name, args, at, raw, message", [
    ("obv", [[1.0, 2.0], None], 1, b"\xff\xff\xff\xfe",
     "Failed to convert arg 'volume':\nout of range integral type conversion attempted"),
    ("ema", [3, None], 1, b"\x00\x00\x00\x02",
     "Failed to convert arg 'series':\nnot enough bytes remaining in buffer (0 < 8)"),
    ("stoch", [[1.0], [1.0], None, 5, 3, 3], 2, b"\x00\x00\x00\x01\x00",
     "Failed to convert arg 'close':\nnot enough bytes remaining in buffer (1 < 8)"),
])
def test_lifting_failures_name_the_argument(name, args, at, raw, message):
    with pytest.raises(tp.TessalineError) as err:
        raw_call(name, args, at, raw)
    assert str(err.value) == message


# ---- NaN: not stepped where the core would keep it for good ------------------------------

# The inputs whose NaN the function does not step: the core would carry it for good
# (a running total, a smoothed value, a filter state; CCI's window total would leave
# its guard reporting 0.0 for ever). The other inputs' NaN are stepped as the core
# takes them.
HLC = ("high", "low", "close")
NOT_STEPPED = {
    "ad": ("close", "volume"), "adosc": ("close", "volume"), "cci": HLC, "ema": ("series",), "tema": ("series",),
    "kama": ("series",), "rsi": ("series",), "macd": ("series",), "sma": ("series",), "htdcperiod": ("series",),
    "htdcphase": ("series",), "htphasor": ("series",), "htsine": ("series",), "httrendmode": ("series",),
    "obv": ("volume",), "stoch": ("close",),
}
SCALARS = {"period": 10, "fast": 5, "slow": 12, "signal": 4, "fastk": 5, "slowk": 3, "slowd": 3,
           "acceleration": 0.02, "maximum": 0.2, "v_factor": 0.7}
ROLE = {"price": "close", "series": "close"}


def call_with(name, bars, edit=lambda arg, values: values):
    """Function `name` over the bars (each vector argument by its role) with SCALARS."""
    item = next(i for i in tp._items if i.name == name)
    args = [edit(a, list(bars[ROLE.get(a, a)])) if isinstance(t, _wire.Sequence) else SCALARS[a]
            for a, t in item.args]
    return getattr(tp, name)(*args)


@pytest.mark.parametrize("name, arg", [(n, a) for n, args in NOT_STEPPED.items() for a in args])
def test_nan_that_would_stick_gives_the_empty_element_and_is_not_stepped(name, arg):
    bars = oracle.ohlcv(400, seed=3)
    k = 150
    got = call_with(name, bars, lambda a, v: v[:k] + [NAN] + v[k + 1:] if a == arg else v)
    without = call_with(name, bars, lambda a, v: v[:k] + v[k + 1:])
    assert all(math.isnan(x) for x in (got[k] if isinstance(got[k], tuple) else [got[k]]))
    assert oracle.canonical(got[:k] + got[k + 1:]) == oracle.canonical(without)


# ---- oracles ------------------------------------------------------------------------------

def pandas_ema(x, p):
    return pd.Series(x).ewm(span=p, adjust=False).mean().to_numpy()


def pandas_tema(x, p):
    e1 = pandas_ema(x, p)
    e2 = pandas_ema(e1, p)
    e3 = pandas_ema(e2, p)
    return 3.0 * e1 - 3.0 * e2 + e3


def cci_scale(b, p):
    """CCI's running window total drifts by a few ulps of the typical price per bar;
    over 0.015 mean deviations that bounds its error, so the bound scales with the
    price level over the window's mean deviation (never below 1)."""
    tp_ = (b["high"] + b["low"] + b["close"]) / 3.0
    w = np.lib.stride_tricks.sliding_window_view(tp_, p)
    md = np.abs(w - w.mean(axis=1)[:, None]).mean(axis=1)
    out = np.ones(len(tp_))
    drift = np.arange(p, len(tp_) + 1) * np.finfo(float).eps * np.abs(tp_[p - 1:])
    out[p - 1:] = 1.0 + drift / (0.015 * md) / oracle.RTOL
    return out


def ht_trendmode(c):
    """TA-Lib's HT_TRENDMODE as floats, NaN (not 0) in its 63-bar lookback."""
    r = talib.HT_TRENDMODE(c).astype(float)
    r[:63] = np.nan
    return r


# (id, ours, theirs, class, scale); classes as the oracle notes give them. SAR and the
# four Hilbert cycle functions are R: the TA-Lib build fuses multiply-adds that the
# definitions round twice. ADOSC: TA-Lib seeds both averages with the first A/D value,
# so class R from 20 x slow. SMA and WMA report from bar 1 here (TA-Lib from bar p).
def _oracles():
    def b3(f):
        return lambda b: f(b["high"], b["low"], b["close"])
    return [
        ("ad", lambda b: tp.ad(b["high"], b["low"], b["close"], b["volume"]),
         lambda b: talib.AD(b["high"], b["low"], b["close"], b["volume"]), "E", 1.0),
        ("obv", lambda b: tp.obv(b["close"], b["volume"]), lambda b: talib.OBV(b["close"], b["volume"]), "E", 1.0),
        ("mom", lambda b: tp.mom(10, b["close"]), lambda b: talib.MOM(b["close"], timeperiod=10), "E", 1.0),
        ("aroon", lambda b: tp.aroon(14, b["high"], b["low"]),
         lambda b: talib.AROON(b["high"], b["low"], timeperiod=14)[::-1], "E", 1.0),
        ("sar", lambda b: tp.sar(0.02, 0.2, b["high"], b["low"]),
         lambda b: talib.SAR(b["high"], b["low"], acceleration=0.02, maximum=0.2), "R", 0.0),
        ("sar fast", lambda b: tp.sar(0.1, 0.1, b["high"], b["low"]),
         lambda b: talib.SAR(b["high"], b["low"], acceleration=0.1, maximum=0.1), "R", 0.0),
        ("htdcperiod", lambda b: tp.htdcperiod(b["close"]), lambda b: talib.HT_DCPERIOD(b["close"]), "R", 1.0),
        ("htdcphase", lambda b: tp.htdcphase(b["close"]), lambda b: talib.HT_DCPHASE(b["close"]), "R", 1.0),
        ("htphasor", lambda b: tp.htphasor(b["close"]), lambda b: talib.HT_PHASOR(b["close"]), "R", 1.0),
        ("htsine", lambda b: tp.htsine(b["close"]), lambda b: talib.HT_SINE(b["close"]), "R", 1.0),
        ("httrendmode", lambda b: tp.httrendmode(b["close"]), lambda b: ht_trendmode(b["close"]), "E", 1.0),
        ("rsi", lambda b: tp.rsi(14, b["close"]), lambda b: talib.RSI(b["close"], timeperiod=14), "R", 1.0),
        ("rsi 2", lambda b: tp.rsi(2, b["close"]), lambda b: talib.RSI(b["close"], timeperiod=2), "R", 1.0),
        ("macd", lambda b: tp.macd(12, 26, 9, b["close"]),
         lambda b: talib.MACD(b["close"], fastperiod=12, slowperiod=26, signalperiod=9), "R", 1.0),
        ("dema", lambda b: tp.dema(10, b["close"]), lambda b: talib.DEMA(b["close"], timeperiod=10), "R", 1.0),
        ("t3", lambda b: tp.t3(5, 0.7, b["close"]),
         lambda b: talib.T3(b["close"], timeperiod=5, vfactor=0.7), "R", 1.0),
        ("roc", lambda b: tp.roc(10, b["close"]), lambda b: talib.ROC(b["close"], timeperiod=10), "R", 1.0),
        ("kama", lambda b: tp.kama(10, b["close"]), lambda b: talib.KAMA(b["close"], timeperiod=10), "R", 1.0),
        ("adx", lambda b: tp.adx(14, b["high"], b["low"], b["close"]),
         b3(lambda h, l, c: talib.ADX(h, l, c, timeperiod=14)), "R", 1.0),
        ("willr", lambda b: tp.willr(14, b["high"], b["low"], b["close"]),
         b3(lambda h, l, c: talib.WILLR(h, l, c, timeperiod=14)), "R", 1.0),
        ("cci", lambda b: tp.cci(14, b["high"], b["low"], b["close"]),
         b3(lambda h, l, c: talib.CCI(h, l, c, timeperiod=14)), "R", lambda b: cci_scale(b, 14)),
        ("stoch", lambda b: tp.stoch(b["high"], b["low"], b["close"], 5, 3, 4),
         b3(lambda h, l, c: talib.STOCH(h, l, c, fastk_period=5, slowk_period=3, slowk_matype=0, slowd_period=4,
                                        slowd_matype=0)), "R", 1.0),
        ("adosc", lambda b: tp.adosc(b["high"], b["low"], b["close"], b["volume"], 3, 10),
         lambda b: talib.ADOSC(b["high"], b["low"], b["close"], b["volume"], fastperiod=3, slowperiod=10),
         ("C", 200), lambda b: float(np.mean(b["volume"]))),
        ("sma", lambda b: tp.sma(10, b["close"]), lambda b: talib.SMA(b["close"], timeperiod=10), ("C", 9), 1.0),
        ("wma", lambda b: tp.wma(10, b["close"]), lambda b: talib.WMA(b["close"], timeperiod=10), ("C", 9), 1.0),
        ("ema", lambda b: tp.ema(10, b["close"]), lambda b: pandas_ema(b["close"], 10), "R", 1.0),
        ("tema", lambda b: tp.tema(10, b["close"]), lambda b: pandas_tema(b["close"], 10), "R", 1.0),
    ]


ORACLES = _oracles()


@pytest.mark.parametrize("ours, theirs, cls, scale", [o[1:] for o in ORACLES], ids=[o[0] for o in ORACLES])
def test_against_the_oracle(ours, theirs, cls, scale, bars):
    got = columns(ours(bars))
    want = theirs(bars)
    want = [np.asarray(w, dtype=float) for w in (want if isinstance(want, tuple) else (want,))]
    scale = scale(bars) if callable(scale) else scale
    assert len(got) == len(want)
    for g, w in zip(got, want):
        oracle.compare(g, w, cls, scale=scale)


# ---- the plug-in twins in real Polars ---------------------------------------------------------

def flat_bars(n: int = 3000) -> dict:
    """Bars without NaN whose prices stand still over a few stretches (flat windows are
    where the guards of the cores decide)."""
    b = oracle.ohlcv(n, seed=17)
    for start, length in [(300, 40), (1200, 5), (2000, 80)]:
        for k in ("high", "low", "close"):
            b[k][start:start + length] = b["close"][start]
    return b


# function, plug-in, plug-in inputs, keyword dictionary; the function's scalars are SCALARS.
TWINS = [
    ("ad", "ad", ("high", "low", "close", "volume"), None),
    ("adosc", "adosc", ("high", "low", "close", "volume"), {"fastperiod": 5, "slowperiod": 12}),
    ("adx", "adx", HLC, {"timeperiod": 10}),
    ("aroon", "aroon", ("high", "low"), {"timeperiod": 10}),
    ("cci", "cci", HLC, {"timeperiod": 10}),
    ("dema", "dema", ("close",), {"timeperiod": 10}),
    ("ema", "ema", ("close",), {"period": 10}),
    ("htdcperiod", "ht_dcperiod", ("close",), None),
    ("htdcphase", "ht_dcphase", ("close",), None),
    ("htphasor", "ht_phasor", ("close",), None),
    ("htsine", "ht_sine", ("close",), None),
    ("httrendmode", "ht_trendmode", ("close",), None),
    ("kama", "kama", ("close",), {"timeperiod": 10}),
    ("macd", "macd", ("close",), {"fast": 5, "slow": 12, "signal": 4}),
    ("mom", "mom", ("close",), {"timeperiod": 10}),
    ("obv", "obv", ("close", "volume"), None),
    ("roc", "roc", ("close",), {"timeperiod": 10}),
    ("rsi", "rsi", ("close",), {"timeperiod": 10}),
    ("sar", "sar", ("high", "low"), {"optinacceleration": 0.02, "optinmaximum": 0.2}),
    ("sma", "sma", ("close",), {"period": 10}),
    ("stoch", "stoch", HLC, {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3,
                             "slowd_matype": 0}),
    ("t3", "t3", ("close",), {"timeperiod": 10, "vfactor": 0.7}),
    ("willr", "willr", HLC, {"timeperiod": 10}),
    ("wma", "wma", ("close",), {"timeperiod": 10}),
]


def plugin_columns(name, inputs, kwargs, bars) -> list[np.ndarray]:
    frame = pl.DataFrame({k: bars[k] for k in inputs})
    out = frame.select(plugin(name, *inputs, kwargs=kwargs)).to_series()
    fields = [out.struct.field(f) for f in out.struct.fields] if out.dtype == pl.Struct else [out]
    return [f.cast(pl.Float64).to_numpy() for f in fields]


def twin_pairs(function, name, inputs, kwargs, bars):
    ours = columns(call_with(function, bars))
    theirs = plugin_columns(name, inputs, kwargs, bars)
    if function == "aroon":  # the plug-in's struct is (down, up)
        theirs = theirs[::-1]
    if function == "httrendmode":  # the Int32 plug-in gives 0 where the function gives NaN
        theirs[0] = np.where(np.isnan(ours[0]), np.nan, theirs[0])
    return ours, theirs


@pytest.mark.parametrize("function, name, inputs, kwargs", TWINS, ids=[t[0] for t in TWINS])
def test_equals_the_plugin_twin_bit_for_bit(function, name, inputs, kwargs):
    bars = flat_bars()
    ours, theirs = twin_pairs(function, name, inputs, kwargs, bars)
    assert len(ours) == len(theirs)
    for o, t in zip(ours, theirs):
        oracle.compare(o, t, "E", name=function)


# Functions that skip a NaN in any float input, as their plug-ins skip the row: with one
# NaN in any one input, the function gives what the plug-in gives at every position (NaN
# at the NaN's own).
SKIPPED_TWINS = [t for t in TWINS if t[0] in ("ad", "adosc", "adx", "obv", "ema", "rsi", "macd", "sma", "kama")]


@pytest.mark.parametrize("twin, column", [(t, c) for t in SKIPPED_TWINS for c in t[2]],
                         ids=[f"{t[0]}-{c}" for t in SKIPPED_TWINS for c in t[2]])
def test_a_nan_in_any_input_gives_what_the_plugin_gives(twin, column):
    bars = flat_bars()
    bars[column][700] = NAN
    ours, theirs = twin_pairs(*twin, bars)
    assert all(math.isnan(o[700]) for o in ours)
    for o, t in zip(ours, theirs):
        oracle.compare(o, t, "E", name=twin[0])


@pytest.mark.parametrize("column", ["high", "low"])
def test_stoch_steps_a_nan_high_or_low_that_its_window_lets_go(column):
    """STOCH's range window holds a NaN high or low for `fastk` bars and shows no NaN;
    the plug-in skips the row. The two differ while the bar is in use, then agree to
    the rounding of the smoothing sums: no NaN is kept."""
    bars = flat_bars()
    bars[column][700] = NAN
    ours, theirs = twin_pairs(*next(t for t in TWINS if t[0] == "stoch"), bars)
    gone = 700 + SCALARS["fastk"] + SCALARS["slowk"] + SCALARS["slowd"] - 2
    assert any((o[701:gone] != t[701:gone]).any() for o, t in zip(ours, theirs))  # the bar was stepped
    for o, t in zip(ours, theirs):
        assert not math.isnan(o[700]) and math.isnan(t[700])
        oracle.compare(o[:700], t[:700], "E", name="stoch")
        oracle.compare(o[gone:], t[gone:], "R", scale=100.0, name="stoch")


@pytest.mark.parametrize("marks", oracle.STAGE_NAN_BARS)
def test_stoch_d_counts_a_nan_slow_k(marks):
    """The function and the object (fed bar by bar) against the definition stage by stage, class R: a NaN slow
    %K (+inf and -inf in a %K window, inf / inf, 1.7e308 bars) is a value of the %D window, NaN until it has
    left; the %D average once passed over it and reached back before it."""
    bars = oracle.marked_bars(240, 5, oracle.STAGE_NAN_BARS[marks])
    h, lo, c = (bars[k] for k in ("high", "low", "close"))
    want = oracle.stochastic(oracle.fast_k(c, h, lo, 5), 4, 10, 10)
    obj = tp.Stoch(5, 10, 10)
    for what, got in (("function", columns(tp.stoch(h, lo, c, 5, 10, 10))),
                      ("object", columns([obj.next(*bar) for bar in zip(h.tolist(), lo.tolist(), c.tolist())]))):
        for field, g, w in zip(("k", "d"), got, want):
            oracle.compare(g, w, "R", scale=100.0, name=f"stoch {what} {marks} {field}")


@pytest.mark.parametrize("marks", [{40: (math.inf, -math.inf, None)}, {40: (math.inf,) * 3, 42: (-math.inf,) * 3},
                                   {40: (math.inf,) * 3}], ids=["+inf high, -inf low", "+inf, -inf 2 on", "+inf"])
def test_cci_of_a_window_without_a_mean_is_nan(marks):
    """The function and the object: NaN on the rows whose window holds a NaN typical price (+inf high and -inf
    low) or both infinities, 0 while it holds infinities of one sign, as the plug-in gives."""
    bars = oracle.marked_bars(120, 9, marks)
    h, lo, c = (bars[k] for k in ("high", "low", "close"))
    tps = [(a + b + d) / 3.0 for a, b, d in zip(h.tolist(), lo.tolist(), c.tolist())]
    twin = plugin_columns("cci", HLC, {"timeperiod": 5}, bars)[0]
    obj = tp.Cci(5)
    for what, got in (("function", tp.cci(5, h, lo, c)),
                      ("object", [obj.next(*bar) for bar in zip(h.tolist(), lo.tolist(), c.tolist())])):
        g = np.asarray(as_list(got), dtype=float)
        for r in range(4, len(g)):
            w = tps[r - 4:r + 1]
            if not all(math.isfinite(t) for t in w):
                want = math.nan if math.isnan(sum(w)) else 0.0
                assert g[r] == want or (math.isnan(g[r]) and math.isnan(want)), (what, r, g[r], want)
        oracle.compare(g, twin, "E", name=f"cci {what}")


@pytest.mark.parametrize("p", [5, 20])
def test_cci_where_the_deviations_pass_the_largest_double(p):
    """Bars near 100 among bars near 1e307 .. 1.7e308 (a fifth of them): the window's total stays finite where its
    sum of absolute deviations does not, which gave 0 (or -0) on some 15% of rows. The function, the object and the
    plug-in give the same bits, within 16 units of 2^-53 of the window's largest typical price over 0.015 times its
    mean deviation of the index in rationals."""
    from fractions import Fraction

    rng = np.random.default_rng(17)
    close = oracle.random_walk(400, seed=18)
    close = np.where(rng.random(400) < 0.2, rng.uniform(1e307, 1.7e308, 400), close)
    bars = {"high": close, "low": close, "close": close}
    twin = plugin_columns("cci", HLC, {"timeperiod": p}, bars)[0]
    obj = tp.Cci(p)
    got = {"function": np.asarray(as_list(tp.cci(p, close, close, close)), dtype=float),
           "object": np.array([obj.next(v, v, v) for v in close.tolist()])}
    for what, g in got.items():
        assert g.view(np.uint64).tolist() == twin.view(np.uint64).tolist(), what
    tps = [Fraction((v / 4 * 3) / 3.0 * 4) if math.isinf(3 * v) else Fraction((v + v + v) / 3.0) for v in close.tolist()]
    for i in range(p - 1, len(tps)):
        w = tps[i + 1 - p:i + 1]
        mean = sum(w) / p
        unit = sum(abs(t - mean) for t in w) / p * Fraction(3, 200)
        want = (w[-1] - mean) / unit
        assert abs(Fraction(twin[i]) - want) <= max(abs(t) for t in w) / unit * Fraction(16, 2**53), (i, twin[i])


# ---- conformance of every batch function --------------------------------------------------

# The option-chain functions read their vectors at the strikes' positions: a shorter
# vector fails the call there instead of cutting it (test_options_functions.py).
CHAIN = {"gex_per_strike", "synthetic_futures"}


def batch_functions():
    def vector(t):
        return isinstance(t, _wire.Sequence) and t.element is _wire.F64
    # Vectors in, one element per step out: the arguments are vectors and scalars only
    # (a model record makes a function whole-series, not a batch of steps).
    def plain(t):
        return isinstance(t, (_wire.Sequence, _wire.Scalar))
    return sorted((i for i in tp._items if i.kind == _interface.KIND_FUNCTION and isinstance(i.ret, _wire.Sequence)
                   and any(vector(t) for _, t in i.args) and all(plain(t) for _, t in i.args)
                   and i.name not in CHAIN),
                  key=lambda i: i.name)


BATCH = batch_functions()


# Scalars that must differ from the plain 5: a range needs two lengths.
SCALAR_BY_NAME = {"max_length": 7}


def scalar(t, name=""):
    if name in SCALAR_BY_NAME:
        return SCALAR_BY_NAME[name]
    return 0.2 if t is _wire.F64 else (True if t is _wire.BOOL else 5)


def run_item(item, vectors: dict):
    """The function with plausible scalars and the given vectors by argument name."""
    return getattr(tp, item.name)(*[vectors[a] if isinstance(t, _wire.Sequence) else scalar(t, a)
                                    for a, t in item.args])


def vector_args(item):
    return [a for a, t in item.args if isinstance(t, _wire.Sequence)]


def flag_args(item):
    return {a for a, t in item.args if isinstance(t, _wire.Sequence) and t.element is _wire.BOOL}


def base_vectors(item, n: int, seed: int = 5) -> dict:
    b = oracle.ohlcv(n, seed=seed)
    flags = flag_args(item)

    def vector(a):
        if a in flags:  # set on every 50th element
            return [k % 50 == 0 for k in range(n)]
        return list(b[ROLE.get(a, a)]) if ROLE.get(a, a) in b else list(b["close"])
    return {a: vector(a) for a in vector_args(item)}


CLASSIC = {"ad", "adosc", "adx", "aroon", "cci", "dema", "ema", "htdcperiod", "htdcphase", "htphasor", "htsine",
           "httrendmode", "kama", "macd", "mom", "obv", "roc", "rsi", "sar", "sma", "stoch", "t3", "tema", "willr",
           "wma"}


def test_the_classic_functions_are_batch_functions():
    assert len(CLASSIC) == 25 and CLASSIC <= {i.name for i in BATCH}


@pytest.mark.parametrize("item", BATCH, ids=[i.name for i in BATCH])
def test_batch_conformance(item):
    n = 300
    full = base_vectors(item, n + 7)
    clean = run_item(item, {a: v[:n] for a, v in full.items()})
    assert len(clean) == n
    assert oracle.canonical(run_item(item, {a: v[:n] for a, v in full.items()})) == oracle.canonical(clean), "two calls differ"
    names = vector_args(item)
    for k, short in enumerate(names):
        # Cut to the shortest input, whichever it is; longer inputs are never read further.
        lengths = {a: n if a == short else n + 3 + 4 * (j % 2) for j, a in enumerate(names)}
        got = run_item(item, {a: full[a][:lengths[a]] for a in names})
        assert oracle.canonical(got) == oracle.canonical(clean), f"{short} shortest"
        assert run_item(item, {a: [] if a == short else full[a][:n] for a in names}) == [], f"{short} empty"
        # A negative count fails naming this argument (the release of the buffers already
        # lifted is counted by the C++ batch function tests).
        at = [a for a, _ in item.args].index(short)
        args = [full[a][:n] if isinstance(t, _wire.Sequence) else scalar(t, a) for a, t in item.args]
        with pytest.raises(tp.TessalineError) as err:
            raw_call(item.name, args, at, b"\xff\xff\xff\xfe")
        assert str(err.value) == f"Failed to convert arg '{short}':\nout of range integral type conversion attempted"
        # A NaN element: the result keeps its length and later elements are computed.
        if short in flag_args(item):
            continue
        with_nan = {a: (v[:40] + [NAN] + v[41:n]) if a == short else v[:n] for a, v in full.items()}
        got = run_item(item, with_nan)
        assert len(got) == n
        for g, c in zip(typed_columns(got, item.ret.element), typed_columns(clean, item.ret.element)):
            tail = slice(n - 100, n)
            assert not (np.isnan(g[tail]) & ~np.isnan(c[tail])).any(), f"NaN in {short} carried to the end"
