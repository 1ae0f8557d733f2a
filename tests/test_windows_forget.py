"""A bad value in one row (1e20, -1e20, 1e300, an infinity) of one input of 3,000 bars near 100
is forgotten once it has left the item's windows: every later row is, to 1e-9 of the output's
magnitude, what the same bars with the row's ordinary value give, with NaN in the same rows.
Through the plug-ins in Polars, the binding's functions and its objects fed bar by bar.

A running sum that only adds the new term and subtracts the old keeps the rounding of a huge
term (1e20 among prices near 100 leaves some 1e4 behind), and inf - inf for good.

The horizon of each row counts from the bad row: the windows' lengths, plus, where a recursive
stage (an exponential average, a band-pass, a super smoother, the Hilbert steps' 0.2/0.8
smoothing, an adaptive average) takes the value in, the rows its factor needs to shrink a term
by 10^DECADES (1e20 to below 1e-9 of a level of 0.001). Such a stage keeps 1e300 or an infinity
longer than the bars last (or for good, as NaN): those rows list only the values that must leave."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest
import tessaline_python as tp

import oracle
from plugin_host import plugin

N, AT = 3000, 200
BARS = oracle.ohlcv(N, seed=23)
BAD = {"1e20": 1e20, "-1e20": -1e20, "1e300": 1e300, "inf": math.inf, "-inf": -math.inf}
ALL = tuple(BAD)
E20 = ("1e20", "-1e20")
DECADES = 32


def decay(factor: float, decades: float = DECADES) -> int:
    """Rows a recursive stage of per-row factor `factor` needs to shrink a term by 10^decades."""
    return math.ceil(decades * math.log(10) / -math.log(factor))


def ema(n: int) -> float:
    return 1 - 2 / (n + 1)


def two_pole(n: float) -> float:
    """Pole radius of the super and ultimate smoothers of period n."""
    return math.exp(-math.sqrt(2) * math.pi / n)


def band_pass(n: int, bandwidth: float) -> float:
    """Pole radius of Ehlers' band-pass of period n."""
    g = 1 / math.cos(bandwidth * 2 * math.pi / n)
    return math.sqrt(g - math.sqrt(g * g - 1))


def kama_rows(x: np.ndarray, n: int) -> int:
    """Rows after the bad row until TA-Lib's KAMA over `n` has shrunk a term by 10^DECADES: its
    factor 1 - sc, sc = (ER (2/3 - 2/31) + 2/31)^2, follows the efficiency ratio ER of the clean
    bars once the bad row has left ER's window (sc falls to (2/31)^2 without a trend)."""
    change = np.abs(x[n:] - x[:-n])
    path = np.convolve(np.abs(np.diff(x)), np.ones(n), "valid")
    er = np.where(path > 0, change / np.where(path > 0, path, 1), 0.0)
    sc = (er * (2 / 3 - 2 / 31) + 2 / 31) ** 2  # sc[i] belongs to row i + n
    shrink = np.cumsum(-np.log1p(-sc[AT + 1:]))
    assert shrink[-1] > DECADES * math.log(10)
    return n + 2 + int(np.argmax(shrink > DECADES * math.log(10)))


# The Hilbert steps: the 4-row smoothing and the 7-row transforms behind it (under 40 rows), the
# phase and trendline windows of at most 50 rows, and the 0.2/0.8 smoothing of products of two
# transforms (the real and imaginary parts), so of 1e20 squared.
HT = 40 + 50 + decay(0.8, 2 * DECADES)
# MAMA (limits 0.5 and 0.05) on the Hilbert steps: factor at most 1 - 0.05.
MAMA = HT + decay(0.95)

HLC, HLCV = ("high", "low", "close"), ("high", "low", "close", "volume")

