"""Hardening of both libraries in their real hosts.

- Every plug-in the library exports (found in its dynamic symbol table) runs in
  real Polars over hostile inputs: huge periods, negative, NaN and infinite
  floats where a size is expected, empty and one-row columns, all-NaN,
  all-missing and infinite columns. Each case must give a value of one row per
  input row or a ComputeError; a fault that is an allocation failure means memory
  was sized by a parameter, which is a failure too.
- Every custom plug-in (plugins/tests/test_custom_family.py's declaration table)
  runs over cases generated from its declaration: each keyword at the hostile
  values of its kind, the declared keywords over hostile data and inputs of other
  lengths. A case whose outcome the plug-in documents gives exactly that; every
  other case a value of the declared shape or a ComputeError.
- Every binding function runs through our loader over hostile arguments of its
  declared types; each call gives a value or TessalineError.
- Sixteen threads evaluate a mix of plug-ins on shared frames at once, and call
  the binding's functions at once; every result equals the single-threaded one,
  and every failure carries its own message (last errors stay per thread).

The hostile cases run in a child process (this file run as a script), under an
address-space limit, so that a crash, a hang or a runaway allocation takes only
the child down: the parent restarts it after the case at fault and reports that
case. Keyword values come from a table by field name (PLUGIN_KWARGS for
plug-ins whose fields alone do not make a valid set); a plug-in's missing fields,
their kinds and its input count and types are found from the frame's own error
messages, so plug-ins that land later are covered without edits here.
"""
from __future__ import annotations

import datetime
import hashlib
import importlib.util
import json
import os
import queue
import random
import re
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import polars as pl
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import family_conformance as fc  # noqa: E402
import oracle  # noqa: E402
import plugin_tables  # noqa: E402
from plugin_host import plugin, plugin_path  # noqa: E402

PREFIX = "_polars_plugin_"
NOT_PLUGINS = {"get_version", "get_last_error_message"}
ROLES = ("open", "high", "low", "close", "volume")
PANIC = "PANIC"
MEMORY_FAULT = re.compile(r"bad_alloc|out of memory|allocation", re.I)
ADDRESS_SPACE = 8 << 30  # the child's limit: far above what the data needs, far below a period's worth
CASE_WATCHDOG = 120  # seconds without progress before a child counts as hung
THREADS = 16
# Whole-series plug-ins whose result has a row count of its own (one row per regime code
# below num_states, or per such code that occurs).
OWN_ROW_COUNT = {"regimes_transition_matrix", "regimes_duration_stats"}

# ---- keyword values ---------------------------------------------------------------

# Plausible values by field name, for any plug-in whose record has the field.
FIELD_VALUES = {
    "period": 5, "timeperiod": 5, "timeperiod1": 3, "timeperiod2": 5, "timeperiod3": 7,
    "fast": 3, "slow": 8, "signal": 4, "fastperiod": 3, "slowperiod": 8, "signalperiod": 4,
    "matype": 0, "fastmatype": 0, "slowmatype": 0, "signalmatype": 0,
    "nbdev": 1.0, "nbdevup": 2.0, "nbdevdn": 2.0, "vfactor": 0.7,
    "fastlimit": 0.5, "slowlimit": 0.05, "acceleration": 0.02, "maximum": 0.2, "penetration": 0.3,
    "optinacceleration": 0.02, "optinmaximum": 0.2,
    "minperiod": 2, "maxperiod": 10,
    "fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3, "slowd_matype": 0,
    "fastd_period": 3, "fastd_matype": 0,
}
# Whole dictionaries for plug-ins whose fields need values that fit together.
PLUGIN_KWARGS: dict[str, dict] = {
    "macd": {"fast": 3, "slow": 8, "signal": 4},
    "bbands": {"timeperiod": 5, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 0},
}
VALUE_BY_KIND = {"usize": 5, "f64": 1.0, "u8": 0, "a boolean": True, "a sequence": [1.0, 2.0]}

NAN, INF = float("nan"), float("inf")
# Hostile keyword values by field kind (as the keyword reader names the kinds).
HOSTILE_KWARGS = {
    "usize": [0, 1, 2**31, 2**32 + 1, 10**9, 2**62, 2**63 - 1, 2**64, -1, -(2**63), NAN, INF, -INF, 2.5, -3.0],
    "f64": [NAN, INF, -INF, -1.0, 0.0, -0.0, 1e308, -1e308, 5e-324, 10**30],
    "u8": [0, 255, 256, -1, NAN, 9],
    "a boolean": [False],
    "a sequence": [[], [NAN], [INF] * 3, [1e308] * 100],
}

# ---- hostile data -------------------------------------------------------------------


def _columns(values: dict) -> pl.DataFrame:
    return pl.DataFrame({r: pl.Series(r, values[r], dtype=pl.Float64) for r in ROLES})


def _filled(n: int, value) -> pl.DataFrame:
    return _columns({r: [value] * n for r in ROLES})


