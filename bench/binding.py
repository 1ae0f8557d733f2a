#!/usr/bin/env python3
"""The binding library from Python, through its loader, against its plug-in twins
and plain Python. Run by `make bench` after the release build in build-bench/.

In one run, each figure the best of interleaved rounds within one process:

- batch functions over 10^6 bars from numpy arrays against the plug-in over the
  same core called through Polars (`sma`, `ema`, `rsi`, `kalmanfilter`; `macd`,
  a sequence of records; `mom` with period 1, whose core does next to nothing,
  for what the crossings themselves cost), and from lists against the plug-in
  followed by `to_list()`;
- scalar functions (`bs_*`, `implied_vol` over a chain of 64 strikes, the HMM
  forecasts): ns per call from Python, the library's own ns per call (the
  exports called from C++, bench/bench_binding_scalars.cpp) and the difference,
  the loader's cost;
- object steps: `Ema.next`, `Macd.next` and `Ad.next` against a pure-Python EMA
  update measured in the same process (an empty loop over the same inputs is
  taken off every step figure), and the frame's own cost in C++
  (bench/bench_objects.cpp).

With --baseline (a `pkg` folder of another build, e.g. one of the commit before
the compiled call path) the same Python figures are measured for that loader and
library too, in processes alternating with this build's, and printed beside.
Nothing here is a test.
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
N = 1_000_000

# (row, binding call over one series, plug-in name, its keywords)
SERIES_ROWS = [
    ("sma 30", lambda tp, x: tp.sma(30, x), "sma", {"period": 30}),
    ("ema 30", lambda tp, x: tp.ema(30, x), "ema", {"period": 30}),
    ("rsi 14", lambda tp, x: tp.rsi(14, x), "rsi", {"timeperiod": 14}),
    ("kalmanfilter", lambda tp, x: tp.kalmanfilter(0.01, 1.0, x), "kalman", {"q": 0.01, "r": 1.0}),
    ("macd 12/26/9 (records)", lambda tp, x: tp.macd(12, 26, 9, x), "macd", {"fast": 12, "slow": 26, "signal": 9}),
    # A core that does next to nothing: what the crossings themselves cost.
    ("mom 1 (the crossings)", lambda tp, x: tp.mom(1, x), "mom", {"timeperiod": 1}),
]
# Above these the targets are missed: numpy/plug-in (records 3.0), list/(plug-in + to_list()).
NUMPY_TARGET, RECORD_TARGET, LIST_TARGET = 1.5, 3.0, 1.2

SPOT, RATE, YEARS, SIGMA = 100.0, 0.05, 0.5, 0.2
OPTIONS = 64  # as bench_binding_scalars.cpp


def strike(i):
    return 70.0 + i


def market(i):
    return 31.0 - 0.9 * i if i < 30 else 4.0 - 0.05 * (i - 30)


def scalar_rows(tp):
    """(name, calls) of the scalar functions: each call a function and its arguments."""
    chain = range(OPTIONS)
    rows = [(name, [(getattr(tp, name), (SPOT, strike(i), RATE, YEARS, SIGMA) + extra) for i in chain])
            for name, extra in (("bs_call_price", ()), ("bs_put_price", ()), ("bs_delta", (True,)),
                                ("bs_gamma", ()), ("bs_theta", (True,)), ("bs_vega", ()), ("bs_rho", (True,)))]
    rows.append(("implied_vol", [(tp.implied_vol, (market(i), SPOT, strike(i), RATE, YEARS, True)) for i in chain]))
    params = tp.GaussianHmmParamsPy(2, [0.6, 0.4], [0.95, 0.05, 0.1, 0.9], [0.001, -0.002], [0.01, 0.03], [])
    for name in ("gaussian_hmm_forecast_state", "gaussian_hmm_forecast_vol"):
        rows.append((name, [(getattr(tp, name), (params, [0.7, 0.3], 5))] * OPTIONS))
    return rows


class PyEma:
    """The core's EMA update in plain Python: seeded by the first value."""
    __slots__ = ("alpha", "keep", "prev", "started")

    def __init__(self, period):
        self.alpha = 2.0 / (period + 1.0)
        self.keep = 1.0 - self.alpha
        self.prev = 0.0
        self.started = False

    def next(self, x):
        out = x * self.alpha + self.keep * self.prev if self.started else x
        self.prev = out
        self.started = True
        return out


