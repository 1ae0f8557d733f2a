#!/usr/bin/env python3
"""Nanoseconds per streaming step from Python, through the tessaline_python loader.

Run by `make bench` after the release build in build-bench/. In one run:

- `Ema.next` (scalar result), `Macd.next` (record result) and `Ad.next` (four inputs)
  through the loader, split into the one call of the compiled module's step
  function (clone and method in one C call, called bare) and the loader's own
  Python work (the rest of the step); the clone and the method in C++ are the
  frame's rows below;
- beside them a pure-Python EMA update (the core's formula in a class with
  __slots__) and the `ema` function over 10^6 bars given as a list and as a numpy
  array, per bar;
- candidate calling paths for one Ema step: the loader's step (generated step
  function over the compiled cffi module, GIL kept), the generic ctypes call path of the
  plain functions (serialise, call, check, decode), and bare clone + method
  calls through ctypes (GIL released, and kept with PyDLL), cffi's ABI mode and
  cffi's compiled (API) mode as cffi generates it (GIL released around each
  call), the cffi declarations generated from the interface description;
- the loader itself on each candidate calling path (the shipped compiled module;
  step_paths.py's cffi ABI mode and ctypes, each in a scratch copy of the
  package whose loader steps through it): its steps timed and its whole test suite run
  (python/tests, on the test build of `make build`, whose plug-ins and
  test-only libraries the tests need) in a fresh process per path
  (--no-suites skips the suites);
- the frame's own cost in C++ (bench/bench_objects.cpp): clone plus method
  minus the bare core step, per bar.

Each figure is the best of several interleaved rounds, the Python loop's own
cost (an empty loop over the same inputs) taken off. Nothing here is a test.
"""
from __future__ import annotations

import argparse
import ctypes
import gc
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
HERE = Path(__file__).resolve().parent


def timed(loop, n):
    gc.disable()
    try:
        t = time.perf_counter_ns()
        loop()
        return (time.perf_counter_ns() - t) / n
    finally:
        gc.enable()


def best(loops, n, rounds):
    """ns per step of each loop: the best of `rounds` interleaved rounds."""
    out = {k: float("inf") for k in loops}
    for _ in range(rounds):
        for k, loop in loops.items():
            out[k] = min(out[k], timed(loop, n))
    return out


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


def ffi_declarations(tp, names):
    """C declarations of the named objects' clone and next exports, from the description."""
    from tessaline_python import _interface
    ctype = {"f64": "double", "u64": "uint64_t", "u32": "uint32_t", "i32": "int32_t", "i8": "int8_t"}
    lines = ["typedef struct { uint64_t capacity; uint64_t len; uint8_t *data; } ByteBuffer;",
             "typedef struct { int8_t code; ByteBuffer error_buf; } CallStatus;"]
    for item in tp._items:
        if item.kind == _interface.KIND_METHOD and item.owner in names and item.name == "next":
            low = item.owner.lower()
            args = ", ".join(ctype[repr(t)] for _, t in item.args)
            ret = ctype.get(repr(item.ret), "ByteBuffer")
            lines.append(f"{ret} linkwell_tessaline_python_fn_method_{low}_next(uint64_t, {args}, CallStatus *);")
            lines.append(f"uint64_t linkwell_tessaline_python_fn_clone_{low}(uint64_t, CallStatus *);")
    return "\n".join(lines)


def empty_loops(xs, bars):
    """The loops over one value ("1") and over four ("4") without a step: the
    Python loop's own cost, taken off every figure."""
    def empty1():
        for x in xs:
            pass

    def empty4():
        for h, lo, c, v in bars:
            pass
    return {"1": empty1, "4": empty4}


def raw_steps(clone, method, handle, status, xs):
    """A loop of bare Ema steps: clone, then the method, each status checked."""
    def loop():
        for x in xs:
            h = clone(handle, status)
            if status.code:
                raise RuntimeError("clone failed")
            method(h, x, status)
            if status.code:
                raise RuntimeError("step failed")
    return loop


