"""Price-oscillator and parabolic plug-ins (apo, ppo, sar) through real Polars: the
ApoKwargs and SarKwargs records, the MA-type codes, unswapped periods, and TA-Lib as
the oracle with its deliberate differences. The contract they share with the family is
checked by test_momentum_family.py."""
from __future__ import annotations

import pickle

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

SAR = {"optinacceleration": 0.02, "optinmaximum": 0.2}


def osc(name: str, df: pl.DataFrame, fast: int, slow: int, matype: int, col: str = "x") -> np.ndarray:
    kwargs = {"fastperiod": fast, "slowperiod": slow, "matype": matype}
    return df.select(plugin(name, col, kwargs=kwargs)).to_series().to_numpy()


def with_gaps(x: np.ndarray, seed: int) -> tuple[np.ndarray, np.ndarray, pl.Series]:
    """x with NaN rows, a null mask, and both as a two-chunk series."""
    v = oracle.sprinkle(x, 0.02, seed=seed)
    nulls = np.random.default_rng(seed + 1).random(len(v)) < 0.02
    s = pl.Series("x", v).scatter(np.nonzero(nulls)[0], None)
    return v, nulls, pl.concat([s.slice(0, 999), s.slice(999)], rechunk=False)


# ---- TA-Lib as the oracle --------------------------------------------------------------------

# E: APO/PPO over simple averages take the same running sums and one subtraction
# (PPO one division). R: the exponential stages update with a fused multiply-add.
@pytest.mark.parametrize("name,fn", [("apo", talib.APO), ("ppo", talib.PPO)])
@pytest.mark.parametrize("matype,cls", [(0, "E"), (1, "R")])
def test_apo_ppo_against_talib(name, fn, matype, cls, walk):
    x, nulls, s = with_gaps(walk, seed=3)
    df = pl.DataFrame({"x": s})
    for fast, slow in [(2, 3), (3, 10), (12, 26), (5, 30)]:
        ours = df.select(plugin(name, "x", kwargs={"fastperiod": fast, "slowperiod": slow, "matype": matype}))["x"]
        assert ours.is_null().to_list() == nulls.tolist()
        theirs = oracle.compress_scatter(lambda v: fn(v, fastperiod=fast, slowperiod=slow, matype=matype), x,
                                         nulls=nulls)
        oracle.compare(ours.to_numpy(), theirs, cls, scale=1.0, name=f"{name} {fast}/{slow}/{matype}")


# R: the same steps with an acceleration at or below its maximum; the TA-Lib build in
# use fuses the stop update into one multiply-add (an emulation of either rounding
# reproduces the one or the other), so stops differ in the last bit now and then.
def test_sar_against_talib(bars):
    h = oracle.sprinkle(bars["high"], 0.02, seed=1)
    l = oracle.sprinkle(bars["low"], 0.02, seed=2)
    nulls = np.random.default_rng(3).random(len(h)) < 0.02
    df = pl.DataFrame({"high": pl.Series(h).scatter(np.nonzero(nulls)[0], None), "low": l})
    for acc, mx in [(0.02, 0.2), (0.05, 0.5), (0.1, 0.1), (0.01, 0.03)]:
        ours = df.select(plugin("sar", "high", "low", kwargs=[acc, mx]))["high"]
        assert ours.is_null().to_list() == nulls.tolist()
        theirs = oracle.compress_scatter(lambda a, b: talib.SAR(a, b, acceleration=acc, maximum=mx), h, l, nulls=nulls)
        oracle.compare(ours.to_numpy(), theirs, "R", scale=0.0, name=f"sar {acc}/{mx}")


@pytest.mark.parametrize("name,fn", [("apo", talib.APO), ("ppo", talib.PPO)])
def test_ma_codes_other_than_1_are_the_simple_average(name, fn, walk):
    # Class X: codes 2 to 8 select the simple average here (TA-Lib the named one), and
    # codes of 9 or more mean 0.
    df = pl.DataFrame({"x": walk[:400]})
    sma = osc(name, df, 5, 12, 0)
    for code in (2, 3, 4, 5, 6, 7, 8, 9, 200, 255):
        assert np.array_equal(osc(name, df, 5, 12, code), sma, equal_nan=True), code
    assert not np.array_equal(osc(name, df, 5, 12, 1), sma, equal_nan=True)
    theirs_wma = fn(walk[:400], fastperiod=5, slowperiod=12, matype=2)
    assert np.nanmax(np.abs(theirs_wma - sma)) > 1e-3