def hostile_frames() -> dict[str, pl.DataFrame]:
    bars = oracle.ohlcv(64, seed=3)
    normal = _columns(bars)
    inf = {r: bars[r].copy() for r in ROLES}
    for r in ROLES:
        inf[r][::5] = INF
        inf[r][3::7] = -INF
    mixed = {r: bars[r].tolist() for r in ROLES}
    for r in ROLES:
        for i in range(0, 64, 3):
            mixed[r][i] = [NAN, None, INF, -INF][(i // 3) % 4]
    parts = [normal.slice(0, 3), normal.slice(0, 0), normal.slice(3, 10), normal.slice(13, 51)]
    return {
        "normal": normal,
        "empty": normal.head(0),
        "one_row": normal.head(1),
        "two_rows": normal.head(2),
        "all_nan": _filled(64, NAN),
        "all_missing": _filled(64, None),
        "infinities": _columns(inf),
        "all_inf": _filled(64, INF),
        "all_minus_inf": _filled(64, -INF),
        "nan_missing_inf": _columns(mixed),
        "huge": _columns({r: [1e308, -1e308] * 32 for r in ROLES}),
        "tiny": _filled(64, 5e-324),
        "zeros": _filled(64, 0.0),
        "constant": _filled(64, 100.0),
        "negative": _columns({r: -bars[r] for r in ROLES}),
        "chunked": pl.concat(parts, rechunk=False),
    }


# ---- plug-ins: discovery and cases ---------------------------------------------------


def _elf_module():
    """The loader's ELF symbol reader, loaded on its own (the package itself is not imported)."""
    spec = importlib.util.find_spec("tessaline_python")
    path = os.path.join(spec.submodule_search_locations[0], "_elf.py")
    mod_spec = importlib.util.spec_from_file_location("_tessaline_elf", path)
    mod = importlib.util.module_from_spec(mod_spec)
    mod_spec.loader.exec_module(mod)
    return mod


def plugin_names() -> list[str]:
    """Every plug-in exported with its field export."""
    try:
        symbols = _elf_module().dynamic_symbols(plugin_path())
    except (ImportError, AttributeError, OSError):
        return []
    names = []
    for s in symbols:
        if s.startswith(PREFIX) and not s.startswith(PREFIX + "field_"):
            n = s[len(PREFIX):]
            if n not in NOT_PLUGINS and PREFIX + "field_" + n in symbols:
                names.append(n)
    return sorted(names)


def error_text(e: pl.exceptions.ComputeError) -> str:
    """The plug-in's message behind a ComputeError (PANIC for a panic)."""
    text = str(e)
    if text.startswith("the plugin panicked"):
        return PANIC
    text = text.split("\n\nThis error occurred in the following expression:")[0]
    prefix = "the plugin failed with message: "
    return text[len(prefix):] if text.startswith(prefix) else text


def plugin_expr(name: str, inputs: list, kwargs: dict | None, names: list[str] | None = None) -> pl.Expr:
    """The plug-in over the role columns `inputs` ((role, dtype) pairs)."""
    args = []
    for k, (role, dtype) in enumerate(inputs):
        e = pl.col(role)
        if dtype != "Float64":
            e = e.cast(getattr(pl, dtype), strict=False)
        if names is not None:
            e = e.alias(names[k])
        args.append(e)
    return plugin(name, *args, kwargs=kwargs)


def evaluate(frame: pl.DataFrame, expr: pl.Expr, engine: str = "in-memory"):
    """("value", series) | ("error", message) | ("other", description)."""
    try:
        return "value", frame.lazy().select(expr).collect(engine=engine).to_series()
    except pl.exceptions.ComputeError as e:
        return "error", error_text(e)
    except BaseException as e:  # Polars' own panics derive from BaseException
        return "other", f"{type(e).__name__}: {e}"


PROBE = re.compile(r'string "probe", expected (usize|f64|u8|a boolean|a sequence)')


def _fits(value, kind: str) -> bool:
    if kind == "a boolean":
        return isinstance(value, bool)
    if kind == "a sequence":
        return isinstance(value, list)
    if isinstance(value, bool):
        return False
    if kind == "f64":
        return isinstance(value, (int, float))
    return isinstance(value, int) and 0 <= value <= (255 if kind == "u8" else 2**63 - 1)


def discover(name: str, frame: pl.DataFrame) -> dict | None:
    """Keyword values, field kinds and inputs that give `name` a value on good data,
    found from the frame's messages: the missing field, its kind (from the reader's
    answer to a text value), an input's expected type, a missing input (a fault).
    None when no combination works."""
    kwargs = dict(PLUGIN_KWARGS.get(name, {}))
    inputs = [["open", "Float64"]]

    def kind_of(field: str, kw: dict) -> str | None:
        _, out = evaluate(frame, plugin_expr(name, inputs, dict(kw, **{field: "probe"})))
        m = PROBE.search(out)
        return m[1] if m else None

    for _ in range(60):
        outcome, out = evaluate(frame, plugin_expr(name, inputs, kwargs))
        if outcome == "value":
            break
        if outcome != "error":
            return None
        if "EOF while parsing" in out and not kwargs:
            kwargs = {"_": 0}  # a dictionary (extra keys are ignored), so that the reader names a missing field
            continue
        m = re.search(r"missing field `(\w+)`", out)
        if m:
            # The fields present were all read: only the new one can be of the wrong kind.
            kind = kind_of(m[1], kwargs) or "usize"
            value = FIELD_VALUES.get(m[1])
            kwargs[m[1]] = value if value is not None and _fits(value, kind) else VALUE_BY_KIND[kind]
            continue
        m = re.search(r"expected `(\w+)`, got `[^`]*` for series with name `(\w+)`", out)
        if m and m[2] in ROLES:
            k = [r for r, _ in inputs].index(m[2])
            if inputs[k][1] == m[1]:
                return None
            inputs[k][1] = m[1]
            continue
        if out == PANIC and len(inputs) < len(ROLES):
            inputs.append([ROLES[len(inputs)], "Float64"])  # a missing input is a fault
            continue
        return None
    else:
        return None
    kwargs.pop("_", None)
    kinds = {f: kind_of(f, kwargs) for f in kwargs}
    return {"kwargs": kwargs, "kinds": kinds, "inputs": [tuple(i) for i in inputs]}


def plugin_cases(name: str, base: dict, frames: dict):
    """(case id, frame name, keyword dictionary) of one plug-in."""
    for fname in frames:
        yield f"data:{fname}", fname, base["kwargs"]
    for field, kind in base["kinds"].items():
        for v in HOSTILE_KWARGS.get(kind, []):
            for fname in ("normal", "one_row", "empty"):
                yield f"kwarg:{field}={v!r}:{fname}", fname, dict(base["kwargs"], **{field: v})


def run_plugin_case(name: str, base: dict, frame: pl.DataFrame, kwargs: dict) -> dict:
    kind, out = evaluate(frame, plugin_expr(name, base["inputs"], kwargs))
    if kind == "value":
        return {"outcome": "value", "length": out.len(), "rows": frame.height, "dtype": str(out.dtype)}
    return {"outcome": kind, "message": out}


# ---- custom plug-ins: hostile cases generated from their declarations -------------------
#
# Each entry of the custom declaration table (plugins/tests/test_custom_family.py: inputs by
# role, keyword fields and kinds, row policy, result shape) yields its cases: every keyword at
# the hostile values of its kind, on a 64-row and a 3-row frame, and the entry's valid keywords
# over hostile data. A case whose outcome the plug-in's documented behaviour fixes must give
# exactly that; every other case a column of the declared shape or a ComputeError.

USIZE_MAX = 2**63 - 1  # the largest size the keyword decoder accepts
CUSTOM_KWARGS = {
    "usize": [0, 1, 2**32, USIZE_MAX],
    "f64": [0.0, -1.0, NAN, INF, -INF],
    "bool": [False, True],
    "u8": [0, 255],
    "list": [[], [NAN], [100.0, NAN, 120.0], [float(v) for v in np.linspace(-500.0, 500.0, 10_000)]],
}
CUSTOM_ROWS = 64
# Regime codes across the whole UInt32 range, table values and values past them.
EXTREME_CODES = [0, 1, 2, 3, 4, 5, 255, 256, 259, 260, 2**16, 2**31, 2**32 - 2, 2**32 - 1]
TOO_LARGE = "could not parse kwargs: 'decoding error: integer too large'\n\nCheck: registration of kwargs in the plugin."


def custom_entries() -> dict:
    """The custom declaration table, by plug-in name."""
    return plugin_tables.custom_entries()


def _custom_frame(entry, bars: dict, rows: int, **replace) -> pl.DataFrame:
    """The entry's inputs over `rows` bars; `measure=v` replaces every measurement by v
    (None: missing), `codes=[...]` every regime code (cycled)."""
    cols = {}
    for r in entry.inputs:
        if "measure" in replace and fc.is_measurement(r):
            cols[r] = pl.Series(r, [replace["measure"]] * rows, dtype=pl.Float64)
        elif "codes" in replace and fc.is_code(r):
            codes = replace["codes"]
            cols[r] = pl.Series(r, [codes[i % len(codes)] for i in range(rows)], dtype=pl.UInt32)
        else:
            cols[r] = pl.Series(r, fc.role_values(r, bars)[:rows])
    return pl.DataFrame(cols)


def documented_outcome(entry, kwargs: dict, rows: int):
    """The outcome the plug-in's documented behaviour fixes for these keywords on clean
    bars of `rows` rows: ("error", message), ("fill", value) or None (not fixed)."""
    name, kw = entry.name, kwargs
    if name == "gmm":
        return "fill", 0
    if name == "alma" and kw["period"] > 2**28:
        return "error", PANIC  # capacity overflow, before any row
    if name == "autotune_filter" and kw["window"] >= 2**62:
        return "error", PANIC
    if name == "market_structure" and kw["swing_strength"] > 2**63 - 3:
        return "error", PANIC
    if name in ("regimes_transition_matrix", "regimes_next_state_prob") and kw["num_states"] > 2048:
        return "error", f"num_states must be at most 2048, got {kw['num_states']}"
    if name == "mama" and rows >= 6:
        fast, slow = kw["fastlimit"], kw["slowlimit"]
        if fast != fast or slow != slow or slow > fast:
            return "error", PANIC
    if name == "regimes_tar" and any(t != t for t in kw["thresholds"]) and (len(kw["thresholds"]) >= 2 or rows):
        return "error", PANIC  # two or more cannot be ordered; one cannot be compared with a value
    if name == "mavp" and kw["minperiod"] > kw["maxperiod"] >= 1 and rows >= kw["maxperiod"]:
        return "error", PANIC  # once maxperiod rows have been used
    if name == "volatility_clusterer" and rows > 0:
        if kw["k"] < 2:
            return "error", PANIC
        if kw["window_size"] < 10 * kw["k"]:
            return "fill", 0
    if name == "donchian_channels" and kw["period"] == 0:
        return "fill", {"upper": -1.7976931348623157e308, "middle": 0.0, "lower": 1.7976931348623157e308}
    return None


def custom_cases(entry, bars: dict):
    """(case id, frame, argument expressions or None, keywords, expected) of one entry;
    expected is ("shape", rows), ("error", message) or ("fill", value or None or NaN)."""
    n = CUSTOM_ROWS
    frames = {"normal": _custom_frame(entry, bars, n), "short": _custom_frame(entry, bars, 3)}
    for field in entry.fields:
        for v in CUSTOM_KWARGS[field.kind]:
            kw = dict(entry.kwargs, **{field.name: v})
            for fname, frame in frames.items():
                fixed = documented_outcome(entry, kw, frame.height)
                yield f"{field.name}={v if not isinstance(v, list) else f'[{len(v)} values]'!s:.40}:{fname}", \
                    frame, None, kw, fixed or ("shape", frame.height)
        if field.kind == "usize":  # one past the decoder's range
            kw = dict(entry.kwargs, **{field.name: USIZE_MAX + 1})
            yield f"{field.name}=2**63", frames["short"], None, kw, ("error", TOO_LARGE)
    measured = [r for r in entry.inputs if fc.is_measurement(r)]
    base = documented_outcome(entry, entry.kwargs, n)

    def data(cid, frame, skipped=None):
        rows = frame.height
        fixed = documented_outcome(entry, entry.kwargs, rows)
        if fixed is None and skipped is not None and rows:
            fixed = skipped
        yield cid, frame, None, entry.kwargs, fixed or ("shape", rows)

    yield from data("empty", frames["normal"].head(0))
    yield from data("one_row", frames["normal"].head(1))
    # Every row skipped: what the row policy gives such a row.
    skipped = {"skip_missing": "missing", "stream": "missing", "skip_nan": NAN, "whole_series": 0,
               "length_only": 0, "codes_present": "missing"}
    if measured:
        yield from data("all_missing", _custom_frame(entry, bars, n, measure=None),
                        ("fill", skipped[entry.policy]) if entry.policy in skipped else None)
        nan_fill = {"skip_missing": NAN, "stream": NAN, "skip_nan": NAN, "whole_series": 0, "length_only": 0}
        yield from data("all_nan", _custom_frame(entry, bars, n, measure=NAN),
                        ("fill", nan_fill[entry.policy]) if entry.policy in nan_fill else None)
        for label, value in (("all_inf", INF), ("all_minus_inf", -INF)):
            yield from data(label, _custom_frame(entry, bars, n, measure=value))
        normal = frames["normal"]
        inf = normal.with_columns(
            [normal[r].scatter(list(range(0, n, 5)), INF).scatter(list(range(3, n, 7)), -INF) for r in measured])
        yield from data("infinities", inf)
    else:
        yield from data("all_missing", _custom_frame(entry, bars, n, codes=[None]),
                        ("fill", "missing") if entry.policy == "codes_present" and entry.rows_follow else None)
        yield from data("extreme_codes", _custom_frame(entry, bars, n, codes=EXTREME_CODES))
    # Later inputs shorter and longer than the row-count input.
    frame = frames["normal"]
    rows_from = entry.rows_from
    for k, role in enumerate(entry.inputs):
        if k == rows_from:
            continue
        for label, arg in (("shorter", pl.col(role).head(n - 1)), ("empty", pl.col(role).head(0)),
                           ("longer", pl.col(role).append(pl.col(role).head(5)))):
            args = [arg if j == k else pl.col(r) for j, r in enumerate(entry.inputs)]
            if label == "longer":
                want = base or ("shape", n)
            elif entry.policy == "stream":  # the shared loop: the shorter input's length
                want = base or ("shape", None)
            else:
                want = ("error", PANIC)
            yield f"input {k} {label}", frame, args, entry.kwargs, want


def _leaves(series: pl.Series) -> list[pl.Series]:
    if series.dtype == pl.Struct:
        return [x for f in series.struct.fields for x in _leaves(series.struct.field(f))]
    return [series]


def judge_custom(entry, frame: pl.DataFrame, kind: str, out, expected) -> list[str]:
    """What is wrong with a case's outcome (nothing: [])."""
    want, value = expected
    if kind == "error":
        if want == "error" and out != value:
            return [f"failed with {out!r:.200}, want {value!r}"]
        if want == "fill":
            return [f"failed with {out!r:.200}, want a value"]
        return []
    if want == "error":
        return [f"gave a value, want the failure {value!r}"]
    problems = []
    if out.dtype != fc.output_dtype(entry):
        problems.append(f"dtype {out.dtype}, want {fc.output_dtype(entry)}")
    rows = value if want == "shape" else frame.height
    if entry.rows_follow and rows is not None and out.len() != rows:
        problems.append(f"{out.len()} rows, want {rows}")
    if want == "fill" and not problems and entry.rows_follow:
        for leaf in _leaves(out):
            fill = value.get(leaf.name) if isinstance(value, dict) else value
            if fill == "missing" or (fill != fill and not leaf.dtype.is_float()):
                ok = leaf.null_count() == leaf.len()
            elif fill != fill:
                ok = leaf.null_count() == 0 and leaf.is_nan().all()
            else:
                ok = leaf.null_count() == 0 and (leaf == fill).all()
            if not ok:
                problems.append(f"{leaf.name} is {leaf.head(8).to_list()}..., want {fill!r} throughout")
    return problems


def run_custom_case(entry, frame: pl.DataFrame, args, kwargs: dict, expected) -> dict:
    expr = plugin(entry.name, *(args or entry.inputs), kwargs=kwargs or None)
    kind, out = evaluate(frame, expr)
    result = {"outcome": kind}
    if kind != "value":
        result["message"] = out
    if kind != "other":
        result["problems"] = judge_custom(entry, frame, kind, out, expected)
    return result


# ---- binding functions: values and cases ----------------------------------------------


def binding_module():
    import tessaline_python

    return tessaline_python


def binding_functions(tp) -> list:
    return sorted((i for i in tp._items if i.kind == 0), key=lambda i: i.name)


def plausible(t, arg: str, series: list):
    """A good value of wire type `t` for argument `arg`."""
    from tessaline_python import _wire as w

    if t is w.F64:
        return 2.0
    if t is w.BOOL:
        return True
    if isinstance(t, w.Scalar):
        return 5 if t.name in ("u32", "u64", "i32") else 1
    if t is w.TEXT:
        return "NIFTY"
    if isinstance(t, w.Sequence):
        if t.element is w.F64:
            return list(series)
        return [plausible(t.element, arg, series) for _ in series]
    if isinstance(t, w.Optional):
        return None
    if isinstance(t, w.RecordType):
        return t.cls(*[plausible(ft, f, series) for f, ft in t.fields])
    if isinstance(t, w.EnumType):
        return t.cls(1)
    raise TypeError(f"no plausible value for {t!r}")


def hostile_values(t) -> list:
    from tessaline_python import _wire as w

    if t is w.F64:
        return [NAN, INF, -INF, -1.0, 0.0, 1e308, 5e-324]
    if t is w.U64:
        return [0, 1, 2**32, 2**63 - 1, 2**64 - 1]
    if t is w.U32:
        return [0, 1, 2**32 - 1]
    if t is w.I32:
        return [-(2**31), -1, 0, 2**31 - 1]
    if t is w.I8:
        return [-128, -1, 0, 127]
    if t is w.TEXT:
        return ["", "\u00fc" * 1000]
    if isinstance(t, w.Sequence) and t.element is w.F64:
        return [[], [100.0], [NAN] * 64, [INF, -INF] * 32, [1e308, -1e308] * 32, [0.0] * 64]
    if isinstance(t, w.Sequence):
        return [[]]
    if isinstance(t, w.EnumType):
        return [t.cls(i + 1) for i in range(len(t.variants))]
    return []


def binding_cases(item, series: list):
    """(case id, argument list) of one binding function: each argument hostile in turn.
    None for a function taking a value this test cannot make (a streaming object)."""
    try:
        good = [plausible(t, a, series) for a, t in item.args]
    except TypeError:
        return
    yield "plausible", good
    for k, (a, t) in enumerate(item.args):
        for v in hostile_values(t):
            yield f"{a}={v!r:.40}", good[:k] + [v] + good[k + 1:]


def call_binding(tp, fn_name: str, args: list):
    try:
        return "value", getattr(tp, fn_name)(*args)
    except tp.TessalineError as e:
        return "error", str(e)
    except BaseException as e:
        return "other", f"{type(e).__name__}: {e}"


# ---- the child process ----------------------------------------------------------------


def _emit(**kw):
    sys.stdout.write(json.dumps(kw) + "\n")
    sys.stdout.flush()


def child_main(argv: list[str]) -> None:
    import resource

    if "asan" not in os.environ.get("LD_PRELOAD", ""):  # the sanitizer needs its shadow memory
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    what, resume_unit, resume_case, err_path = argv
    resume_case = int(resume_case)  # -1: skip resume_unit altogether
    err = open(err_path, "rb")
    err.seek(0, os.SEEK_END)

    def faults():
        lines = err.read().decode("utf-8", "replace").splitlines()
        return [line for line in lines if line.startswith("tessaline_plugins fault")]

    if what == "plugins":
        frames = hostile_frames()
        units = plugin_names()
    elif what == "custom":
        entries = custom_entries()
        bars = oracle.ohlcv(CUSTOM_ROWS, seed=3)
        units = sorted(entries)
    else:
        tp = binding_module()
        series = oracle.random_walk(200, seed=5).tolist()
        items = {i.name: i for i in binding_functions(tp)}
        units = sorted(items)
    for unit in units:
        if resume_unit and (unit < resume_unit or (unit == resume_unit and resume_case < 0)):
            continue
        skip_before = resume_case if unit == resume_unit else 0
        if skip_before == 0:
            _emit(event="start", unit=unit, case=0, id="discover")
        if what == "plugins":
            base = discover(unit, frames["normal"])
            cases = [] if base is None else list(plugin_cases(unit, base, frames))
        elif what == "custom":
            base = {"inputs": list(entries[unit].inputs), "kwargs": entries[unit].kwargs}
            cases = list(custom_cases(entries[unit], bars))
        else:
            base = {"args": [[a, repr(t)] for a, t in items[unit].args]}
            cases = list(binding_cases(items[unit], series))
        if skip_before == 0:
            _emit(event="done", unit=unit, case=0, id="discover", base=base, faults=faults())
        for k, case in enumerate(cases, start=1):
            if k < skip_before:
                continue
            _emit(event="start", unit=unit, case=k, id=case[0])
            if what == "plugins":
                result = run_plugin_case(unit, base, frames[case[1]], case[2])
            elif what == "custom":
                result = run_custom_case(entries[unit], *case[1:])
            else:
                kind, out = call_binding(tp, unit, case[1])
                result = {"outcome": kind}
                if kind != "value":
                    result["message"] = out
            _emit(event="done", unit=unit, case=k, id=case[0], faults=faults(), **result)
        resume_unit = ""
    _emit(event="end")


def run_child(what: str) -> dict:
    """Runs every case of `what` ("plugins" or "binding") in child processes and
    returns {unit: {"base": ..., "cases": {id: result}}}; a case during which the
    child died or hung gets outcome "crash" or "hang"."""
    units: dict = {}
    crashes: dict = {}
    resume = ("", 0)
    env = dict(os.environ, POLARS_VERBOSE="1")
    for _ in range(200):  # restarts
        with tempfile.NamedTemporaryFile(prefix="hardening_", suffix=".err") as err:
            proc = subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--child", what, resume[0], str(resume[1]), err.name],
                stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL, env=env, text=True,
            )
            lines: queue.Queue = queue.Queue()
            reader = threading.Thread(target=lambda: [lines.put(x) for x in proc.stdout] + [lines.put(None)],
                                      daemon=True)
            reader.start()
            current, finished, hung = None, False, False
            while True:
                try:
                    line = lines.get(timeout=CASE_WATCHDOG)
                except queue.Empty:
                    proc.kill()
                    hung = True
                    break
                if line is None:
                    break
                msg = json.loads(line)
                if msg["event"] == "end":
                    finished = True
                elif msg["event"] == "start":
                    current = msg
                else:
                    current = None
                    unit = units.setdefault(msg["unit"], {"base": None, "cases": {}})
                    if msg["case"] == 0:
                        unit["base"] = msg["base"]
                        unit["discover_faults"] = msg["faults"]
                    else:
                        unit["cases"][msg["id"]] = msg
            proc.wait()
            if finished and proc.returncode == 0:
                return units
            if current is None:
                raise AssertionError(f"hardening child for {what} failed outside a case (exit {proc.returncode}): "
                                     + open(err.name, errors="replace").read()[-3000:])
            tail = open(err.name, errors="replace").read()[-2000:]
            unit = units.setdefault(current["unit"], {"base": None, "cases": {}})
            unit["cases"][current["id"]] = {"outcome": "hang" if hung else "crash", "exit": proc.returncode,
                                            "message": tail}
            # Resume after the case at fault; a hang, a fault in discovery or a third
            # crash skips the rest of the unit.
            crashes[current["unit"]] = crashes.get(current["unit"], 0) + 1
            skip = hung or current["case"] == 0 or crashes[current["unit"]] >= 3
            resume = (current["unit"], -1 if skip else current["case"] + 1)
    raise AssertionError("the hardening child kept dying")


# ---- tests: hostile inputs ------------------------------------------------------------

PLUGINS = plugin_names()


@pytest.fixture(scope="module")
def plugin_results():
    if not PLUGINS:
        pytest.skip("plug-in library not built")
    return run_child("plugins")


@pytest.fixture(scope="module")
def binding_results():
    return run_child("binding")


def _failures(cases: dict, extra=None) -> list[str]:
    bad = []
    for cid, r in sorted(cases.items()):
        if r["outcome"] in ("crash", "hang", "other"):
            bad.append(f"{cid}: {r['outcome']} {r.get('exit', '')} {r.get('message', '')[-600:]}")
        elif any(MEMORY_FAULT.search(f) for f in r.get("faults", [])) or MEMORY_FAULT.search(r.get("message", "")):
            bad.append(f"{cid}: memory sized by a parameter: {r.get('faults') or r.get('message')}")
        elif extra is not None:
            bad += [f"{cid}: {x}" for x in extra(r)]
    return bad


@pytest.mark.parametrize("name", PLUGINS)
def test_plugin_survives_hostile_inputs(plugin_results, name):
    unit = plugin_results.get(name)
    assert unit is not None, f"{name} was never reached"
    assert unit["base"] is not None or unit["cases"], (
        f"{name}: no keyword set and inputs give a value on good data; add its keywords to PLUGIN_KWARGS")

    def rows(r):
        if r["outcome"] == "value" and r["length"] != r["rows"] and name not in OWN_ROW_COUNT:
            return [f"{r['length']} result rows for {r['rows']} input rows"]
        return []

    bad = _failures(unit["cases"], rows)
    assert not bad, f"{name}:\n  " + "\n  ".join(bad)


CUSTOM = custom_entries()
# The custom plug-ins of the library's interface, each an export pair.
CUSTOM_EXPORTS = (
    "adaptive_ema", "alma", "anchored_vwap", "atr_trailing_stop", "autotune_filter", "bill_williams_fractals",
    "donchian_channels", "exp_dev_bands", "gap_momentum", "geometric_patterns", "gmm", "harrington_adx",
    "heikin_ashi", "hma", "hmm_bull_bear", "ichimoku_cloud", "kalman", "keltner_channels", "kinematic_kalman",
    "mama", "market_structure", "mavp", "mfi", "obvm", "pelt", "pivot_points", "regimes_duration_stats",
    "regimes_ensemble", "regimes_hmm_gas", "regimes_hsmm", "regimes_ms_garch", "regimes_next_state_prob",
    "regimes_stability_score", "regimes_tar", "regimes_transition_matrix", "reverse_ema", "rodc", "rsmk", "sarext",
    "sdo", "supertrend", "sve_volatility_bands", "ta_stddev", "ta_var", "tema", "tradj_ema", "ttm_squeeze",
    "vfi", "volatility_clusterer", "vortex_indicator", "vpn", "wavetrend", "zlema",
)


def test_custom_exports():
    """Both exports of every custom plug-in are in the library's dynamic symbol table,
    and the declaration table describes each of them."""
    if not PLUGINS:
        pytest.skip("plug-in library not built")
    symbols = set(_elf_module().dynamic_symbols(plugin_path()))
    missing = [s for n in CUSTOM_EXPORTS for s in (PREFIX + n, PREFIX + "field_" + n) if s not in symbols]
    assert not missing, missing
    assert len(CUSTOM_EXPORTS) == len(set(CUSTOM_EXPORTS)) == 53
    assert sorted(CUSTOM) == sorted(CUSTOM_EXPORTS)


@pytest.fixture(scope="module")
def custom_results():
    if not PLUGINS:
        pytest.skip("plug-in library not built")
    return run_child("custom")


@pytest.mark.parametrize("name", sorted(CUSTOM))
def test_custom_plugin_hostile_table(custom_results, name):
    """The cases generated from the plug-in's declaration: the documented outcome where
    one is fixed, else a column of the declared shape or a ComputeError."""
    unit = custom_results.get(name)
    assert unit is not None and unit["cases"], f"{name} was never reached"
    bad = _failures(unit["cases"], lambda r: r.get("problems", []))
    assert not bad, f"{name}:\n  " + "\n  ".join(bad)


def test_binding_functions_survive_hostile_arguments(binding_results):
    assert binding_results, "no binding function found"
    bad = []
    for name, unit in sorted(binding_results.items()):
        bad += [f"{name} {b}" for b in _failures(unit["cases"])]
    assert not bad, "\n  ".join(bad)


# ---- tests: column types the plug-ins do not read ---------------------------------------


def _nested_list(depth: int) -> pl.Series:
    dtype, value = pl.Float64, 1.5
    for _ in range(depth):
        dtype, value = pl.List(dtype), [value]
    return pl.Series("odd", [value, None, value, value, value, value], dtype=dtype)


# Columns whose type the frame names without reading it: (series, its short name).
ODD_COLUMNS = {
    "u128": (pl.Series("odd", [1, 2**128 - 1, None, 0, 5, 6], dtype=pl.UInt128), "u128"),
    "list nested 65 deep": (_nested_list(65), "list[...]"),
}
# Every other column type Polars sends, with the name the type message gives it.
_DAY, _TIME = datetime.datetime(2024, 1, 2, 3, 4, 5), datetime.time(9, 15)
EVERY_TYPE = [
    (pl.Series("odd", [1, None], dtype=pl.Int8), "i8"),
    (pl.Series("odd", [1, None], dtype=pl.Int128), "i128"),
    (pl.Series("odd", [1, None], dtype=pl.UInt64), "u64"),
    (pl.Series("odd", [1.5, None], dtype=pl.Float16), "f16"),
    (pl.Series("odd", [1.5, None], dtype=pl.Float32), "f32"),
    (pl.Series("odd", [1, None], dtype=pl.Decimal(10, 2)), "decimal[10,2]"),
    (pl.Series("odd", ["a", None]), "str"),
    (pl.Series("odd", [b"a", None]), "binary"),
    (pl.Series("odd", [True, None]), "bool"),
    (pl.Series("odd", [_DAY.date(), None]), "date"),
    (pl.Series("odd", [_DAY, None]).dt.replace_time_zone("UTC"), "datetime[\u03bcs, UTC]"),
    (pl.Series("odd", [datetime.timedelta(1), None]), "duration[\u03bcs]"),
    (pl.Series("odd", [_TIME, None]), "time"),
    (pl.Series("odd", ["a", None], dtype=pl.Categorical), "cat"),
    (pl.Series("odd", ["a", None], dtype=pl.Enum(["a", "b"])), "cat"),
    (pl.Series("odd", [[1.0], None]), "list[f64]"),
    (pl.Series("odd", [[1.0, 2.0], None], dtype=pl.Array(pl.Float64, 2)), "array[f64, 2]"),
    (pl.Series("odd", [{"a": 1, "b": "x"}, None]), "struct[2]"),
    (pl.Series("odd", [{"x": 1}, None], dtype=pl.Map(pl.String, pl.Int64)), "map"),
    (pl.Series("odd", [object(), None], dtype=pl.Object), "binary"),
    (pl.Series("odd", [None, None]), "null"),
]


@pytest.mark.parametrize("series, short_name", EVERY_TYPE, ids=[str(s.dtype) for s, _ in EVERY_TYPE])
def test_every_column_type_is_named_or_passed_over(series, short_name):
    frame = pl.DataFrame({"close": [1.0, 2.0]}).with_columns(series)
    assert evaluate(frame, plugin("sma", "odd", kwargs={"period": 2})) == (
        "error", f"invalid series dtype: expected `Float64`, got `{short_name}` for series with name `odd`")
    kind, got = evaluate(frame, plugin("sma", "close", "odd", kwargs={"period": 2}))
    assert kind == "value" and got.to_list() == [1.0, 1.5]


# A single-input, a struct and a candlestick plug-in, with their keywords and inputs.
ODD_PLUGINS = {
    "sma": ({"period": 3}, ["close"]),
    "macd": ({"fast": 2, "slow": 3, "signal": 2}, ["close"]),
    "cdl_doji": (None, ["open", "high", "low", "close"]),
}


@pytest.mark.parametrize("odd", sorted(ODD_COLUMNS))
@pytest.mark.parametrize("name", sorted(ODD_PLUGINS))
def test_unread_column_types(name, odd):
    kwargs, inputs = ODD_PLUGINS[name]
    series, short_name = ODD_COLUMNS[odd]
    bars = oracle.ohlcv(len(series), seed=4)
    frame = pl.DataFrame({r: bars[r] for r in ROLES}).with_columns(series)
    # As a used input: the type message, at planning as well as at run time.
    kind, message = evaluate(frame, plugin(name, "odd", *inputs[1:], kwargs=kwargs))
    assert (kind, message) == (
        "error", f"invalid series dtype: expected `Float64`, got `{short_name}` for series with name `odd`")
    # As an input after the used ones: imported, released and never read.
    kind, expected = evaluate(frame, plugin(name, *inputs, kwargs=kwargs))
    assert kind == "value", expected
    for engine in ("in-memory", "streaming"):
        kind, got = evaluate(frame, plugin(name, *inputs, "odd", kwargs=kwargs), engine)
        assert kind == "value" and got.equals(expected), (engine, got)


# ---- tests: concurrency ----------------------------------------------------------------


def fingerprint(frame: pl.DataFrame) -> tuple:
    """Identical bits, nulls and names, column by column (struct fields unnested, also
    those of nested structs)."""
    out = []
    for s in frame.get_columns():
        leaves = [s]
        while any(leaf.dtype == pl.Struct for leaf in leaves):
            leaves = [f for leaf in leaves
                      for f in ([leaf.struct.field(g) for g in leaf.struct.fields] if leaf.dtype == pl.Struct else [leaf])]
        for leaf in leaves:
            nulls = leaf.is_null().to_numpy()
            if isinstance(leaf.dtype, pl.List):  # the list lengths, then every value's bits
                lengths = leaf.list.len().fill_null(0).cast(pl.UInt64).to_numpy()
                values = leaf.explode().cast(pl.Float64).fill_null(0.0).to_numpy().view(np.uint64)
                bits = np.concatenate([lengths, values])
            elif leaf.dtype.is_float():
                bits = leaf.cast(pl.Float64).fill_null(0.0).to_numpy().view(np.uint64)
            else:
                bits = leaf.cast(pl.Int64).fill_null(0).to_numpy()
            out.append((s.name, leaf.name, str(leaf.dtype), hashlib.sha256(nulls.tobytes() + bits.tobytes()).hexdigest()))
    return tuple(out)


def shared_frame() -> pl.DataFrame:
    """3,000 bars in several chunks, with NaN and missing rows."""
    bars = oracle.ohlcv(3000, seed=21)
    cols = {}
    for k, r in enumerate(ROLES):
        v = oracle.sprinkle(bars[r], 0.01, seed=k)
        nulls = np.nonzero(np.random.default_rng(40 + k).random(3000) < 0.01)[0]
        cols[r] = pl.Series(r, v).scatter(nulls, None)
    frame = pl.DataFrame(cols)
    return pl.concat([frame.slice(0, 1001), frame.slice(1001, 0), frame.slice(1001, 1999)], rechunk=False)


def plugin_tasks(results: dict) -> list:
    """Plug-in selections that succeed (several plug-ins each) and calls that fail
    with a message of their own: a negative size naming a number, or a wrong input
    type naming a column."""
    bases = [(n, u["base"]) for n, u in sorted(results.items()) if u["base"] is not None]
    tasks = []
    # A result with a row count of its own cannot share a selection: it forms a group alone.
    follow = [nb for nb in bases if nb[0] not in OWN_ROW_COUNT]
    groups = [follow[g:g + 5] for g in range(0, len(follow), 5)] + [[nb] for nb in bases if nb[0] in OWN_ROW_COUNT]
    for k, group in enumerate(groups):
        exprs = [plugin_expr(n, b["inputs"], b["kwargs"]).alias(n) for n, b in group]
        tasks.append((f"group {k}", exprs, ("in-memory", "streaming")[k % 2]))
    for i, (n, b) in enumerate(bases):
        usize = [f for f, k in b["kinds"].items() if k == "usize"]
        if usize:
            kw = dict(b["kwargs"], **{usize[0]: -(1000 + i)})
            tasks.append((f"{n} negative size", [plugin_expr(n, b["inputs"], kw)], "in-memory"))
        names = [f"bad_{i}_{k}" for k in range(len(b["inputs"]))]
        wrong = [("close", "Int64")] + list(b["inputs"][1:])
        tasks.append((f"{n} wrong type", [plugin_expr(n, wrong, b["kwargs"], names)], "streaming"))
    return tasks


def run_task(frame: pl.DataFrame, task) -> tuple:
    _, exprs, engine = task
    try:
        return "value", fingerprint(frame.lazy().select(exprs).collect(engine=engine))
    except pl.exceptions.ComputeError as e:
        return "error", error_text(e)


def assert_threads_agree(frame: pl.DataFrame, tasks: list, reference: list) -> None:
    """THREADS threads each run every task twice in an order of their own; every
    result must equal the single-threaded one."""
    def worker(seed: int) -> list[str]:
        order = list(range(len(tasks))) * 2
        random.Random(seed).shuffle(order)
        return [f"{tasks[i][0]}: got {got!r:.300}, want {reference[i]!r:.300}"
                for i in order if (got := run_task(frame, tasks[i])) != reference[i]]

    with ThreadPoolExecutor(THREADS) as pool:
        mismatches = [m for ms in pool.map(worker, range(THREADS)) for m in ms]
    assert not mismatches, "\n".join(mismatches[:20])


def test_plugins_from_sixteen_threads(plugin_results):
    frame = shared_frame()
    tasks = plugin_tasks(plugin_results)
    assert any(t[0].startswith("group") for t in tasks)
    reference = [run_task(frame, t) for t in tasks]
    errors = [r[1] for r in reference if r[0] == "error"]
    assert len(set(errors)) == len(errors), "the failing calls must fail with messages of their own"
    assert all(r[0] == "value" for t, r in zip(tasks, reference) if t[0].startswith("group")), reference

    assert_threads_agree(frame, tasks, reference)


def custom_tasks() -> tuple[list, dict]:
    """Every custom plug-in on each engine, with its declared keywords, and calls that
    fail with a message of their own: a negative size naming a number, an input of the
    wrong type naming its column. Also the index of each plug-in's task per engine."""
    tasks, good = [], {}
    for i, (name, entry) in enumerate(sorted(CUSTOM.items())):
        for engine in ("in-memory", "streaming"):
            good[name, engine] = len(tasks)
            tasks.append((f"{name} {engine}", [plugin(name, *entry.inputs, kwargs=entry.kwargs or None)], engine))
        usize = [f.name for f in entry.fields if f.kind == "usize"]
        if usize:
            kw = dict(entry.kwargs, **{usize[0]: -(1000 + i)})
            tasks.append((f"{name} negative size", [plugin(name, *entry.inputs, kwargs=kw)], "in-memory"))
        if entry.policy != "length_only":  # which reads no value, so takes any type
            wrong = [pl.col(entry.inputs[0]).cast(pl.String).alias(f"bad_{i}"), *entry.inputs[1:]]
            tasks.append((f"{name} wrong type", [plugin(name, *wrong, kwargs=entry.kwargs or None)], "streaming"))
    return tasks, good


def test_custom_plugins_from_sixteen_threads():
    """Every custom plug-in, evaluated by sixteen threads at once on one shared frame
    (in several chunks, with missing and NaN rows), gives its single-threaded result on
    both engines; every failing call reports its own message."""
    if not PLUGINS:
        pytest.skip("plug-in library not built")
    roles = sorted({r for e in CUSTOM.values() for r in e.inputs})
    every = fc.PluginEntry("every role", tuple(roles), "", (), {})
    frame = fc.chunked(fc.with_gaps(every, oracle.ohlcv(2000, seed=23), 2000, seed=31))
    tasks, good = custom_tasks()
    reference = [run_task(frame, t) for t in tasks]
    for name in CUSTOM:
        got = [reference[good[name, e]] for e in ("in-memory", "streaming")]
        assert got[0][0] == "value" and got[0] == got[1], f"{name}: {got[0]!r:.300} / {got[1]!r:.300}"
    failing = [r for k, r in enumerate(reference) if k not in good.values()]
    assert all(r[0] == "error" for r in failing), failing
    errors = [r[1] for r in failing]
    assert len(set(errors)) == len(errors), "the failing calls must fail with messages of their own"

    assert_threads_agree(frame, tasks, reference)


def test_binding_from_sixteen_threads(binding_results):
    tp = binding_module()
    series = oracle.random_walk(2000, seed=9).tolist()
    items = binding_functions(tp)
    tasks = []
    for item in items:
        for cid, args in binding_cases(item, series):
            # Calls the hostile run found safe: the plausible one and every failing one.
            r = binding_results.get(item.name, {}).get("cases", {}).get(cid)
            if cid == "plausible" or (r is not None and r["outcome"] == "error"):
                tasks.append((f"{item.name} {cid}", item.name, args))
    assert tasks

    def run(task):
        kind, out = call_binding(tp, task[1], task[2])
        return kind, oracle.canonical(out) if kind == "value" else out

    reference = [run(t) for t in tasks]

    def worker(seed: int) -> list[str]:
        order = list(range(len(tasks))) * 3
        random.Random(seed).shuffle(order)
        return [f"{tasks[i][0]}: got {got!r:.200}, want {reference[i]!r:.200}"
                for i in order if (got := run(tasks[i])) != reference[i]]

    with ThreadPoolExecutor(THREADS) as pool:
        mismatches = [m for ms in pool.map(worker, range(THREADS)) for m in ms]
    assert not mismatches, "\n".join(mismatches[:20])


if __name__ == "__main__" and len(sys.argv) > 1 and sys.argv[1] == "--child":
    child_main(sys.argv[2:])


# ---- tests: what POLARS_VERBOSE shows ----------------------------------------------------

VERBOSE_CHILD = """
import polars as pl
from plugin_host import plugin
try:
    pl.DataFrame({"x": [1.0, 2.0, 3.0]}).select(plugin("rsmk", pl.col("x"), pl.lit(1.0), kwargs={"length": 2, "ema_length": 2}))
except pl.exceptions.ComputeError as e:
    assert str(e).startswith("the plugin panicked"), e
else:
    raise AssertionError("a one-row benchmark was broadcast")
"""


def test_verbose_fault_names_its_file_from_the_source_tree():
    """A later input shorter than the first is a fault of the frame: POLARS_VERBOSE=1
    prints it with its file from the source tree on, never the build machine's folders."""
    env = dict(os.environ, POLARS_VERBOSE="1",
               PYTHONPATH=os.pathsep.join([os.path.dirname(os.path.abspath(__file__)), os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run([sys.executable, "-c", VERBOSE_CHILD], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    faults = [line for line in run.stderr.splitlines() if line.startswith("tessaline_plugins fault")]
    assert len(faults) == 1 and faults[0].startswith("tessaline_plugins fault at plugins/src/"), run.stderr
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    assert root not in run.stderr and "../" not in faults[0]
