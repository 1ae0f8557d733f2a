#!/usr/bin/env python3
"""Speed and memory of the plug-ins against TA-Lib and Polars' native expressions.

Run by `make bench` after the release build in build-bench/. In one run, on the same
data (a random walk of 1 and 10 million bars, held by Polars in several chunks):

- every plug-in of the table below that the library exports, called through Polars
  (`register_plugin_function`, is_elementwise=False), against the TA-Lib function of
  the same meaning on the same numpy arrays, and against Polars' own expression where
  one exists (also with Polars on one thread, in a separate process); the figures are
  ratios, ours over theirs (below 1.0: we are faster);
- the C++ core's ns per bar for the same indicators (the Google Benchmark executables
  build-bench/bench/bench_*, fed the same bars through TESSALINE_BENCH_DATA), the
  plug-in exports called without Polars (bench_frame), and the hardware floor: a
  dependent scan reading and writing 8 bytes a row;
- the peak memory of one plug-in call over the largest size, in a fresh process per
  plug-in: the high-water mark of the resident set during the call minus the resident
  set before it, plus the input, over input plus output (1.0: the call holds nothing
  but its output).

Times are the best of several interleaved rounds (the machine is shared). Nothing here
is a test.

Adding an indicator is one line in ROWS; a plug-in the library does not export yet is
skipped, and one it exports without a row is listed at the end. --baseline-lib times a
second build of the library beside this one, for A/B comparisons of a change.
"""
from __future__ import annotations

import argparse
import gc
import json
import os
import pickle
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

os.environ.setdefault("POLARS_MAX_THREADS", "4")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # no idle BLAS threads spinning beside the timings

import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
import talib  # noqa: E402
from polars.plugins import register_plugin_function  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent

# ---- data -------------------------------------------------------------------------

# Column order of the data file handed to the C++ benchmarks (bench_common.hpp).
COLUMNS = ("open", "high", "low", "close", "volume", "other", "unit", "period")
# Input letters of the table: which columns a plug-in reads, in order.
# The letters of the columns the C++ benchmarks also have.
COLUMN_LETTERS = "ohlcvyup"
LETTERS = {"o": "open", "h": "high", "l": "low", "c": "close", "v": "volume", "y": "other", "u": "unit",
           "p": "period", "r": "returns", "k": "codes", "f": "flag"}


def make_data(n: int, seed: int = 42) -> dict[str, np.ndarray]:
    """A log-price random walk with bars around it, a second correlated walk
    ("other"), a bounded series in [-1, 1] ("unit", for acos/asin) and a per-row
    period in 2..30 ("period", for mavp)."""
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n)
    close = 100.0 * np.exp(np.cumsum(0.0005 * e))
    other = 50.0 * np.exp(np.cumsum(0.0005 * (0.6 * e + 0.8 * rng.standard_normal(n))))
    prev = np.concatenate(([100.0], close[:-1]))
    open_ = prev * np.exp(0.0002 * rng.standard_normal(n))
    high = np.maximum(open_, close) * (1.0 + np.abs(0.0005 * rng.standard_normal(n)))
    low = np.minimum(open_, close) * (1.0 - np.abs(0.0005 * rng.standard_normal(n)))
    volume = 1000.0 + 99000.0 * rng.random(n)
    unit = np.sin(np.cumsum(0.05 * rng.standard_normal(n)))
    period = np.floor(2.0 + 29.0 * rng.random(n))
    cols = dict(open=open_, high=high, low=low, close=close, volume=volume, other=other, unit=unit, period=period)
    return derived({k: np.ascontiguousarray(v, dtype=np.float64) for k, v in cols.items()})


def derived(data: dict[str, np.ndarray]) -> dict[str, np.ndarray]:
    """The columns a plug-in reads beside the bars, made from them (not handed to the
    C++ benchmarks): the close's one-bar log returns, UInt32 regime codes 0 to 6 in
    runs, and a Boolean flag on every 37th row."""
    close = data["close"]
    codes = np.floor(3.0 * data["unit"] + 3.0).astype(np.uint32)
    flag = np.arange(len(close)) % 37 == 5
    return dict(data, returns=np.r_[0.0, np.diff(np.log(close))], codes=codes, flag=flag)


def chunked_frame(data: dict[str, np.ndarray], chunks: int) -> pl.DataFrame:
    """The columns as one frame of `chunks` chunks (no rechunk), as Polars holds a
    concatenation or a streaming accumulation."""
    n = len(data["close"])
    bounds = np.linspace(0, n, chunks + 1).astype(int)
    parts = [pl.DataFrame({k: v[a:b] for k, v in data.items()}) for a, b in zip(bounds[:-1], bounds[1:])]
    return pl.concat(parts, rechunk=False)