def cffi_candidates(tp, lib_path, xs, n, rounds):
    """One Ema step through cffi in ABI mode and in compiled (API) mode."""
    try:
        import cffi
    except ImportError:
        return {}
    cdef = ffi_declarations(tp, {"Ema"})
    out = {}
    abi = cffi.FFI()
    abi.cdef(cdef)
    lib = abi.dlopen(str(lib_path))
    candidates = {"raw clone + method, cffi ABI mode": (abi, lib)}
    with tempfile.TemporaryDirectory() as tmp:
        builder = cffi.FFI()
        builder.cdef(cdef)
        builder.set_source("_tl_steps", "#include <stdint.h>\n" + cdef,
                           libraries=["tessaline_python"], library_dirs=[str(lib_path.parent)],
                           extra_link_args=[f"-Wl,-rpath,{lib_path.parent}"])
        try:
            built = builder.compile(tmpdir=tmp, verbose=False)
            sys.path.insert(0, tmp)
            import importlib
            module = importlib.import_module("_tl_steps")
            candidates["raw clone + method, cffi API mode (GIL released)"] = (module.ffi, module.lib)
        except Exception as e:  # no compiler: ABI mode only
            print(f"cffi API mode not built: {e}", file=sys.stderr)
            built = None
        for label, (ffi, lib) in candidates.items():
            clone = lib.linkwell_tessaline_python_fn_clone_ema
            method = lib.linkwell_tessaline_python_fn_method_ema_next
            obj = tp.Ema(10)
            out[label] = best({label: raw_steps(clone, method, obj._handle, ffi.new("CallStatus *"), xs)},
                              n, rounds)[label]
        del built
    return out


