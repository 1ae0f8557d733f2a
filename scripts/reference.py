"""Writes docs/reference.md: every plug-in of tessaline_plugins and every item of
tessaline_python, by topic, with an index of names.

    python scripts/reference.py            # write docs/reference.md
    python scripts/reference.py --check    # exit 1 if docs/reference.md is stale

The plug-ins' facts are their rows' own cells (plugins/src/lib/row.hpp): the build's
program tessaline_plugin_rows (plugins/facts) prints them as JSON from the rows
compiled into the library. The binding's items are read from the built library's
embedded interface description (compiled from python/src/lib/item_table.hpp)
through the package's loader; their prose is the package's own (tessaline_python/
_docs.py, which help() shows too), their topics come from scripts/reference_doc.py. PYTHONPATH must reach the build's
packages (build/pkg); the rows' program is found beside them (build/plugins), or
named by TESSALINE_PLUGIN_ROWS.
"""
from __future__ import annotations

import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_doc  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "docs", "reference.md")

# The topics in the document's order: key (as the rows and reference_doc name them) and title.
TOPICS = [
    ("averages", "Averages"),
    ("momentum", "Momentum"),
    ("volatility_bands", "Volatility, bands and stops"),
    ("volume", "Volume"),
    ("statistics", "Statistics"),
    ("cycles_filters", "Cycles and filters"),
    ("candlestick_patterns", "Candlestick patterns"),
    ("regimes_change_points", "Regimes and change points"),
    ("market_structure_patterns", "Market structure and patterns"),
    ("price_math", "Price transforms and math"),
    ("options", "Options"),
    ("binding", "Other binding functions and objects"),
]
TOPIC_TITLES = dict(TOPICS)
# Keyword kinds as the keyword decoder reads them (plugins/src/lib/kwargs.hpp).
KEYWORD_LABELS = {"usize": "integer >= 0", "f64": "float", "u8": "MA-type code, integer 0..255", "bool": "boolean",
                  "list": "list of floats"}


# ---- the rows' facts ------------------------------------------------------------------


def plugin_rows_program() -> str:
    """The program that prints the rows' facts: TESSALINE_PLUGIN_ROWS, else the one
    of the build whose plug-in library is importable (<build>/plugins)."""
    if os.environ.get("TESSALINE_PLUGIN_ROWS"):
        return os.environ["TESSALINE_PLUGIN_ROWS"]
    import importlib.util

    spec = importlib.util.find_spec("tessaline_plugins")
    if spec is None or spec.origin is None:
        raise RuntimeError("tessaline_plugins is not importable: put the build's pkg folder on PYTHONPATH")
    return os.path.join(os.path.dirname(os.path.dirname(spec.origin)), "plugins", "tessaline_plugin_rows")


