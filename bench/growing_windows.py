#!/usr/bin/env python3
"""What a longer window costs the plug-ins whose work per row grows with it.

The figures of bench/README.md's "Plug-ins whose work grows with their window": the plug-ins
that scan, walk or weight their window on every row. Through Polars (`register_plugin_function`,
`is_elementwise=False`), the best of --rounds calls each, on the bars of run_bench.py's random
walk (--chunks chunks):

- over --rows rows (10^5 by default), windows 10, 100 and 1,000: `hma` (`period`), `adaptive_ema`
  and `tradj_ema` (`pds`, with `period` 10; `mltp` 1), `rodc` (`window_size`, with `threshold` 1.0
  and `smooth_period` 10), `sve_volatility_bands` (`bands_period`, with `bands_deviation` 2.4,
  `low_band_adjust` 0.9, `mid_line_length` 3) and `ttm_squeeze` (`period`, with `multiplier_bb` 2
  and `multiplier_kc` 1.5); `ema` at the same periods is the fixed cost per row beside them;
- `autotune_filter` (rows x `window`^2, `bandwidth` 0.3) over 2 x 10^4 rows of the close at
  windows 256, 512 and 1,024;
- `pelt` (`penalty` 30, `min_dist` 2) over 10^4 and 3 x 10^4 rows of standard normal noise and of
  a flat series: no change point is found on either, so nothing is pruned and the work is
  quadratic in the rows (the change points found are printed beside the time).

    POLARS_MAX_THREADS=1 taskset -c 6 .venv/bin/python bench/growing_windows.py --build build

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

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_bench import ROOT, chunked_frame, make_data  # noqa: E402

WINDOWS = (10, 100, 1000)
HLC = ("high", "low", "close")

# name, plug-in, inputs, keywords at window w
WINDOWED = [
    ("ema", "ema", ("close",), lambda w: {"period": w}),
    ("hma", "hma", ("close",), lambda w: {"period": w}),
    ("adaptive_ema", "adaptive_ema", HLC, lambda w: {"period": 10, "pds": w}),
    ("tradj_ema", "tradj_ema", HLC, lambda w: {"period": 10, "pds": w, "mltp": 1.0}),
    ("rodc", "rodc", ("close",), lambda w: {"window_size": w, "threshold": 1.0, "smooth_period": 10}),
    ("sve_volatility_bands", "sve_volatility_bands", HLC,
     lambda w: {"bands_period": w, "bands_deviation": 2.4, "low_band_adjust": 0.9, "mid_line_length": 3}),
    ("ttm_squeeze", "ttm_squeeze", HLC, lambda w: {"period": w, "multiplier_bb": 2.0, "multiplier_kc": 1.5}),
]
AUTOTUNE_ROWS, AUTOTUNE_WINDOWS = 20_000, (256, 512, 1024)
PELT_ROWS = (10_000, 30_000)


def best(fn, rounds: int) -> tuple[float, object]:
    t, out = float("inf"), None
    for _ in range(rounds):
        s = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - s)
    return t, out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build-bench"))
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--chunks", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", default="", help="comma-separated plug-in names")
    args = ap.parse_args()
    lib = str((Path(args.build) / "pkg" / "tessaline_plugins.abi3.so").resolve())
    only = {s for s in args.only.split(",") if s}

    def expr(fn, ins, kwargs):
        return register_plugin_function(plugin_path=lib, function_name=fn, args=[pl.col(c) for c in ins],
                                        kwargs=kwargs, is_elementwise=False)

    data = make_data(args.rows)
    df = chunked_frame({k: data[k] for k in HLC}, args.chunks)
    windowed = [row for row in WINDOWED if not only or row[0] in only]
    if windowed:
        print(f"# {args.rows:,} rows in {args.chunks} chunks; ms, best of {args.rounds}")
        print("| plug-in | " + " | ".join(f"window {w:,}" for w in WINDOWS) + " |")
        print("|---|" + "---:|" * len(WINDOWS))
    for name, fn, ins, kw in windowed:
        times = [best(lambda e=expr(fn, ins, kw(w)): df.select(e), args.rounds)[0] for w in WINDOWS]
        print(f"| `{name}` | " + " | ".join(f"{t * 1e3:.1f}" for t in times) + " |", flush=True)

    if not only or "autotune_filter" in only:
        frame = pl.DataFrame({"close": data["close"][:AUTOTUNE_ROWS]}) if args.rows >= AUTOTUNE_ROWS \
            else pl.DataFrame({"close": make_data(AUTOTUNE_ROWS)["close"]})
        times = [best(lambda e=expr("autotune_filter", ("close",), {"window": w, "bandwidth": 0.3}):
                      frame.select(e), args.rounds)[0] for w in AUTOTUNE_WINDOWS]
        print(f"\n`autotune_filter`, {AUTOTUNE_ROWS:,} rows | "
              + " | ".join(f"window {w:,} (s)" for w in AUTOTUNE_WINDOWS) + " |")
        print("|---|" + "---:|" * len(AUTOTUNE_WINDOWS))
        print("| | " + " | ".join(f"{t:.2f}" for t in times) + " |", flush=True)

    if not only or "pelt" in only:
        e = expr("pelt", ("close",), {"penalty": 30.0, "min_dist": 2})
        rng = np.random.default_rng(5)
        print("\n`pelt`, penalty 30, min_dist 2 | " + " | ".join(f"{n:,} rows (s)" for n in PELT_ROWS)
              + " | change points |")
        print("|---|" + "---:|" * (len(PELT_ROWS) + 1))
        for label, make in (("normal noise", lambda n: rng.standard_normal(n)), ("flat", lambda n: np.full(n, 1.0))):
            cells, found = [], []
            for n in PELT_ROWS:
                frame = pl.DataFrame({"close": make(n)})
                t, out = best(lambda f=frame: f.select(e), args.rounds)
                cells.append(f"{t:.2f}")
                found.append(str(int(out.to_series().sum())))
            print(f"| {label} | " + " | ".join(cells) + f" | {', '.join(found)} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
