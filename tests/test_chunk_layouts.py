"""One chunk against 1-row and 7-row chunks, bit for bit, for every plug-in that reads
measurements, over columns that cross the kernels' scaling thresholds.

The frame hands each chunk of a column to a plug-in's block or vector path where it has one:
a column in one chunk of 2,000 rows goes through that path in long runs, the same rows in
1-row chunks as runs of one row (which most block paths step by `next`), in 7-row chunks as
short runs that cross a vector's width. So every block path is held to itself at every run
length (and the C++ tables hold each to `next` itself) on the columns of hostile_columns.py (squares past 2^1000, subnormals, values near the largest
double, tenfold falls), at periods on both sides of each cut (5, 20 | 21, 32 | 33, 1,000),
with every moving-average kind where a plug-in takes one. Rows must be identical: the same
nulls, NaN where NaN, the same bits elsewhere, each struct field on its own.

The plug-ins and their keywords come from the plug-in library's own rows (every plug-in
that reads measurements) and the conformance tables of plugins/tests (valid keywords);
every unsigned keyword that sizes a window is set to the period (a slower one of a pair to
twice it), so a plug-in added later is covered without new code here."""
from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from functools import cache

import numpy as np
import polars as pl
import pytest

import family_conformance as fc
import hostile_columns as hc
import plugin_tables
from plugin_cases import bits
from plugin_host import plugin

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import reference  # noqa: E402

ROWS = reference.plugin_rows()
TABLES = plugin_tables.conformance_entries()
# Valid keywords of the plug-ins the conformance tables do not list.
OWN_KWARGS = {
    "sma": {"period": 5},
    "ema": {"period": 5},
    "rsi": {"timeperiod": 5},
    "macd": {"fast": 3, "slow": 7, "signal": 3},
    "bbands": {"timeperiod": 5, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0},
}
# Unsigned keywords that size no window: the number of clusters, the least distance
# between change points. They keep the tables' values.
NOT_WINDOWS = {"k", "min_dist"}
# Windows set to a multiple of the period, so that a pair of averages (fast and slow) or of
# windows differs; and the shortest period of mavp, which takes the period as its longest.
SCALED = {("apo", "slowperiod"): 2, ("ppo", "slowperiod"): 2, ("adosc", "slowperiod"): 2, ("macd", "slow"): 2,
          ("macdext", "slowperiod"): 2, ("ichimoku_cloud", "p3"): 2, ("ultosc", "timeperiod3"): 2,
          ("wavetrend", "n2"): 2}
FIXED = {("mavp", "minperiod"): 2}
MATYPES = range(9)  # every moving-average kind: SMA, EMA, WMA, DEMA, TEMA, TRIMA, KAMA, MAMA, T3
LAYOUTS = {"1-row chunks": 1, "7-row chunks": 7}
# Input names that read the close; every other input reads the bar of its own name.
READS_CLOSE = {"series", "real", "price"}


def reads_measurements(row: dict) -> bool:
    """Plug-ins over measurements (Float64 inputs, a flag beside them); the ones over regime
    codes, or over a column's length alone, read no value that could cross a threshold."""
    roles = {i["role"] for i in row["inputs"]}
    return "measurement" in roles and roles <= {"measurement", "flag"}


GUARDED = [r for r in ROWS if reads_measurements(r)]


@dataclass(frozen=True)
class Case:
    name: str
    inputs: tuple[str, ...]  # roles of hostile_columns.bars
    kwargs: tuple  # the keywords as sorted (name, value) pairs
    period: int | None

    def __str__(self) -> str:
        shown = [f"{k}={v}" for k, v in self.kwargs if "matype" in k or isinstance(v, bool)]
        return "-".join([self.name, *sorted(set(shown)), f"p{self.period}" if self.period else "fixed"])


def base_of(row: dict) -> tuple[tuple[str, ...], dict]:
    """The input roles and a valid keyword dictionary of a plug-in row."""
    if row["name"] in TABLES:
        entry = TABLES[row["name"]][0]
        names, kwargs = entry.inputs, dict(entry.kwargs)
    else:
        names, kwargs = [i["name"] for i in row["inputs"]], dict(OWN_KWARGS.get(row["name"], {}))
    return tuple("close" if r in READS_CLOSE else r for r in names), kwargs


