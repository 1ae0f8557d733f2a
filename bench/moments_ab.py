#!/usr/bin/env python3
"""The variance family and the Bollinger bands against another build of the plug-in library and
against TA-Lib, in one process.

Both libraries are loaded in the same Polars process (one thread) and called over the same frame:
10^6 rows of a 1% log-price random walk with bars around it (the bars of bench/run_bench.py, with
1% steps), in 8 chunks. Each figure is the best of --rounds rounds, the calls of a round interleaved
(this build, the other build, TA-Lib, their order turning from round to round), and each ratio is
taken from those best times. --runs runs the whole in that many fresh processes for each allocator
regime:

- default: glibc's own thresholds (an output of 8 MB is mapped afresh and its pages fault in);
- no page faults: GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967296
  (the outputs come from the heap, reused from call to call).

It prints, per regime, the range over the runs of this build / the other build, this build /
TA-Lib and the other build / TA-Lib, and the range of each item's time over `stddev` at period 5
(how a window's cost grows with its period). Nothing here is a test.

    POLARS_MAX_THREADS=1 .venv/bin/python bench/moments_ab.py --build build \
        --baseline-lib /path/to/other/tessaline_plugins.abi3.so --runs 5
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

ROOT = Path(__file__).resolve().parent.parent
NO_FAULTS = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967296"
REGIMES = {"default": None, "no page faults": NO_FAULTS}


def items() -> list[tuple[str, str, tuple[str, ...], dict, str | None, dict]]:
    """(label, plug-in, inputs, keywords, TA-Lib function, its keywords)."""
    out = []

    def bb(p, code):
        return {"timeperiod": p, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": code}

    for p in (5, 20):
        out.append((f"bbands {p} code 0", "bbands", ("close",), bb(p, 0), "BBANDS", bb(p, 0)))
    for p in (8, 12, 16, 24, 32, 33):
        out.append((f"bbands {p} code 0", "bbands", ("close",), bb(p, 0), "BBANDS", bb(p, 0)))
    out.append(("bbands 20 code 5", "bbands", ("close",), bb(20, 5), "BBANDS", bb(20, 5)))
    out.append(("ttm_squeeze 20", "ttm_squeeze", ("high", "low", "close"),
                {"period": 20, "multiplier_bb": 2.0, "multiplier_kc": 1.5}, None, {}))
    for p in (5, 20):
        dev = {"nbdev": 1.0}
        out.append((f"var {p}", "var", ("close",), {"timeperiod": p, **dev}, "VAR", {"timeperiod": p, **dev}))
        out.append((f"ta_var {p}", "ta_var", ("close",), {"period": p, **dev}, "VAR", {"timeperiod": p, **dev}))
        out.append((f"stddev {p}", "stddev", ("close",), {"timeperiod": p, **dev}, "STDDEV",
                    {"timeperiod": p, **dev}))
        out.append((f"ta_stddev {p}", "ta_stddev", ("close",), {"period": p, **dev}, "STDDEV",
                    {"timeperiod": p, **dev}))
    for p in (8, 10, 12, 16, 24, 32, 33, 64, 1000):
        out.append((f"stddev {p}", "stddev", ("close",), {"timeperiod": p, "nbdev": 1.0}, "STDDEV",
                    {"timeperiod": p, "nbdev": 1.0}))
    out.append(("sma 20", "sma", ("close",), {"period": 20}, "SMA", {"timeperiod": 20}))
    return out


def bars(n: int, seed: int = 42):
    import numpy as np

    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(0.01 * rng.standard_normal(n)))
    prev = np.concatenate(([100.0], close[:-1]))
    open_ = prev * np.exp(0.004 * rng.standard_normal(n))
    high = np.maximum(open_, close) * (1.0 + np.abs(0.01 * rng.standard_normal(n)))
    low = np.minimum(open_, close) * (1.0 - np.abs(0.01 * rng.standard_normal(n)))
    return {k: np.ascontiguousarray(v) for k, v in dict(open=open_, high=high, low=low, close=close).items()}


def child(args) -> None:
    """One run: prints {label: {"ours": s, "base": s, "talib": s}} as JSON."""
    import numpy as np
    import polars as pl
    import talib
    from polars.plugins import register_plugin_function

    data = bars(args.rows)
    bounds = np.linspace(0, args.rows, args.chunks + 1).astype(int)
    df = pl.concat([pl.DataFrame({k: v[a:b] for k, v in data.items()}) for a, b in zip(bounds[:-1], bounds[1:])],
                   rechunk=False)
    only = {s for s in args.only.split(",") if s}
    libs = {"ours": args.lib, "base": args.baseline_lib}
    out = {}
    for label, fn, ins, kw, ta, ta_kw in items():
        if only and label not in only:
            continue
        calls = {}
        for key, lib in libs.items():
            e = register_plugin_function(plugin_path=lib, function_name=fn, args=[pl.col(c) for c in ins],
                                         kwargs=kw, is_elementwise=False)
            calls[key] = lambda e=e: df.select(e)
        if ta is not None:
            f, a = getattr(talib, ta), [data[c] for c in ins]
            calls["talib"] = lambda f=f, a=a, k=ta_kw: f(*a, **k)
        for c in calls.values():
            c()  # warm-up
        best = {k: float("inf") for k in calls}
        gc.disable()
        for r in range(args.rounds):
            # The order turns round by round: the call after another one's output was freed (a fresh
            # mapping in the default regime) is not always the same one.
            keys = list(calls)
            for k in keys[r % len(keys):] + keys[:r % len(keys)]:
                c = calls[k]
                t = time.perf_counter()
                r = c()
                best[k] = min(best[k], time.perf_counter() - t)
                del r
        gc.enable()
        out[label] = best
    print(json.dumps(out))


def span(values: list[float]) -> str:
    lo, hi = min(values), max(values)
    return f"{lo:.2f}" if f"{lo:.2f}" == f"{hi:.2f}" else f"{lo:.2f}-{hi:.2f}"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--lib", default=None, help="this build's plug-in library (default: BUILD/pkg/...)")
    ap.add_argument("--baseline-lib", required=True, help="the other build's plug-in library")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--chunks", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=31)
    ap.add_argument("--runs", type=int, default=5, help="fresh processes per regime")
    ap.add_argument("--regimes", default=",".join(REGIMES))
    ap.add_argument("--only", default="", help="comma-separated labels")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.lib = str(Path(args.lib or Path(args.build) / "pkg" / "tessaline_plugins.abi3.so").resolve())
    args.baseline_lib = str(Path(args.baseline_lib).resolve())
    if args.child:
        child(args)
        return 0
    regimes = [r for r in args.regimes.split(",") if r]
    runs: dict[str, list[dict]] = {r: [] for r in regimes}
    for i in range(args.runs):
        for regime in regimes:  # the regimes alternate, run after run
            env = dict(os.environ, POLARS_MAX_THREADS="1", OPENBLAS_NUM_THREADS="1")
            env.pop("GLIBC_TUNABLES", None)
            if REGIMES[regime]:
                env["GLIBC_TUNABLES"] = REGIMES[regime]
            cmd = [sys.executable, __file__, "--child", "--lib", args.lib, "--baseline-lib", args.baseline_lib,
                   "--rows", str(args.rows), "--chunks", str(args.chunks), "--rounds", str(args.rounds),
                   "--only", args.only]
            res = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True)
            runs[regime].append(json.loads(res.stdout.strip().splitlines()[-1]))
            print(f"# run {i + 1} ({regime}) done", file=sys.stderr, flush=True)
    print(f"# {args.rows} rows of a 1% walk, {args.chunks} chunks, one thread; best of {args.rounds} interleaved "
          f"rounds, {args.runs} processes per regime; ranges over the processes")
    print(f"# this build: {args.lib}\n# other build: {args.baseline_lib}")
    for regime in regimes:
        rs = runs[regime]
        print(f"\n## {regime}\n")
        print("| item | ms this build | / other build | / TA-Lib | other / TA-Lib | / stddev 5 | other / its stddev 5 |")
        print("|---|---|---|---|---|---|---|")
        for label in rs[0]:
            ours = [r[label]["ours"] for r in rs]
            base = [r[label]["base"] for r in rs]
            cells = [f"{min(ours) * 1e3:.2f}", span([o / b for o, b in zip(ours, base)])]
            if "talib" in rs[0][label]:
                ta = [r[label]["talib"] for r in rs]
                cells += [span([o / t for o, t in zip(ours, ta)]), span([b / t for b, t in zip(base, ta)])]
            else:
                cells += ["-", "-"]
            if "stddev 5" in rs[0]:
                cells += [span([r[label]["ours"] / r["stddev 5"]["ours"] for r in rs]),
                          span([r[label]["base"] / r["stddev 5"]["base"] for r in rs])]
            else:
                cells += ["-", "-"]
            print(f"| {label} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