# ---- the table --------------------------------------------------------------------


@dataclass
class Row:
    name: str  # plug-in name (_polars_plugin_<name>)
    ins: str  # input letters, in the plug-in's order (LETTERS)
    kw: dict | None  # plug-in keywords
    ta: str | None  # TA-Lib function, called with the same inputs in the same order
    ta_kw: dict = field(default_factory=dict)
    native: Callable[..., pl.Expr] | None = None  # Polars' own expression over the inputs
    group: str = ""


ROWS: list[Row] = []
# Plug-ins whose result has a row count of its own (one row per regime code).
OWN_ROW_COUNT = {"regimes_transition_matrix", "regimes_duration_stats"}


def row(name, ins, kw, ta, ta_kw=None, native=None, group=""):
    ROWS.append(Row(name, ins, kw, ta, ta_kw or {}, native, group))


def tp(p):
    return {"timeperiod": p}


# base plug-ins
row("sma", "c", {"period": 30}, "SMA", tp(30), lambda c: c.rolling_mean(30), "base")
row("ema", "c", {"period": 30}, "EMA", tp(30), lambda c: c.ewm_mean(span=30, adjust=False), "base")
row("rsi", "c", tp(14), "RSI", tp(14), None, "base")
row("macd", "c", {"fast": 12, "slow": 26, "signal": 9}, "MACD",
    {"fastperiod": 12, "slowperiod": 26, "signalperiod": 9}, None, "base")