def timed(fn, repeat=1):
    gc.disable()
    try:
        t = time.perf_counter()
        for _ in range(repeat):
            fn()
        return (time.perf_counter() - t) / repeat
    finally:
        gc.enable()


def best(fns, rounds, repeat=1):
    """Seconds per call of each function: the best of interleaved rounds."""
    out = {k: float("inf") for k in fns}
    for _ in range(rounds):
        for k, fn in fns.items():
            out[k] = min(out[k], timed(fn, repeat))
    return out


def measure(plugin_path, rounds, steps):
    """Every Python figure for the tessaline_python this process imports."""
    import numpy as np
    import polars as pl
    from polars.plugins import register_plugin_function
    import tessaline_python as tp

    rng = np.random.default_rng(5)
    x = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    xs = x.tolist()
    frame = pl.DataFrame({"x": x})
    out = {"series": {}, "scalars": {}, "steps": {}}
    for row, call, plugin, kwargs in SERIES_ROWS:
        expr = register_plugin_function(plugin_path=plugin_path, function_name=plugin, args=[pl.col("x")],
                                        kwargs=kwargs, is_elementwise=False)
        t = best({"plugin": lambda: frame.select(expr), "numpy": lambda: call(tp, x),
                  "plugin+to_list": lambda: frame.select(expr).to_series().to_list(), "list": lambda: call(tp, xs)},
                 rounds)
        out["series"][row] = {k: v * 1e3 for k, v in t.items()}  # ms

    for name, calls in scalar_rows(tp):
        def run(calls=calls):
            for fn, a in calls:
                fn(*a)

        def empty(calls=calls):
            for fn, a in calls:
                pass
        t = best({"call": run, "empty": empty}, rounds, repeat=200)
        out["scalars"][name] = (t["call"] - t["empty"]) / len(calls) * 1e9  # ns

    m = min(steps, N)
    bars = list(zip((x * 1.01).tolist()[:m], (x * 0.99).tolist()[:m], xs[:m], rng.uniform(1e3, 1e5, m).tolist()))
    ticks = xs[:m]
    objects = {"Ema.next": tp.Ema(10), "Macd.next": tp.Macd(12, 26, 9), "Ad.next": tp.Ad(), "pure-Python EMA": PyEma(10)}

    def one(step):
        def loop():
            for v in ticks:
                step(v)
        return loop

    def four(step):
        def loop():
            for h, lo, c, v in bars:
                step(h, lo, c, v)
        return loop

    def empty1():
        for v in ticks:
            pass

    def empty4():
        for h, lo, c, v in bars:
            pass
    loops = {k: (four if k == "Ad.next" else one)(o.next) for k, o in objects.items()}
    t = best({**loops, "empty1": empty1, "empty4": empty4}, rounds)
    for k in objects:
        out["steps"][k] = (t[k] - t["empty4" if k == "Ad.next" else "empty1"]) / m * 1e9  # ns
    return out


def child(pkg, plugin_path, rounds, steps):
    """`measure` in a fresh process importing the loader from `pkg`."""
    env = dict(os.environ, PYTHONPATH=str(pkg), OPENBLAS_NUM_THREADS="1")
    res = subprocess.run([sys.executable, __file__, "--child", str(pkg), "--plugin", str(plugin_path),
                          "--rounds", str(rounds), "--steps", str(steps)],
                         env=env, capture_output=True, text=True, check=True)
    return json.loads(res.stdout)


def merge_best(runs):
    """Per figure, the best of several processes' runs."""
    out = {}
    for run in runs:
        for section, rows in run.items():
            for row, v in rows.items():
                if isinstance(v, dict):
                    cell = out.setdefault(section, {}).setdefault(row, {})
                    for k, t in v.items():
                        cell[k] = min(cell.get(k, float("inf")), t)
                else:
                    out.setdefault(section, {})[row] = min(out.get(section, {}).get(row, float("inf")), v)
    return out


