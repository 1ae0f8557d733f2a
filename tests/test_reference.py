"""docs/reference.md against the plug-in rows and the built libraries.

The page must be what scripts/reference.py writes from the rows' facts now, and
each plug-in's facts must be how the built library behaves: the same exports, the
inputs it reads, the keyword names and kinds the decoder asks for, the result
type, the warm-up (measured at two keyword sets), and a TA-Lib function that
takes those inputs and parameters."""
from __future__ import annotations

import os
import re
import sys

import numpy as np
import polars as pl
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle  # noqa: E402
import reference  # noqa: E402
from test_hardening import FIELD_VALUES, PROBE, evaluate, plugin_expr, plugin_names  # noqa: E402

PLUGIN_ROWS = reference.plugin_rows()
PLUGINS = {r["name"]: r for r in PLUGIN_ROWS}
# The decoder's names of the keyword kinds (lib/kwargs.hpp).
DECODER_KINDS = {"usize": "usize", "f64": "f64", "u8": "u8", "bool": "a boolean", "list": "a sequence"}
ROLES = ("open", "high", "low", "close", "volume")
ROWS = 300


def bars() -> pl.DataFrame:
    """OHLCV bars, and two generic series in (0.1, 0.9) where every element-wise
    function of the library is defined."""
    b = oracle.ohlcv(ROWS, seed=11)
    rng = np.random.default_rng(11)
    cols = {r: b[r] for r in ROLES}
    cols["real0"] = 0.5 + 0.4 * np.sin(np.cumsum(rng.normal(0.0, 0.2, ROWS)))
    cols["real1"] = 0.5 + 0.4 * np.cos(np.cumsum(rng.normal(0.0, 0.2, ROWS)))
    return pl.DataFrame(cols)


FRAME = bars()


def column_of(input_name: str) -> str:
    return input_name if input_name in ROLES else ("real1" if input_name == "real1" else "real0")


def inputs_of(p) -> list:
    # An input of any type is given the Float64 role column; one that repeats is given once.
    return [(column_of(i["name"]), "Float64" if i["type"] == "any" else i["type"]) for i in p["inputs"]]


def keyword_values(p, scale: int = 1) -> dict:
    out = {}
    for k in p["keywords"]:
        v = FIELD_VALUES.get(k["name"], {"usize": 5, "f64": 1.0, "u8": 0, "bool": True, "list": [1.0]}[k["kind"]])
        out[k["name"]] = v * scale if k["kind"] == "usize" else v
    return out


def warm_up(series: pl.Series, zero: bool) -> int:
    """Rows before the first row where every output has a value (a non-zero value
    when the warm-up rows hold 0)."""
    parts = [series]
    while any(isinstance(s.dtype, pl.Struct) for s in parts):  # the fields of nested structs in their place
        parts = [f for s in parts
                 for f in ([s.struct.field(g.name) for g in s.dtype.fields] if isinstance(s.dtype, pl.Struct) else [s])]
    ready = None
    for s in parts:
        if isinstance(s.dtype, pl.List):  # a list row is ready when it is there
            ok = s.is_not_null()
            ready = ok if ready is None else ready & ok
            continue
        s = s.cast(pl.Float64).fill_nan(None)
        ok = (s.fill_null(0.0) != 0.0) if zero else s.is_not_null()
        ready = ok if ready is None else ready & ok
    return int(ready.arg_max()) if ready.any() else len(series)


def dtype_of(t: dict) -> pl.DataType:
    """The Polars type of a result type of the rows' facts."""
    if t["type"] == "Struct":
        return pl.Struct({f["name"]: dtype_of(f) for f in t["fields"]})
    return pl.List(pl.Float64) if t["type"] == "List(Float64)" else getattr(pl, t["type"])


def test_document_is_what_the_rows_give():
    with open(reference.OUTPUT, encoding="utf-8") as f:
        assert f.read() == reference.render(PLUGIN_ROWS, reference.binding_items()), \
            "docs/reference.md is stale: run `make reference`"