row("bbands", "c", {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, "BBANDS",
    {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, None, "base")
# momentum
for _n in ("adx", "adxr", "dx", "minus_di", "plus_di", "cci", "willr"):
    row(_n, "hlc", tp(14), _n.upper(), tp(14), None, "momentum")
for _n in ("minus_dm", "plus_dm", "aroon", "aroonosc"):
    row(_n, "hl", tp(14), _n.upper(), tp(14), None, "momentum")
row("cmo", "c", tp(14), "CMO", tp(14), None, "momentum")
row("mom", "c", tp(10), "MOM", tp(10), lambda c: c.diff(10), "momentum")
row("roc", "c", tp(10), "ROC", tp(10), None, "momentum")
row("rocp", "c", tp(10), "ROCP", tp(10), lambda c: c.pct_change(10), "momentum")
row("rocr", "c", tp(10), "ROCR", tp(10), None, "momentum")
row("rocr100", "c", tp(10), "ROCR100", tp(10), None, "momentum")
row("trix", "c", tp(30), "TRIX", tp(30), None, "momentum")
_apo = {"fastperiod": 12, "slowperiod": 26, "matype": 0}
row("apo", "c", _apo, "APO", _apo, None, "momentum")
row("ppo", "c", _apo, "PPO", _apo, None, "momentum")
row("sar", "hl", {"optinacceleration": 0.02, "optinmaximum": 0.2}, "SAR", {"acceleration": 0.02, "maximum": 0.2},
    None, "momentum")
_stoch = {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3, "slowd_matype": 0}
row("stoch", "hlc", _stoch, "STOCH", _stoch, None, "momentum")
_stochf = {"fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}
row("stochf", "hlc", _stochf, "STOCHF", _stochf, None, "momentum")
row("stochrsi", "c", {"timeperiod": 14, **_stochf}, "STOCHRSI", {"timeperiod": 14, **_stochf}, None, "momentum")
_ult = {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}
row("ultosc", "hlc", _ult, "ULTOSC", _ult, None, "momentum")
# overlap
for _n, _p in (("dema", 30), ("kama", 30), ("trima", 30), ("midpoint", 14)):
    row(_n, "c", tp(_p), _n.upper(), tp(_p), None, "overlap")
row("midprice", "hl", tp(14), "MIDPRICE", tp(14), None, "overlap")
row("t3", "c", {"timeperiod": 5, "vfactor": 0.7}, "T3", {"timeperiod": 5, "vfactor": 0.7}, None, "overlap")
_mext = {"fastperiod": 12, "fastmatype": 1, "slowperiod": 26, "slowmatype": 1, "signalperiod": 9, "signalmatype": 1}
row("macdext", "c", _mext, "MACDEXT", _mext, None, "overlap")
row("macdfix", "c", {"signalperiod": 9}, "MACDFIX", {"signalperiod": 9}, None, "overlap")
# statistics (and their ta_* reference twins)
for _pre, _grp in (("", "statistics"), ("ta_", "reference")):
    for _n in ("linearreg", "linearreg_angle", "linearreg_intercept", "linearreg_slope", "tsf"):
        row(_pre + _n, "c", tp(14), _n.upper(), tp(14), None, _grp)
    row(_pre + "correl", "cy", tp(30), "CORREL", tp(30), None, _grp)
    row(_pre + "beta", "cy", tp(5), "BETA", tp(5), None, _grp)
row("stddev", "c", {"timeperiod": 5, "nbdev": 1.0}, "STDDEV", {"timeperiod": 5, "nbdev": 1.0},
    lambda c: c.rolling_std(5, ddof=0), "statistics")
row("var", "c", {"timeperiod": 5, "nbdev": 1.0}, "VAR", {"timeperiod": 5, "nbdev": 1.0},
    lambda c: c.rolling_var(5, ddof=0), "statistics")
row("ta_stddev", "c", {"period": 5, "nbdev": 1.0}, "STDDEV", {"timeperiod": 5, "nbdev": 1.0},
    lambda c: c.rolling_std(5, ddof=0), "reference")
row("ta_var", "c", {"period": 5, "nbdev": 1.0}, "VAR", {"timeperiod": 5, "nbdev": 1.0},
    lambda c: c.rolling_var(5, ddof=0), "reference")
# Hilbert transform
for _n in ("ht_dcperiod", "ht_dcphase", "ht_phasor", "ht_sine", "ht_trendline", "ht_trendmode"):
    row(_n, "c", None, _n.upper(), None, None, "hilbert")
# price transforms
row("avgprice", "ohlc", None, "AVGPRICE", None, lambda o, h, l, c: (((o + h) + l) + c) * 0.25, "price")
row("medprice", "hl", None, "MEDPRICE", None, lambda h, l: (h + l) * 0.5, "price")
row("typprice", "hlc", None, "TYPPRICE", None, lambda h, l, c: ((h + l) + c) / 3.0, "price")
row("wclprice", "hlc", None, "WCLPRICE", None, lambda h, l, c: ((c + c) + (h + l)) * 0.25, "price")
# volatility
for _pre, _grp in (("", "volatility"), ("ta_", "reference")):
    row(_pre + "atr", "hlc", tp(14), "ATR", tp(14), None, _grp)
    row(_pre + "natr", "hlc", tp(14), "NATR", tp(14), None, _grp)
    row(_pre + "trange", "hlc", None, "TRANGE", None, None, _grp)
# volume
row("ad", "hlcv", None, "AD", None, None, "volume")
row("adosc", "hlcv", {"fastperiod": 3, "slowperiod": 10}, "ADOSC", {"fastperiod": 3, "slowperiod": 10}, None, "volume")
# math: element-wise
for _n, _ta, _in, _nat in (
        ("acos", "ACOS", "u", "arccos"), ("asin", "ASIN", "u", "arcsin"), ("atan", "ATAN", "u", "arctan"),
        ("cos", "COS", "u", "cos"), ("cosh", "COSH", "u", "cosh"), ("sin", "SIN", "u", "sin"),
        ("sinh", "SINH", "u", "sinh"), ("tan", "TAN", "u", "tan"), ("tanh", "TANH", "u", "tanh"),
        ("exp", "EXP", "u", "exp"), ("ceil", "CEIL", "c", "ceil"), ("floor", "FLOOR", "c", "floor"),
        ("ln", "LN", "c", "log"), ("log10", "LOG10", "c", "log10"), ("sqrt", "SQRT", "c", "sqrt")):
    row(_n, _in, None, _ta, None, (lambda m: lambda x: getattr(x, m)())(_nat), "math")
row("add", "cy", None, "ADD", None, lambda a, b: a + b, "math")
row("sub", "cy", None, "SUB", None, lambda a, b: a - b, "math")
row("mult", "cy", None, "MULT", None, lambda a, b: a * b, "math")
row("div", "cy", None, "DIV", None, lambda a, b: a / b, "math")
row("bop", "ohlc", None, "BOP", None, None, "math")
row("obv", "cv", None, "OBV", None, None, "math")
# math: rolling windows
row("max", "c", tp(30), "MAX", tp(30), lambda c: c.rolling_max(30), "rolling")
row("min", "c", tp(30), "MIN", tp(30), lambda c: c.rolling_min(30), "rolling")
row("sum", "c", tp(30), "SUM", tp(30), lambda c: c.rolling_sum(30), "rolling")
row("maxindex", "c", tp(30), "MAXINDEX", tp(30), None, "rolling")
row("minindex", "c", tp(30), "MININDEX", tp(30), None, "rolling")
row("wma", "c", tp(30), "WMA", tp(30), None, "rolling")
# custom plug-ins with a TA-Lib counterpart
row("mfi", "hlcv", {"period": 14}, "MFI", tp(14), None, "custom")
row("mavp", "cp", {"minperiod": 2, "maxperiod": 30, "matype": 0}, "MAVP",
    {"minperiod": 2, "maxperiod": 30, "matype": 0}, None, "custom")
_sarext = {"startvalue": 0.0, "offsetonreverse": 0.0, "accelerationinitlong": 0.02, "accelerationlong": 0.02,
           "accelerationmaxlong": 0.2, "accelerationinitshort": 0.02, "accelerationshort": 0.02,
           "accelerationmaxshort": 0.2}
row("sarext", "hl", _sarext, "SAREXT", _sarext, None, "custom")
row("tema", "c", {"period": 30}, "TEMA", tp(30), None, "custom")
# custom plug-ins without a counterpart: timed for the ratio to a second build (--baseline-lib)
for _n, _ins, _kw in (
        ("supertrend", "hlc", {"period": 10, "multiplier": 3.0}),
        ("keltner_channels", "hlc", {"ema_period": 20, "atr_period": 10, "multiplier": 2.0}),
        ("atr_trailing_stop", "hlc", {"period": 14, "multiplier": 3.0}),
        ("donchian_channels", "hl", {"period": 20}),
        ("ichimoku_cloud", "hl", {"p1": 9, "p2": 26, "p3": 52}),
        ("bill_williams_fractals", "hl", None),
        ("heikin_ashi", "ohlc", None),
        ("pivot_points", "hlc", None),
        ("alma", "c", {"period": 9, "offset": 0.85, "sigma": 6.0}),
        ("adaptive_ema", "hlc", {"period": 10, "pds": 5}),
        ("tradj_ema", "hlc", {"period": 10, "pds": 5, "mltp": 1.0}),
        ("autotune_filter", "c", {"window": 10, "bandwidth": 0.3}),
        ("vortex_indicator", "hlc", {"period": 14}),
        ("wavetrend", "hlc", {"n1": 10, "n2": 21, "n3": 4}),
        ("rsmk", "cy", {"length": 5, "ema_length": 3}),
        ("sdo", "c", {"lookback_period": 10, "period": 3, "ema_pds": 5}),
        ("rodc", "c", {"window_size": 10, "threshold": 0.5, "smooth_period": 5}),
        ("gap_momentum", "oc", {"period": 14, "signal_period": 9}),
        ("harrington_adx", "hlc", {"adx_length": 14, "adx_smooth_length": 3}),
        ("hma", "c", {"period": 9}),
        ("kalman", "c", {"q": 0.01, "r": 1.0}),
        ("mama", "c", {"fastlimit": 0.5, "slowlimit": 0.05}),
        ("exp_dev_bands", "c", {"period": 20, "multiplier": 2.0, "use_sma": False}),
        ("sve_volatility_bands", "hlc",
         {"bands_period": 20, "bands_deviation": 2.5, "low_band_adjust": 0.9, "mid_line_length": 20}),
        ("ttm_squeeze", "hlc", {"period": 20, "multiplier_bb": 2.0, "multiplier_kc": 1.5}),
        ("vfi", "hlcv", {"period": 130, "coef": 0.2, "vcoef": 2.5, "smoothing_period": 3}),
        ("vpn", "hlcv", {"period": 30, "smooth_period": 3}),
        ("anchored_vwap", "cvf", None),
        ("kinematic_kalman", "c", {"q_pos": 0.01, "q_vel": 0.001, "r": 1.0}),
        ("zlema", "c", {"period": 10}),
        ("reverse_ema", "c", {"alpha": 0.1}),
        ("obvm", "hlcv", {"obvm_period": 20, "signal_period": 9}),
        ("gmm", "c", {"k": 3}),
        ("hmm_bull_bear", "r", None),
        ("regimes_hsmm", "r", None),
        ("regimes_hmm_gas", "r", None),
        ("regimes_ms_garch", "r", None),
        ("regimes_tar", "c", {"thresholds": [90.0, 100.0, 110.0]}),
        ("volatility_clusterer", "hlc", {"atr_period": 14, "window_size": 30, "k": 3}),
        ("regimes_ensemble", "kk", {"weights": [1.0, 0.5]}),
        ("regimes_transition_matrix", "k", {"num_states": 7}),
        ("regimes_next_state_prob", "k", {"num_states": 7, "steps": 2}),
        ("regimes_stability_score", "k", None),
        ("regimes_duration_stats", "k", {"num_states": 7}),
        ("market_structure", "hl", {"swing_strength": 2}),
        ("geometric_patterns", "hl", {"swing_strength": 2})):
    row(_n, _ins, _kw, None, None, None, "custom")

# ---- the library ------------------------------------------------------------------


def exported_plugins(lib: Path) -> set[str]:
    """Plug-in names from the library's dynamic symbol table."""
    out = subprocess.run(["nm", "-D", "--defined-only", str(lib)], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        sym = line.split()[-1]
        if sym.startswith("_polars_plugin_") and not sym.startswith(("_polars_plugin_field_", "_polars_plugin_get_")):
            names.add(sym[len("_polars_plugin_"):])
    return names


def add_candle_rows(lib: Path) -> None:
    """A row for each candlestick pattern the library exports: cdl_<pattern> over
    (open, high, low, close) against TA-Lib's CDL<PATTERN>."""
    mapped = {r.name for r in ROWS}
    for name in sorted(exported_plugins(lib)):
        if name.startswith("cdl_") and name not in mapped:
            row(name, "ohlc", None, "CDL" + name[len("cdl_"):].upper(), None, None, "candles")


def plugin_expr(lib: Path, r: Row) -> pl.Expr:
    return register_plugin_function(plugin_path=str(lib), function_name=r.name,
                                    args=[pl.col(LETTERS[ch]) for ch in r.ins], kwargs=r.kw, is_elementwise=False)


def native_expr(r: Row) -> pl.Expr:
    return r.native(*[pl.col(LETTERS[ch]) for ch in r.ins])


def talib_call(r: Row, arrays: dict[str, np.ndarray]):
    fn = getattr(talib, r.ta)
    args = [arrays[LETTERS[ch]] for ch in r.ins]
    return lambda: fn(*args, **r.ta_kw)


# ---- timing -----------------------------------------------------------------------


def best_times(calls: dict[str, Callable[[], object]], budget: float, min_rounds: int = 3,
               max_rounds: int = 15) -> dict[str, float]:
    """Best wall time of each call over interleaved rounds: at least `min_rounds`,
    more while the rounds stay inside `budget` seconds."""
    best = {k: float("inf") for k in calls}
    gc.disable()
    try:
        start = time.perf_counter()
        rounds = 0
        while rounds < max_rounds:
            for k, fn in calls.items():
                t0 = time.perf_counter()
                res = fn()
                best[k] = min(best[k], time.perf_counter() - t0)
                del res
            rounds += 1
            spent = time.perf_counter() - start
            if rounds >= min_rounds and spent * (rounds + 1) / rounds > budget:
                break
    finally:
        gc.enable()
    return best


def time_rows(lib: Path, rows: list[Row], n: int, chunks: int, budget: float,
              baseline: Path | None = None) -> dict[str, dict]:
    data = make_data(n)
    df = chunked_frame(data, chunks)
    assert df["close"].n_chunks() == chunks
    out: dict[str, dict] = {}
    for r in rows:
        expr = plugin_expr(lib, r)
        calls = {"ours": lambda e=expr: df.select(e)}
        if r.ta is not None:
            calls["talib"] = talib_call(r, data)
        if r.native is not None:
            calls["native"] = lambda e=native_expr(r): df.select(e)
        if baseline is not None:
            calls["baseline"] = lambda e=plugin_expr(baseline, r): df.select(e)
        res = df.select(expr)  # warm-up, and the sanity check of the result's length
        if res.height != n and r.name not in OWN_ROW_COUNT:
            raise RuntimeError(f"{r.name}: {res.height} rows for {n}")
        del res
        for k, fn in calls.items():
            if k != "ours":
                fn()  # warm-up
        out[r.name] = best_times(calls, budget)
        print(f"  {n:>9} {r.name:<22} " + "  ".join(f"{k} {v * 1e3:8.2f} ms" for k, v in out[r.name].items()),
              file=sys.stderr, flush=True)
    return out


# ---- core benchmarks --------------------------------------------------------------


def run_core(build: Path, data_file: Path, rows: list[Row], min_time: float, repetitions: int,
             only: set[str] | None) -> dict[str, float]:
    """ns per bar of every core benchmark (bench_* executables), by benchmark name, the
    best of `repetitions` runs;
    bench_frame calls the plug-in exports of `rows` without Polars ("frame/<name>")."""
    ns: dict[str, float] = {}
    plugins_file = data_file.with_suffix(".plugins")
    plugins_file.write_text("".join(  # bench_frame reads the bar columns only
        f"{r.name} {r.ins} {pickle.dumps(r.kw, protocol=5).hex() if r.kw is not None else '-'}\n" for r in rows
        if set(r.ins) <= set(COLUMN_LETTERS)))
    env = dict(os.environ, TESSALINE_BENCH_DATA=str(data_file), TESSALINE_BENCH_PLUGINS=str(plugins_file))
    for exe in sorted((build / "bench").glob("bench_*")):
        if not exe.is_file() or not os.access(exe, os.X_OK):
            continue
        cmd = [str(exe), "--benchmark_format=json", f"--benchmark_min_time={min_time}",
               f"--benchmark_repetitions={repetitions}"]
        if only:
            cmd.append("--benchmark_filter=^(frame/)?(" + "|".join(sorted(only | {"floor_.*"})) + ")$")
        res = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if res.returncode != 0:
            print(f"{exe.name} failed:\n{res.stderr}", file=sys.stderr)
            continue
        if not res.stdout.strip():  # the filter matched none of its benchmarks
            continue
        for b in json.loads(res.stdout).get("benchmarks", []):
            if "ns_per_bar" in b and b.get("run_type", "iteration") == "iteration":
                name = b.get("run_name", b["name"])
                ns[name] = min(ns.get(name, float("inf")), b["ns_per_bar"] * 1e9)
        print(f"  core: {exe.name} done", file=sys.stderr, flush=True)
    return ns


# ---- memory -----------------------------------------------------------------------


def _status_kb(key: str) -> int:
    with open("/proc/self/status") as f:
        return int(re.search(rf"^{key}:\s+(\d+) kB", f.read(), re.M).group(1))


def mem_child(lib: Path, name: str, data_file: Path, chunks: int) -> None:
    """In a fresh process: the high-water mark of the resident set during one plug-in
    call, over the resident set right before it. Prints one JSON line."""
    r = next(r for r in ROWS if r.name == name)
    stacked = np.fromfile(data_file, dtype=np.float64).reshape(len(COLUMNS), -1)
    data = derived({k: stacked[i] for i, k in enumerate(COLUMNS)})
    df = chunked_frame(data, chunks)
    del stacked, data
    expr = plugin_expr(lib, r)
    df.head(100).select(expr)  # loads the library, starts the thread pool
    gc.collect()
    base = _status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the high-water mark restarts from the current resident set
    res = df.select(expr)
    peak = _status_kb("VmHWM")
    n = df.height
    in_bytes = sum(df[LETTERS[ch]].estimated_size() for ch in set(r.ins))
    print(json.dumps({"delta": (peak - base) * 1024, "input": in_bytes, "output": res.estimated_size(), "rows": n}))


def run_single_thread(lib: Path, names: list[str], n: int, chunks: int, budget: float) -> dict[str, float]:
    """ours / native with Polars on one thread (a fresh process: the pool size is
    fixed at import). The plug-ins run on one thread anyway; Polars' element-wise
    expressions otherwise work on the chunks in parallel."""
    env = dict(os.environ, POLARS_MAX_THREADS="1")
    cmd = [sys.executable, __file__, "--single-thread-child", "--lib", str(lib), "--sizes", str(n), "--chunks",
           str(chunks), "--budget", str(budget), "--only", ",".join(names)]
    res = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if res.returncode != 0:
        print(f"  single-thread comparison failed: {res.stderr.strip()[-300:]}", file=sys.stderr)
        return {}
    return json.loads(res.stdout.strip().splitlines()[-1])


def run_mem(lib: Path, rows: list[Row], data_file: Path, chunks: int, jobs: int) -> dict[str, dict]:
    env = dict(os.environ, POLARS_MAX_THREADS="1")
    out: dict[str, dict] = {}
    pending = list(rows)
    running: list[tuple[Row, subprocess.Popen]] = []
    while pending or running:
        while pending and len(running) < jobs:
            r = pending.pop(0)
            cmd = [sys.executable, __file__, "--mem-child", r.name, "--lib", str(lib), "--data-file", str(data_file),
                   "--chunks", str(chunks)]
            running.append((r, subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                                env=env)))
        r, p = running.pop(0)
        so, se = p.communicate()
        if p.returncode == 0:
            out[r.name] = json.loads(so.strip().splitlines()[-1])
        else:
            print(f"  memory of {r.name} failed: {se.strip()[-300:]}", file=sys.stderr)
    return out


# ---- report -----------------------------------------------------------------------


def fmt(x: float | None, digits: int = 2) -> str:
    return "-" if x is None else f"{x:.{digits}f}"


def machine() -> str:
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            model = re.search(r"^model name\s*:\s*(.+)$", f.read(), re.M).group(1).strip()
    except (OSError, AttributeError):
        pass
    return (f"{model}, nproc {os.cpu_count()}; Python {sys.version.split()[0]}, Polars {pl.__version__}, "
            f"TA-Lib {talib.__version__}, NumPy {np.__version__}, POLARS_MAX_THREADS "
            f"{os.environ.get('POLARS_MAX_THREADS')}")


def mb(n: int) -> str:
    return f"{n // 1_000_000}M"


def report(rows: list[Row], sizes: list[int], chunks: int, times: dict[int, dict], core: dict[str, float],
           mem: dict[str, dict], unmapped: list[str], single: dict[str, float], baseline: bool = False) -> None:
    small, big = min(sizes), max(sizes)
    floor_small = core.get(f"floor_scan/{small}")
    floor_big = core.get(f"floor_scan/{big}")
    print()
    print(f"Machine: {machine()}.")
    print(f"Data: random walk, {', '.join(mb(s) for s in sizes)} rows in {chunks} chunks. Ratios are ours over "
          "theirs, best of interleaved rounds (below 1.00: the plug-in is faster).")
    print()
    head = ["plug-in"] + [f"/TA-Lib {mb(s)}" for s in sizes] + [f"/Polars {mb(s)}" for s in sizes]
    if single:
        head.append(f"/Polars 1T {mb(big)}")
    if baseline:
        head += [f"/baseline {mb(s)}" for s in sizes]
    head += [f"ns/row {mb(big)}", "x floor", f"frame ns/row {mb(small)}", f"core ns/bar {mb(small)}", "mem"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    ratios: dict[tuple[str, int], dict[str, float]] = {}
    for r in rows:
        cells = [r.name]
        for kind in ("talib", "native"):
            for s in sizes:
                t = times[s][r.name]
                v = t["ours"] / t[kind] if kind in t else None
                if v is not None:
                    ratios.setdefault((kind, s), {})[r.name] = v
                cells.append(fmt(v))
        if single:
            cells.append(fmt(single.get(r.name)))
        if baseline:
            cells += [fmt(times[s][r.name]["ours"] / times[s][r.name]["baseline"]) for s in sizes]
        ours_ns = times[big][r.name]["ours"] / big * 1e9
        cells.append(fmt(ours_ns, 1))
        cells.append(fmt(ours_ns / floor_big, 1) if floor_big else "-")
        cells.append(fmt(core.get("frame/" + r.name), 1))
        # The ta_* twins drive the core type of the plain plug-in of the same name.
        cells.append(fmt(core.get(r.name, core.get(r.name.removeprefix("ta_"))), 1))
        m = mem.get(r.name)
        cells.append(fmt((m["input"] + m["delta"]) / (m["input"] + m["output"])) if m else "-")
        print("| " + " | ".join(cells) + " |")
    print()
    if floor_small:
        print(f"Hardware floor, a dependent scan reading and writing 8 bytes a row (running sum): "
              f"{floor_small:.2f} ns/row at {mb(small)} rows" +
              (f", {floor_big:.2f} ns/row at {mb(big)}; x floor is ns/row at {mb(big)} over it." if floor_big
               else "."))
    wilder = core.get(f"floor_wilder/{small}")
    if wilder:
        print(f"Floor of a Wilder-smoothed step ((n - 1) * prev + x) / n, a divide on the row-to-row chain: "
              f"{wilder:.2f} ns/row.")
    candles = {r.name for r in rows if r.group == "candles"}
    for s in sizes:
        parts = []
        ta = ratios.get(("talib", s), {})
        if ta:
            rest = [v for k, v in ta.items() if k not in candles]
            parts.append(f"median /TA-Lib {statistics.median(ta.values()):.2f} over {len(ta)} plug-ins, "
                         f"{sum(v > 1.5 for v in ta.values())} beyond 1.5")
            if rest and len(rest) != len(ta):
                parts.append(f"without the candlestick patterns {statistics.median(rest):.2f} over {len(rest)}, "
                             f"{sum(v > 1.5 for v in rest)} beyond 1.5")
        nat = ratios.get(("native", s), {})
        if nat:
            parts.append(f"median /Polars {statistics.median(nat.values()):.2f} over {len(nat)}, "
                         f"{sum(v > 1.5 for v in nat.values())} beyond 1.5")
        print(f"{mb(s)} rows: " + "; ".join(parts) + ".")
    if single:
        print(f"/Polars 1T: Polars on one thread ({mb(big)} rows, a separate process): median "
              f"{statistics.median(single.values()):.2f} over {len(single)}, "
              f"{sum(v > 1.5 for v in single.values())} beyond 1.5. With POLARS_MAX_THREADS "
              f"{os.environ.get('POLARS_MAX_THREADS')} Polars runs its element-wise expressions on the chunks in "
              "parallel; a plug-in call runs on one thread.")
    if mem:
        print(f"mem: (input + growth of the resident set's high-water mark during the call) / (input + output), "
              f"{mb(big)} rows, a fresh process per plug-in.")
    if unmapped:
        print("Exported without a TA-Lib or Polars counterpart (not measured): " + ", ".join(sorted(unmapped)) + ".")


# ---- main -------------------------------------------------------------------------


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build-bench"), help="release build folder")
    ap.add_argument("--lib", default=None, help="plug-in library (default: <build>/pkg/tessaline_plugins.abi3.so)")
    ap.add_argument("--sizes", default="1000000,10000000")
    ap.add_argument("--chunks", type=int, default=8)
    ap.add_argument("--only", default="", help="comma-separated plug-in names")
    ap.add_argument("--budget", type=float, default=1.0, help="seconds of timing per plug-in and size")
    ap.add_argument("--core-min-time", type=float, default=0.1)
    ap.add_argument("--core-repetitions", type=int, default=3)
    ap.add_argument("--mem-jobs", type=int, default=4)
    ap.add_argument("--baseline-lib", default=None,
                    help="another build of the plug-in library, timed beside this one (column /baseline)")
    ap.add_argument("--no-mem", action="store_true")
    ap.add_argument("--no-core", action="store_true")
    ap.add_argument("--json", default=None, help="also write the raw figures here")
    ap.add_argument("--no-single-thread", action="store_true",
                    help="skip the comparison with Polars' own expressions on one thread")
    ap.add_argument("--single-thread-child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--mem-child", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--data-file", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()

    build = Path(args.build)
    lib = Path(args.lib) if args.lib else build / "pkg" / "tessaline_plugins.abi3.so"
    lib = lib.resolve()
    add_candle_rows(lib)
    if args.mem_child:
        mem_child(lib, args.mem_child, Path(args.data_file), args.chunks)
        return 0

    sizes = [int(s) for s in args.sizes.split(",") if s]
    if args.single_thread_child:
        only = {s for s in args.only.split(",") if s}
        rows = [r for r in ROWS if r.name in only]
        t = time_rows(lib, rows, max(sizes), args.chunks, args.budget)
        print(json.dumps({k: v["ours"] / v["native"] for k, v in t.items()}))
        return 0
    exported = exported_plugins(lib)
    if args.baseline_lib:
        exported &= exported_plugins(Path(args.baseline_lib))
    only = {s for s in args.only.split(",") if s}
    rows = [r for r in ROWS if r.name in exported and (not only or r.name in only)]
    mapped = {r.name for r in ROWS}
    unmapped = sorted(exported - mapped) if not only else []
    print(f"{len(rows)} plug-ins to measure; library {lib}", file=sys.stderr)

    with tempfile.TemporaryDirectory(prefix="tessaline_bench_") as tmp:
        core: dict[str, float] = {}
        floor_n = min(sizes)
        if not args.no_core:
            core_file = Path(tmp) / "core.bin"
            np.stack([make_data(floor_n)[k] for k in COLUMNS]).tofile(core_file)
            core = run_core(build, core_file, rows, args.core_min_time, args.core_repetitions, {r.name for r in rows} if only else None)
        baseline = Path(args.baseline_lib).resolve() if args.baseline_lib else None
        times = {n: time_rows(lib, rows, n, args.chunks, args.budget, baseline) for n in sizes}
        single: dict[str, float] = {}
        native_rows = [r.name for r in rows if r.native is not None]
        if native_rows and not args.no_single_thread:
            single = run_single_thread(lib, native_rows, max(sizes), args.chunks, args.budget)
        mem: dict[str, dict] = {}
        if not args.no_mem:
            mem_file = Path(tmp) / "mem.bin"
            big_data = make_data(max(sizes))
            np.stack([big_data[k] for k in COLUMNS]).tofile(mem_file)
            del big_data
            mem = run_mem(lib, rows, mem_file, args.chunks, args.mem_jobs)
    if args.json:
        Path(args.json).write_text(json.dumps({"times": {str(k): v for k, v in times.items()}, "core": core,
                                               "mem": mem}, indent=1))
    report(rows, sizes, args.chunks, times, core, mem, unmapped, single, baseline is not None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