def run_cpp(build):
    exe = build / "bench" / "bench_objects"
    if not exe.exists():
        return {}
    res = subprocess.run([str(exe), "--benchmark_format=json", "--benchmark_repetitions=3"],
                         capture_output=True, text=True, check=True)
    ns = {}
    for b in json.loads(res.stdout)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            name = b.get("run_name", b["name"])
            ns[name] = min(ns.get(name, float("inf")), b["ns_per_bar"] * 1e9)
    return ns


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(ROOT / "build-bench"), help="release build folder")
    ap.add_argument("--steps", type=int, default=200_000, help="steps per timed loop")
    ap.add_argument("--rounds", type=int, default=7, help="interleaved rounds (the best counts)")
    ap.add_argument("--no-suites", action="store_true", help="skip the loader's tests on each calling path")
    ap.add_argument("--test-build", default=str(ROOT / "build"),
                    help="build folder of `make build` (the tests need its plug-ins and test-only libraries)")
    ap.add_argument("--path-steps", action="store_true", help=argparse.SUPPRESS)  # one path's steps, as JSON
    args = ap.parse_args()
    build = Path(args.build)
    sys.path.insert(0, str(build / "pkg"))
    import tessaline_python as tp
    from tessaline_python import _ffi

    n, rounds = args.steps, args.rounds
    rng = np.random.default_rng(5)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, n)))
    xs = close.tolist()
    # A close anywhere in the bar's range, so the accumulation/distribution line moves.
    high, low = close * 1.01, close * 0.99
    inside = low + rng.uniform(0.0, 1.0, n) * (high - low)
    bars = list(zip(high.tolist(), low.tolist(), inside.tolist(), rng.uniform(1e3, 1e5, n).tolist()))
    if args.path_steps:
        print(json.dumps(path_steps(tp, xs, bars, n, rounds)))
        return

    base = best(empty_loops(xs, bars), n, rounds)
    rows = {}
    for label, make, four in (("Ema.next", lambda: tp.Ema(10), False), ("Macd.next", lambda: tp.Macd(12, 26, 9), False),
                              ("Ad.next", lambda: tp.Ad(), True)):
        scope = type(make()).next.__globals__
        whole_fn = scope["whole"]
        tail = (scope["new_out"]()[0],) if scope["read"] is not None else ()
        objs = {}

        if four:
            def loader():
                step = objs["loader"].next
                for h, lo, c, v in bars:
                    step(h, lo, c, v)

            def module_call():
                handle = objs["raw"]._handle
                for h, lo, c, v in bars:
                    whole_fn(handle, h, lo, c, v, *tail)
        else:
            def loader():
                step = objs["loader"].next
                for x in xs:
                    step(x)

            def module_call():
                handle = objs["raw"]._handle
                for x in xs:
                    whole_fn(handle, x, *tail)

        t = {"loader": float("inf"), "call": float("inf")}
        for _ in range(rounds):
            objs["loader"], objs["raw"] = make(), make()
            t["loader"] = min(t["loader"], timed(loader, n))
            t["call"] = min(t["call"], timed(module_call, n))
            assert scope["failed"]() == 0
        loop = base["4" if four else "1"]
        step, call = t["loader"] - loop, t["call"] - loop
        rows[label] = (step, call, step - call)

    pure = PyEma(10)

    def pure_loop():
        step = pure.next
        for x in xs:
            step(x)
    pure_ns = best({"pure": pure_loop}, n, rounds)["pure"] - base["1"]

    big = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, 1_000_000)))
    big_list = big.tolist()
    fn_ns = best({"list": lambda: tp.ema(10, big_list), "array": lambda: tp.ema(10, big)}, len(big), 3)

    # Candidate calling paths for one Ema step.
    lib_path = Path(tp._lib.path)
    obj = tp.Ema(10)
    generic_fn = tp._lib.bind("linkwell_tessaline_python_fn_method_ema_next", [tp._wire.F64], tp._wire.F64,
                              prefix_args=[ctypes.c_uint64])
    cdll_clone = tp._lib._fn("linkwell_tessaline_python_fn_clone_ema",
                             [ctypes.c_uint64, ctypes.POINTER(_ffi.CallStatus)], ctypes.c_uint64)
    arg_types = [tp._wire.F64]

    def generic():
        for x in xs:
            tp._lib.call(generic_fn, arg_types, tp._wire.F64, [x],
                         prefix=lambda: [_clone_checked(cdll_clone, tp._lib, obj._handle)])

    def loader_step():
        step = obj.next
        for x in xs:
            step(x)

    def bare_ctypes(dll):
        status = _ffi.CallStatus()
        clone = getattr(dll, "linkwell_tessaline_python_fn_clone_ema")
        clone.argtypes, clone.restype = [ctypes.c_uint64, ctypes.POINTER(_ffi.CallStatus)], ctypes.c_uint64
        method = getattr(dll, "linkwell_tessaline_python_fn_method_ema_next")
        method.argtypes = [ctypes.c_uint64, ctypes.c_double, ctypes.POINTER(_ffi.CallStatus)]
        method.restype = ctypes.c_double
        return raw_steps(clone, method, obj._handle, status, xs)
    cand = best({"the loader's step (compiled cffi module, GIL kept)": loader_step, "generic call path (ctypes)": generic,
                 "raw clone + method, ctypes": bare_ctypes(ctypes.CDLL(str(lib_path))),
                 "raw clone + method, ctypes keeping the GIL (PyDLL)": bare_ctypes(ctypes.PyDLL(str(lib_path)))},
                n, rounds)
    cand.update(cffi_candidates(tp, lib_path, xs, n, rounds))
    paths = {path: run_path(build, path, args, not args.no_suites) for path in STEP_PATHS}
    cand = {k: v - base["1"] for k, v in cand.items()}
    cpp = run_cpp(build)

    print("\n## Streaming steps from Python (ns per step, best of %d rounds of %d steps)\n" % (rounds, n))
    print("| step | whole step | step function call (clone + method) | loader's Python work | x pure-Python EMA |")
    print("|---|---|---|---|---|")
    for label, (step, call, own) in rows.items():
        print(f"| `{label}` | {step:.0f} | {call:.0f} | {own:.0f} | {step / pure_ns:.1f} |")
    print(f"| pure-Python EMA update | {pure_ns:.0f} | - | - | 1.0 |")
    print(f"\n`ema` function over 10^6 bars: {fn_ns['list']:.1f} ns/bar from a list, "
          f"{fn_ns['array']:.1f} ns/bar from a numpy array.")
    print("\n| calling path (one `Ema.next` step) | ns per step |")
    print("|---|---|")
    for k, v in cand.items():
        print(f"| {k} | {v:.0f} |")
    print("\n| loader's calling path | `Ema.next` ns | `Macd.next` ns | `Ad.next` ns "
          "| loader's tests |")
    print("|---|---|---|---|---|")
    for path, (ns, suite) in paths.items():
        print(f"| {path}{' (shipped)' if path == 'compiled' else ''} | {ns['Ema.next']:.0f} | {ns['Macd.next']:.0f} "
              f"| {ns['Ad.next']:.0f} | {suite} |")
    if cpp:
        print("\n| object | core step ns | clone + method ns (C++) | frame's cost ns |")
        print("|---|---|---|---|")
        for name in ("ema", "macd", "ad"):
            core, whole = cpp.get(f"object_core/{name}"), cpp.get(f"object/{name}")
            if core is not None and whole is not None:
                print(f"| {name} | {core:.1f} | {whole:.1f} | {whole - core:.1f} |")


