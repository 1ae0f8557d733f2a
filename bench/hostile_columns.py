#!/usr/bin/env python3
"""What hostile columns cost the windowed sums: each item over a hostile column against the same
call over a random walk at the same period, in one process.

Run by `make bench` (build-bench/); `--build build` times the test build. Over --rows bars (one
million by default, 8 chunks) of a 1% log-price random walk, at periods 1,000, 10,000 and 100,000:

- columns with infinities: one +inf (row 200,000), +inf on 0.1% and on 1% of rows, +inf on
  every row, +inf and -inf alternating, and the walk scaled until stretches overflow to +inf
  (values up to the largest double, and +inf on 18% of rows, in stretches);
- finite values near 1.5e301 (a window of which may pass the largest double);
- geometric sweeps x_i = 2^(990 - s (i mod 2000)), s = 1.03 and 1: falling across the double
  range and jumping back, so that each window's sum falls by half or more every row; and the
  decades x_i = 10^(300 - (i mod 601)), from 1e300 down to 1e-300, one decade a row;
- steadily compounding pairs (x, y), j = i mod 200,000: x_i = 100 x 1.001^j with y = 2 x and with
  y_i = 3 x 1.002^j, and x_i = y_i = 2^(990 - 0.01 j): returns that differ only in their last bits;
- for the variance family and the Bollinger bands only (these columns depend on the period p): the
  walk with 1e300 every p rows, or 1.5e301 every p / 2 rows, values whose squares overflow entering
  and leaving (every window holds one, so its sums stay scaled down).

Bars: the hostile value goes into the close (and the open for `gap_momentum`); on the scaled,
huge and swept columns every price is that column, the high 1% above and the low 1% below it.
The two-series items (`beta`, `correl`) take the close and a column y: the open, or a pair's y on
the compounding pairs, which only they run.

Items are the plug-ins through Polars (`register_plugin_function`, `is_elementwise=False`), the
binding's functions on numpy arrays and its objects stepped from Python (over --object-rows
bars). A ratio is the best of --rounds calls (one call when a call takes over a second) over the
walk's best; it is starred above its target: 5 on the columns with infinities, the huge values
and the compounding pairs, 20 on the sweeps (the simple sums only; the other items show the
figure unstarred).
Nothing here is a test.
"""
from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import polars as pl
from polars.plugins import register_plugin_function

ROOT = Path(__file__).resolve().parent.parent
PERIODS = (1000, 10000, 100000)
INF_TARGET, SWEEP_TARGET = 5.0, 20.0


def walk(n: int, seed: int = 7) -> np.ndarray:
    rng = np.random.default_rng(seed)
    return 100.0 * np.exp(np.cumsum(0.01 * rng.standard_normal(n)))


def sweep(n: int, step: float) -> np.ndarray:
    i = np.arange(n) % 2000
    return np.exp2(990.0 - step * i)


def decades(n: int) -> np.ndarray:
    return 10.0 ** (300.0 - (np.arange(n) % 601))


