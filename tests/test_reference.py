"""docs/reference.md against the declaration tables and the built libraries.

The page must be what scripts/reference.py writes from the tables now, and each
plug-in on it must behave as written in the built library: the same exports, the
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

TABLES = reference.PluginTables()
PLUGINS = {p.name: p for p in TABLES.plugins()}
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
    # An input listed as of any type is given the Float64 role column.
    return [(column_of(n), "Float64" if t == "any" else t) for n, t in p.inputs]


def keyword_values(p, scale: int = 1) -> dict:
    out = {}
    for k in p.keywords:
        v = FIELD_VALUES.get(k.name, {"usize": 5, "f64": 1.0, "u8": 0, "a boolean": True, "a sequence": [1.0]}[k.kind])
        out[k.name] = v * scale if k.kind == "usize" else v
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


def expected_dtype(p) -> pl.DataType:
    if p.result[0] == "column":
        return pl.List(pl.Float64) if p.result[1] == "List(Float64)" else getattr(pl, p.result[1])
    types = p.result[3] if len(p.result) > 3 else "Float64"
    if isinstance(types, str):
        types = [types] * len(p.result[2])
    return struct_dtype(p.result[2], types)


def struct_dtype(names, types) -> pl.DataType:
    """A struct of the listed fields; a (names, types) type is a nested struct."""
    return pl.Struct({f: getattr(pl, t) if isinstance(t, str) else struct_dtype(*t) for f, t in zip(names, types)})


def test_document_is_what_the_tables_give():
    with open(reference.OUTPUT, encoding="utf-8") as f:
        assert f.read() == reference.render(TABLES, reference.binding_items()), \
            "docs/reference.md is stale: run `make reference`"


def test_every_export_is_listed_and_every_listed_plugin_exported():
    exported = set(plugin_names())
    assert exported, "no plug-in found in the built library"
    assert sorted(exported - set(PLUGINS)) == [], "exported but missing from the reference"
    assert sorted(set(PLUGINS) - exported) == [], "in the reference but not exported"


def test_every_binding_function_is_listed():
    import tessaline_python as tp

    with open(reference.OUTPUT, encoding="utf-8") as f:
        text = f.read()
    binding = text[text.index("## Binding"):]
    listed = set(re.findall(r"^\| `(\w+)` \|", binding.split("### Functions")[1].split("###")[0], re.M))
    assert listed == {i.name for i in tp._items if i.kind == 0}


@pytest.mark.parametrize("name", sorted(PLUGINS))
def test_plugin_behaves_as_listed(name):
    p = PLUGINS[name]
    inputs, kwargs = inputs_of(p), keyword_values(p)
    kind, out = evaluate(FRAME, plugin_expr(name, inputs, kwargs or None))
    assert kind == "value", f"{name} with the listed inputs and keywords: {out}"
    assert out.dtype == expected_dtype(p)
    assert out.name == inputs[0][0]  # Polars names a result after the first input

    for k in p.keywords:
        # An extra key keeps the dictionary non-empty (the decoder ignores keys it does not read).
        less = {n: v for n, v in kwargs.items() if n != k.name} | {"_": 0}
        _, msg = evaluate(FRAME, plugin_expr(name, inputs, less))
        assert f"missing field `{k.name}`" in msg, f"{name}: the decoder does not ask for `{k.name}`: {msg}"
        _, msg = evaluate(FRAME, plugin_expr(name, inputs, dict(kwargs, **{k.name: "probe"})))
        m = PROBE.search(msg)
        assert m and m[1] == k.kind, f"{name}: `{k.name}` is read as {m and m[1]}, listed as {k.kind}"
    if len(inputs) > 1:
        kind, _ = evaluate(FRAME, plugin_expr(name, inputs[:-1], kwargs or None))
        assert kind == "error", f"{name} gives a value with fewer inputs than listed"

    assert p.warmup is not None, f"{name}: no warm-up on its row"
    for scale in (1, 2):
        kw = keyword_values(p, scale)
        _, got = evaluate(FRAME, plugin_expr(name, inputs, kw or None))
        want = eval(p.warmup, {"__builtins__": {}, "max": max, "min": min}, dict(kw))
        seen = warm_up(got, p.warmup_zero)
        # Rows that hold 0 in the warm-up are told from later zero codes only by their count.
        ok = seen >= want if p.warmup_zero else seen == want
        assert ok, f"{name} {kw}: warm-up {seen}, listed {p.warmup} = {want}"


def test_talib_functions_take_the_listed_inputs_and_parameters():
    from talib import abstract

    problems = []
    for p in PLUGINS.values():
        if p.talib is None:
            continue
        try:
            info = abstract.Function(p.talib).info
        except Exception as e:  # noqa: BLE001 - an unknown name is the finding
            problems.append(f"{p.name}: TA-Lib has no {p.talib} ({e})")
            continue
        theirs = []
        for key, v in info["input_names"].items():
            theirs += [(key, x) for x in (v if isinstance(v, list) else [v])]
        if len(theirs) != len(p.inputs):
            problems.append(f"{p.name}: {len(p.inputs)} inputs, {p.talib} takes {len(theirs)}")
        for (ours, _), (key, x) in zip(p.inputs, theirs):
            if key == "prices" and ours != x:
                problems.append(f"{p.name}: input {ours}, {p.talib} reads {x} there")
        for k in p.keywords:
            if k.talib not in info["parameters"]:
                problems.append(f"{p.name}: `{k.name}` is listed as {p.talib}'s `{k.talib}`, which it lacks")
    assert problems == []
