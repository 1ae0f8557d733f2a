"""Every plug-in of two builds of the plug-in library, side by side through Polars:
the outputs must be identical bit for bit (nulls, NaN payloads, signed zeros and
integers included), and a failing call must fail alike.

    PYTHONPATH=build/pkg python tools/compare_plugins.py --old OTHER/tessaline_plugins.abi3.so

The new library is the one on PYTHONPATH. `--rows 1000000 --sets walk --only ...` compares long series
(the windowed sums drift only after many rows). Data: random walks, integer prices with
ties, flat runs, and the same with NaN, missing values and infinities sprinkled
in, each whole and in several chunks with offsets; keyword sets: every set of the
conformance tables (plugins/tests/test_*.py) for the plug-ins they list, and two
plausible sets for the others. The inputs come from the rows' facts
(scripts/reference.py). Prints one line per difference and a summary; exits 1 on
any difference.
"""
from __future__ import annotations

import argparse
import os
import sys

import numpy as np
import polars as pl
from polars.plugins import register_plugin_function

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests"), os.path.join(ROOT, "scripts"), os.path.join(ROOT, "plugins", "tests")]
import family_conformance as fc  # noqa: E402
import oracle  # noqa: E402
import plugin_tables  # noqa: E402
import reference  # noqa: E402
from plugin_host import plugin_path  # noqa: E402

ROWS = 2500
# Values by keyword name for plug-ins no conformance table lists (two sets: these and scaled).
FIELD_VALUES = {"period": 14, "timeperiod": 14, "fast": 12, "slow": 26, "signal": 9, "nbdevup": 2.0, "nbdevdn": 1.5,
                "matype": 0}


def keyword_sets(row: dict, entries: list) -> list:
    sets = []
    for e in entries:
        for kw in (e.kwargs, *e.extra_kwargs):
            if kw not in sets:
                sets.append(kw)
    if sets or not row["keywords"]:
        return sets or [None]
    for scale in (1, 3):
        kw = {}
        for k in row["keywords"]:
            v = FIELD_VALUES.get(k["name"], {"usize": 5, "f64": 1.0, "u8": 0, "bool": True, "list": [1.0]}[k["kind"]])
            kw[k["name"]] = v * scale if k["kind"] == "usize" else v
        sets.append(kw)
    return sets


def datasets(rows: int = ROWS, names: set[str] | None = None) -> dict[str, dict]:
    """Bar columns by data set: open, high, low, close, volume, a second series, periods, codes, a flag
    (the data sets of `names` only, when given)."""
    rng = np.random.default_rng(5)
    walk = oracle.ohlcv(rows, seed=21)
    ints = {k: np.round(v / 4.0) for k, v in oracle.ohlcv(rows, seed=22, start=40.0).items()}
    ints["high"] = np.maximum(ints["high"], np.maximum(ints["open"], ints["close"]))
    ints["low"] = np.minimum(ints["low"], np.minimum(ints["open"], ints["close"]))
    flat = {k: v.copy() for k, v in oracle.ohlcv(rows, seed=23).items()}
    for a in range(0, rows, 300):  # runs of 120 identical bars
        for k in flat:
            flat[k][a:a + 120] = flat[k][a]
    sets = {"walk": walk, "integers": ints, "flat": flat}
    for name in list(sets):
        bad = {k: v.copy() for k, v in sets[name].items()}
        for j, k in enumerate(bad):
            bad[k] = oracle.sprinkle(bad[k], 0.03, seed=31 + j)
            bad[k] = oracle.sprinkle(bad[k], 0.005, seed=41 + j, value=np.inf)
            bad[k] = oracle.sprinkle(bad[k], 0.003, seed=51 + j, value=-np.inf)
        sets[name + "+nan/inf"] = bad
    out = {}
    for name, bars in sets.items():
        if names and name not in names and name + " chunked" not in names:
            continue
        cols = {k: pl.Series(k, v) for k, v in bars.items()}
        n = len(bars["close"])
        cols["other"] = pl.Series("other", np.asarray(bars["open"]) * 0.5 + 3.0)
        cols["periods"] = pl.Series("periods", np.floor(2.0 + 29.0 * rng.random(n)))
        cols["returns"] = pl.Series("returns", np.r_[0.0, np.diff(np.log(np.abs(np.asarray(bars["close"])) + 1.0))])
        cols["codes"] = pl.Series("codes", fc.role_values("codes", {"close": bars["close"]}))
        cols["codes_b"] = pl.Series("codes_b", fc.role_values("codes_b", {"close": bars["close"]}))
        cols["flag"] = pl.Series("flag", np.arange(n) % 37 == 5)
        frame = pl.DataFrame(cols)
        if "nan" in name:  # missing values too, input by input
            frame = frame.with_columns([
                frame[c].scatter(np.nonzero(np.random.default_rng(61 + j).random(n) < 0.03)[0], None)
                for j, c in enumerate(frame.columns)])
        for label, f in ((name, frame), (name + " chunked", None)):
            if not names or label in names:
                out[label] = f if f is not None else fc.chunked(frame)
    return out


