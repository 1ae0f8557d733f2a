"""Writes docs/reference.md: every plug-in of tessaline_plugins and every item of
tessaline_python, generated from their declaration tables.

    python scripts/reference.py            # write docs/reference.md
    python scripts/reference.py --check    # exit 1 if docs/reference.md is stale

Plug-ins are read from the tables under plugins/src: the family rows
(TESSALINE_FAMILY_ROW / _DECLARE / _EXPORTS / _ALIAS), the plug-in rows
(TESSALINE_PLUGIN, also those a table macro such as TESSALINE_CANDLE_PATTERNS
expands to), the keyword records (TESSALINE_KWARGS) and the candle table
(core/src/indicators/candles/collection.hpp). Facts a row's cells do not carry
are written on the row itself as a comment in this form:

    TESSALINE_FAMILY_ROW(adx, 3, ...)  // in: high, low, close; warm-up: 2*timeperiod - 1; TA-Lib: ADX

    in       the inputs' names, in order (as many as the row reads)
    warm-up  rows before the first value on clean data, as an expression of the
             keywords (+ - * and max); "as 0" after it when those rows hold 0
             rather than NaN
    TA-Lib   the TA-Lib function of the same behaviour, with the keywords whose
             names differ from its parameters: SMA(period=timeperiod)

The binding's items are read from the built library's embedded interface
description (compiled from python/src/lib/item_table.hpp) through the package's
loader, so PYTHONPATH must reach the built `tessaline_python` (build/pkg).
"""
from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLUGIN_SRC = os.path.join(ROOT, "plugins", "src")
CORE_SRC = os.path.join(ROOT, "core", "src")
CANDLE_TABLE = os.path.join(CORE_SRC, "indicators", "candles", "collection.hpp")
CANDLE_RULES = os.path.join(CORE_SRC, "indicators", "candles")
OUTPUT = os.path.join(ROOT, "docs", "reference.md")

# The macros whose calls declare plug-ins, and the candle table's expander.
ROW_MACROS = ("TESSALINE_FAMILY_ROW", "TESSALINE_FAMILY_DECLARE", "TESSALINE_FAMILY_EXPORTS",
              "TESSALINE_FAMILY_ALIAS", "TESSALINE_PLUGIN", "TESSALINE_CANDLE_PATTERNS", "TESSALINE_CUSTOM_ROW")
# Input kinds of the custom declarations (lib/custom_family.hpp) by their dtype.
CUSTOM_INPUT_TYPES = {"f64": "Float64", "f64_or_zero": "Float64", "boolean_or_false": "Boolean", "any_type": "any"}
INPUT_TYPES = {"Float64Input": "Float64", "UInt32Input": "UInt32", "BooleanInput": "Boolean"}
# A last body parameter that takes that input and every later one: listed as "name..."
EVERY_INPUT = re.compile(r"EveryInput<(\w+)>$")
# Keyword kinds by C++ field type, as the keyword decoder reads them (lib/kwargs.hpp).
KEYWORD_KINDS = {
    "std::size_t": ("usize", "integer >= 0"),
    "double": ("f64", "float"),
    "std::uint8_t": ("u8", "MA-type code, integer 0..255"),
    "bool": ("a boolean", "boolean"),
    "std::vector<double>": ("a sequence", "list of floats"),
}
NOTE_KEYS = ("in", "warm-up", "TA-Lib")
# Result column types by the name of the frame's type function (lib/out_column.hpp).
RESULT_TYPES = {"float64": "Float64", "int32": "Int32", "uint32": "UInt32", "uint64": "UInt64",
                "boolean": "Boolean", "list_float64": "List(Float64)"}


# ---- the rows' facts -------------------------------------------------------------------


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
    import json
    import subprocess

    run = subprocess.run([plugin_rows_program()], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


# ---- the model ---------------------------------------------------------------------


@dataclass
class Keyword:
    name: str
    cpp_type: str
    talib: str | None = None  # the TA-Lib parameter it corresponds to

    @property
    def kind(self) -> str:
        return KEYWORD_KINDS[self.cpp_type][0]

    @property
    def label(self) -> str:
        return KEYWORD_KINDS[self.cpp_type][1]


@dataclass
class Plugin:
    name: str
    source: str  # file of the row that declares the behaviour
    inputs: list  # (name, dtype)
    record: str | None
    keywords: list
    # ("column", dtype, fixed name or None) or ("struct", struct name, [field names][, field dtype or
    # [dtype per field]])
    result: tuple
    warmup: str | None = None  # expression of the keywords
    warmup_zero: bool = False  # warm-up rows hold 0 rather than NaN
    talib: str | None = None
    alias_of: str | None = None


# ---- reading C++ tables ---------------------------------------------------------------


def strip_comments(text: str):
    """The text with comments and string contents kept apart: returns (code, notes)
    where code has every comment blanked (newlines kept) and notes maps a line
    number (0-based) to the text of the // comment on it."""
    out, notes = [], {}
    i, n, line = 0, len(text), 0
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            notes[line] = text[i + 2:j].strip()
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            chunk = text[i:j]
            out.append("".join("\n" if ch == "\n" else " " for ch in chunk))
            line += chunk.count("\n")
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out), notes