def plugin_rows() -> list:
    """Every plug-in row's facts (plugins/facts), in export-name order."""
    run = subprocess.run([plugin_rows_program()], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def talib_names(row: dict) -> dict:
    """Our keyword name -> TA-Lib's parameter name, for a row with a TA-Lib function."""
    if row["talib"] is None:
        return {}
    renames = dict(tuple(x.strip() for x in pair.split("=")) for pair in (row["talib_keywords"] or "").split(",")
                   if "=" in pair)
    return {k["name"]: renames.get(k["name"], k["name"]) for k in row["keywords"]}


def type_text(t: dict) -> str:
    """A result type; a struct as its fields with their types."""
    if t["type"] != "Struct":
        return t["type"]
    return "Struct of " + ", ".join(f"`{f['name']}` ({type_text(f)})" for f in t["fields"])


# ---- the binding ------------------------------------------------------------------------


def binding_items():
    """(functions, records, enums, objects) of the built binding library; objects
    by name: {"doc": ..., "members": [...]}."""
    import tessaline_python as tp
    from tessaline_python import _interface as itf

    items = tp._items
    functions = sorted((i for i in items if i.kind == itf.KIND_FUNCTION), key=lambda i: i.name)
    records = sorted((i for i in items if i.kind == itf.KIND_RECORD), key=lambda i: i.name)
    enums = sorted((i for i in items if i.kind == itf.KIND_ENUM), key=lambda i: i.name)
    objects = {}
    for i in items:
        if i.kind == itf.KIND_OBJECT:
            objects.setdefault(i.name, {"doc": i.doc, "members": []})["doc"] = i.doc
        elif i.kind in (itf.KIND_CONSTRUCTOR, itf.KIND_METHOD):
            objects.setdefault(i.owner, {"doc": "", "members": []})["members"].append(i)
    return functions, records, enums, objects


def binding_topics() -> dict:
    """Binding function or object name -> its topic key (scripts/reference_doc.py)."""
    return {n: topic for topic, names in reference_doc.BINDING_TOPICS.items() for n in names.split()}


# ---- the document -------------------------------------------------------------------------

# Short plug-in calls, each a whole program (tests run every block of the section).
EXAMPLES = """## Examples

A plug-in is a Polars expression made by `register_plugin_function` from the library's path
(`tessaline_plugins.__file__`) and the plug-in's name, with its inputs and keywords as listed below.
A plug-in without keywords, Heikin-Ashi candles over OHLC bars, its struct's fields as columns:

```python
import polars as pl
import tessaline_plugins
from polars.plugins import register_plugin_function

bars = pl.DataFrame({
    "open": [10.0, 10.4, 10.1, 10.9, 11.2],
    "high": [10.6, 10.8, 11.0, 11.4, 11.5],
    "low": [9.8, 10.0, 10.0, 10.7, 10.9],
    "close": [10.4, 10.1, 10.9, 11.2, 11.0],
})
candles = register_plugin_function(
    plugin_path=tessaline_plugins.__file__, function_name="heikin_ashi",
    args=[pl.col("open"), pl.col("high"), pl.col("low"), pl.col("close")],
    is_elementwise=False,
)
print(bars.select(candles.alias("ha")).unnest("ha"))
```

A plug-in with keywords (every keyword it lists is required), named with `.alias`:

```python
import polars as pl
import tessaline_plugins
from polars.plugins import register_plugin_function

closes = pl.DataFrame({"close": [44.3, 44.1, 44.2, 43.6, 44.3, 44.8, 45.1, 45.4, 45.8, 46.1, 45.9, 46.3]})
rsi = register_plugin_function(
    plugin_path=tessaline_plugins.__file__, function_name="rsi",
    args=[pl.col("close")], kwargs={"timeperiod": 5}, is_elementwise=False,
)
print(closes.with_columns(rsi.alias("rsi_5")))
```

A struct result unnested into columns, per ticker with `.over`: SuperTrend's line and direction
(+1.0 up trend, the line below the price; -1.0 down trend, the line above it):

```python
import polars as pl
import tessaline_plugins
from polars.plugins import register_plugin_function

bars = pl.DataFrame({
    "ticker": ["A"] * 4 + ["B"] * 4,
    "high": [10.6, 10.8, 11.0, 11.4, 20.5, 20.2, 19.8, 19.1],
    "low": [9.8, 10.0, 10.0, 10.7, 19.9, 19.5, 18.9, 18.2],
    "close": [10.4, 10.1, 10.9, 11.2, 20.1, 19.6, 19.0, 18.4],
})
supertrend = register_plugin_function(
    plugin_path=tessaline_plugins.__file__, function_name="supertrend",
    args=[pl.col("high"), pl.col("low"), pl.col("close")],
    kwargs={"period": 3, "multiplier": 1.0}, is_elementwise=False,
)
print(bars.with_columns(supertrend.over("ticker").alias("st")).unnest("st"))
```

The regime models take one-bar returns as decimals, not prices; the first row has no return and
gives a missing code:

```python
import polars as pl
import tessaline_plugins
from polars.plugins import register_plugin_function

prices = pl.DataFrame({"close": [100.0, 100.4, 100.9, 100.7, 101.3, 97.0, 93.5, 95.0, 95.3]})
regime = register_plugin_function(
    plugin_path=tessaline_plugins.__file__, function_name="hmm_bull_bear",
    args=[pl.col("close").pct_change()], is_elementwise=False,
)
print(prices.with_columns(regime.alias("regime")))  # 1 bull, 2 bear
```
""".split("\n")


def cell(text: str) -> str:
    return text.replace("|", "\\|").replace("\n", " ")


def anchor(title: str) -> str:
    """The anchor GitHub gives a heading."""
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


def inputs_text(row: dict) -> str:
    return ", ".join(f"`{i['name']}{'...' if i['repeats'] else ''}` {i['type'] if i['type'] != 'any' else 'any type'}"
                     for i in row["inputs"])


def keywords_text(row: dict) -> str:
    if not row["keywords"]:
        return "none"
    ta = talib_names(row)
    parts = []
    for k in row["keywords"]:
        s = f"`{k['name']}`: {KEYWORD_LABELS[k['kind']]}"
        if k["name"] in ta:
            s += f", TA-Lib `{ta[k['name']]}`"
        parts.append(s)
    return "<br>".join(parts)


def result_text(row: dict) -> str:
    # Polars names every result after the first input, whatever name the field export reports.
    return type_text(row["result"]) + ", named after the first input"


# What a row with a missing value, NaN or an infinity in a measured input gives, and
# whether such a row steps the indicator, by the row's policy (step_every_row and
# codes_present are worded from the row in rows_text). tests/test_reference.py
# measures every plug-in against the text.
ROW_RULES = {
    "skip_missing_rows": "missing: missing; NaN: NaN; neither steps",
    "skip_missing_and_infinite_rows": "missing: missing; NaN or infinite: NaN; neither steps",
    "skip_nan_rows": "missing or NaN: NaN (not missing); neither steps",
    "length_only": "only the length is read: no row is missing, NaN or skipped",
    "whole_series": "the whole column over its finite values: a missing, NaN or infinite row is left out and gives 0",
}


def rows_text(row: dict) -> str:
    """What a row with a missing value or NaN gives, and how many rows there are."""
    flags = [f"`{i['name']}`" for i in row["inputs"] if i["role"] == "flag"]
    policy = row["policy"]
    if policy == "step_every_row":
        text = "every row steps; missing: " + ", ".join(f"`{i['name']}` {i['substitute']}" for i in row["inputs"])
    elif policy == "codes_present":
        text = "the whole column over the codes present: a missing code is left out"
        if row["rows_from"] != "own":
            text += " and its row is missing"
    else:
        text = ROW_RULES[policy]
    if flags:
        text += "; a missing " + ", ".join(flags) + " is false"
    if row["rows_from"] == "shortest":
        text += "; rows: the shortest input's"
    elif row["rows_from"] == "own":
        text += "; rows: its own count"
    elif row["rows_from"] != 0:
        text += f"; rows: input {row['rows_from'] + 1}'s"
    return text


def warmup_text(row: dict) -> str:
    """The warm-up count, and what its rows hold where that is not NaN: 0, or the
    entry's own words where not every field holds 0."""
    held = reference_doc.PLUGINS.get(row["name"], reference_doc.Doc()).warm_up or "rows hold 0"
    return f"`{row['warm_up']}`" + (f" ({held})" if row["warm_up_zero"] else "")


def doc_text(name: str, doc) -> list:
    """An item's prose (scripts/reference_doc.py), when it has any."""
    out = []
    if doc.meaning:
        out += [doc.meaning, ""]
    for title, table in (("Keywords", doc.keywords), ("Fields", doc.fields)):
        if table:
            out += [f"{title}: " + "; ".join(f"`{k}`: {v}" for k, v in table.items()) + ".", ""]
    if doc.cost:
        out += [f"Cost: {doc.cost}.", ""]
    out += [f"- {n}" for n in doc.notes] + ([""] if doc.notes else [])
    return [f"#### `{name}`", ""] + out if out else []


def names_text(row: dict) -> str:
    """The names the exported record carries, which Polars replaces by the first input's."""
    delivered = "the first input's name" if row["delivered_as_first"] else f"`{row['delivered']}`"
    reported = "the first input's name" if row["reported"] is None else f"`{row['reported']}`"
    return f"the column exported is named {delivered}; the field export reports {reported}"


def plugin_prose(row: dict, doc) -> list:
    """A plug-in's prose (scripts/plugin_docs_*.py) under its topic's table: what it
    computes, then its keywords, fields, cost and notes as lists."""
    own = not row["source"].startswith("talib/")
    if not (doc.meaning or doc.keywords or doc.fields or doc.cost or doc.notes or own):
        return []  # nothing beyond the table's cells (an alias: its twin's entry)
    out = [f"#### `{row['name']}`", ""]
    if doc.meaning:
        out += [doc.meaning, ""]
    if doc.keywords:
        kinds = {k["name"]: KEYWORD_LABELS[k["kind"]] for k in row["keywords"]}
        out += ["- Keywords:"] + [f"  - `{k}` ({kinds[k]}): {v}" for k, v in doc.keywords.items()]
    if doc.fields:
        out += ["- Fields:"] + [f"  - `{k}`: {v}" for k, v in doc.fields.items()]
    if doc.cost:
        out += [f"- Cost: {doc.cost}."]
    if doc.notes:
        out += ["- Notes:"] + [f"  - {n}" for n in doc.notes]
    if own:
        out += [f"- Names outside Polars: {names_text(row)}."]
    return out + [""]


def plugin_table(rows: list) -> list:
    out = ["| plug-in | inputs | keywords | result | rows | warm-up | TA-Lib |", "|---|---|---|---|---|---|---|"]
    for r in rows:
        name = f"`{r['name']}`" + (f" (same as `{r['same_as']}`)" if r["same_as"] else "")
        out.append("| " + " | ".join(cell(x) for x in (
            name, inputs_text(r), keywords_text(r), result_text(r), rows_text(r), warmup_text(r),
            r["talib"] or "-")) + " |")
    return out + [""]


def args_text(name: str, calls) -> list:
    """A binding function's or object's entry, from the facts help() shows
    (tessaline_python/_docs.py): signatures, then the text with its argument and
    field lines as list items."""
    from tessaline_python import _docs

    out = [f"#### `{name}`", "", "```text"] + [_docs.signature(*c) for c in calls] + ["```", ""]
    for line in _docs.body(name, calls) + ([_docs.OBJECT_NOTE] if _docs.is_paired_object(name) else []):
        item = re.match(r"  (\w+) \((.*?)\): (.*)$", line)
        out.append(f"- `{item[1]}` ({item[2]}): {item[3]}" if item else line)
    return out + [""]


CALLING_A_PLUGIN = """## Calling a plug-in

Call a plug-in through Polars, always with `is_elementwise=False` (indicators carry state from row
to row), passing its inputs in the order listed and every keyword it lists (none is optional):

```python
import polars as pl
import tessaline_plugins
from polars.plugins import register_plugin_function

adx = register_plugin_function(
    plugin_path=tessaline_plugins.__file__, function_name="adx",
    args=[pl.col("high"), pl.col("low"), pl.col("close")], kwargs={"timeperiod": 14},
    is_elementwise=False,
).alias("adx_14")
```

- **inputs**: the columns the plug-in reads, in order, and the type each must have (cast integer
  prices with `.cast(pl.Float64)`); `name...` is one input or more of that type. A one-row column is
  never broadcast against a longer one: as a later input it is shorter than the row count and fails
  the call ("the plugin panicked"); as the input that sets the row count (or with rows from the
  shortest input) the result has one row. Pass a constant as a full column instead:
  `pl.repeat(1.0, pl.len())`, or `with_columns(b=pl.lit(1.0))` first and then `pl.col("b")`.
- **keywords**: every keyword is required; a call without keywords fails with "EOF while parsing".
  Integers are accepted for floats. An integer keyword takes 0 to 2^63 - 1 (a larger one fails with
  "integer too large"). A huge window on a short column is computed with memory for the column, or
  refused before any row with "the plugin panicked" (a capacity overflow) where its storage could
  not be addressed (windows from about 2^58 values; less where the plug-in's entry says so); it
  never runs out of memory. Where the name differs from TA-Lib's parameter, the TA-Lib name is given.
- **result**: a column, or a struct of the fields listed (`.struct.field("...")`, `.struct.unnest()`),
  named after the first input: name it with `.alias(...)`, or `with_columns` replaces that input.
- **rows**: what a row with a missing value (null) or NaN in a measured input gives ("NaN" is
  missing in integer and Boolean fields, and in a struct NaN in its Float64 fields and missing in the
  others), and whether such a row steps the indicator: one that does not leaves every later row what
  a call without it gives. Infinite values are data (the plug-in's own behaviour applies, see its
  notes) unless the rule says they count as NaN. The row count is the first input's (a shorter later
  input fails the call, "the plugin panicked", before any row; a longer one is read up to that
  count) unless the rule names another.
- **warm-up**: rows before the first value on clean data, as a function of the keywords; those rows
  are NaN, or hold what the parenthesis states.
- **TA-Lib**: the TA-Lib function the plug-in is compared with in the tests; the notes under the
  plug-in say where the two deliberately differ.
- Under each topic's table, each plug-in's entry says what it computes, its keywords' accepted
  values and meaning, its fields' meaning and signs, its cost per row and in its window, and notes
  on every behaviour that departs from TA-Lib or from a plain reading.
- A failure inside a plug-in shows as "the plugin panicked"; `POLARS_VERBOSE=1` prints the message.
""".split("\n")


def render(rows: list, binding) -> str:
    functions, records, enums, objects = binding
    topics = binding_topics()
    by_topic: dict[str, dict] = {key: {"plugins": [], "functions": [], "objects": []} for key, _ in TOPICS}
    for r in rows:
        by_topic[r["topic"]]["plugins"].append(r)
    for f in functions:
        by_topic[topics[f.name]]["functions"].append(f)
    for name in sorted(objects):
        by_topic[topics[name]]["objects"].append(name)

    out = [
        "# Reference",
        "",
        "<!-- Generated by `make reference` (scripts/reference.py) from the plug-in rows and the binding's",
        "interface description; do not edit. -->",
        "",
        "Every plug-in of `tessaline_plugins` and every function and object of `tessaline_python`, by",
        "topic. A test in `make test` (tests/test_reference.py) fails when this page and the built libraries",
        "disagree.",
        "",
        "Topics: " + ", ".join(f"[{title}](#{anchor(title)})" for key, title in TOPICS if any(by_topic[key].values()))
        + "; [Examples](#examples), [Calling a plug-in](#calling-a-plug-in),",
        "[Calling the binding](#calling-the-binding), "
        "[Binding records and enumerations](#binding-records-and-enumerations), [Index of names](#index-of-names).",
        "",
    ] + EXAMPLES + CALLING_A_PLUGIN + [
        "## Calling the binding",
        "",
        "`import tessaline_python` builds the functions, records and objects from the library's embedded",
        "interface description. A call that fails raises `tessaline_python.TessalineError`. Types: `f64`",
        "float, `u32`/`u64` unsigned integers, `i8`/`i32` signed integers, `bool` bool, `text` str, `seq<T>` a",
        "list (a NumPy float64 array is accepted for `seq<f64>`), `opt<T>` the value or None, `nothing` None (a",
        "method without a result); a record is a named tuple. An object is made with its constructor (`new` is",
        "the class call, `Sma(14)`; another constructor is a class method) and stepped with its methods.",
        "",
        "Series of different lengths are not an error: a function over several series of bars computes over",
        "the shortest, the first n values of each for n the shortest length, without a word",
        "(`atr(14, high, low[:-5], close)` over 300 bars gives 295 values). The option-chain functions",
        "`chain_pcr`, `gex_per_strike`, `max_pain`, `oi_zones` and `synthetic_futures` follow no such rule:",
        "give every series of a chain one value per strike (a shorter one can fail the call, \"index out of",
        "bounds\").",
        "",
    ]
    for key, title in TOPICS:
        group = by_topic[key]
        if not any(group.values()):
            continue
        out += [f"## {title}", ""]
        if group["plugins"]:
            out += ["### Plug-ins", ""] + plugin_table(group["plugins"])
            for r in group["plugins"]:
                out += plugin_prose(r, reference_doc.PLUGINS.get(r["name"], reference_doc.Doc()))
        if group["functions"]:
            out += ["### Binding functions", "", "| function | arguments | result |", "|---|---|---|"]
            for f in group["functions"]:
                out.append(f"| `{f.name}` | {cell(', '.join(f'`{a}`' for a, _ in f.args) or 'none')} | `{f.ret!r}` |")
            out.append("")
            for f in group["functions"]:
                out += args_text(f.name, [(f.name, f.args, f.ret)])
        if group["objects"]:
            from tessaline_python import _docs

            out += ["### Binding objects", "", "| object | member | arguments | result |", "|---|---|---|---|"]
            for name in group["objects"]:
                for label, args, ret in _docs.object_calls(name, objects[name]["members"]):
                    member = label.split(".")[-1] if label != name else "new"
                    out.append(f"| `{name}` | `{member}` | {cell(', '.join(f'`{a}`' for a, _ in args) or 'none')}"
                               f" | `{ret!r}` |")
            out.append("")
            for name in group["objects"]:
                out += args_text(name, _docs.object_calls(name, objects[name]["members"]))

    out += ["## Binding records and enumerations", ""]
    if records:
        from tessaline_python import _docs

        places = _docs.record_places(functions + records + [m for o in objects.values() for m in o["members"]])
        out += ["A record is a named tuple of the fields listed, in order; `help()` of its class says the same.", "",
                "| record | where | fields in order: type, meaning |", "|---|---|---|"]
        for r in records:
            where, described = _docs.record_text(r.name, [(n, t) for n, t, _ in r.fields], places)
            fields = "<br>".join(f"`{n}` (`{t!r}`): {cell(m)}" for n, t, m in described)
            out.append(f"| `{r.name}` | {cell(where)} | {fields} |")
        out.append("")
    if enums:
        out += ["| enumeration | variants (values from 1) |", "|---|---|"]
        for e in enums:
            out.append(f"| `{e.name}` | {', '.join(f'`{v}`' for v in e.variants)} |")
        out.append("")

    out += ["## Index of names", ""]
    entries: dict[tuple, list] = {}
    for r in rows:
        entries.setdefault((r["name"], r["topic"]), []).append("plug-in")
    for f in functions:
        entries.setdefault((f.name, topics[f.name]), []).append("function")
    for name in objects:
        entries.setdefault((name, topics[name]), []).append("object")
    for r in records:
        entries.setdefault((r.name, None), []).append("record")
    for e in enums:
        entries.setdefault((e.name, None), []).append("enumeration")
    letters: dict[str, list] = {}
    for (name, topic), kinds in sorted(entries.items(), key=lambda kv: (kv[0][0].lower(), kv[0][0], kv[0][1] or "")):
        target = anchor(TOPIC_TITLES[topic]) if topic else "binding-records-and-enumerations"
        letters.setdefault(name[0].upper(), []).append(f"[`{name}`](#{target}) {' and '.join(kinds)}")
    for letter, items in letters.items():
        out += [f"- **{letter}**: " + ", ".join(items)]
    out.append("")
    return "\n".join(out)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--check", action="store_true", help="fail if docs/reference.md differs from the rows")
    args = ap.parse_args(argv)
    text = render(plugin_rows(), binding_items())
    if args.check:
        with open(OUTPUT, encoding="utf-8") as f:
            if f.read() != text:
                print("docs/reference.md is stale: run `make reference`", file=sys.stderr)
                return 1
        return 0
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"wrote {os.path.relpath(OUTPUT, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
