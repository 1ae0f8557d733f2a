#!/usr/bin/env python3
"""Plug-ins of this build against another build of the plug-in library, side by side in one
Polars process: the ratio of the best times, ours over the other's.

Both libraries are loaded in the same process (Polars loads one per path) and called on the same
frame of --rows bars (one million by default) in --chunks chunks: with --data walk a 1% log-price
random walk with bars around it (as bench/hostile_columns.py makes its walk), with --data bench
bench/run_bench.py's bars. Rounds are interleaved (each round calls every case of both libraries once,
in alternating order) and the figure is the best of --rounds rounds for each; garbage collection
is off while timing. Polars runs on one thread unless POLARS_MAX_THREADS says otherwise.

With --runs N the script runs itself N times in fresh processes for each allocator regime of
--regimes and prints, per case, the range of the ratio over those runs:

- default: glibc's malloc as configured;
- nopf ("no page faults"): GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:
  glibc.malloc.trim_threshold=4294967296, so that output buffers are reused from the heap
  instead of being mapped afresh (and zeroed by page faults) on every call.

Cases are `name` or `name:key=value+key=value` (keywords over the defaults below). Nothing here is
a test.
"""
from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import time
from pathlib import Path

os.environ.setdefault("POLARS_MAX_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl  # noqa: E402
from polars.plugins import register_plugin_function  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
NOPF = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967296"
REGIMES = {"default": None, "nopf": NOPF}

HLC = ("high", "low", "close")
# name -> (inputs, default keywords)
CASES = {
    "stochrsi": (("close",), {"timeperiod": 14, "fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}),
    "cci": (HLC, {"timeperiod": 14}),
    "apo": (("close",), {"fastperiod": 12, "slowperiod": 26, "matype": 0}),
    "macdext": (("close",), {"fastperiod": 12, "fastmatype": 0, "slowperiod": 26, "slowmatype": 0,
                             "signalperiod": 9, "signalmatype": 0}),
    "harrington_adx": (HLC, {"adx_length": 14, "adx_smooth_length": 3}),
    "stoch": (HLC, {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3,
                    "slowd_matype": 0}),
    "stochf": (HLC, {"fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}),
    "sma": (("close",), {"period": 30}),
    "sum": (("close",), {"timeperiod": 30}),
    "trima": (("close",), {"timeperiod": 30}),
    "ppo": (("close",), {"fastperiod": 12, "slowperiod": 26, "matype": 0}),
    "ultosc": (HLC, {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}),
    "gap_momentum": (("open", "close"), {"period": 14, "signal_period": 9}),
    "bbands": (("close",), {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0}),
    "stddev": (("close",), {"timeperiod": 30, "nbdev": 1.0}),
}
DEFAULT = "stochrsi,cci,apo,macdext,harrington_adx,stoch"


def bars(n: int, seed: int = 7) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(0.01 * rng.standard_normal(n)))
    prev = np.r_[close[0], close[:-1]]
    high = np.maximum(prev, close) * (1.0 + 0.002 * np.abs(rng.standard_normal(n)))
    low = np.minimum(prev, close) * (1.0 - 0.002 * np.abs(rng.standard_normal(n)))
    return {"open": prev, "high": high, "low": low, "close": close}


def bench_bars(n: int) -> dict[str, np.ndarray]:
    sys.path.insert(0, str(ROOT / "bench"))
    import run_bench

    return run_bench.make_data(n)


def frame(data: dict[str, np.ndarray], chunks: int) -> pl.DataFrame:
    n = len(data["close"])
    bounds = np.linspace(0, n, chunks + 1).astype(int)
    parts = [pl.DataFrame({k: v[a:b] for k, v in data.items()}) for a, b in zip(bounds[:-1], bounds[1:])]
    return pl.concat(parts, rechunk=False)


def parse_case(spec: str) -> tuple[str, str, tuple[str, ...], dict]:
    """(label, plug-in, inputs, keywords) of `name` or `name:key=value+...`."""
    name, _, extra = spec.partition(":")
    ins, kw = CASES[name]
    kw = dict(kw)
    for item in filter(None, extra.split("+")):
        k, _, v = item.partition("=")
        kw[k] = float(v) if "." in v else int(v)
    return spec, name, ins, kw


def measure(args) -> dict[str, float]:
    """One process: label -> best ours / best other's."""
    data = bars(args.rows) if args.data == "walk" else bench_bars(args.rows)
    df = frame({k: data[k] for k in ("open", "high", "low", "close")}, args.chunks)
    ours = str(Path(args.build, "pkg", "tessaline_plugins.abi3.so").resolve())
    other = str(Path(args.other).resolve())
    out = {}
    for spec in args.cases.split(","):
        label, name, ins, kw = parse_case(spec)
        calls = {}
        for who, lib in (("ours", ours), ("other", other)):
            e = register_plugin_function(plugin_path=lib, function_name=name, args=[pl.col(c) for c in ins],
                                         kwargs=kw, is_elementwise=False)
            calls[who] = lambda e=e: df.select(e)
        a, b = calls["ours"](), calls["other"]()
        if not a.equals(b):
            print(f"# {label}: the two libraries give different results", file=sys.stderr)
        del a, b
        best = {"ours": float("inf"), "other": float("inf")}
        gc.disable()
        try:
            order = list(calls)
            for r in range(args.rounds):
                for who in (order if r % 2 == 0 else order[::-1]):
                    t0 = time.perf_counter()
                    res = calls[who]()
                    best[who] = min(best[who], time.perf_counter() - t0)
                    del res
        finally:
            gc.enable()
        out[label] = best["ours"] / best["other"]
        print(f"  {label:<40} ours {best['ours'] * 1e3:7.2f} ms  other {best['other'] * 1e3:7.2f} ms  "
              f"ratio {out[label]:.3f}", file=sys.stderr, flush=True)
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build"), help="this build (its pkg/ folder is used)")
    ap.add_argument("--other", required=True, help="the other build's plug-in library")
    ap.add_argument("--cases", default=DEFAULT, help=f"comma-separated cases (known: {', '.join(CASES)})")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--chunks", type=int, default=8)
    ap.add_argument("--data", choices=("walk", "bench"), default="walk")
    ap.add_argument("--rounds", type=int, default=31)
    ap.add_argument("--runs", type=int, default=0, help="fresh processes per regime (0: measure here, once)")
    ap.add_argument("--regimes", default="default,nopf", help="with --runs: comma-separated of default, nopf")
    ap.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.runs == 0:
        res = measure(args)
        if args.json:
            print(json.dumps(res))
        else:
            for k, v in res.items():
                print(f"{k}\t{v:.3f}")
        return 0

    regimes = [r for r in args.regimes.split(",") if r]
    labels = [parse_case(s)[0] for s in args.cases.split(",")]
    ratios = {r: {k: [] for k in labels} for r in regimes}
    child = [sys.executable, __file__, "--build", args.build, "--other", args.other, "--cases", args.cases,
             "--rows", str(args.rows), "--data", args.data, "--chunks", str(args.chunks), "--rounds", str(args.rounds), "--json"]
    for run in range(args.runs):
        for regime in regimes:
            env = dict(os.environ)
            env.pop("GLIBC_TUNABLES", None)
            if REGIMES[regime]:
                env["GLIBC_TUNABLES"] = REGIMES[regime]
            print(f"# run {run + 1}/{args.runs}, {regime}", file=sys.stderr, flush=True)
            res = json.loads(subprocess.run(child, env=env, check=True, capture_output=False,
                                            stdout=subprocess.PIPE, text=True).stdout)
            for k, v in res.items():
                ratios[regime][k].append(v)
    print(f"# ours / other, best of {args.rounds} interleaved rounds, {args.rows} rows ({args.data}) in {args.chunks} chunks, "
          f"POLARS_MAX_THREADS={os.environ['POLARS_MAX_THREADS']}; range over {args.runs} runs")
    print("| case | " + " | ".join(regimes) + " |")
    print("|---|" + "---|" * len(regimes))
    for k in labels:
        cells = [f"{min(ratios[r][k]):.2f}-{max(ratios[r][k]):.2f}" for r in regimes]
        print(f"| {k} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