def test_every_export_is_listed_and_every_listed_plugin_exported():
    exported = set(plugin_names())
    assert exported, "no plug-in found in the built library"
    assert sorted(exported - set(PLUGINS)) == [], "exported but missing from the reference"
    assert sorted(set(PLUGINS) - exported) == [], "in the reference but not exported"


def test_every_binding_function_and_object_is_listed():
    import tessaline_python as tp
    from tessaline_python import _interface as itf

    with open(reference.OUTPUT, encoding="utf-8") as f:
        text = f.read()
    functions, objects = set(), set()
    for section in re.split(r"^#{2,3} ", text, flags=re.M):
        table = functions if section.startswith("Binding functions") else \
            objects if section.startswith("Binding objects") else None
        if table is not None:
            table.update(re.findall(r"^\| `(\w+)` \|", section, re.M))
    assert functions == {i.name for i in tp._items if i.kind == itf.KIND_FUNCTION}
    assert objects == {i.name for i in tp._items if i.kind == itf.KIND_OBJECT}


@pytest.mark.parametrize("name", sorted(PLUGINS))
def test_plugin_behaves_as_listed(name):
    p = PLUGINS[name]
    inputs, kwargs = inputs_of(p), keyword_values(p)
    kind, out = evaluate(FRAME, plugin_expr(name, inputs, kwargs or None))
    assert kind == "value", f"{name} with the listed inputs and keywords: {out}"
    assert out.dtype == dtype_of(p["result"])
    assert out.name == inputs[0][0]  # Polars names a result after the first input

    for k in p["keywords"]:
        # An extra key keeps the dictionary non-empty (the decoder ignores keys it does not read).
        less = {n: v for n, v in kwargs.items() if n != k["name"]} | {"_": 0}
        _, msg = evaluate(FRAME, plugin_expr(name, inputs, less))
        assert f"missing field `{k['name']}`" in msg, f"{name}: the decoder does not ask for `{k['name']}`: {msg}"
        _, msg = evaluate(FRAME, plugin_expr(name, inputs, dict(kwargs, **{k["name"]: "probe"})))
        m = PROBE.search(msg)
        assert m and m[1] == DECODER_KINDS[k["kind"]], f"{name}: `{k['name']}` is read as {m and m[1]}, not {k['kind']}"
    if len(inputs) > 1:
        kind, _ = evaluate(FRAME, plugin_expr(name, inputs[:-1], kwargs or None))
        assert kind == "error", f"{name} gives a value with fewer inputs than listed"

    for scale in (1, 2):
        kw = keyword_values(p, scale)
        _, got = evaluate(FRAME, plugin_expr(name, inputs, kw or None))
        want = eval(p["warm_up"], {"__builtins__": {}, "max": max, "min": min}, dict(kw))
        seen = warm_up(got, p["warm_up_zero"])
        # Rows that hold 0 in the warm-up are told from later zero codes only by their count.
        ok = seen >= want if p["warm_up_zero"] else seen == want
        assert ok, f"{name} {kw}: warm-up {seen}, listed {p['warm_up']} = {want}"


def test_talib_functions_take_the_listed_inputs_and_parameters():
    from talib import abstract

    problems = []
    for p in PLUGINS.values():
        if p["talib"] is None:
            continue
        fn = p["talib"]
        try:
            info = abstract.Function(fn).info
        except Exception as e:  # noqa: BLE001 - an unknown name is the finding
            problems.append(f"{p['name']}: TA-Lib has no {fn} ({e})")
            continue
        theirs = []
        for key, v in info["input_names"].items():
            theirs += [(key, x) for x in (v if isinstance(v, list) else [v])]
        if len(theirs) != len(p["inputs"]):
            problems.append(f"{p['name']}: {len(p['inputs'])} inputs, {fn} takes {len(theirs)}")
        for i, (key, x) in zip(p["inputs"], theirs):
            if key in ("prices", "periods") and i["name"] != x:
                problems.append(f"{p['name']}: input {i['name']}, {fn} reads {x} there")
        for ours, talib_name in reference.talib_names(p).items():
            if talib_name not in info["parameters"]:
                problems.append(f"{p['name']}: `{ours}` is listed as {fn}'s `{talib_name}`, which it lacks")
    assert problems == []