def columns(n: int) -> dict[str, tuple]:
    """name -> (kind, close[, y]): kind "spike" puts the column's non-finite rows into a walk's close,
    "level" makes every price the column, "pair" too, with the pair's y."""
    w = walk(n)
    rng = np.random.default_rng(11)
    out = {"walk": ("spike", w)}
    one = w.copy()
    one[min(200_000, n // 5)] = np.inf
    out["one inf"] = ("spike", one)
    for share, name in ((0.001, "inf 0.1%"), (0.01, "inf 1%")):
        c = w.copy()
        c[rng.random(n) < share] = np.inf
        out[name] = ("spike", c)
    out["all inf"] = ("spike", np.full(n, np.inf))
    out["+inf/-inf"] = ("spike", np.where(np.arange(n) % 2 == 0, np.inf, -np.inf))
    with np.errstate(over="ignore"):
        # Scaled so that the walk's top 18% of rows pass the largest double, in stretches.
        out["walk to overflow"] = ("level", w * (np.finfo(float).max / np.quantile(w, 0.82)))
    out["near 1.5e301"] = ("level", 1.5e301 * (1.0 + 0.01 * rng.standard_normal(n)))
    out["sweep 1.03"] = ("level", sweep(n, 1.03))
    out["sweep 1"] = ("level", sweep(n, 1.0))
    out["decades"] = ("level", decades(n))
    j = np.arange(n) % 200_000
    x = 100.0 * 1.001**j
    out["x, 2x"] = ("pair", x, 2.0 * x)
    out["x, 3*1.002^i"] = ("pair", x, 3.0 * 1.002**j)
    s = np.exp2(990.0 - 0.01 * j)
    out["2^-0.01i, itself"] = ("pair", s, s)
    return out


def squares_overflowing(n: int, p: int, value: float, every: int) -> tuple[str, np.ndarray]:
    c = walk(n)
    c[::max(1, every)] = value
    return ("level", c)


# Columns made at each period (name -> make(n, p)), for the items in MOMENT_ITEMS.
PERIOD_COLUMNS = {
    "1e300 every p": lambda n, p: squares_overflowing(n, p, 1e300, p),
    "1.5e301 every p/2": lambda n, p: squares_overflowing(n, p, 1.5e301, p // 2),
}
MOMENT_ITEMS = {"var", "stddev", "ta_var", "ta_stddev", "bbands 0", "bbands 5"}


def bars(base: dict[str, np.ndarray], kind: str, close: np.ndarray, y=None) -> dict[str, np.ndarray]:
    if kind == "spike":
        b = dict(base)
        bad = ~np.isfinite(close)
        b["close"] = np.where(bad, close, base["close"])
        b["open"] = np.where(bad, close, base["open"])
        return b | {"y": b["open"]}
    with np.errstate(over="ignore", invalid="ignore"):
        return {"open": close, "high": close * 1.01, "low": close * 0.99, "close": close,
                "volume": base["volume"], "y": close if y is None else y}


def base_bars(n: int) -> dict[str, np.ndarray]:
    w = walk(n)
    rng = np.random.default_rng(3)
    prev = np.r_[w[0], w[:-1]]
    hi = np.maximum(prev, w) * (1.0 + 0.002 * np.abs(rng.standard_normal(n)))
    lo = np.minimum(prev, w) * (1.0 - 0.002 * np.abs(rng.standard_normal(n)))
    return {"open": prev, "high": hi, "low": lo, "close": w, "volume": 1000.0 + 9000.0 * rng.random(n)}


HLC = ("high", "low", "close")


# name, plug-in, inputs, keywords at period p (None: no period), simple sum (sweep target)
PLUGINS = [
    ("sum", "sum", ("close",), lambda p: {"timeperiod": p}, True),
    ("sma", "sma", ("close",), lambda p: {"period": p}, True),
    ("trima", "trima", ("close",), lambda p: {"timeperiod": p}, True),
    ("apo", "apo", ("close",), lambda p: {"fastperiod": p // 2, "slowperiod": p, "matype": 0}, False),
    ("ppo", "ppo", ("close",), lambda p: {"fastperiod": p // 2, "slowperiod": p, "matype": 0}, False),
    ("macdext", "macdext", ("close",), lambda p: {"fastperiod": p // 2, "fastmatype": 0, "slowperiod": p,
                                                  "slowmatype": 0, "signalperiod": p, "signalmatype": 0}, False),
    ("stoch", "stoch", HLC, lambda p: {"fastk_period": 5, "slowk_period": p, "slowk_matype": 0,
                                       "slowd_period": p, "slowd_matype": 0}, True),
    ("stochf", "stochf", HLC, lambda p: {"fastk_period": 5, "fastd_period": p, "fastd_matype": 0}, False),
    ("stochrsi", "stochrsi", ("close",), lambda p: {"timeperiod": 14, "fastk_period": 5, "fastd_period": p,
                                                    "fastd_matype": 0}, False),
    ("bbands 0", "bbands", ("close",), lambda p: {"timeperiod": p, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}, False),
    ("bbands 5", "bbands", ("close",), lambda p: {"timeperiod": p, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 5}, False),
    ("cci", "cci", HLC, lambda p: {"timeperiod": p}, False),
    ("ultosc", "ultosc", HLC, lambda p: {"timeperiod1": p // 4, "timeperiod2": p // 2, "timeperiod3": p}, True),
    ("var", "var", ("close",), lambda p: {"timeperiod": p, "nbdev": 1.0}, False),
    ("stddev", "stddev", ("close",), lambda p: {"timeperiod": p, "nbdev": 1.0}, False),
    ("ta_var", "ta_var", ("close",), lambda p: {"period": p, "nbdev": 1.0}, False),
    ("ta_stddev", "ta_stddev", ("close",), lambda p: {"period": p, "nbdev": 1.0}, False),
    ("gap_momentum", "gap_momentum", ("open", "close"), lambda p: {"period": p, "signal_period": p}, False),
    ("vortex_indicator", "vortex_indicator", HLC, lambda p: {"period": p}, False),
    ("beta", "beta", ("close", "y"), lambda p: {"timeperiod": p}, False),
    ("ta_beta", "ta_beta", ("close", "y"), lambda p: {"timeperiod": p}, False),
    ("correl", "correl", ("close", "y"), lambda p: {"timeperiod": p}, False),
    ("cdl_doji", "cdl_doji", ("open", "high", "low", "close"), None, False),
] + [(f, f, ("close",), None, False) for f in
     ("ht_dcperiod", "ht_dcphase", "ht_phasor", "ht_sine", "ht_trendline", "ht_trendmode")]

# name, call(tp, bars, p) over numpy arrays
FUNCTIONS = [
    ("tp.sma", lambda tp, b, p: tp.sma(p, b["close"])),
    ("tp.stoch", lambda tp, b, p: tp.stoch(b["high"], b["low"], b["close"], 5, p, p)),
    ("tp.mad", lambda tp, b, p: tp.mad(p // 4, p, b["close"])),
    ("tp.usi", lambda tp, b, p: tp.usi(p, b["close"])),
    ("tp.emd", lambda tp, b, p: tp.emd(p, 0.5, 0.1, b["close"])),
    ("tp.amdetector", lambda tp, b, p: tp.amdetector(p // 2, p, b["close"], b["open"])),
]
# name, make(tp, p), inputs of next
OBJECTS = [
    ("tp.Sma.next", lambda tp, p: tp.Sma(p), ("close",)),
    ("tp.Stoch.next", lambda tp, p: tp.Stoch(5, p, p), HLC),
]


def best(fn, rounds: int) -> float:
    t = float("inf")
    for _ in range(rounds):
        s = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - s)
        if t > 1.0:
            break
    return t


def chunked(data: dict[str, np.ndarray], chunks: int) -> pl.DataFrame:
    n = len(data["close"])
    bounds = np.linspace(0, n, chunks + 1).astype(int)
    parts = [pl.DataFrame({k: v[a:b] for k, v in data.items()}) for a, b in zip(bounds[:-1], bounds[1:])]
    return pl.concat(parts, rechunk=False)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build-bench"))
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--object-rows", type=int, default=300_000)
    ap.add_argument("--chunks", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--periods", default=",".join(map(str, PERIODS)))
    ap.add_argument("--only", default="", help="comma-separated item names")
    ap.add_argument("--columns", default="", help="comma-separated column names (the walk is always run)")
    args = ap.parse_args()
    pkg = Path(args.build) / "pkg"
    sys.path.insert(0, str(pkg.resolve()))
    import tessaline_python as tp

    lib = str((pkg / "tessaline_plugins.abi3.so").resolve())
    periods = [int(p) for p in args.periods.split(",") if p]
    only = {s for s in args.only.split(",") if s}
    base = base_bars(args.rows)
    cols = columns(args.rows)
    names = [c for c in cols if c == "walk" or not args.columns or c in args.columns.split(",")]
    frames = {c: chunked(bars(base, *cols[c]), args.chunks) for c in names}
    arrays = {c: bars(base, *cols[c]) for c in names}
    small = {c: {k: v[: args.object_rows].tolist() for k, v in arrays[c].items()} for c in names}

    extra = [c for c in PERIOD_COLUMNS if not args.columns or c in args.columns.split(",")]
    period_frames = {(c, p): chunked(bars(base, *PERIOD_COLUMNS[c](args.rows, p)), args.chunks)
                     for c in extra for p in periods} if any(not only or m in only for m in MOMENT_ITEMS) else {}
    items = []  # (name, period, {column: call}, simple, takes y)
    for name, fn, ins, kw, is_simple in PLUGINS:
        if only and name not in only:
            continue
        for p in (periods if kw else [None]):
            expr = register_plugin_function(plugin_path=lib, function_name=fn, args=[pl.col(c) for c in ins],
                                            kwargs=kw(p) if kw else {}, is_elementwise=False)
            calls = {c: (lambda f=frames[c], e=expr: f.select(e)) for c in names}
            if name in MOMENT_ITEMS:
                calls.update({c: (lambda f=period_frames[c, p], e=expr: f.select(e)) for c in extra})
            items.append((name, p, calls, is_simple, "y" in ins))
    for name, call in FUNCTIONS:
        if only and name not in only:
            continue
        for p in periods:
            items.append((name, p, {c: (lambda a=arrays[c], p=p, call=call: call(tp, a, p)) for c in names},
                          name == "tp.sma" or name == "tp.stoch", False))
    for name, make, ins in OBJECTS:
        if only and name not in only:
            continue
        for p in periods:
            def stepped(c, p=p, make=make, ins=ins):
                obj = make(tp, p)
                step = obj.next
                for row in zip(*(small[c][k] for k in ins)):
                    step(*row)
            items.append((name, p, {c: (lambda c=c, s=stepped: s(c)) for c in names}, True, False))

    hostile = [c for c in names if c != "walk"] + (extra if period_frames else [])
    print(f"# {args.rows} rows ({args.object_rows} for objects), {args.chunks} chunks; "
          f"hostile / walk, best of {args.rounds}; * above target ({INF_TARGET:g}x, sweeps {SWEEP_TARGET:g}x)")
    print("| item | period | walk ms | " + " | ".join(hostile) + " |")
    print("|---|---|---|" + "---|" * len(hostile))
    worst = 0
    for name, p, calls, is_simple, takes_y in items:
        w = best(calls["walk"], args.rounds)
        cells = []
        for c in hostile:
            if c not in calls or (c in cols and cols[c][0] == "pair" and not takes_y):
                cells.append("-")
                continue
            r = best(calls[c], args.rounds) / w
            sweep_col = c.startswith("sweep") or c == "decades"
            target = SWEEP_TARGET if sweep_col else INF_TARGET
            over = r > target and (is_simple or not sweep_col)
            worst += over
            cells.append(f"{r:.1f}{'*' if over else ''}")
        print(f"| {name} | {p if p else '-'} | {w * 1e3:.1f} | " + " | ".join(cells) + " |", flush=True)
    print(f"# {worst} figures above target")
    return 0


if __name__ == "__main__":
    sys.exit(main())