def run_cpp(exe):
    """ns per call or per bar of a Google Benchmark executable, by benchmark name."""
    if not exe.exists():
        return {}
    res = subprocess.run([str(exe), "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_min_time=0.2"], capture_output=True, text=True, check=True)
    ns = {}
    for b in json.loads(res.stdout)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            name = b.get("run_name", b["name"]).removesuffix("/manual_time")
            per = b.get("ns_per_call", b.get("ns_per_bar"))
            ns[name] = min(ns.get(name, float("inf")), per * 1e9)
    return ns


def report(after, before, library, frame):
    cols = ["after"] + (["before"] if before else [])
    runs = {"after": after, "before": before}

    def ratio(run, row, a, b):
        s = run["series"][row]
        return s[a] / s[b]

    print("\n## Batch functions over 10^6 bars (ms; ratios to the plug-in over the same core)\n")
    head = "| function | plug-in | plug-in + to_list() |"
    for c in cols:
        head += f" numpy {c} | x plug-in {c} | list {c} | x (plug-in + to_list()) {c} |"
    print(head)
    print("|---" * (3 + 4 * len(cols)) + "|")
    for row, *_ in SERIES_ROWS:
        s = after["series"][row]
        line = f"| {row} | {s['plugin']:.1f} | {s['plugin+to_list']:.1f} |"
        for c in cols:
            r = runs[c]["series"][row]
            line += (f" {r['numpy']:.1f} | {ratio(runs[c], row, 'numpy', 'plugin'):.2f} | {r['list']:.1f} |"
                     f" {ratio(runs[c], row, 'list', 'plugin+to_list'):.2f} |")
        print(line)

    print("\n## Scalar functions (ns per call; the library's own work from C++)\n")
    head = "| function | library |" + "".join(f" from Python {c} | loader's cost {c} |" for c in cols)
    print(head)
    print("|---" * (2 + 2 * len(cols)) + "|")
    for name in after["scalars"]:
        lib = library.get(f"scalar/{name}")
        line = f"| {name} | {lib:.0f} |" if lib is not None else f"| {name} | - |"
        for c in cols:
            py = runs[c]["scalars"][name]
            line += f" {py:.0f} | {py - lib:.0f} |" if lib is not None else f" {py:.0f} | - |"
        print(line)

    print("\n## Object steps (ns per step, the Python loop's own cost taken off)\n")
    head = "| step | C++ clone + method |" + "".join(f" from Python {c} | x pure-Python EMA {c} |" for c in cols)
    print(head)
    print("|---" * (2 + 2 * len(cols)) + "|")
    for name in ("Ema.next", "Macd.next", "Ad.next", "pure-Python EMA"):
        cpp = frame.get("object/" + name.split(".")[0].lower())
        line = f"| {name} | {cpp:.0f} |" if cpp is not None else f"| {name} | - |"
        for c in cols:
            st = runs[c]["steps"]
            line += f" {st[name]:.0f} | {st[name] / st['pure-Python EMA']:.2f} |"
        print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(ROOT / "build-bench"), help="release build folder")
    ap.add_argument("--baseline", default=None, help="pkg folder of another build, measured beside this one")
    ap.add_argument("--rounds", type=int, default=7, help="interleaved rounds within a process (the best counts)")
    ap.add_argument("--processes", type=int, default=2, help="processes per build, alternating between builds")
    ap.add_argument("--steps", type=int, default=200_000, help="steps per timed object loop")
    ap.add_argument("--child", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--plugin", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        print(json.dumps(measure(args.plugin, args.rounds, args.steps)))
        return
    build = Path(args.build)
    plugin = build / "pkg" / "tessaline_plugins.abi3.so"
    after, before = [], []
    for _ in range(args.processes):
        after.append(child(build / "pkg", plugin, args.rounds, args.steps))
        if args.baseline:
            before.append(child(Path(args.baseline), plugin, args.rounds, args.steps))
    library = run_cpp(build / "bench" / "bench_binding_scalars")
    frame = run_cpp(build / "bench" / "bench_objects")
    report(merge_best(after), merge_best(before) if before else None, library, frame)


if __name__ == "__main__":
    main()