def split_defines(code: str):
    """(code without preprocessor lines, {macro: (params, body)} of its function-like #defines)."""
    lines = code.split("\n")
    defines, kept, k = {}, [], 0
    while k < len(lines):
        ln = lines[k]
        if ln.lstrip().startswith("#"):
            full = ln
            while full.rstrip().endswith("\\") and k + 1 < len(lines):
                kept.append("")
                k += 1
                full = full.rstrip()[:-1] + " " + lines[k]
            m = re.match(r"\s*#\s*define\s+(\w+)\(([^)]*)\)\s*(.*)", full)
            if m:
                defines[m[1]] = ([p.strip() for p in m[2].split(",") if p.strip()], m[3].strip())
            kept.append("")
        else:
            kept.append(ln)
        k += 1
    return "\n".join(kept), defines


def balanced(code: str, start: int) -> int:
    """Index just after the bracket group opening at code[start]."""
    depth, i = 0, start
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return i + 1
        elif c in "\"'":
            j = i + 1
            while j < len(code) and code[j] != c:
                j += 2 if code[j] == "\\" else 1
            i = j
        i += 1
    raise ValueError("unbalanced brackets")


def split_args(text: str, limit: int | None = None) -> list[str]:
    """Top-level comma-separated arguments; with `limit`, the rest after limit - 1 commas is one."""
    args, depth, cur, i = [], 0, [], 0
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            cur.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0 and (limit is None or len(args) < limit - 1):
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    if "".join(cur).strip():
        args.append("".join(cur).strip())
    return args


def calls(code: str, names) -> list:
    """(macro, argument text, first line, last line) of each call of a name in `names`."""
    found = []
    for m in re.finditer(r"\b(" + "|".join(map(re.escape, names)) + r")\s*\(", code):
        if m.start() > 0 and (code[m.start() - 1].isalnum() or code[m.start() - 1] == "_"):
            continue
        open_at = m.end() - 1
        end = balanced(code, open_at)
        first = code.count("\n", 0, m.start())
        found.append((m[1], code[open_at + 1:end - 1], first, first + code.count("\n", m.start(), end)))
    return found


def parse_note(text: str) -> dict:
    """The facts of a row comment "in: ...; warm-up: ...; TA-Lib: ..."; {} for any other comment."""
    facts = {}
    for part in text.split(";"):
        key, sep, value = part.partition(":")
        if not sep or key.strip() not in NOTE_KEYS:
            return {}
        facts[key.strip()] = value.strip()
    return facts


def params_of(text: str) -> list:
    """(type, name) of each parameter in a C++ parameter list."""
    out = []
    for p in split_args(text):
        m = re.match(r"(?:const\s+)?([\w:<>]+)\s*&?\s*(\w*)$", p.strip())
        if m:
            out.append((m[1], m[2]))
    return out


@dataclass
class Source:
    path: str
    code: str
    notes: dict
    defines: dict
    header: str = ""


def read_source(path: str) -> Source:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    code, notes = strip_comments(text)
    code, defines = split_defines(code)
    header = []
    for ln in text.split("\n"):
        if ln.startswith("//"):
            header.append(ln[2:].strip())
        elif ln.startswith("#pragma"):
            continue
        else:
            break
    return Source(path, code, notes, defines, " ".join(header))


def included_headers(src: Source, raw: str) -> list[str]:
    out = []
    for inc in re.findall(r'#\s*include\s+"([^"]+)"', raw):
        for base in (PLUGIN_SRC, CORE_SRC):
            p = os.path.join(base, inc)
            if os.path.exists(p):
                out.append(p)
                break
    return out


def first_sentence(text: str) -> str:
    m = re.match(r"(.+?[.:])(\s|$)", text)
    return (m[1] if m else text).rstrip(":.") + "."


