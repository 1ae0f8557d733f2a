#!/usr/bin/env python3
"""What `regimes_next_state_prob` costs at many states: the matrix power behind it.

Run by `make bench` after run_bench.py (build-bench/). For 512, 1,024 and 2,048 states,
a column of 4 x states + 1 codes through Polars (every code once in a random order, then
random codes, then the first code again: every code is left, to about four others), each
call timed once: `steps` 1,000 (ten squarings) and 2^63 - 1 (the furthest).
`--baseline-lib other/tessaline_plugins.abi3.so` times a second build beside this one;
with --skip-slow-baseline its 2^63 - 1 call at 2,048 states is skipped (a build that
squares 63 times with plain loops takes about 20 minutes there). Nothing here is a test.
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
from run_bench import ROOT  # noqa: E402

STATES = (512, 1024, 2048)
STEPS = (1000, 2**63 - 1)


def timed(lib: str, frame: pl.DataFrame, n: int, steps: int) -> float:
    expr = register_plugin_function(plugin_path=lib, function_name="regimes_next_state_prob", args=[pl.col("c")],
                                    kwargs={"num_states": n, "steps": steps}, is_elementwise=False)
    t = time.perf_counter()
    frame.select(expr)
    return time.perf_counter() - t


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build-bench"))
    ap.add_argument("--baseline-lib", default="")
    ap.add_argument("--skip-slow-baseline", action="store_true")
    args = ap.parse_args()
    lib = str((Path(args.build) / "pkg" / "tessaline_plugins.abi3.so").resolve())
    rng = np.random.default_rng(1)
    head = "| states | steps | this build s |" + (" baseline s |" if args.baseline_lib else "")
    print(head)
    print("|---|---|---|" + ("---|" if args.baseline_lib else ""))
    for n in STATES:
        c = np.concatenate([rng.permutation(n), rng.integers(0, n, 3 * n)])
        frame = pl.DataFrame({"c": pl.Series("c", np.append(c, c[0]), dtype=pl.UInt32)})
        for steps in STEPS:
            row = f"| {n} | {steps} | {timed(lib, frame, n, steps):.2f} |"
            if args.baseline_lib:
                slow = args.skip_slow_baseline and steps > 1000 and n > 1024
                row += " - |" if slow else f" {timed(args.baseline_lib, frame, n, steps):.2f} |"
            print(row, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