def test_fast_above_slow_is_not_swapped(walk):
    # Class X: the first period is always the first average; TA-Lib swaps them.
    df = pl.DataFrame({"x": walk[:300]})
    for matype in (0, 1):
        straight, turned = osc("apo", df, 12, 26, matype), osc("apo", df, 26, 12, matype)
        assert np.array_equal(np.isnan(turned), np.isnan(straight))
        assert np.array_equal(turned[~np.isnan(turned)], -straight[~np.isnan(straight)]), matype
        theirs = talib.APO(walk[:300], fastperiod=26, slowperiod=12, matype=matype)
        oracle.compare(theirs, talib.APO(walk[:300], fastperiod=12, slowperiod=26, matype=matype), "E")
        oracle.compare(straight, theirs, "E" if matype == 0 else "R", scale=1.0)
    # ppo(26, 12) divides by the 12-bar average: the two relate by s12 / s26, not by sign.
    s12, s26 = talib.SMA(walk[:300], 12), talib.SMA(walk[:300], 26)
    oracle.compare(osc("ppo", df, 26, 12, 0), (s26 - s12) / s12 * 100.0, "R", scale=0.0)


def test_ppo_slow_average_of_zero_is_nan():
    # Class X: a slow average of exactly 0 gives NaN here, 0 in TA-Lib; apo is unaffected.
    x = np.array([3.0, -1.0, -1.0, -1.0] * 5)
    df = pl.DataFrame({"x": x})
    ours = osc("ppo", df, 2, 4, 0)
    theirs = talib.PPO(x, fastperiod=2, slowperiod=4, matype=0)
    assert (talib.SMA(x, 4)[3:] == 0.0).all() and (theirs[3:] == 0.0).all()
    assert np.isnan(ours).all()
    oracle.compare(osc("apo", df, 2, 4, 0), talib.SMA(x, 2) - talib.SMA(x, 4), "E")


def test_sar_acceleration_above_maximum_is_not_clamped():
    # Class X: the first step uses the acceleration as given (0.3), raised only when the
    # extreme moves, then held at the maximum; TA-Lib starts from the maximum (0.1).
    h = np.array([10.0, 11.0, 12.0, 13.0, 14.0, 15.0])
    l = h - 1.0
    ours = pl.DataFrame({"high": h, "low": l}).select(plugin("sar", "high", "low", kwargs=[0.3, 0.1]))["high"]
    theirs = talib.SAR(h, l, acceleration=0.3, maximum=0.1)
    # Bar 2 opens long at the first low; the stop for bar 3 moves 0.3 of the way to the
    # extreme 11, the next one 0.1 of the way to the new extreme 12.
    first = 9.0 + 0.3 * (11.0 - 9.0)
    want = [9.0, first, first + 0.1 * (12.0 - first)]
    assert np.isnan(ours[0]) and ours.to_list()[1:4] == want
    assert theirs[2] == 9.0 + 0.1 * (11.0 - 9.0)


def test_huge_periods(walk):
    # The simple averages' windows cannot exist for the largest period: the call fails
    # through the last error. The exponential stages keep no window, and a merely long
    # window allocates only with the data.
    df = pl.DataFrame({"x": walk[:20]})
    for name in ("apo", "ppo"):
        for kwargs in ([2**63 - 1, 3, 0], [3, 2**63 - 1, 0]):
            assert fc.polars_error(df, plugin(name, "x", kwargs=kwargs)) == fc.PANIC
        for kwargs in ([2**63 - 1, 3, 1], [2**40, 3, 0], [3, 2**40, 0]):
            assert df.select(plugin(name, "x", kwargs=kwargs))["x"].is_nan().all()


# ---- keyword records -------------------------------------------------------------------------

APO_KW = {"fastperiod": 12, "slowperiod": 26, "matype": 1}


@pytest.mark.parametrize("name,kwargs,same_as", [
    ("apo", [12, 26, 1], APO_KW),
    ("ppo", (12, 26, 1, 99), APO_KW),
    ("apo", {"matype": 1, "slowperiod": 26, "fastperiod": 12, "timeperiod": 5}, APO_KW),
    ("ppo", {b"fastperiod": 12, b"slowperiod": 26, b"matype": 1}, APO_KW),
    ("sar", (0.02, 0.2), SAR),
    ("sar", {"optinacceleration": 1, "optinmaximum": 2}, [1.0, 2.0]),
])
def test_keyword_forms(name, kwargs, same_as, bars):
    args = ("high", "low") if name == "sar" else ("close",)
    df = pl.DataFrame({k: bars[k][:200] for k in args})
    fc.assert_same_columns(df.select(plugin(name, *args, kwargs=kwargs)).to_series(),
                           df.select(plugin(name, *args, kwargs=same_as)).to_series(), str(kwargs))