COLUMN_OF = {"real": "close", "series": "close", "price": "close", "real0": "close", "real1": "other",
             "benchmark": "other", "periods": "periods", "returns": "returns", "anchor": "flag"}


def columns_of(row: dict) -> list[str]:
    cols = []
    for k, i in enumerate(row["inputs"]):
        if i["type"] == "UInt32":
            cols += ["codes", "codes_b"] if i["repeats"] else ["codes"]
        else:
            cols.append(COLUMN_OF.get(i["name"], i["name"]))
    return cols


def call(lib: str, name: str, cols: list[str], kwargs, frame: pl.DataFrame):
    expr = register_plugin_function(plugin_path=lib, function_name=name, args=[pl.col(c) for c in cols],
                                    kwargs=kwargs, is_elementwise=False)
    try:
        return "value", frame.select(expr).to_series()
    except pl.exceptions.ComputeError as e:
        return "error", str(e)


def leaves(s: pl.Series) -> list[pl.Series]:
    if isinstance(s.dtype, pl.Struct):
        return [x for f in s.struct.fields for x in leaves(s.struct.field(f))]
    return [s]


def same(a: pl.Series, b: pl.Series) -> bool:
    if a.dtype != b.dtype or a.len() != b.len() or a.name != b.name:
        return False
    for x, y in zip(leaves(a), leaves(b)):
        if x.is_null().to_list() != y.is_null().to_list():
            return False
        if isinstance(x.dtype, pl.List):
            xv = [None if v is None else np.asarray(v, dtype=float).view(np.uint64).tolist() for v in x.to_list()]
            yv = [None if v is None else np.asarray(v, dtype=float).view(np.uint64).tolist() for v in y.to_list()]
            if xv != yv:
                return False
        elif x.dtype == pl.Float64:
            keep = ~x.is_null().to_numpy()
            if not np.array_equal(x.to_numpy()[keep].view(np.uint64), y.to_numpy()[keep].view(np.uint64)):
                return False
        elif x.to_list() != y.to_list():
            return False
    return True


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--old", required=True, help="the other build's tessaline_plugins.abi3.so")
    ap.add_argument("--only", default="", help="comma-separated plug-in names")
    ap.add_argument("--rows", type=int, default=ROWS, help="rows of each data set")
    ap.add_argument("--sets", default="", help="comma-separated data sets (walk, integers, flat, each with "
                    "'+nan/inf' and ' chunked'); all by default")
    args = ap.parse_args()
    new, old = plugin_path(), os.path.abspath(args.old)
    rows = {r["name"]: r for r in reference.plugin_rows()}
    only = {s for s in args.only.split(",") if s}
    entries = plugin_tables.conformance_entries()
    frames = datasets(args.rows, {s for s in args.sets.split(",") if s})
    calls = differences = 0
    for name, row in sorted(rows.items()):
        if only and name not in only:
            continue
        cols = columns_of(row)
        for kw in keyword_sets(row, entries.get(name, [])):
            for label, frame in frames.items():
                a = call(new, name, cols, kw, frame)
                b = call(old, name, cols, kw, frame)
                calls += 1
                if a[0] != b[0] or (a[0] == "value" and not same(a[1], b[1])) or (a[0] == "error" and a[1] != b[1]):
                    differences += 1
                    print(f"DIFFERENT {name} {kw} {label}: new {a[0]}, old {b[0]}")
            first = next(iter(frames.values()))
            schema_new = pl.DataFrame({c: first[c] for c in cols}).lazy().select(
                register_plugin_function(plugin_path=new, function_name=name, args=[pl.col(c) for c in cols],
                                         kwargs=kw, is_elementwise=False)).collect_schema()
            schema_old = pl.DataFrame({c: first[c] for c in cols}).lazy().select(
                register_plugin_function(plugin_path=old, function_name=name, args=[pl.col(c) for c in cols],
                                         kwargs=kw, is_elementwise=False)).collect_schema()
            if schema_new != schema_old:
                differences += 1
                print(f"DIFFERENT field {name} {kw}: {schema_new} / {schema_old}")
    print(f"{len(rows) if not only else len(only)} plug-ins, {calls} calls on {len(frames)} data sets: "
          f"{differences} differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
