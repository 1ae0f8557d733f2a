"""The plug-in rows' facts (printed by the build's tessaline_plugin_rows) against
what else states them: the conformance tables of plugins/tests, the per-item doc
table of scripts/reference_doc.py, and the input names the documents use.

The tables are the definitions' statement of each plug-in (its keyword record,
result names and types, row rule, check order and row count, and for the custom
plug-ins its input names), written apart from the rows, as the object catalogue is
written apart from the binding's description. The TA-Lib-compatible families'
tables name their inputs by the data they are fed; their rows use TA-Lib's names,
which tests/test_reference.py holds against TA-Lib's own."""
from __future__ import annotations

import os
import re
import sys

import polars as pl
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import family_conformance as fc  # noqa: E402
import plugin_tables  # noqa: E402
import reference  # noqa: E402
import reference_doc  # noqa: E402

ROWS = {r["name"]: r for r in reference.plugin_rows()}
ENTRIES = plugin_tables.conformance_entries()
CUSTOM = plugin_tables.custom_entries()
# The conformance tables' row rules and the row policies each stands for.
POLICIES = {
    "stream": {"skip_missing_rows"},
    "skip_missing": {"skip_missing_rows", "skip_missing_and_infinite_rows"},
    "skip_nan": {"skip_nan_rows"},
    "length_only": {"length_only"},
    "whole_series": {"whole_series"},
    "substitute": {"step_every_row"},
    "codes_present": {"codes_present"},
}


def dtype_of(t: dict) -> pl.DataType:
    if t["type"] == "Struct":
        return pl.Struct({f["name"]: dtype_of(f) for f in t["fields"]})
    return pl.List(pl.Float64) if t["type"] == "List(Float64)" else getattr(pl, t["type"])


def entry_problems(e: fc.PluginEntry, row: dict) -> list[str]:
    """Where an entry of a conformance table and its row disagree."""
    problems = []
    if (e.record or None) != row["record"]:
        problems.append(f"record {e.record!r}, row {row['record']!r}")
    if [(f.name, f.kind) for f in e.fields] != [(k["name"], k["kind"]) for k in row["keywords"]]:
        problems.append(f"keywords {e.fields}, row {row['keywords']}")
    if fc.output_dtype(e) != dtype_of(row["result"]):
        problems.append(f"result {fc.output_dtype(e)}, row {dtype_of(row['result'])}")
    first = e.inputs[0]
    delivered = e.delivered if e.delivered is not None else e.struct[0] if e.struct else e.column or ""
    row_delivered = first if row["delivered_as_first"] else row["delivered"]
    if delivered != row_delivered:
        problems.append(f"delivered as {delivered!r}, row {row_delivered!r}")
    reported = e.reported or (e.struct[0] if e.struct else None)
    if reported != row["reported"]:
        problems.append(f"reported as {reported!r}, row {row['reported']!r}")
    if row["policy"] not in POLICIES[e.policy] or (e.policy == "stream") != (row["rows_from"] == "shortest"):
        problems.append(f"row rule {e.policy}, row {row['policy']} with rows from {row['rows_from']}")
    if e.presence_first != row["presence_first"]:
        problems.append(f"presence first {e.presence_first}, row {row['presence_first']}")
    rows_from = "shortest" if e.policy == "stream" else e.rows_from if e.rows_follow else "own"
    if rows_from != row["rows_from"]:
        problems.append(f"rows from {rows_from}, row {row['rows_from']}")
    inputs = row["inputs"]
    repeats = bool(inputs) and inputs[-1]["repeats"]
    if e.variadic != repeats or (len(e.inputs) != len(inputs) if not repeats else len(e.inputs) < len(inputs)):
        problems.append(f"inputs {e.inputs}, row {[i['name'] for i in inputs]}")
    for k, role in enumerate(e.inputs):
        i = inputs[min(k, len(inputs) - 1)]
        if i["type"] != "any" and fc.input_type(role) != i["type"]:
            problems.append(f"input {role} is {fc.input_type(role)}, row {i['type']}")
    return problems


@pytest.mark.parametrize("name", sorted(ENTRIES))
def test_conformance_table_agrees_with_the_row(name):
    assert name in ROWS, f"{name} is in a conformance table but no row declares it"
    problems = [p for e in ENTRIES[name] for p in entry_problems(e, ROWS[name])]
    assert problems == []