# The loader's calling paths for object steps: the shipped one (the compiled
# module) and the candidates of step_paths.py.
STEP_PATHS = ("compiled", "cffi-abi", "ctypes")


def path_steps(tp, xs, bars, n, rounds):
    """ns per loader step of Ema, Macd and Ad on the calling path this process loaded."""
    ema, macd, ad = tp.Ema(10), tp.Macd(12, 26, 9), tp.Ad()

    def one(obj):
        def loop():
            step = obj.next
            for x in xs:
                step(x)
        return loop

    def four():
        step = ad.next
        for h, lo, c, v in bars:
            step(h, lo, c, v)

    t = best({"Ema.next": one(ema), "Macd.next": one(macd), "Ad.next": four, **empty_loops(xs, bars)}, n, rounds)
    return {k: t[k] - t["4" if k == "Ad.next" else "1"] for k in ("Ema.next", "Macd.next", "Ad.next")}


def path_package(build, path, scratch):
    """A package tree under `scratch` mirroring `build`'s, whose loader steps
    objects through `path`: the shipped files linked, _objects.py copied with
    step_paths.py (STEP_PATH set) appended. Returns the tree's pkg folder."""
    if path == "compiled":
        return build / "pkg"
    root = Path(scratch) / path
    pkg = root / "pkg"
    for entry in (build / "pkg").iterdir():
        if entry.name != "tessaline_python":
            (pkg / entry.name).parent.mkdir(parents=True, exist_ok=True)
            os.symlink(entry.resolve(), pkg / entry.name)
    loader = pkg / "tessaline_python"
    loader.mkdir(parents=True)
    for entry in (build / "pkg" / "tessaline_python").iterdir():
        if entry.name != "_objects.py" and entry.name != "__pycache__":
            os.symlink(entry.resolve(), loader / entry.name)
    variant = (HERE / "step_paths.py").read_text().replace('STEP_PATH = "cffi-abi"', "STEP_PATH = %r" % path)
    (loader / "_objects.py").write_text((build / "pkg" / "tessaline_python" / "_objects.py").read_text()
                                        + "\n\n" + variant)
    if (build / "testlibs").is_dir():  # the tests find the test-only libraries beside pkg
        os.symlink((build / "testlibs").resolve(), root / "testlibs")
    return pkg


def run_path(build, path, args, suite):
    """One calling path in a fresh process: its step times and, if `suite`, the
    summary of the loader's whole test suite run on it."""
    with tempfile.TemporaryDirectory(prefix="step_paths_") as scratch:
        pkg = path_package(build, path, scratch)
        env = dict(os.environ, PYTHONPATH=str(pkg))
        res = subprocess.run([sys.executable, __file__, "--build", str(pkg.parent), "--steps", str(args.steps),
                              "--rounds", str(args.rounds), "--path-steps"],
                             env=env, capture_output=True, text=True, check=True)
        ns = json.loads(res.stdout)
        summary = "not run"
        test_build = Path(args.test_build)
        if suite and not (test_build / "pkg" / "tessaline_python").is_dir():
            summary = "not run: no test build in %s (make build)" % args.test_build
        elif suite:
            env["PYTHONPATH"] = str(path_package(test_build, path, Path(scratch) / "test"))
            res = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "python/tests"],
                                 cwd=ROOT, env=env, capture_output=True, text=True)
            lines = res.stdout.strip().splitlines()
            summary = (lines[-1].strip("= ") if lines else "no output") + ("" if res.returncode == 0 else " (FAILED)")
    return ns, summary


def _clone_checked(clone, lib, handle):
    """The generic path's clone: a fresh status per call, checked."""
    from tessaline_python._ffi import CallStatus
    status = CallStatus()
    h = clone(handle, ctypes.byref(status))
    lib.check(status)
    return h


if __name__ == "__main__":
    main()
