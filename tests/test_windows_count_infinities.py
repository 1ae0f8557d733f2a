"""Infinities in the windows of running sums: +inf or -inf in one row, or on 1% of rows, of 1,500 bars near 100.
Every row of each item equals what a fresh call over the rows its windows reach gives at its last row (its windows
summed from scratch): NaN and +-inf in the same rows, finite values within 1e-9 of the output's typical size.
A running sum counts infinities and NaN apart from its finite terms, so a window holding +inf sums to +inf, one
holding both infinities or a NaN to NaN, and once they have left the finite terms' sum is the window's again.

Through the plug-ins in Polars (the fresh calls grouped by `over`), the binding's functions and its objects.
What an infinity costs is shown by bench/hostile_columns.py, not here."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import tessaline_python as tp

import oracle
from plugin_host import plugin

N = 1500
BARS = oracle.ohlcv(N, seed=31)
HLC = ("high", "low", "close")
OHLC = ("open", "high", "low", "close")


def columns() -> dict[str, np.ndarray]:
    """The close with infinities: name -> the spiked close."""
    close = BARS["close"]
    rng = np.random.default_rng(4)
    out = {}
    for sign, name in ((1.0, "+inf"), (-1.0, "-inf")):
        c = close.copy()
        c[400] = sign * np.inf
        out[f"{name} in one row"] = c
    c = close.copy()
    c[rng.random(N) < 0.01] = np.inf
    out["+inf on 1% of rows"] = c
    c = close.copy()
    rows = rng.random(N) < 0.01
    c[rows] = np.where(rng.random(N) < 0.5, np.inf, -np.inf)[rows]
    out["+-inf on 1% of rows"] = c
    return out


COLUMNS = columns()


def spiked(name: str, inputs: tuple) -> dict[str, np.ndarray]:
    """The bars with the column's infinities in the close (and, for a gap, in the open)."""
    bars = dict(BARS)
    bad = ~np.isfinite(COLUMNS[name])
    bars["close"] = COLUMNS[name]
    if "open" in inputs and "high" not in inputs:
        bars["open"] = np.where(bad, COLUMNS[name], BARS["open"])
    return bars