def candle_table() -> list:
    """(NAME, name, warm-up) of each row of the candle table; the warm-up is the
    lookback of the pattern's rule."""
    src = read_source(CANDLE_TABLE)
    params, body = src.defines["TESSALINE_CANDLE_PATTERNS"]
    rows = re.findall(r"\b" + params[0] + r"\(\s*(\w+)\s*,\s*(\w+)\s*\)", body)
    structs, lookback = {}, {}
    for fname in sorted(os.listdir(CANDLE_RULES)):
        if not fname.endswith(".hpp"):
            continue
        with open(os.path.join(CANDLE_RULES, fname), encoding="utf-8") as f:
            text = f.read()
        for name, struct in re.findall(r"#define\s+TESSALINE_CANDLE_RULE_(\w+)\s+~\s*,\s*(\w+)", text):
            structs[name] = struct
        for struct, n in re.findall(r"struct\s+(\w+)\s*\{\s*static\s+constexpr\s+std::size_t\s+kLookback\s*=\s*(\d+)",
                                    text):
            lookback[struct] = n
    return [(upper, lower, lookback.get(structs.get(upper, upper))) for upper, lower in rows]


class PluginTables:
    """Every plug-in row, keyword record and helper of plugins/src."""

    def __init__(self):
        self.sources = []
        for d, _, files in sorted(os.walk(PLUGIN_SRC)):
            for f in sorted(files):
                if f.endswith((".cpp", ".hpp")):
                    self.sources.append(os.path.join(d, f))
        self.records, self.helpers, self.functions = {}, {}, {}
        # rows by id: (source, (form, inputs), result cell, make or body cell, facts); exports: (name, row id)
        self.rows, self.exports = {}, []
        parsed = {p: read_source(p) for p in self.sources}
        for src in parsed.values():
            for name, args, _, _ in calls(src.code, ["TESSALINE_KWARGS"]):
                parts = split_args(args)
                self.records[parts[0]] = [tuple(x.strip() for x in p.strip()[1:-1].rsplit(",", 1)) for p in parts[1:]]
            for m in re.finditer(r"\b(\w+)\s*=\s*\[\]\s*\(([^)]*)\)", src.code):
                self.helpers[m[1]] = params_of(m[2])
            for m in re.finditer(r"\b(\w+)\s*\(([^()]*Input[^()]*)\)\s*\{", src.code):
                self.functions[m[1]] = params_of(m[2])
        for src in parsed.values():
            self._read_rows(src)

    def _facts(self, src: Source, first: int, last: int) -> dict:
        facts = {}
        for ln in range(first, last + 1):
            facts.update(parse_note(src.notes.get(ln, "")))
        return facts

    def _read_rows(self, src: Source, code: str | None = None, facts_override: dict | None = None) -> None:
        """The rows of a source (or of `code`, a table macro's expansion in it)."""
        code = src.code if code is None else code
        headers_defines = {}
        with open(src.path, encoding="utf-8") as f:
            raw = f.read()
        for h in included_headers(src, raw):
            headers_defines.update(read_source(h).defines)
        for macro, args, first, last in calls(code, ROW_MACROS):
            facts = facts_override if facts_override is not None else self._facts(src, first, last)
            if macro in ("TESSALINE_FAMILY_ROW", "TESSALINE_FAMILY_DECLARE"):
                rid, n, shape, make = split_args(args, 4)
                self.rows[rid] = (src, ("family", int(n)), shape, make, facts)
                if macro == "TESSALINE_FAMILY_ROW":
                    self.exports.append((rid, rid))
            elif macro in ("TESSALINE_FAMILY_EXPORTS", "TESSALINE_FAMILY_ALIAS"):
                export, row = split_args(args)
                self.exports.append((export, row))
            elif macro == "TESSALINE_CUSTOM_ROW":
                rid, ins, _policy, rule, make = split_args(args, 5)
                kinds = split_args(re.match(r"inputs\((.*?)\)(?:\.\w+\([^)]*\))*$", ins.strip(), re.S)[1])
                types = [CUSTOM_INPUT_TYPES[k.strip()] for k in kinds]
                self.rows[rid] = (src, ("custom", types), rule, make, facts)
                self.exports.append((rid, rid))
            elif macro == "TESSALINE_PLUGIN":
                rid, rule, body = split_args(args, 3)
                self.rows[rid] = (src, ("plugin", None), rule, body, facts)
                self.exports.append((rid, rid))
            elif macro == "TESSALINE_CANDLE_PATTERNS":
                (expand,) = split_args(args)
                params, body = src.defines.get(expand) or headers_defines[expand]
                for upper, lower, lookback in candle_table():
                    text = body
                    for p, v in zip(params, (upper, lower)):
                        text = re.sub(r"\b" + p + r"\b", v, text)
                    text = re.sub(r"\s*##\s*", "", text)
                    row_facts = {"TA-Lib": "CDL" + upper}
                    if lookback is not None:
                        row_facts["warm-up"] = lookback + " as 0"
                    self._read_rows(src, text, row_facts)

    # ---- one plug-in from its row ----

    def _make_params(self, make: str) -> list | None:
        """The parameters of a make lambda or body: a lambda written in the cell, a
        helper lambda named there, or a function."""
        make = make.strip()
        m = re.match(r"\[\]\s*(\(([^)]*)\))?", make)
        if m:
            return params_of(m[2] or "")
        m = re.match(r"&?\s*([\w:]+)", make)
        name = m[1].split("::")[-1] if m else ""
        if name in self.helpers:
            return self.helpers[name]
        if name in self.functions:
            return self.functions[name]
        return None

    def plugin(self, export: str, row: str) -> Plugin:
        src, (form, n_inputs), rule, make, facts = self.rows[row]
        params = self._make_params(make)
        if params is None:
            raise ValueError(f"{export}: cannot read the make cell {make!r}")
        record = params[0][0] if params and params[0][0] not in INPUT_TYPES and not EVERY_INPUT.match(params[0][0]) \
            else None
        if form == "family":
            inputs = [(f"input {k + 1}", "Float64") for k in range(n_inputs)]
        elif form == "custom":
            inputs = [(f"input {k + 1}", t) for k, t in enumerate(n_inputs)]
        else:
            inputs = []
            for t, n in params:
                every = EVERY_INPUT.match(t)
                if every and every[1] in INPUT_TYPES:
                    inputs.append((n + "...", INPUT_TYPES[every[1]]))
                elif t in INPUT_TYPES:
                    inputs.append((n, INPUT_TYPES[t]))
        if "in" in facts:
            names = [x.strip() for x in facts["in"].split(",")]
            if len(names) != len(inputs):
                raise ValueError(f"{export}: the row reads {len(inputs)} inputs, its comment names {len(names)}")
            inputs = [(nm + ("..." if old.endswith("...") else ""), t) for nm, (old, t) in zip(names, inputs)]
        if record is not None and record not in self.records:
            raise ValueError(f"{export}: keyword record {record} not found")
        talib, renames = None, {}
        if facts.get("TA-Lib"):
            m = re.match(r"(\w+)\s*(?:\((.*)\))?$", facts["TA-Lib"])
            talib = m[1]
            for pair in (m[2] or "").split(","):
                if "=" in pair:
                    ours, theirs = (x.strip() for x in pair.split("="))
                    renames[ours] = theirs
        keywords = [Keyword(name, t, renames.get(name, name) if talib else None)
                    for t, name in self.records.get(record, [])]
        warm = facts.get("warm-up")
        zero = bool(warm and warm.endswith(" as 0"))
        if zero:
            warm = warm[:-len(" as 0")].strip()
        return Plugin(export, os.path.relpath(src.path, ROOT), inputs, record, keywords, self._result(row, rule),
                      warm, zero, talib, None if export == row else row)

    def _result(self, row: str, rule: str) -> tuple:
        rule = rule.strip()
        m = re.match(r'(float64|boolean)_struct\("([^"]*)"\s*,(.*?)\)((?:\.\w+\([^)]*\))*)$', rule, re.S)
        if m:
            return ("struct", m[2], re.findall(r'"([^"]*)"', m[3]), RESULT_TYPES[m[1]])
        m = re.match(r'typed_struct\("([^"]*)"\s*,(.*?)\)((?:\.\w+\([^)]*\))*)$', rule, re.S)
        if m:
            names, types = typed_fields(m[2])
            return ("struct", m[1], names, types)
        m = re.match(r'(float64|uint32)_column\("([^"]*)"\)((?:\.\w+\([^)]*\))*)$', rule, re.S)
        if m:
            # Polars names a single column after the first input whatever the field export reports.
            return ("column", RESULT_TYPES[m[1]], None)
        m = re.match(r"struct_result\((.*)\)$", rule)
        if m:
            return ("struct", row, re.findall(r'"([^"]*)"', m[1]))
        m = re.match(r'fixed_struct\("([^"]*)"\s*,\s*\{(.*)\}\)$', rule)
        if m:
            return ("struct", m[1], re.findall(r'"([^"]*)"', m[2]))
        m = re.match(r'fixed_field\("([^"]*)"\s*,\s*struct_type\(\{(.*)\}\)\)$', rule, re.S)
        if m:
            typed = re.findall(r'\{"([^"]*)"\s*,\s*(\w+)_type\(\)\}', m[2])
            return ("struct", m[1], [f for f, _ in typed], [RESULT_TYPES[t] for _, t in typed])
        m = re.match(r'(?:(\w+)_result|first_input\((\w+)_type\(\)\)|fixed_field\("([^"]*)"\s*,\s*(\w+)_type\(\)\))$',
                     rule)
        word = m and (m[1] or m[2] or m[4])
        if word in RESULT_TYPES:
            return ("column", RESULT_TYPES[word], m[3])
        raise ValueError(f"{row}: result rule {rule!r} not understood")

    def plugins(self) -> list:
        out = {}
        for export, row in self.exports:
            out[export] = self.plugin(export, row)
        return sorted(out.values(), key=lambda p: (p.source, p.name))

    def header_of(self, path: str) -> str:
        return read_source(os.path.join(ROOT, path)).header