# plug-in, inputs, keywords, spiked input, horizon, bad values that must leave
PLUGINS = [
    ("sum", ("close",), {"timeperiod": 30}, "close", 30, ALL),
    ("sma", ("close",), {"period": 30}, "close", 30, ALL),
    ("trima", ("close",), {"timeperiod": 30}, "close", 30, ALL),
    ("apo", ("close",), {"fastperiod": 12, "slowperiod": 26, "matype": 0}, "close", 26, ALL),
    ("ppo", ("close",), {"fastperiod": 12, "slowperiod": 26, "matype": 0}, "close", 26, ALL),
    ("macdext", ("close",), {"fastperiod": 12, "fastmatype": 0, "slowperiod": 26, "slowmatype": 0,
                             "signalperiod": 9, "signalmatype": 0}, "close", 26 + 9, ALL),
    ("stoch", HLC, {"fastk_period": 14, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3,
                    "slowd_matype": 0}, "close", 14 + 3 + 3, ALL),
    ("stochf", HLC, {"fastk_period": 14, "fastd_period": 3, "fastd_matype": 0}, "close", 14 + 3, ALL),
    ("bbands", ("close",), {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, "close", 20, ALL),
    ("bbands", ("close",), {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 5}, "close", 20, ALL),
    ("bbands", ("close",), {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 6}, "close",
     20 + kama_rows(BARS["close"], 20), E20),
    ("bbands", ("close",), {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 7}, "close", MAMA, E20),
    ("ultosc", HLC, {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, "close", 28 + 1, ALL),
    ("ultosc", HLC, {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, "high", 28 + 1, ALL),
    ("vortex_indicator", HLC, {"period": 14}, "close", 14 + 1, ALL),
    ("vortex_indicator", HLC, {"period": 14}, "high", 14 + 1, ALL),
    ("gap_momentum", ("open", "close"), {"period": 20, "signal_period": 9}, "close", 20 + 9 + 1, ALL),
    ("gap_momentum", ("open", "close"), {"period": 20, "signal_period": 9}, "open", 20 + 9, ALL),
    # sve_volatility_bands, ttm_squeeze, vfi and vpn skip an infinite row as they skip a NaN one.
    ("sve_volatility_bands", HLC, {"bands_period": 20, "bands_deviation": 2.0, "low_band_adjust": 0.9,
                                   "mid_line_length": 20}, "close", 2 * 20, ALL),
    ("sve_volatility_bands", HLC, {"bands_period": 20, "bands_deviation": 2.0, "low_band_adjust": 0.9,
                                   "mid_line_length": 20}, "high", 2 * 20, ALL),
    # The average true range (factor 2 / 21) takes 1e300 in.
    ("ttm_squeeze", HLC, {"period": 20, "multiplier_bb": 2.0, "multiplier_kc": 1.5}, "close",
     20 + 1 + decay(ema(20)), ("1e20", "-1e20", "inf", "-inf")),
    # The flows and the volumes are bounded once divided: the smoothing never sees the value.
    ("vfi", HLCV, {"period": 50, "coef": 0.2, "vcoef": 2.5, "smoothing_period": 3}, "close",
     50 + 30 + 2 + decay(ema(3)), ALL),
    ("vfi", HLCV, {"period": 50, "coef": 0.2, "vcoef": 2.5, "smoothing_period": 3}, "volume",
     50 + 30 + 2 + decay(ema(3)), ALL),
    # The average true range (factor 2 / 31) takes a close of 1e300 in; a volume only the windows.
    ("vpn", HLCV, {"period": 30, "smooth_period": 3}, "close", 30 + 1 + decay(ema(30)) + decay(two_pole(3)),
     ("1e20", "-1e20", "inf", "-inf")),
    ("vpn", HLCV, {"period": 30, "smooth_period": 3}, "volume", 30 + decay(two_pole(3)), ALL),
    ("cdl_doji", ("open", "high", "low", "close"), {}, "close", 10 + 1, ALL),
    ("cdl_doji", ("open", "high", "low", "close"), {}, "high", 10 + 1, ALL),
    ("ht_dcperiod", ("close",), {}, "close", HT, E20),
    ("ht_dcphase", ("close",), {}, "close", HT, E20),
    ("ht_phasor", ("close",), {}, "close", HT, E20),
    ("ht_sine", ("close",), {}, "close", HT, E20),
    ("ht_trendline", ("close",), {}, "close", HT, E20),
    ("ht_trendmode", ("close",), {}, "close", HT, E20),
    ("var", ("close",), {"timeperiod": 5, "nbdev": 1.0}, "close", 5, ALL),
    ("stddev", ("close",), {"timeperiod": 5, "nbdev": 1.0}, "close", 5, ALL),
    ("ta_var", ("close",), {"period": 5, "nbdev": 1.0}, "close", 5, ALL),
    ("ta_stddev", ("close",), {"period": 5, "nbdev": 1.0}, "close", 5, ALL),
    ("cci", HLC, {"timeperiod": 14}, "close", 14, ALL),
    ("mfi", HLCV, {"period": 14}, "close", 14 + 1, ALL),
    ("mfi", HLCV, {"period": 14}, "volume", 14 + 1, ALL),
    ("beta", ("close", "open"), {"timeperiod": 5}, "close", 5 + 1, ALL),
    ("beta", ("close", "open"), {"timeperiod": 5}, "open", 5 + 1, ALL),
]

EMD = decay(band_pass(20, 2 * 0.5)) + 2 * 20 + 50 + 20  # band-pass, mean, peak and valley windows, a held peak

# name, function over the bars, (object, its step inputs), spiked input, horizon, bad values that must leave
BINDING = [
    ("sma", lambda b: tp.sma(14, b["close"]), (lambda: tp.Sma(14), ("close",)), "close", 14, ALL),
    ("stoch", lambda b: tp.stoch(b["high"], b["low"], b["close"], 14, 3, 3), (lambda: tp.Stoch(14, 3, 3), HLC),
     "close", 14 + 3 + 3, ALL),
    ("vortex", lambda b: tp.vortex(14, b["high"], b["low"], b["close"]), (lambda: tp.Vortex(14), HLC),
     "close", 14 + 1, ALL),
    ("vortex", lambda b: tp.vortex(14, b["high"], b["low"], b["close"]), (lambda: tp.Vortex(14), HLC),
     "high", 14 + 1, ALL),
    # The average true range (factor 2 / 21) takes 1e300 and an infinity in.
    ("ttmsqueeze", lambda b: tp.ttmsqueeze(20, 2.0, 1.5, b["high"], b["low"], b["close"]),
     (lambda: tp.TtmSqueeze(20, 2.0, 1.5), HLC), "close", 20 + 1 + decay(ema(20)), E20),
    ("amdetector", lambda b: tp.amdetector(10, 20, b["close"], b["open"]),
     (lambda: tp.AmDetector(10, 20), ("close", "open")), "close", 10 + 20, ALL),
    ("cycletrendanalytics", lambda b: tp.cycletrendanalytics(b["close"], 10, 20),
     (lambda: tp.CycleTrendAnalytics(10, 20), ("close",)), "close", 20, ALL),
    ("emd", lambda b: tp.emd(20, 0.5, 0.1, b["close"]), (lambda: tp.Emd(20, 0.5, 0.1), ("close",)), "close", EMD, E20),
    # Three band-passes (bandwidth 0.1) of periods 9, 4 and 3; the powers' windows of 9. (A band of
    # period 2, the third of fundamentals 6 to 8, has a pole on the unit circle and never forgets.)
    ("fourierseries", lambda b: tp.fourierseries(9, b["close"]), (lambda: tp.FourierSeries(9), ("close",)),
     "close", decay(band_pass(9, 0.1)) + 9, E20),
    ("mad", lambda b: tp.mad(8, 23, b["close"]), (lambda: tp.Mad(8, 23), ("close",)), "close", 23, ALL),
    # The super smoothers (periods 8 and 4) see a ratio of the sums, within -1 .. 1 unless NaN.
    ("reversionindex", lambda b: tp.reversionindex(14, b["close"]), (lambda: tp.ReversionIndex(14), ("close",)),
     "close", 14 + 1 + decay(two_pole(8)), ("1e20", "-1e20", "1e300")),
    ("usi", lambda b: tp.usi(14, b["close"]), (lambda: tp.Usi(14), ("close",)), "close", 1 + 4 + decay(two_pole(14)),
     E20),
    ("htdcperiod", lambda b: tp.htdcperiod(b["close"]), (tp.HtDcPeriod, ("close",)), "close", HT, E20),
    ("htdcphase", lambda b: tp.htdcphase(b["close"]), (tp.HtDcPhase, ("close",)), "close", HT, E20),
    ("htphasor", lambda b: tp.htphasor(b["close"]), (tp.HtPhasor, ("close",)), "close", HT, E20),
    ("htsine", lambda b: tp.htsine(b["close"]), (tp.HtSine, ("close",)), "close", HT, E20),
    ("httrendmode", lambda b: tp.httrendmode(b["close"]), (tp.HtTrendMode, ("close",)), "close", HT, E20),
]


def spiked(column: str, bad: float) -> dict:
    """The bars with `bad` in row AT of `column`."""
    bars = {k: v.copy() for k, v in BARS.items()}
    bars[column][AT] = bad
    return bars


def table(result) -> np.ndarray:
    """Rows x fields as floats, from a list or 1-D array, a record of arrays, or a list of records."""
    if isinstance(result, tuple):
        return np.column_stack([np.asarray(f, dtype=float) for f in result])
    return np.array([tuple(r) if isinstance(r, tuple) else (r,) for r in result], dtype=float)


def assert_forgotten(got: np.ndarray, clean: np.ndarray, start: int, what: str) -> None:
    """From row `start` on: NaN where the clean rows have NaN, elsewhere within 1e-9 of the larger
    of the clean value and the field's typical magnitude (its mean absolute clean value)."""
    assert got.shape == clean.shape and start < N - 100, what
    for f in range(clean.shape[1]):
        g, c = got[start:, f], clean[start:, f]
        typical = np.nanmean(np.abs(clean[:, f]))
        with np.errstate(invalid="ignore"):
            off = (np.isnan(g) != np.isnan(c)) | (np.abs(g - c) > 1e-9 * np.maximum(np.abs(c), typical))
        rows = np.flatnonzero(off)
        assert rows.size == 0, (f"{what}, field {f}: {rows.size} rows differ from row {start} on; "
                                f"row {start + rows[0]} is {g[rows[0]]!r}, want {c[rows[0]]!r}")


def cases(rows):
    """(row, bad value) for every bad value a row lists."""
    def ident(r, bad):
        matype = r[2].get("matype") if isinstance(r[2], dict) else None
        return f"{r[0]}-{r[3]}-{bad}" + ("" if matype is None else f"-matype{matype}")
    return [pytest.param(i, bad, id=ident(r, bad)) for i, r in enumerate(rows) for bad in r[5]]


def run_plugin(name: str, inputs: tuple, kwargs: dict, bars: dict) -> np.ndarray:
    out = pl.DataFrame(bars).select(plugin(name, *inputs, kwargs=kwargs).alias("out"))
    if isinstance(out.schema["out"], pl.Struct):
        out = out.unnest("out")
    return out.select(pl.all().cast(pl.Float64)).to_numpy()


@pytest.mark.parametrize("row, bad", cases(PLUGINS))
def test_a_plugin_forgets_a_bad_value(row, bad):
    name, inputs, kwargs, column, horizon, _ = PLUGINS[row]
    got = run_plugin(name, inputs, kwargs, spiked(column, BAD[bad]))
    assert_forgotten(got, run_plugin(name, inputs, kwargs, BARS), AT + horizon, f"{name} {kwargs}")


@pytest.mark.parametrize("row, bad", cases(BINDING))
def test_a_binding_function_forgets_a_bad_value(row, bad):
    name, call, _, column, horizon, _ = BINDING[row]
    assert_forgotten(table(call(spiked(column, BAD[bad]))), table(call(BARS)), AT + horizon, name)


@pytest.mark.parametrize("row, bad", cases(BINDING))
def test_a_binding_object_forgets_a_bad_value(row, bad):
    name, _, (make, inputs), column, horizon, _ = BINDING[row]

    def stepped(bars):
        obj = make()
        return table([obj.next(*(float(bars[k][i]) for k in inputs)) for i in range(N)])

    assert_forgotten(stepped(spiked(column, BAD[bad])), stepped(BARS), AT + horizon, name)