# plug-in, inputs, keywords, rows a fresh call needs for its last row to hold every window of the row
PLUGINS = [
    ("sum", ("close",), {"timeperiod": 30}, 30),
    ("sma", ("close",), {"period": 30}, 30),
    ("trima", ("close",), {"timeperiod": 30}, 30),
    ("apo", ("close",), {"fastperiod": 12, "slowperiod": 26, "matype": 0}, 26),
    ("ppo", ("close",), {"fastperiod": 12, "slowperiod": 26, "matype": 0}, 26),
    ("macdext", ("close",), {"fastperiod": 12, "fastmatype": 0, "slowperiod": 26, "slowmatype": 0,
                             "signalperiod": 9, "signalmatype": 0}, 26 + 9),
    ("stoch", HLC, {"fastk_period": 14, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3,
                    "slowd_matype": 0}, 14 + 3 + 3),
    ("stochf", HLC, {"fastk_period": 14, "fastd_period": 3, "fastd_matype": 0}, 14 + 3),
    ("cci", HLC, {"timeperiod": 14}, 14),
    ("bbands", ("close",), {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, 20),
    ("bbands", ("close",), {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 5}, 20),
    ("ultosc", HLC, {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}, 28 + 2),
    ("var", ("close",), {"timeperiod": 10, "nbdev": 1.0}, 10),
    ("stddev", ("close",), {"timeperiod": 10, "nbdev": 1.0}, 10),
    ("ta_var", ("close",), {"period": 10, "nbdev": 1.0}, 10),
    ("ta_stddev", ("close",), {"period": 10, "nbdev": 1.0}, 10),
    ("gap_momentum", ("open", "close"), {"period": 20, "signal_period": 9}, 20 + 9 + 1),
    ("vortex_indicator", HLC, {"period": 14}, 14 + 2),
    ("cdl_doji", OHLC, {}, 10 + 2),
]

# name, call(tp, bars) over arrays, (object, its step inputs) or None, rows a fresh call needs
BINDING = [
    ("sma", lambda b: tp.sma(14, b["close"]), (lambda: tp.Sma(14), ("close",)), 14),
    ("stoch", lambda b: tp.stoch(b["high"], b["low"], b["close"], 14, 3, 3), (lambda: tp.Stoch(14, 3, 3), HLC),
     14 + 3 + 3),
    ("mad", lambda b: tp.mad(8, 23, b["close"]), (lambda: tp.Mad(8, 23), ("close",)), 23),
    ("cci", lambda b: tp.cci(14, b["high"], b["low"], b["close"]), (lambda: tp.Cci(14), HLC), 14),
    ("amdetector", lambda b: tp.amdetector(10, 20, b["close"], b["open"]),
     (lambda: tp.AmDetector(10, 20), ("close", "open")), 10 + 20 + 1),
]


def cases(rows) -> list:
    """(row, column) pairs. The slow stochastic's %D stage averages the NaN slow %K values too (+inf and -inf
    meeting in a %K window), so with both infinities its window holds no more rows than a fresh call does."""
    return [pytest.param(i, c, id=f"{r[0]}-{i}-{c}") for i, r in enumerate(rows) for c in COLUMNS]


def table(result) -> np.ndarray:
    """Rows x fields as floats, from a list or array, a record of arrays, or a list of records."""
    if isinstance(result, tuple):
        return np.column_stack([np.asarray(f, dtype=float) for f in result])
    return np.array([tuple(r) if isinstance(r, tuple) else (r,) for r in result], dtype=float)


def assert_same_rows(got: np.ndarray, want: np.ndarray, first: int, what: str) -> None:
    """From row `first` on: NaN and +-inf where `want` has them, else within 1e-9 of the field's typical size."""
    for f in range(want.shape[1]):
        g, w = got[first:, f], want[first:, f]
        typical = np.nanmean(np.abs(w[np.isfinite(w)]))
        finite = np.isfinite(w)
        with np.errstate(invalid="ignore"):
            off = (np.isnan(g) != np.isnan(w)) | (~finite & ~np.isnan(w) & (g != w))
            off |= finite & ~(np.abs(g - w) <= 1e-9 * np.maximum(np.abs(w), typical))
        rows = np.flatnonzero(off)
        assert rows.size == 0, (f"{what}, field {f}: {rows.size} rows differ; row {first + rows[0]} is "
                                f"{g[rows[0]]!r}, a fresh call gives {w[rows[0]]!r}")


def windowed_frame(bars: dict, inputs: tuple, reach: int) -> pl.DataFrame:
    """For every row t >= reach - 1, the rows t - reach + 1 .. t as group t (one frame: the calls go by `over`)."""
    starts = np.arange(N - reach + 1)
    index = (starts[:, None] + np.arange(reach)[None, :]).ravel()
    cols = {k: bars[k][index] for k in inputs}
    return pl.DataFrame({"group": np.repeat(starts, reach), **cols})


def as_table(frame: pl.DataFrame) -> np.ndarray:
    if isinstance(frame.schema["out"], pl.Struct):
        frame = frame.unnest("out")
    return frame.select(pl.exclude("group").cast(pl.Float64)).to_numpy()


@pytest.mark.parametrize("row, column", cases(PLUGINS))
def test_a_plugin_holds_an_infinity_only_while_its_window_does(row, column):
    name, inputs, kwargs, reach = PLUGINS[row]
    bars = spiked(column, inputs)
    got = as_table(pl.DataFrame({k: bars[k] for k in inputs}).select(plugin(name, *inputs, kwargs=kwargs).alias("out")))
    fresh = windowed_frame(bars, inputs, reach).select(
        "group", plugin(name, *inputs, kwargs=kwargs).over("group").alias("out"))
    last = fresh.group_by("group", maintain_order=True).last().drop("group")
    want = np.vstack([np.full((reach - 1, got.shape[1]), np.nan), as_table(last.with_columns(group=0))])
    assert_same_rows(got, want, reach - 1, f"{name} {kwargs} over {column}")


def fresh_rows(call, bars: dict, reach: int, width: int) -> np.ndarray:
    want = np.full((N, width), np.nan)
    for t in range(reach - 1, N):
        want[t] = table(call({k: v[t + 1 - reach:t + 1] for k, v in bars.items()}))[-1]
    return want


@pytest.mark.parametrize("row, column", cases(BINDING))
def test_a_binding_item_holds_an_infinity_only_while_its_window_does(row, column):
    name, call, (make, inputs), reach = BINDING[row]
    bars = spiked(column, ("close", "open") if name == "amdetector" else ("close",))
    got = table(call(bars))
    want = fresh_rows(call, bars, reach, got.shape[1])
    assert_same_rows(got, want, reach - 1, f"binding {name} over {column}")
    obj = make()
    stepped = table([obj.next(*(float(bars[k][i]) for k in inputs)) for i in range(N)])
    assert_same_rows(stepped, want, reach - 1, f"binding {name} object over {column}")