# ---- the binding ------------------------------------------------------------------------


def binding_items():
    """(functions, records, enumerations, objects) of the built binding library."""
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


# ---- the document -------------------------------------------------------------------------


def typed_fields(text: str) -> tuple[list, list]:
    """The names and types of typed fields; a struct_field("name", ...) nests its own."""
    stack = [([], [])]
    for nested, kind, name in re.findall(r'struct_field\("([^"]*)"|(\w+)_field\("([^"]*)"\)|\)', text):
        if nested:
            stack.append(([nested], []))
        elif kind:
            stack[-1][0].append(name)
            stack[-1][1].append(RESULT_TYPES[kind])
        elif len(stack) > 1:
            (outer, *inner), types = stack.pop()
            stack[-1][0].append(outer)
            stack[-1][1].append((inner, types))
    return stack[0]


def type_text(t) -> str:
    """A field type: its name, or (names, types) of a nested struct."""
    if isinstance(t, str):
        return t
    return "Struct of " + ", ".join(f"`{f}` ({type_text(u)})" for f, u in zip(*t))


def cell(text: str) -> str:
    return text.replace("|", "\\|").replace("\n", " ")


def result_text(p: Plugin) -> str:
    if p.result[0] == "column":
        # Polars names every result after the first input, whatever name the field export reports.
        return f"{p.result[1]}, named after the first input"
    fields, dtype = p.result[2], (p.result[3] if len(p.result) > 3 else "Float64")
    if isinstance(dtype, list):  # one type per field
        return ("Struct of " + ", ".join(f"`{f}` ({type_text(t)})" for f, t in zip(fields, dtype)) +
                ", named after the first input")
    return "Struct of " + ", ".join(f"`{f}`" for f in fields) + f" (each {dtype}), named after the first input"