@pytest.mark.parametrize("name", sorted(CUSTOM))
def test_custom_table_names_the_rows_inputs(name):
    """The custom table's inputs are the row's names (a repeated input's roles are
    its name with a suffix: codes_a, codes_b, ...)."""
    row_names = [i["name"] for i in ROWS[name]["inputs"]]
    roles = list(CUSTOM[name].inputs)
    if CUSTOM[name].variadic:
        last = row_names[-1]
        assert all(r == last or r.startswith(last + "_") for r in roles[len(row_names) - 1:]), roles
        roles = roles[:len(row_names) - 1] + [last]
    assert roles == row_names


def test_every_custom_row_is_in_the_custom_table():
    custom_rows = {r["name"] for r in ROWS.values() if r["source"].startswith("custom/")}
    assert custom_rows == set(CUSTOM)


def test_every_row_has_a_known_topic():
    topics = dict(reference.TOPICS)
    assert sorted(r["name"] for r in ROWS.values() if r["topic"] not in topics) == []


def test_binding_topics_name_every_function_and_object_once():
    import tessaline_python as tp
    from tessaline_python import _interface as itf

    names = [n for ns in reference_doc.BINDING_TOPICS.values() for n in ns.split()]
    assert len(names) == len(set(names)), "a binding item has two topics"
    assert set(reference_doc.BINDING_TOPICS) <= dict(reference.TOPICS).keys()
    items = {i.name for i in tp._items if i.kind in (itf.KIND_FUNCTION, itf.KIND_OBJECT)}
    assert sorted(items - set(names)) == [], "binding items without a topic"
    assert sorted(set(names) - items) == [], "topics of items the binding does not have"


def test_doc_entries_name_what_exists():
    """Every prose entry names an item, and its keywords and fields are the item's."""
    import tessaline_python as tp
    from tessaline_python import _docs

    problems = []
    for name, doc in reference_doc.PLUGINS.items():
        if name not in ROWS:
            problems.append(f"{name}: no such plug-in")
            continue
        row = ROWS[name]
        keywords = {k["name"] for k in row["keywords"]}
        fields = {f["name"] for f in row["result"].get("fields", [])}
        problems += [f"{name}: no keyword {k}" for k in doc.keywords if k not in keywords]
        problems += [f"{name}: no field {f}" for f in doc.fields if f not in fields]
    items = {i.name for i in tp._items}
    problems += [f"{name}: no such binding item" for name in _docs.ITEMS if name not in items]
    assert problems == []


# ---- one spelling of each input --------------------------------------------------------


def documents() -> dict[str, str]:
    out = {}
    for path in ("README.md", os.path.join("docs", "reference.md")):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            out[path] = f.read()
    return out


def plugin_tables_of(text: str) -> list[str]:
    """The parts of a document that hold tables of plug-ins: the reference's
    "Plug-ins" sections."""
    return [s for s in re.split(r"^#{2,3} ", text, flags=re.M) if s.startswith("Plug-ins")]


def input_spellings() -> dict[str, set]:
    """Every list of input names the documents give a plug-in, by plug-in: its rows
    in the tables of plug-ins (name first, inputs second) and calls written out
    with names, `name(a, b, keyword=...)`."""
    seen: dict[str, set] = {}
    for path, text in documents().items():
        for table in plugin_tables_of(text):
            for m in re.finditer(r"^\| `(\w+)`(?: \(same as `\w+`\))? \| ([^|]*) \|", table, re.M):
                names = tuple(re.findall(r"`(\w+)(?:\.\.\.)?`", m[2]))
                seen.setdefault(m[1], set()).add((path, names))
        for m in re.finditer(r"`(\w+)\(([^`()]*)\)`", text):
            args = [a.strip() for a in m[2].split(",") if a.strip()]
            if m[1] in ROWS and all(re.fullmatch(r"\w+(=.*)?", a) for a in args):
                seen.setdefault(m[1], set()).add((path, tuple(a for a in args if "=" not in a)))
    return seen


def test_every_plugin_has_one_spelling_of_its_inputs_in_the_documents():
    problems = []
    for name, uses in sorted(input_spellings().items()):
        want = tuple(i["name"] for i in ROWS[name]["inputs"])
        problems += [f"{name} in {path}: {got}, the row: {want}" for path, got in sorted(uses) if got != want]
    assert problems == []
    assert len(input_spellings()) == len(ROWS), "a plug-in missing from the documents' tables"