# (keyword value, ApoKwargs text, SarKwargs text); None: the case does not apply.
KEYWORD_FAILURES = [
    (5, "invalid type: integer `5`, expected struct ApoKwargs", "invalid type: integer `5`, expected struct SarKwargs"),
    (None, "invalid type: unit value, expected struct ApoKwargs",
     "invalid type: unit value, expected struct SarKwargs"),
    (b"ab", "invalid type: byte array, expected struct ApoKwargs",
     "invalid type: byte array, expected struct SarKwargs"),
    ("short", "invalid length 2, expected struct ApoKwargs with 3 elements",
     "invalid length 1, expected struct SarKwargs with 2 elements"),
    ([], "invalid length 0, expected struct ApoKwargs with 3 elements",
     "invalid length 0, expected struct SarKwargs with 2 elements"),
    ({}, "missing field `fastperiod`", "missing field `optinacceleration`"),
    ("last only", "missing field `fastperiod`", "missing field `optinacceleration`"),
    ("all but last", "missing field `matype`", "missing field `optinmaximum`"),
    ("twice", "duplicate field `matype`", "duplicate field `optinmaximum`"),
    ({1: 0}, "invalid type: integer `1`, expected field identifier",
     "invalid type: integer `1`, expected field identifier"),
    ({"FastPeriod": 12, "SlowPeriod": 26, "MaType": 1, "OptInAcceleration": 0.1}, "missing field `fastperiod`",
     "missing field `optinacceleration`"),
    ({"fastperiod": 12, b"fastperiod": 12}, "duplicate field `fastperiod`", None),
    ({**APO_KW, "slowperiod": -1}, "invalid value: integer `-1`, expected usize", None),
    ({**APO_KW, "fastperiod": 14.5}, "invalid type: floating point `14.5`, expected usize", None),
    ({**APO_KW, "matype": 256}, "invalid value: integer `256`, expected u8", None),
    ({**APO_KW, "matype": 2**63}, "integer too large", None),
    ({**SAR, "optinmaximum": True}, None, "invalid type: boolean `true`, expected f64"),
    ({**SAR, "optinacceleration": None}, None, "invalid type: unit value, expected f64"),
]
RECORDS = {"apo": (APO_KW, 1), "ppo": (APO_KW, 1), "sar": (SAR, 2)}


def keyword_value(case, good: dict):
    names = list(good)
    if case == "short":
        return [good[n] for n in names[:-1]]
    if case == "last only":
        return {names[-1]: good[names[-1]]}
    if case == "all but last":
        return {n: good[n] for n in names[:-1]}
    if case == "twice":
        return {**good, names[-1].encode(): good[names[-1]]}
    return case


@pytest.mark.parametrize("name", ["apo", "ppo", "sar"])
def test_keyword_failures(name, bars):
    # Direct calls: Polars itself would send None and {} as empty bytes. The keyword
    # failure comes before any input is examined, so an Int64 first input changes nothing.
    good, column = RECORDS[name]
    host = fc.DirectHost()
    for case, *texts in KEYWORD_FAILURES:
        text = texts[column - 1]
        if text is None:
            continue
        for fmt, values in ((b"g", bars["high"][:20]), (b"l", np.arange(20, dtype=np.int64))):
            records = [host.column(1, "high", values, fmt), host.column(2, "low", bars["low"][:20])]
            out = fc.ColumnExport()
            host.call(name, records, pickle.dumps(keyword_value(case, good), protocol=5), out)
            assert not out.private_data
            assert host.last_error() == fc.kwargs_message("decoding error: " + text), (case, fmt)


def test_keywords_come_before_input_types(bars):
    df = pl.DataFrame({"s": ["a"] * 10})
    assert fc.polars_error(df, plugin("apo", "s", kwargs={"unrelated": 1})) == fc.kwargs_message(
        "decoding error: missing field `fastperiod`")
    assert fc.polars_error(df, plugin("apo", "s", kwargs=APO_KW)) == fc.dtype_message("str", "s")
