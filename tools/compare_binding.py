"""Every function of two builds of the binding library over the same clean series: the results must be
identical bit for bit (NaN payloads and signed zeros included), and a failing call must fail alike.

    PYTHONPATH=build/pkg python tools/compare_binding.py --old OTHER/pkg

The new library is the one on PYTHONPATH (`--rows 1000000` compares long series, by a digest of each
result, so a difference there is reported without its count); each build runs in a child process of its own. Arguments:
every float 2.0, every integer 5 (and again 14), every sequence of floats one of the series (a random
walk, integer prices with ties, a flat stretch in a walk), as tests/test_hardening.py makes its plausible
calls; functions whose arguments cannot be made that way are left out. Prints one line per difference
and a summary; exits 1 on any difference.
"""
from __future__ import annotations

import argparse
import json
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS = 2500


def series(rows: int = ROWS) -> dict[str, list[float]]:
    import numpy as np

    rng = np.random.default_rng(17)
    walk = 100.0 * np.exp(np.cumsum(0.01 * rng.standard_normal(rows)))
    integers = np.round(100.0 + np.cumsum(rng.integers(-2, 3, rows)))
    flat = walk.copy()
    flat[800:1200] = flat[800]
    return {"walk": walk.tolist(), "integers": integers.tolist(), "flat": flat.tolist()}


def leaves(value) -> list:
    """The result as a flat list of float bit patterns (hex), ints and strings."""
    if isinstance(value, float):
        return [struct.pack("<d", value).hex()]
    if isinstance(value, (bool, int, str)) or value is None:
        return [repr(value)]
    if hasattr(value, "_fields") or hasattr(value, "__dataclass_fields__") or hasattr(value, "__slots__"):
        names = getattr(value, "_fields", None) or getattr(value, "__slots__", None)
        if names is None:
            names = list(value.__dataclass_fields__)
        return [x for n in names for x in leaves(getattr(value, n))]
    if hasattr(value, "tolist"):
        return leaves(value.tolist())
    if isinstance(value, (list, tuple)):
        return [x for v in value for x in leaves(v)]
    if hasattr(value, "value"):  # an enumeration
        return [repr(value.value)]
    return [repr(value)]


def digest(items: list) -> str:
    import hashlib

    h = hashlib.sha256()
    for x in items:
        h.update(x.encode())
        h.update(b"\0")
    return h.hexdigest()


def child(period: int, rows: int, only: set[str]) -> None:
    import tessaline_python as tp
    from tessaline_python import _wire as w

    def plausible(t, s):
        if t is w.F64:
            return 2.0
        if t is w.BOOL:
            return True
        if isinstance(t, w.Scalar):
            return period if t.name in ("u32", "u64", "i32") else 1
        if t is w.TEXT:
            return "NIFTY"
        if isinstance(t, w.Sequence):
            return list(s) if t.element is w.F64 else [plausible(t.element, s) for _ in s]
        if isinstance(t, w.Optional):
            return None
        if isinstance(t, w.RecordType):
            return t.cls(*[plausible(ft, s) for _, ft in t.fields])
        if isinstance(t, w.EnumType):
            return t.cls(1)
        raise TypeError(repr(t))

    out = {}
    data = series(rows)
    for item in sorted((i for i in tp._items if i.kind == 0 and (not only or i.name in only)), key=lambda i: i.name):
        for name, s in data.items():
            try:
                args = [plausible(t, s) for _, t in item.args]
            except TypeError:
                break
            try:
                got = leaves(getattr(tp, item.name)(*args))
                # Long series: a digest of the leaves, so that memory holds one result at a time.
                out[f"{item.name} {name}"] = ["value"] + (got if rows <= ROWS else [len(got), digest(got)])
            except tp.TessalineError as e:
                out[f"{item.name} {name}"] = ["error", str(e)]
    json.dump(out, sys.stdout)


def run(pkg: str, period: int, rows: int, only: str) -> dict:
    env = dict(os.environ, PYTHONPATH=os.path.abspath(pkg))
    done = subprocess.run([sys.executable, __file__, "--child", str(period), "--rows", str(rows), "--only", only],
                          env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--old", help="the other build's pkg folder")
    ap.add_argument("--rows", type=int, default=ROWS, help="values of each series")
    ap.add_argument("--only", default="", help="comma-separated function names")
    ap.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child is not None:
        child(args.child, args.rows, {s for s in args.only.split(",") if s})
        return 0
    new_pkg = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    differences = calls = 0
    for period in (5, 14):
        new, old = run(new_pkg, period, args.rows, args.only), run(args.old, period, args.rows, args.only)
        for key in sorted(set(new) | set(old)):
            calls += 1
            a, b = new.get(key), old.get(key)
            if a != b:
                differences += 1
                where = "missing" if a is None or b is None else (
                    "length" if len(a) != len(b) else "digest" if args.rows > ROWS else
                    f"{sum(x != y for x, y in zip(a, b))} values")
                print(f"DIFFERENT {key} (integers {period}): {where}")
    print(f"{calls} calls: {differences} differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
