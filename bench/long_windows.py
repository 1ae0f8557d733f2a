#!/usr/bin/env python3
"""What a long window costs the plug-ins whose definition adds up the window on every row.

Run by `make bench` after run_bench.py (build-bench/). Over a random walk of --rows bars
(default one million, 8 chunks) with the period at half the column: `wma`, `cci`, `correl`,
`linearreg` and `kama` through Polars, each timed once (they take seconds to minutes), with
TA-Lib's function of the same name on the same arrays beside it where --talib asks for it.
Then `wma` with a period of a billion against a period equal to the column: the same work.
Then the windows whose weights or history outgrow the data: `alma` (plug-in and binding) and the
binding's Hann-family filters with a window of 2^28 on an empty and on a ten-row series, and
`autotune_filter` (rows x window^2) at 20,000 rows with windows of 256, 1,024 and 2,048.
Nothing here is a test.
"""
from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import polars as pl
import talib
from polars.plugins import register_plugin_function

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_bench import ROOT, chunked_frame, make_data  # noqa: E402

# plug-in, inputs, TA-Lib function
ROWS = [
    ("wma", ["close"], "WMA"),
    ("cci", ["high", "low", "close"], "CCI"),
    ("correl", ["close", "other"], "CORREL"),
    ("linearreg", ["close"], "LINEARREG"),
    ("kama", ["close"], "KAMA"),
]


def once(fn) -> float:
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build-bench"))
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--chunks", type=int, default=8)
    ap.add_argument("--only", default="", help="comma-separated plug-in names")
    ap.add_argument("--talib", action="store_true", help="also time TA-Lib's functions")
    args = ap.parse_args()
    lib = str((Path(args.build) / "pkg" / "tessaline_plugins.abi3.so").resolve())
    data = make_data(args.rows)
    df = chunked_frame(data, args.chunks)
    period = args.rows // 2
    only = {s for s in args.only.split(",") if s}

    def expr(name, cols, p):
        return register_plugin_function(plugin_path=lib, function_name=name, args=[pl.col(c) for c in cols],
                                        kwargs={"timeperiod": p}, is_elementwise=False)

    print(f"{args.rows} rows in {args.chunks} chunks, period {period}")
    print(f"| plug-in | ours (s) | ns per row x window |{' TA-Lib (s) |' if args.talib else ''}")
    print(f"|---|---:|---:|{'---:|' if args.talib else ''}")
    for name, cols, ta in ROWS:
        if only and name not in only:
            continue
        ours = once(lambda: df.select(expr(name, cols, period)))
        per = ours / (args.rows * period) * 1e9
        line = f"| `{name}` | {ours:.2f} | {per:.3f} |"
        if args.talib:
            arrays = [data[c] for c in cols]
            line += f" {once(lambda: getattr(talib, ta)(*arrays, timeperiod=period)):.2f} |"
        print(line, flush=True)
    if not only or "wma" in only:
        full = once(lambda: df.select(expr("wma", ["close"], args.rows)))
        huge = once(lambda: df.select(expr("wma", ["close"], 10**9)))
        print(f"\n`wma` period {args.rows}: {full:.2f} s; period 1000000000: {huge:.2f} s")
    if not only or "windows" in only:
        windows_before_data(Path(args.build), lib, data["close"])
    return 0


def windows_before_data(build: Path, lib: str, close: np.ndarray) -> None:
    """Seconds per call of the filters whose weights span a window of 2^28 on an empty and
    on a ten-row series, and of `autotune_filter` at 20,000 rows."""
    sys.path.insert(0, str(build / "pkg"))
    import tessaline_python as tp

    big = 2**28
    ten = close[:10].tolist()

    def plug(name, kwargs, values):
        frame = pl.DataFrame({"close": pl.Series(values, dtype=pl.Float64)})
        return lambda: frame.select(register_plugin_function(
            plugin_path=lib, function_name=name, args=[pl.col("close")], kwargs=kwargs, is_elementwise=False))

    rows = [
        ("`alma` plug-in", lambda v: plug("alma", {"period": big, "offset": 0.85, "sigma": 6.0}, v)),
        ("`alma`", lambda v: lambda: tp.alma(big, 0.85, 6.0, v)),
        ("`hann`", lambda v: lambda: tp.hann(big, v)),
        ("`hamming`", lambda v: lambda: tp.hamming(big, 10.0, v)),
        ("`trianglefilter`", lambda v: lambda: tp.trianglefilter(big, v)),
        ("`madh`", lambda v: lambda: tp.madh(big - 2, 4, v)),
        ("`undersampleddoublema`", lambda v: lambda: tp.undersampleddoublema(big, big, 3, v)),
    ]
    print("\nwindow 2^28 | empty series (s) | ten rows (s) |")
    print("|---|---:|---:|")
    for name, call in rows:
        print(f"| {name} | {once(call([])):.3f} | {once(call(ten)):.3f} |", flush=True)
    x = close[:20_000].tolist()
    print("\n`autotune_filter` plug-in, 20,000 rows | window 256 (s) | 1,024 (s) | 2,048 (s) |")
    print("|---|---:|---:|---:|")
    times = [once(plug("autotune_filter", {"window": w, "bandwidth": 0.3}, x)) for w in (256, 1024, 2048)]
    print("| | " + " | ".join(f"{t:.2f}" for t in times) + " |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