def warmup_text(p: Plugin) -> str:
    if p.warmup is None:
        return "not stated"
    return f"`{p.warmup}`" + (" (rows hold 0)" if p.warmup_zero else "")


def keywords_text(p: Plugin) -> str:
    if not p.keywords:
        return "none"
    parts = []
    for k in p.keywords:
        s = f"`{k.name}`: {k.label}"
        if k.talib:
            s += f", TA-Lib `{k.talib}`"
        parts.append(s)
    return "<br>".join(parts)


def render(tables: PluginTables, binding) -> str:
    plugins = tables.plugins()
    out = [
        "# Reference",
        "",
        "<!-- Generated by `make reference` (scripts/reference.py) from the declaration tables; do not edit. -->",
        "",
        "Every plug-in of `tessaline_plugins` and every item of `tessaline_python`. A test in `make test`",
        "(tests/test_reference.py) fails when this page and the built libraries disagree.",
        "",
        "## Plug-ins (`tessaline_plugins`)",
        "",
        "Call a plug-in through Polars, always with `is_elementwise=False` (indicators carry state from row",
        "to row), passing its inputs in the order listed and every keyword it lists (none is optional):",
        "",
        "```python",
        "import polars as pl",
        "import tessaline_plugins",
        "from polars.plugins import register_plugin_function",
        "",
        "adx = register_plugin_function(",
        "    plugin_path=tessaline_plugins.__file__, function_name=\"adx\",",
        "    args=[pl.col(\"high\"), pl.col(\"low\"), pl.col(\"close\")], kwargs={\"timeperiod\": 14},",
        "    is_elementwise=False,",
        ").alias(\"adx_14\")",
        "```",
        "",
        "- **inputs**: the columns the plug-in reads, in order, and the type each must have (cast integer",
        "  prices with `.cast(pl.Float64)`); `name...` is one input or more of that type. A missing input row",
        "  gives a missing result row, a NaN input row a NaN (missing in an integer result); neither steps",
        "  the indicator. Regime codes are not measurements: `regimes_ensemble` reads a missing code as 0.",
        "- **keywords**: every keyword is required; a call without keywords fails with \"EOF while parsing\".",
        "  Integers are accepted for floats. Where the name differs from TA-Lib's parameter, the TA-Lib name",
        "  is given.",
        "- **result**: a column, or a struct of the fields listed (`.struct.field(\"...\")`, `.struct.unnest()`),",
        "  named after the first input: name it with `.alias(...)`, or `with_columns` replaces that input.",
        "- **warm-up**: rows before the first value on clean data, as a function of the keywords; those rows",
        "  are NaN (or hold 0 where stated).",
        "- **TA-Lib**: the TA-Lib function the plug-in is compared with in the tests (README, \"Known",
        "  differences from TA-Lib\", lists where they deliberately differ).",
        "",
    ]
    by_source = {}
    for p in plugins:
        by_source.setdefault(p.source, []).append(p)
    for source, group in by_source.items():
        out += [f"### {source}", ""]
        header = tables.header_of(source)
        if header:
            out += [first_sentence(header), ""]
        out += ["| plug-in | inputs | keywords | result | warm-up | TA-Lib |", "|---|---|---|---|---|---|"]
        for p in group:
            name = f"`{p.name}`" + (f" (same as `{p.alias_of}`)" if p.alias_of else "")
            inputs = ", ".join(f"`{n}` {t}" for n, t in p.inputs)
            out.append("| " + " | ".join(cell(x) for x in (
                name, inputs, keywords_text(p), result_text(p), warmup_text(p), p.talib or "-")) + " |")
        out.append("")

    functions, records, enums, objects = binding
    out += [
        "## Binding (`tessaline_python`)",
        "",
        "`import tessaline_python` builds these from the library's embedded interface description. A call",
        "that fails raises `tessaline_python.TessalineError`. Types: `f64` float, `u32`/`u64` unsigned",
        "integers, `i8`/`i32` signed integers, `boolean`, `text` str, `seq<T>` a list (a NumPy float64 array",
        "is accepted for `seq<f64>`), `opt<T>` the value or None; a record is a named tuple.",
        "",
        "### Functions",
        "",
        "| function | arguments | result |",
        "|---|---|---|",
    ]
    for f in functions:
        args = ", ".join(f"`{a}`: `{t!r}`" for a, t in f.args) or "none"
        doc = f" ({f.doc})" if f.doc else ""
        out.append(f"| `{f.name}` | {cell(args)} | `{f.ret!r}`{cell(doc)} |")
    out.append("")
    if records:
        out += ["### Records", "", "| record | fields |", "|---|---|"]
        for r in records:
            fields = ", ".join(f"`{n}`: `{t!r}`" + (f" ({d})" if d else "") for n, t, d in r.fields)
            out.append(f"| `{r.name}` | {cell(fields)} |")
        out.append("")
    if enums:
        out += ["### Enumerations", "", "| enumeration | variants (values from 1) |", "|---|---|"]
        for e in enums:
            out.append(f"| `{e.name}` | {', '.join(f'`{v}`' for v in e.variants)} |")
        out.append("")
    if objects:
        out += ["### Streaming objects", "", "| object | member | arguments | result |", "|---|---|---|---|"]
        for name in sorted(objects):
            for m in objects[name]["members"]:
                args = ", ".join(f"`{a}`: `{t!r}`" for a, t in m.args) or "none"
                out.append(f"| `{name}` | `{m.name}` | {cell(args)} | `{m.ret!r}` |")
        out.append("")
    return "\n".join(out)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--check", action="store_true", help="fail if docs/reference.md differs from the tables")
    args = ap.parse_args(argv)
    text = render(PluginTables(), binding_items())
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