def cases_of(row: dict) -> list[Case]:
    name = row["name"]
    inputs, base = base_of(row)
    windows = [k["name"] for k in row["keywords"] if k["kind"] == "usize" and k["name"] not in NOT_WINDOWS]
    matypes = [k["name"] for k in row["keywords"] if k["kind"] == "u8" and k["name"].endswith("matype")]
    flags = [k["name"] for k in row["keywords"] if k["kind"] == "bool"]
    variants = [{}]
    if matypes:
        variants = [dict.fromkeys(matypes, m) for m in MATYPES]
    for f in flags:
        variants = [{**v, f: b} for v in variants for b in (False, True)]
    out = []
    for p in hc.PERIODS if windows else (None,):
        sized = {w: FIXED.get((name, w), SCALED.get((name, w), 1) * p) for w in windows}
        for v in variants:
            out.append(Case(name, inputs, tuple(sorted({**base, **sized, **v}.items())), p))
    return out


CASES = [c for r in GUARDED for c in cases_of(r)]


@cache
def frames(column: str) -> dict[str, pl.DataFrame]:
    """The column's bars in one chunk and in chunks of each layout's rows."""
    bars = hc.bars(hc.COLUMNS[column])
    out = {"one chunk": pl.DataFrame(bars)}
    for layout, size in LAYOUTS.items():
        # Column by column: concatenating whole frames merges some of the chunks.
        out[layout] = pl.DataFrame([pl.concat([pl.Series(k, v[a:a + size]) for a in range(0, len(v), size)],
                                              rechunk=False) for k, v in bars.items()])
    for layout, frame in out.items():
        want = -(-frame.height // LAYOUTS.get(layout, frame.height))
        assert all(s.n_chunks() == want for s in frame.iter_columns()), layout
    return out


def outcome(frame: pl.DataFrame, expr: pl.Expr) -> pl.Series | str:
    """The plug-in's column, or the text of its failure."""
    try:
        return frame.select(expr).to_series()
    except pl.exceptions.ComputeError as e:
        return str(e).split("\n")[0]


def shown(v) -> str:
    return f"{v!r} ({bits(v):#018x})" if isinstance(v, float) else repr(v)


def differences(want: pl.Series, got: pl.Series, layout: str) -> list[str]:
    """Each output column (each struct field) of got that is not want's, row for row: null
    for null, NaN for NaN (of any payload, as the core's tests take it), identical bits
    elsewhere; with the first differing row and its values."""
    if got.dtype != want.dtype or got.len() != want.len():
        return [f"{layout}: {got.dtype} x {got.len()}, one chunk {want.dtype} x {want.len()}"]
    out = []
    for w, g in zip(fc.outputs(want), fc.outputs(got)):
        w_null, g_null = w.is_null().to_numpy(), g.is_null().to_numpy()
        if w.dtype == pl.Float64:
            w_values, g_values = w.to_numpy(), g.to_numpy()
            both_nan = np.isnan(w_values) & np.isnan(g_values)
            differ = (w_null != g_null) | (~w_null & ~both_nan & (w_values.view(np.uint64) != g_values.view(np.uint64)))
        else:
            differ = np.array([a != b for a, b in zip(w.to_list(), g.to_list())], dtype=bool)
        rows = np.flatnonzero(differ)
        if rows.size:
            r = int(rows[0])
            out.append(f"{layout}, {w.name}: {rows.size} rows differ, the first row {r}: "
                       f"one chunk {shown(w[r])}, {layout} {shown(g[r])}")
    return out


@pytest.mark.parametrize("column", list(hc.COLUMNS))
@pytest.mark.parametrize("case", CASES, ids=str)
def test_chunks_give_the_rows_of_one_chunk(case, column):
    expr = plugin(case.name, *case.inputs, kwargs=dict(case.kwargs))
    layouts = frames(column)
    want = outcome(layouts["one chunk"], expr)
    # The core's defined failure (a panic) may be what the data give; any other failure is
    # the guard's own (keywords that the plug-in refuses).
    assert not isinstance(want, str) or want.startswith("the plugin panicked"), f"{case}: {want}"
    found = []
    for layout in LAYOUTS:
        got = outcome(layouts[layout], expr)
        if isinstance(got, str) or isinstance(want, str):
            if got != want:  # a failure must be the same failure in every layout
                found.append(f"{layout}: {got!r}, one chunk {want!r}")
            continue
        found += differences(want, got, layout)
    assert not found, f"{case} over {column} ({dict(case.kwargs)}):\n" + "\n".join(found)


def test_every_plugin_over_measurements_has_keywords():
    """Each plug-in that reads measurements is guarded with a complete keyword dictionary,
    from the conformance tables or OWN_KWARGS."""
    missing = []
    for row in GUARDED:
        _, base = base_of(row)
        if {k["name"] for k in row["keywords"]} - set(base):
            missing.append(row["name"])
    assert not missing, f"no keywords for {missing}"
