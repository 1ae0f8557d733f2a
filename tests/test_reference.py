"""docs/reference.md against the plug-in rows and the built libraries.

The page must be what scripts/reference.py writes from the rows' facts now, and
each plug-in's facts must be how the built library behaves: the same exports, the
inputs it reads, the keyword names and kinds the decoder asks for, the result
type, the warm-up (measured at two keyword sets), and a TA-Lib function that
takes those inputs and parameters."""
from __future__ import annotations

import math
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
import reference_doc  # noqa: E402
from plugin_host import plugin  # noqa: E402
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
    cols["codes"] = pl.Series(np.repeat(rng.integers(0, 4, ROWS // 5 + 1), 5)[:ROWS], dtype=pl.UInt32)  # runs of codes
    cols["flag"] = np.arange(ROWS) % 37 == 0
    return pl.DataFrame(cols)


FRAME = bars()


def column_of(i: dict) -> str:
    if i["type"] in ("UInt32", "Boolean"):
        return "codes" if i["type"] == "UInt32" else "flag"
    return i["name"] if i["name"] in ROLES else ("real1" if i["name"] == "real1" else "real0")


def inputs_of(p) -> list:
    # An input of any type is given the Float64 role column; one that repeats is given once.
    return [(column_of(i), "Float64" if i["type"] == "any" else i["type"]) for i in p["inputs"]]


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


def test_every_type_a_binding_signature_names_is_explained():
    """Each type of the signature blocks is a record, an enumeration, an object or a
    name that "Calling the binding" says how Python gives it."""
    import tessaline_python as tp

    with open(reference.OUTPUT, encoding="utf-8") as f:
        text = f.read()
    calling = text[text.index("## Calling the binding"):text.index("## ", text.index("## Calling the binding") + 3)]
    explained = set(re.findall(r"`(\w+)(?:<T>)?`", calling))
    named = {t for block in re.findall(r"^```text\n(.*?)^```", text, re.M | re.S)
             for t in re.findall(r"\w+", " ".join(re.findall(r"(?::|->) ([\w<>]+)", block)))}
    known = set(tp._registry.records) | set(tp._registry.enums) | set(tp._registry.objects)
    assert named and sorted(named - known - explained) == []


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


def lowest_accepted():
    """(plug-in, keyword, value) for each integer keyword whose entry states its range as
    "integer N .. M": the range's low end."""
    with open(reference.OUTPUT, encoding="utf-8") as f:
        text = f.read()
    out = []
    for name, p in sorted(PLUGINS.items()):
        entry = re.search(r"^#### `%s`\n(.*?)(?=^#### |\Z)" % re.escape(name), text, re.M | re.S)
        for k in p["keywords"]:
            low = entry and re.search(r"^  - `%s` \(integer >= 0\): integer (\d+) \.\." % k["name"], entry[1], re.M)
            if low:
                out.append((name, k["name"], int(low[1])))
    return out


@pytest.mark.parametrize("name, keyword, value", lowest_accepted())
def test_the_listed_warm_up_holds_at_the_lowest_accepted_value(name, keyword, value):
    p = PLUGINS[name]
    kw = dict(keyword_values(p), **{keyword: value})
    _, got = evaluate(FRAME, plugin_expr(name, inputs_of(p), kw))
    want = eval(p["warm_up"], {"__builtins__": {}, "max": max, "min": min}, kw)
    seen = warm_up(got, p["warm_up_zero"])
    assert seen >= want if p["warm_up_zero"] else seen == want


# The warm-up rows of a plug-in whose entry words what they hold, where "rows hold 0" is not
# true of every field: a field's value on those rows (by default 0), or its value from the
# keywords and the row number.
WARM_UP_ROWS = {
    "market_structure": {"last_high_price": math.nan, "last_low_price": math.nan, "flip_price": math.nan,
                         "swing_depth": lambda kw, i: max(kw["swing_strength"], 1), "bar_index": lambda kw, i: i + 1},
}


@pytest.mark.parametrize("name", sorted(n for n, p in PLUGINS.items() if p["warm_up_zero"]))
def test_warm_up_rows_hold_what_the_table_says(name):
    p = PLUGINS[name]
    assert bool(reference_doc.PLUGINS.get(name, reference_doc.Doc()).warm_up) == (name in WARM_UP_ROWS)
    kw = keyword_values(p)
    _, got = evaluate(FRAME, plugin_expr(name, inputs_of(p), kw or None))
    want = eval(p["warm_up"], {"__builtins__": {}, "max": max, "min": min}, dict(kw))
    fields = got.struct.unnest() if isinstance(got.dtype, pl.Struct) else got.to_frame()
    held = WARM_UP_ROWS.get(name, {})
    for f in fields.columns:
        value = held.get(f, 0)
        wanted = [value(kw, i) if callable(value) else value for i in range(want)]
        seen = fields[f].head(want).to_list()
        assert all(a == b or a != a and b != b for a, b in zip(seen, wanted)) and len(seen) == want, (f, seen)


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


# ---- the rows column, measured ----------------------------------------------------------

AT = 200  # the row made missing, NaN or infinite: past every warm-up at the test's keywords


def leaves(series: pl.Series) -> list:
    """The leaf columns of a result: the fields of nested structs in their place."""
    parts = [series]
    while any(isinstance(s.dtype, pl.Struct) for s in parts):
        parts = [f for s in parts
                 for f in ([s.struct.field(g.name) for g in s.dtype.fields] if isinstance(s.dtype, pl.Struct) else [s])]
    return parts


def bits(series: pl.Series) -> str:
    """The values of every leaf, exactly (repr keeps every bit of a float, NaN and -0.0)."""
    return repr([s.to_list() for s in leaves(series)])


def with_value(frame: pl.DataFrame, column: str, value, at: int = AT) -> pl.DataFrame:
    s = frame[column].to_list()
    s[at] = value
    return frame.with_columns(pl.Series(column, s, dtype=frame[column].dtype))


def without_row(frame: pl.DataFrame, at: int = AT) -> pl.DataFrame:
    return pl.concat([frame[:at], frame[at + 1:]])


def result(name: str, frame: pl.DataFrame) -> pl.Series:
    p = PLUGINS[name]
    kind, out = evaluate(frame, plugin_expr(name, inputs_of(p), keyword_values(p) or None))
    assert kind == "value", f"{name}: {out}"
    return out


def row_is(series: pl.Series, at: int, value: str) -> bool:
    """Whether row `at` is missing in every leaf ("missing"), or NaN in its Float64
    leaves and missing in the others ("NaN"), or 0 in every leaf ("0")."""
    for leaf in leaves(series):
        v = leaf[at]
        if value == "0":
            ok = v == 0
        elif value == "NaN" and leaf.dtype == pl.Float64:
            ok = v is not None and math.isnan(v)
        else:
            ok = v is None
        if not ok:
            return False
    return True


def measured(p: dict, kind: str) -> list:
    """The frame's columns of the measured Float64 inputs (kind "last": the last one,
    "first": the first one)."""
    cols = [column_of(i) for i in p["inputs"] if i["role"] == "measurement" and i["type"] == "Float64"]
    return cols[-1:] if kind == "last" else cols[:1]


def row_rule_problems(name: str) -> list:
    """Where the plug-in's rows column (reference.rows_text) and what a missing, NaN or
    infinite row gives differ."""
    p, text = PLUGINS[name], reference.rows_text(PLUGINS[name])
    clean = result(name, FRAME)
    problems, claims = [], 0

    def check(frame: pl.DataFrame, value: str | None, steps: str, what: str) -> None:
        """value: what row AT gives (None: not checked); steps: "no" (the later rows
        are those of the frame without row AT, the row's own result where `value` is
        None), "same" (the result is the clean one), or a frame whose result it is."""
        got = result(name, frame)
        if value is not None and not row_is(got, AT, value):
            problems.append(f"{what}: row {AT} is {[s[AT] for s in leaves(got)]}, the rows column says {value}")
        if isinstance(steps, pl.DataFrame):
            if bits(got) != bits(result(name, steps)):
                problems.append(f"{what}: the result is not that of the substitute")
        elif steps == "no":
            alone = result(name, without_row(FRAME))
            if p["rows_from"] == "own":
                same = bits(got) == bits(alone)
            else:
                same = bits(got[AT + 1:]) == bits(alone[AT:]) and bits(got[:AT]) == bits(alone[:AT])
            if not same:
                problems.append(f"{what}: the other rows are not those of a call without the row")
        elif bits(got) != bits(clean):
            problems.append(f"{what}: the result is not the clean one")

    last, first = measured(p, "last"), measured(p, "first")
    codes = [column_of(i) for i in p["inputs"] if i["type"] == "UInt32"]
    if text.startswith("missing: missing; NaN: NaN; neither steps") or \
            text.startswith("missing: missing; NaN or infinite: NaN; neither steps"):
        claims += 1
        check(with_value(FRAME, last[0], None), "missing", "no", f"missing {last[0]}")
        check(with_value(FRAME, first[0], float("nan")), "NaN", "no", f"NaN {first[0]}")
        if "NaN or infinite" in text:
            check(with_value(FRAME, first[0], float("inf")), "NaN", "no", f"infinite {first[0]}")
    if text.startswith("missing or NaN: NaN (not missing); neither steps"):
        claims += 1
        check(with_value(FRAME, last[0], None), "NaN", "no", f"missing {last[0]}")
        check(with_value(FRAME, first[0], float("nan")), "NaN", "no", f"NaN {first[0]}")
    if text.startswith("only the length is read"):
        claims += 1
        check(with_value(FRAME, "real0", None), None, "same", "missing")
        check(with_value(FRAME, "real0", float("nan")), None, "same", "NaN")
    if text.startswith("the whole column over its finite values: a missing, NaN or infinite row is left out and "
                       "gives 0"):
        claims += 1
        for v in (None, float("nan"), float("inf")):
            check(with_value(FRAME, first[0], v), "0", "no", f"{v} {first[0]}")
    if text.startswith("the whole column over the codes present: a missing code is left out"):
        claims += 1
        per_row = "and its row is missing" in text
        check(with_value(FRAME, codes[0], None), "missing" if per_row else None, "no", f"missing {codes[0]}")
    m = re.match(r"every row steps; missing: `\w+` (\S+)", text)
    if m:
        claims += 1
        check(with_value(FRAME, codes[0], None), None, with_value(FRAME, codes[0], int(m[1])), f"missing {codes[0]}")
    for flag in re.findall(r"a missing `(\w+)` is false", text):
        col = column_of(next(i for i in p["inputs"] if i["name"] == flag))
        check(with_value(FRAME, col, None, at=AT - AT % 37), None, with_value(FRAME, col, False, at=AT - AT % 37),
              f"missing {flag}")
    if claims != 1:
        problems.append(f"the rows column {text!r} makes no claim the test knows")
    return problems


@pytest.mark.parametrize("name", sorted(PLUGINS))
def test_rows_column_is_what_a_missing_nan_or_infinite_row_gives(name):
    assert row_rule_problems(name) == []


@pytest.mark.parametrize("name,args,rows", [
    ("rsmk", [pl.col("close"), pl.lit(1.0)], "error"),      # a one-row later input is shorter than the first
    ("rsmk", [pl.lit(1.0), pl.col("close")], 1),             # a one-row first input sets the row count
    ("add", [pl.col("close"), pl.lit(1.0)], 1),              # rows from the shortest input
])
def test_one_row_columns_are_never_broadcast(name, args, rows):
    """The calling section's statement: a one-row column against a longer one."""
    kwargs = keyword_values(PLUGINS[name]) or None
    kind, out = evaluate(FRAME, plugin(name, *args, kwargs=kwargs))
    assert (kind, out) == ("error", "PANIC") if rows == "error" else len(out) == rows  # PANIC: "the plugin panicked"
    with open(reference.OUTPUT, encoding="utf-8") as f:
        assert "A one-row column is never broadcast against a longer one" in " ".join(f.read().split())


# ---- the prose ------------------------------------------------------------------------------


def prose(name: str):
    """A row's prose: its own, else its twin's (an alias), else None."""
    row = PLUGINS[name]
    return reference_doc.PLUGINS.get(name) or (reference_doc.PLUGINS.get(row["same_as"]) if row["same_as"] else None)


def test_every_plugin_has_an_entry_that_says_what_it_computes():
    # The TA-Lib-compatible families' table (scripts/plugin_docs_talib.py) is held to
    # this once it holds any entry; until then only the other plug-ins are.
    import plugin_docs_talib

    talib_filled = bool(plugin_docs_talib.DOCS)
    missing = [n for n, r in sorted(PLUGINS.items())
               if (talib_filled or not r["source"].startswith("talib/")) and not (prose(n) and prose(n).meaning)]
    assert missing == []


def test_each_prose_table_holds_its_own_family():
    import plugin_docs_custom
    import plugin_docs_talib

    assert sorted(n for n in plugin_docs_custom.DOCS if PLUGINS[n]["source"].startswith("talib/")) == []
    assert sorted(n for n in plugin_docs_talib.DOCS if not PLUGINS[n]["source"].startswith("talib/")) == []


def test_the_prose_is_in_the_document():
    """Every entry's meaning, keyword, field, cost and note appears under its plug-in."""
    with open(reference.OUTPUT, encoding="utf-8") as f:
        text = f.read()
    problems = []
    for name, doc in reference_doc.PLUGINS.items():
        m = re.search(rf"^#### `{name}`\n(.*?)(?=^#{{2,4}} )", text, re.M | re.S)
        if m is None:
            problems.append(f"{name}: no entry")
            continue
        entry = m[1]
        wanted = [doc.meaning, doc.cost, *doc.notes, *(f"`{k}`" for k in doc.keywords), *doc.keywords.values(),
                  *(f"`{k}`" for k in doc.fields), *doc.fields.values()]
        problems += [f"{name}: {w[:40]!r} missing" for w in wanted if w and w not in entry]
    assert problems == []


@pytest.mark.parametrize("name,line", [("supertrend", "supertrend"), ("atr_trailing_stop", "stop")])
def test_direction_is_the_side_the_entry_gives(name, line):
    """The entries' sign convention: +1.0 with the line at or below the close (an up
    trend, a long stop), -1.0 with it at or above; both sides occur on the bars."""
    out = result(name, FRAME).struct.unnest().with_columns(close=FRAME["close"])
    up, down = out.filter(pl.col("direction") == 1.0), out.filter(pl.col("direction") == -1.0)
    assert len(up) and len(down) and len(up) + len(down) == len(out)
    assert (up[line] <= up["close"]).all() and (down[line] >= down["close"]).all()
    assert "+1.0" in reference_doc.PLUGINS[name].fields["direction"]
