"""Generic conformance checks for the plug-ins of a family, driven by a table.

Each plug-in is described by a `PluginEntry` (its name, the Float64 inputs it reads
by position, its keyword record and a valid keyword dictionary, or none for a
plug-in that reads no keywords, and its output: Float64, Int32 or a struct).
Every `check_*` function takes an entry and a dict of bars (the `bars` fixture of the
root conftest: "open", "high", "low", "close", "volume" arrays) and asserts one
rule of the plug-in contract that every family shares:

  field export equals the result schema, wrong input types, missing inputs,
  undecodable keywords (or, without a keyword record, any keyword bytes ignored),
  null and NaN rows (compress and scatter), several chunks and slices, inputs of
  different lengths, ignored further inputs, empty input, and the host's output
  record (direct calls of the exports through ctypes, which also reach the cases
  Polars never produces, such as zero inputs).

A family test lists its entries and parametrizes over entries x CHECKS.

The custom plug-ins (`policy` other than "stream") take their row count from the
first input (or the one `rows_from` names) and fail with "PANIC" on a shorter other input; "skip_nan" gives NaN
(never null) for a row with a null or NaN input; "length_only" reads no value of its input, of any type;
"whole_series" gives 0 on a row with a null or NaN input and, on the other rows, what the complete rows
alone give; "substitute" reads a null regime code as 0; "codes_present" summarises regime codes over the
codes present, and may return another row count than its input's (`rows_follow` false). Code roles are
UInt32 columns and flag roles Boolean ones; `dtypes` gives the result's types where they are not Float64.
"""
from __future__ import annotations

import ctypes
import pickle
from dataclasses import dataclass, field

import numpy as np
import polars as pl
import pytest

import oracle
from plugin_cases import CANONICAL_NAN, NEG_PAYLOAD_NAN
from plugin_host import plugin, plugin_path

PANIC = "PANIC"


@dataclass(frozen=True)
class Kwarg:
    name: str
    kind: str  # "usize", "f64", "u8", "bool" or "list"


@dataclass(frozen=True)
class PluginEntry:
    name: str
    # Roles by position: "open", "high", "low", "close", "volume", a role of ROLE_DATA (fed that bar
    # column), "returns" (the close's log returns); the Boolean "anchor", a flag (not a measurement) whose
    # missing value is false and skips no row; "codes", "codes_a", "codes_b", ...: UInt32 regime codes (no
    # measurements either).
    inputs: tuple[str, ...]
    record: str  # keyword record name, e.g. "SinglePeriodKwargs"; "" for none
    fields: tuple[Kwarg, ...]  # the record's fields in declaration order; () for none
    kwargs: dict  # a valid keyword dictionary (one that gives values after a short warm-up)
    struct: tuple[str, tuple[str, ...]] | None = None  # (struct name, field names); None: a column from input 0
    extra_kwargs: tuple[dict, ...] = field(default_factory=tuple)  # further valid dictionaries for the row checks
    # The row rule: "stream" (the shared loop: null -> null, NaN -> NaN, the shortest input's length),
    # "skip_missing" (as "stream", but the first input's length) or "skip_nan" (null or NaN -> NaN,
    # the first input's length); neither kind of row steps the indicator. "length_only": the input may
    # have any type and only its length is read. "whole_series": the column is analysed whole, null and
    # NaN rows left out and given 0. "substitute": inputs that are no measurements (regime codes), a
    # null read as 0, every row a value. "codes_present": whole-series summaries of regime codes over
    # the codes present (a null code left out; a per-row result null there).
    policy: str = "stream"
    # The name the field export reports where it differs from the struct's; for a single
    # column, a fixed name reported instead of the first input's.
    reported: str | None = None
    column: str | None = None  # the name a custom plug-in gives its single exported column
    presence_first: bool = False  # every input's presence is tested before any input's type
    rows_from: int = 0  # custom plug-ins: the input whose length sets the row count
    delivered: str | None = None  # the exported column's own name, where not the struct's ("" for a column)
    # The output's types where they are not all Float64: one per struct field, or the column's own.
    # Integer and Boolean fields are null on a NaN row.
    dtypes: tuple[pl.DataType, ...] = ()
    rows_follow: bool = True  # the result has the input's row count
    # The last input repeats: one input or more of its type, every one read (no input
    # after it is ignored).
    variadic: bool = False

    def __str__(self) -> str:
        return self.name


def single_period(name: str, inputs: tuple[str, ...], timeperiod: int = 5) -> PluginEntry:
    """A single-output plug-in reading `SinglePeriodKwargs`."""
    return PluginEntry(name, inputs, "SinglePeriodKwargs", (Kwarg("timeperiod", "usize"),), {"timeperiod": timeperiod})


def keywordless(name: str, inputs: tuple[str, ...], struct: tuple[str, ...] | None = None,
                dtypes: tuple[pl.DataType, ...] = ()) -> PluginEntry:
    """A plug-in that reads no keyword record; a struct result is named after the plug-in."""
    return PluginEntry(name, inputs, "", (), {}, struct=(name, struct) if struct else None, dtypes=dtypes)


# ---- messages --------------------------------------------------------------------


def kwargs_message(text: str) -> str:
    return f"could not parse kwargs: '{text}'\n\nCheck: registration of kwargs in the plugin."


def dtype_message(short: str, name: str, role: str | None = None) -> str:
    """The type message for input `name` read in `role` (by default its own name)."""
    return f"invalid series dtype: expected `{input_type(role or name)}`, got `{short}` for series with name `{name}`"


def length_text(entry: PluginEntry) -> str:
    n = len(entry.fields)
    return f"struct {entry.record} with {n} element" + ("" if n == 1 else "s")


def polars_error(frame: pl.DataFrame | pl.LazyFrame, expr: pl.Expr) -> str:
    """The plug-in's last-error text behind the ComputeError of evaluating expr
    (PANIC for a panic)."""
    with pytest.raises(pl.exceptions.ComputeError) as err:
        frame.lazy().select(expr).collect()
    text = str(err.value)
    if text.startswith("the plugin panicked"):
        return PANIC
    prefix = "the plugin failed with message: "
    assert text.startswith(prefix), text
    return text[len(prefix) :].split("\n\nThis error occurred in the following expression:")[0]


# ---- data --------------------------------------------------------------------------


FLAG_ROLES = {"anchor"}
# The bar column a role named otherwise is fed: a price series or the first input of
# two is the close, a benchmark the open, and a column of periods the volume.
ROLE_DATA = {"series": "close", "real": "close", "price": "close", "benchmark": "open", "periods": "volume"}


def is_code(role: str) -> bool:
    """Roles "codes", "codes_a", "codes_b", ...: UInt32 regime codes."""
    return role.startswith("codes")


def is_measurement(role: str) -> bool:
    """A Float64 input, which may hold NaN; codes and flags are none."""
    return not is_code(role) and role not in FLAG_ROLES


def input_type(role: str) -> str:
    return "UInt32" if is_code(role) else "Boolean" if role in FLAG_ROLES else "Float64"


def role_values(role: str, bars: dict) -> np.ndarray:
    """A role's values: "returns" are the close's one-bar log returns (0.0 first);
    code roles regime codes 0 to 5 and a few beyond 259, in runs, one pattern per role;
    a flag role true on every 37th row."""
    if is_code(role):
        n = len(bars["close"])
        rng = np.random.default_rng(sum(map(ord, role)))
        runs = rng.choice(np.array([0, 1, 2, 3, 4, 5, 260, 300], dtype=np.uint32), n // 5 + 1)
        return np.repeat(runs, 5)[:n]
    if role in FLAG_ROLES:
        return np.arange(len(bars["close"])) % 37 == 5
    if role == "returns":
        return np.r_[0.0, np.diff(np.log(np.asarray(bars["close"], dtype=float)))]
    return np.asarray(bars[ROLE_DATA.get(role, role)], dtype=float)


def frame_of(entry: PluginEntry, bars: dict, rows: int | None = None) -> pl.DataFrame:
    """The inputs read by entry, each a column of its role's type named after the role."""
    return pl.DataFrame({r: role_values(r, bars)[:rows] for r in entry.inputs})


def expr_of(entry: PluginEntry, *args, kwargs=None) -> pl.Expr:
    return plugin(entry.name, *(args or entry.inputs), kwargs=entry.kwargs if kwargs is None else kwargs)


def output_name(entry: PluginEntry) -> str:
    """The result's name in a frame: Polars names every result, a struct included,
    after the first input; a struct's own name shows only in the exported record."""
    return entry.inputs[0]


def field_dtypes(entry: PluginEntry) -> tuple[pl.DataType, ...]:
    """The type of each output column: each struct field, or the single column."""
    if entry.dtypes:
        return entry.dtypes
    return (pl.Float64,) * (len(entry.struct[1]) if entry.struct else 1)


def output_dtype(entry: PluginEntry) -> pl.DataType:
    if entry.struct:
        return pl.Struct([pl.Field(f, t) for f, t in zip(entry.struct[1], field_dtypes(entry))])
    return field_dtypes(entry)[0]


ARROW_FORMATS = {pl.Float64: "g", pl.Int32: "i", pl.UInt32: "I", pl.UInt64: "L", pl.Boolean: "b"}


def arrow_format(dtype: pl.DataType) -> str:
    if isinstance(dtype, pl.Struct):
        return "+s"
    if isinstance(dtype, pl.List):
        return "+L"
    return ARROW_FORMATS[dtype]


def arrow_children(dtype: pl.DataType) -> list[tuple[str, str]]:
    if isinstance(dtype, pl.Struct):
        return [(f.name, arrow_format(f.dtype)) for f in dtype.fields]
    if isinstance(dtype, pl.List):
        return [("item", arrow_format(dtype.inner))]
    return []


def output_format(entry: PluginEntry) -> str:
    """The Arrow format of the exported result."""
    return arrow_format(output_dtype(entry))


def outputs(series: pl.Series) -> list[pl.Series]:
    """The output columns: the series itself, or each struct field (the fields of a
    nested struct in its place)."""
    if series.dtype == pl.Struct:
        return [o for f in series.struct.fields for o in outputs(series.struct.field(f))]
    return [series]


def assert_same_columns(got: pl.Series, want: pl.Series, what: str) -> None:
    """Same nulls, same NaNs and identical bits elsewhere (equal integers), field by
    field."""
    assert got.dtype == want.dtype, what
    assert got.len() == want.len(), what
    for g, w in zip(outputs(got), outputs(want)):
        assert g.is_null().to_list() == w.is_null().to_list(), f"{what}: null rows differ ({g.name})"
        if g.dtype != pl.Float64:
            assert g.to_list() == w.to_list(), f"{what} {g.name}"
        else:
            oracle.compare(g.to_numpy(), w.to_numpy(), "E", name=f"{what} {g.name}")


def chunked(frame: pl.DataFrame) -> pl.DataFrame:
    """The same rows in several chunks: an empty chunk and slices whose offsets are
    not multiples of 8."""
    n = frame.height
    cuts = sorted({0, min(3, n), min(3, n), min(13, n), min(n // 2 + 5, n), n})
    parts = [frame.slice(a, b - a) for a, b in zip(cuts, cuts[1:])]
    parts.insert(1, frame.slice(0, 0))
    out = pl.concat(parts, rechunk=False)
    assert out.n_chunks() >= min(3, n)
    return out


def with_gaps(entry: PluginEntry, bars: dict, rows: int, seed: int) -> pl.DataFrame:
    """The inputs with NaN rows and null rows sprinkled into each input separately,
    a row with a null in one input and NaN in another included (codes and flags: null rows only)."""
    cols = {}
    for k, r in enumerate(entry.inputs):
        v = role_values(r, bars)[:rows].copy()
        if is_measurement(r):  # codes and flags: null rows only
            v = oracle.sprinkle(v, 0.04, seed=seed + 2 * k)
        nulls = np.random.default_rng(seed + 2 * k + 1).random(rows) < 0.04
        if k == 0 and is_measurement(r):
            v[7], nulls[7] = np.nan, False
        if k == len(entry.inputs) - 1:
            nulls[7] = True
        cols[r] = pl.Series(r, v).scatter(np.nonzero(nulls)[0], None)
    return pl.DataFrame(cols)


# ---- direct calls of the exports --------------------------------------------------


class ArrowSchema(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("metadata", ctypes.c_char_p),
        ("flags", ctypes.c_int64),
        ("n_children", ctypes.c_int64),
        ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


class ArrowArray(ctypes.Structure):
    _fields_ = [
        ("length", ctypes.c_int64),
        ("null_count", ctypes.c_int64),
        ("offset", ctypes.c_int64),
        ("n_buffers", ctypes.c_int64),
        ("n_children", ctypes.c_int64),
        ("buffers", ctypes.POINTER(ctypes.c_void_p)),
        ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


class ColumnExport(ctypes.Structure):
    _fields_ = [
        ("schema", ctypes.POINTER(ArrowSchema)),
        ("arrays", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
        ("chunk_count", ctypes.c_uint64),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
RECORD_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ColumnExport))


class DirectHost:
    """Calls the exports the way the host does, with column records built here whose
    release callbacks count their calls."""

    def __init__(self) -> None:
        self.lib = ctypes.CDLL(plugin_path())
        self.lib._polars_plugin_get_last_error_message.restype = ctypes.c_char_p
        self.releases: dict[str, int] = {}
        self._keep: list = []
        self._schema_release = SCHEMA_RELEASE(self._on_schema_release)
        self._array_release = ARRAY_RELEASE(self._on_array_release)
        self._record_release = RECORD_RELEASE(self._on_record_release)

    def _count(self, key: str) -> None:
        self.releases[key] = self.releases.get(key, 0) + 1

    def _on_schema_release(self, schema) -> None:
        # The schema belongs to the column record, whose own release stands for it.
        schema.contents.release = None

    def _on_array_release(self, arr) -> None:
        self._count(f"array {arr.contents.private_data}")
        arr.contents.release = None

    def _on_record_release(self, rec) -> None:
        self._count(f"record {rec.contents.private_data}")
        rec.contents.release = None

    def column(self, tag: int, name: str, values: np.ndarray, fmt: bytes | None = None) -> ColumnExport:
        """A one-chunk column record without nulls (of the values' type, a Boolean
        array Boolean, unless `fmt` says otherwise); `tag` identifies its releases."""
        length = len(values)
        if values.dtype == bool:
            values, fmt = np.packbits(values, bitorder="little"), b"b"
        values = np.ascontiguousarray(values)
        fmt = fmt or {np.dtype(np.float64): b"g", np.dtype(np.uint32): b"I", np.dtype(np.int64): b"l"}[values.dtype]
        schema = ArrowSchema(fmt, name.encode(), None, 2, 0, None, None,
                             ctypes.cast(self._schema_release, ctypes.c_void_p), None)
        buffers = (ctypes.c_void_p * 2)(None, values.ctypes.data)
        arr = ArrowArray(length, 0, 0, 2, 0, buffers, None, None,
                         ctypes.cast(self._array_release, ctypes.c_void_p), tag)
        arrays = (ctypes.POINTER(ArrowArray) * 1)(ctypes.pointer(arr))
        rec = ColumnExport(ctypes.pointer(schema), arrays, 1,
                           ctypes.cast(self._record_release, ctypes.c_void_p), tag)
        self._keep += [values, schema, buffers, arr, arrays]
        return rec

    def call(self, name: str, records: list[ColumnExport], kwargs: bytes, out: ColumnExport) -> None:
        ins = (ColumnExport * max(len(records), 1))(*records)
        kw = ctypes.create_string_buffer(kwargs, max(len(kwargs), 1))
        getattr(self.lib, f"_polars_plugin_{name}")(ins if records else None, ctypes.c_size_t(len(records)),
                                                     kw, ctypes.c_size_t(len(kwargs)), ctypes.byref(out))

    def last_error(self) -> str:
        return self.lib._polars_plugin_get_last_error_message().decode()

    @staticmethod
    def free(out: ColumnExport) -> None:
        """Takes over a record written by the library, as the host does."""
        for i in range(out.chunk_count):
            arr = out.arrays[i].contents
            ARRAY_RELEASE(arr.release)(ctypes.pointer(arr))
        RECORD_RELEASE(out.release)(ctypes.pointer(out))


def record_bytes(rec: ColumnExport) -> bytes:
    return ctypes.string_at(ctypes.addressof(rec), ctypes.sizeof(rec))


_KEEP_SCHEMA = SCHEMA_RELEASE(lambda schema: None)


def reported_field(name: str, inputs: list[tuple[bytes, bytes]]):
    """(name, format, [(child name, child format)]) that the field export reports for
    input fields given as (format, name); the input schemas stay ours."""
    fields = (ArrowSchema * max(len(inputs), 1))()
    for i, (fmt, nm) in enumerate(inputs):
        fields[i].format, fields[i].name = fmt, nm
        fields[i].release = ctypes.cast(_KEEP_SCHEMA, ctypes.c_void_p)
    out = ArrowSchema()
    export = getattr(ctypes.CDLL(plugin_path()), f"_polars_plugin_field_{name}")
    export(fields if inputs else None, ctypes.c_size_t(len(inputs)), ctypes.byref(out))
    assert out.private_data, "the field export reported failure"
    kids = ctypes.cast(out.children, ctypes.POINTER(ctypes.POINTER(ArrowSchema)))
    children = [(kids[i].contents.name.decode(), kids[i].contents.format.decode()) for i in range(out.n_children)]
    result = (out.name.decode(), out.format.decode(), children)
    SCHEMA_RELEASE(out.release)(ctypes.byref(out))
    return result


def field_export_panic(name: str) -> tuple[bool, str]:
    """Calls the field export with an input schema that is already released: whether the
    output schema was left as it was, and the last error."""
    host = DirectHost()
    host.call(name, [], pickle.dumps([], protocol=5), ColumnExport())  # some other last error first
    fields = (ArrowSchema * 1)()
    fields[0].format, fields[0].name = b"g", b"x"
    out = ArrowSchema()
    getattr(host.lib, f"_polars_plugin_field_{name}")(fields, ctypes.c_size_t(1), ctypes.byref(out))
    return record_bytes(out) == bytes(ctypes.sizeof(out)), host.last_error()


# ---- the checks ---------------------------------------------------------------------


def check_field_equals_result(entry: PluginEntry, bars: dict) -> None:
    """The schema export's field is the result's, on both engines; for the first-input
    rule it names the first input whatever that input's type. Called directly, the
    export reports the first input's name with the result's type, or the fixed struct
    whatever the inputs, none included."""
    frame = frame_of(entry, bars, 300).with_columns(pl.lit("x").alias("extra"))
    dtype = output_dtype(entry)
    want = pl.Schema({output_name(entry): dtype})
    extra = [] if entry.variadic else ["extra"]  # a variadic plug-in reads every input
    for engine in ("in-memory", "streaming"):
        q = frame.lazy().select(expr_of(entry, *entry.inputs, *extra))
        assert q.collect_schema() == want
        res = q.collect(engine=engine)
        assert res.schema == want and (res.height == 300 or not entry.rows_follow), engine
    renamed = frame.rename({entry.inputs[0]: "first"}).with_columns(pl.col("first").cast(pl.String))
    q = renamed.lazy().select(expr_of(entry, "first", *entry.inputs[1:]))
    assert q.collect_schema() == pl.Schema({"first": dtype})
    for inputs in ([(b"g", b"close")], [(b"l", b"n"), (b"vu", b"s")]):
        name = entry.reported or (entry.struct[0] if entry.struct else inputs[0][1].decode())
        want_field = (name, arrow_format(dtype), arrow_children(dtype))
        assert reported_field(entry.name, inputs) == want_field, inputs
    if entry.struct or entry.reported:
        assert reported_field(entry.name, []) == want_field


def check_wrong_dtype(entry: PluginEntry, bars: dict) -> None:
    """A read input of another type is reported by type and name, the first in input
    order deciding; never cast."""
    frame = frame_of(entry, bars, 50)
    if entry.policy == "length_only":
        x = pl.col(entry.inputs[0])
        for arg in (x.cast(pl.Int64), x.cast(pl.Float32), x.cast(pl.String), x > 100.0, pl.concat_list(x, x),
                    pl.struct(x, x.alias("y"))):
            assert frame.select(expr_of(entry, arg)).to_series().to_list() == [0] * 50, arg
        return
    for k, role in enumerate(entry.inputs):
        for dtype, short in ((pl.Int64, "i64"), (pl.Float32, "f32"), (pl.String, "str")):
            args = [pl.col(r) for r in entry.inputs]
            args[k] = pl.col(role).cast(dtype)
            assert polars_error(frame, expr_of(entry, *args)) == dtype_message(short, role), k
        # Two wrong inputs: the earlier one is reported.
        args = [pl.col(r).cast(pl.Int32) if j >= k else pl.col(r) for j, r in enumerate(entry.inputs)]
        assert polars_error(frame, expr_of(entry, *args)) == dtype_message("i32", role)


def check_missing_inputs(entry: PluginEntry, bars: dict) -> None:
    """Fewer inputs than read is a panic, unless an earlier input has the wrong type
    (and presence is not tested first); with zero inputs the keywords are still
    decoded first (without a keyword record: a panic whatever the keyword bytes), and
    the output record stays as it was."""
    frame = frame_of(entry, bars, 20)
    for m in range(1, len(entry.inputs)):
        if entry.variadic:  # fewer inputs are fewer votes
            assert frame.select(expr_of(entry, *entry.inputs[:m])).height == 20
            continue
        assert polars_error(frame, expr_of(entry, *entry.inputs[:m])) == PANIC, m
        wrong = [pl.col(r) for r in entry.inputs[:m]]
        wrong[-1] = wrong[-1].cast(pl.Float32)
        role = entry.inputs[m - 1]
        want = PANIC if entry.presence_first else dtype_message("f32", role)
        assert polars_error(frame, expr_of(entry, *wrong)) == want
    host = DirectHost()
    if entry.fields:
        cases = [
            (pickle.dumps(entry.kwargs, protocol=5), PANIC),
            (b"", kwargs_message("eval error at offset 0: EOF while parsing")),
            (pickle.dumps([], protocol=5),
             kwargs_message(f"decoding error: invalid length 0, expected {length_text(entry)}")),
        ]
    else:
        cases = [(kwargs, PANIC) for kwargs in (b"", b"\xff", pickle.dumps({"timeperiod": 5}, protocol=5))]
    for kwargs, want in cases:
        out = ColumnExport()
        host.call(entry.name, [], kwargs, out)
        assert record_bytes(out) == bytes(ctypes.sizeof(out)), "a failed call wrote its output record"
        assert host.last_error() == want


BAD_VALUES = {
    "usize": [(-1, "invalid value: integer `-1`, expected usize"),
              (2.5, "invalid type: floating point `2.5`, expected usize"),
              (True, "invalid type: boolean `true`, expected usize"),
              (2**63, "integer too large")],
    "f64": [("x", 'invalid type: string "x", expected f64'), (True, "invalid type: boolean `true`, expected f64")],
    "u8": [(256, "invalid value: integer `256`, expected u8"), (1.0, "invalid type: floating point `1.0`, expected u8")],
    "bool": [(1, "invalid type: integer `1`, expected a boolean")],
    "list": [(1.0, "invalid type: floating point `1.0`, expected a sequence")],
}


def check_keywords(entry: PluginEntry, bars: dict) -> None:
    """The keyword bytes: decoded into the record (`bad_keywords`), or ignored by a
    plug-in without one (`keywords_ignored`)."""
    (bad_keywords if entry.fields else keywords_ignored)(entry, bars)


def keywords_ignored(entry: PluginEntry, bars: dict) -> None:
    """Any keyword bytes are accepted unread: none, dictionaries of any content, a
    list, and bytes that are no pickle at all."""
    frame = with_gaps(entry, bars, 200, seed=3)
    want = frame.select(expr_of(entry, kwargs={})).to_series()
    for kwargs in (None, {"timeperiod": -1}, {"timeperiod": 14}, {"x": [1.5, "y"]}, [1, 2]):
        got = frame.select(plugin(entry.name, *entry.inputs, kwargs=kwargs)).to_series()
        assert_same_columns(got, want, str(kwargs))
    host = DirectHost()
    for garbage in (b"", b"\x00not a pickle", pickle.dumps({"a": 1}, protocol=5) + b"trailing"):
        records = [host.column(k + 1, r, role_values(r, bars)[:20]) for k, r in enumerate(entry.inputs)]
        out = ColumnExport()
        host.call(entry.name, records, garbage, out)
        assert out.private_data and out.arrays[0].contents.length == 20, garbage
        host.free(out)


def bad_keywords(entry: PluginEntry, bars: dict) -> None:
    """Undecodable keywords give the keyword failure, also when an input has the wrong
    type; unrelated keys and the sequence form decode."""
    frame = frame_of(entry, bars, 40)
    first = entry.fields[0].name
    cases: list[tuple[object, str]] = [
        (None, "eval error at offset 0: EOF while parsing"),  # Polars sends {} the same way
        ({"unrelated": 1}, f"missing field `{first}`"),
        (14, f"invalid type: integer `14`, expected struct {entry.record}"),
        ({first.upper(): entry.kwargs[first]}, f"missing field `{first}`"),
    ]
    for f in entry.fields:
        # The unrelated key keeps the dictionary non-empty (Polars sends {} as no bytes).
        without = {k: v for k, v in entry.kwargs.items() if k != f.name} | {"unrelated": 0}
        cases.append((without, f"missing field `{f.name}`"))
        for bad, text in BAD_VALUES[f.kind]:
            cases.append(({**entry.kwargs, f.name: bad}, text))
    wrong_type = [pl.col(entry.inputs[0]).cast(pl.Int64), *entry.inputs[1:]]
    for kwargs, text in cases:
        want = kwargs_message("decoding error: " + text if not text.startswith("eval") else text)
        assert polars_error(frame, plugin(entry.name, *entry.inputs, kwargs=kwargs)) == want, kwargs
        assert polars_error(frame, plugin(entry.name, *wrong_type, kwargs=kwargs)) == want, kwargs
    good = frame.select(expr_of(entry)).to_series()
    for kwargs in ({**entry.kwargs, "unrelated": [1, "x", {"y": None}]}, [entry.kwargs[f.name] for f in entry.fields]):
        assert_same_columns(frame.select(expr_of(entry, kwargs=kwargs)).to_series(), good, str(kwargs))


def check_missing_and_nan_rows(entry: PluginEntry, bars: dict) -> None:
    """Compress and scatter: the result over data with null and NaN rows is the result
    over the complete rows alone, scattered back; null where an input is null, else
    the canonical NaN where an input holds any NaN (an integer or Boolean result: null; "skip_nan":
    NaN for null rows too); such rows never step the indicator. A null flag input is
    read as false and skips nothing."""
    rows = 1500
    if entry.policy in OWN_ROW_RULES:
        OWN_ROW_RULES[entry.policy](entry, bars, rows)
        return
    first = entry.inputs[0]
    for i, kwargs in enumerate((entry.kwargs, *entry.extra_kwargs)):
        gappy = with_gaps(entry, bars, rows, seed=100 + 10 * i)
        if entry.policy == "length_only":
            got = chunked(gappy).select(expr_of(entry, kwargs=kwargs)).to_series()
            assert got.null_count() == 0 and got.to_list() == [0] * rows
            continue
        if entry.policy == "whole_series":
            bad = np.zeros(rows, dtype=bool)
            for r in entry.inputs:
                bad |= gappy[r].is_null().to_numpy() | gappy[r].fill_null(0.0).is_nan().to_numpy()
            got = chunked(gappy).select(expr_of(entry, kwargs=kwargs)).to_series()
            clean = gappy.filter(pl.Series(~bad)).select(expr_of(entry, kwargs=kwargs)).to_series()
            assert got.null_count() == 0 and not got.to_numpy()[bad].any(), f"{entry.name} {kwargs}"
            assert got.to_numpy()[~bad].tolist() == clean.to_list(), f"{entry.name} {kwargs}"
            continue
        # A NaN with another payload and the sign bit set.
        gappy = gappy.with_columns(gappy[first].scatter([40], NEG_PAYLOAD_NAN))
        null_any = np.zeros(rows, dtype=bool)
        nan_any = np.zeros(rows, dtype=bool)
        flags = [r for r in entry.inputs if r in FLAG_ROLES]
        for r in entry.inputs:
            if r in flags:
                continue
            null_any |= gappy[r].is_null().to_numpy()
            nan_any |= gappy[r].fill_null(0.0).is_nan().to_numpy()
        nan_any &= ~null_any
        assert null_any.any() and nan_any.any()
        keep = ~(null_any | nan_any)
        if entry.policy == "skip_nan":
            null_any, nan_any = np.zeros(rows, dtype=bool), ~keep
        got = chunked(gappy).select(expr_of(entry, kwargs=kwargs)).to_series()
        clean = (gappy.filter(pl.Series(keep)).with_columns(pl.col(flags).fill_null(False))
                 .select(expr_of(entry, kwargs=kwargs)).to_series())
        for g, c in zip(outputs(got), outputs(clean)):
            if g.dtype != pl.Float64:
                assert g.is_null().to_list() == (null_any | nan_any).tolist(), f"{entry.name} {kwargs}: null rows"
                assert g.to_numpy()[keep].tolist() == c.to_list(), f"{entry.name} {kwargs}"
                continue
            assert g.is_null().to_list() == null_any.tolist(), f"{entry.name} {kwargs}: null rows"
            v = g.to_numpy()
            assert (v[nan_any].view(np.uint64) == CANONICAL_NAN).all(), f"{entry.name} {kwargs}: NaN rows"
            oracle.compare(v[keep], c.to_numpy(), "E", name=f"{entry.name} {kwargs} {g.name}")
        assert clean.null_count() == 0


def substitute_rows(entry: PluginEntry, bars: dict, rows: int) -> None:
    """A null input row is read as 0: the result over the inputs with nulls is the
    result over the inputs with each null replaced by 0, on every row."""
    for i, kwargs in enumerate((entry.kwargs, *entry.extra_kwargs)):
        gappy = with_gaps(entry, bars, rows, seed=100 + 10 * i)
        assert gappy.null_count().sum_horizontal().item() > 0
        got = chunked(gappy).select(expr_of(entry, kwargs=kwargs)).to_series()
        want = gappy.fill_null(0).select(expr_of(entry, kwargs=kwargs)).to_series()
        assert got.null_count() == 0
        assert_same_columns(got, want, f"{entry.name} {kwargs}")


def codes_present_rows(entry: PluginEntry, bars: dict, rows: int) -> None:
    """Whole-series summaries of the codes present: a per-row result is null where the
    code is and, elsewhere, the result over the present rows alone; a result of its own
    row count is the result over the present rows."""
    for i, kwargs in enumerate((entry.kwargs, *entry.extra_kwargs)):
        gappy = with_gaps(entry, bars, rows, seed=100 + 10 * i)
        assert gappy.null_count().sum_horizontal().item() > 0
        got = chunked(gappy).select(expr_of(entry, kwargs=kwargs)).to_series()
        present = gappy.drop_nulls().select(expr_of(entry, kwargs=kwargs)).to_series()
        if entry.rows_follow:
            values = iter(present.to_list())
            rows_present = gappy.select(pl.all_horizontal(pl.all().is_not_null())).to_series().to_list()
            want = pl.Series(present.name, [next(values) if ok else None for ok in rows_present],
                             dtype=present.dtype)
        else:
            want = present
        assert_same_columns(got, want, f"{entry.name} {kwargs}")


# Row rules whose null rows follow a rule of their own rather than compress and scatter.
OWN_ROW_RULES = {"substitute": substitute_rows, "codes_present": codes_present_rows}


def fresh(frame: pl.DataFrame) -> pl.DataFrame:
    """The same rows in new one-chunk columns at offset 0."""
    return pl.DataFrame({c: pl.Series(c, frame[c].to_list(), dtype=frame[c].dtype) for c in frame.columns})


def check_chunks_and_slices(entry: PluginEntry, bars: dict) -> None:
    """Several chunks, empty chunks and offset slices read as one sequence of rows on
    both engines; the in-memory result is one chunk."""
    gappy = with_gaps(entry, bars, 400, seed=5)
    for frame in (chunked(gappy), gappy.slice(11, 389), chunked(gappy.slice(5, 300))):
        want = fresh(frame).select(expr_of(entry)).to_series()
        for engine in ("in-memory", "streaming"):
            got = frame.lazy().select(expr_of(entry)).collect(engine=engine).to_series()
            assert_same_columns(got, want, f"{engine} {frame.height} rows")
        assert frame.select(expr_of(entry)).to_series().n_chunks() == 1


def check_lengths(entry: PluginEntry, bars: dict) -> None:
    """Inputs of different lengths (one to four): a single-output result has the
    shortest input's length; a struct result takes the first input's and fails on a
    shorter later input (a custom plug-in with "PANIC", before any row)."""
    n = 60
    frame = frame_of(entry, bars, n)
    if len(entry.inputs) < 2:
        return
    if entry.policy != "stream":
        custom_lengths(entry, bars, frame)
        return
    for lengths in ((n, n - 2, n + 2, n - 1), (n + 1, n, n, n - 3)):
        lengths = lengths[: len(entry.inputs)]
        args = [pl.col(r).append(pl.col(r).head(ln - n)) if ln > n else pl.col(r).head(ln)
                for r, ln in zip(entry.inputs, lengths)]
        if entry.struct is None:
            got = frame.select(expr_of(entry, *args)).to_series()
            want = frame.head(min(lengths)).select(expr_of(entry)).to_series()
            assert_same_columns(got, want, f"lengths {lengths}")
        else:
            text = ("lengths don't match: expected struct fields to have given length. "
                    f"given = {lengths[0]}, field length = {min(lengths)}.")
            assert polars_error(frame, expr_of(entry, *args)) == text, lengths
    short_first = [pl.col(entry.inputs[0]).head(n - 3), *entry.inputs[1:]]
    got = frame.select(expr_of(entry, *short_first)).to_series()
    assert_same_columns(got, frame.head(n - 3).select(expr_of(entry)).to_series(), "first input shortest")


def custom_lengths(entry: PluginEntry, bars: dict, frame: pl.DataFrame) -> None:
    """The row-count input (the first unless `rows_from` says otherwise) sets the row
    count: longer other inputs are cut to it, a shorter one (even by one row, or
    empty) fails with "PANIC" and leaves the output record as it was."""
    n = frame.height
    rows = entry.rows_from
    longer = [r if j == rows else pl.col(r).append(pl.col(r).head(j + 1)) for j, r in enumerate(entry.inputs)]
    assert_same_columns(frame.select(expr_of(entry, *longer)).to_series(), frame.select(expr_of(entry)).to_series(),
                        "longer other inputs")
    if rows != 0:
        short_rows = [pl.col(r).head(n - 3) if j == rows else r for j, r in enumerate(entry.inputs)]
        assert_same_columns(frame.select(expr_of(entry, *short_rows)).to_series(),
                            frame.head(n - 3).select(expr_of(entry)).to_series(), "row-count input shortest")
    for k in range(len(entry.inputs)):
        if k == rows:
            continue
        for short in (n - 1, 0):
            args = [pl.col(r).head(short) if j == k else pl.col(r) for j, r in enumerate(entry.inputs)]
            assert polars_error(frame, expr_of(entry, *args)) == PANIC, (k, short)
        host = DirectHost()
        records = [host.column(j + 1, r, role_values(r, bars)[: n - 1 if j == k else n]) for j, r in enumerate(entry.inputs)]
        held = ColumnExport(None, None, 0, ctypes.cast(host._record_release, ctypes.c_void_p), 4242)
        before = record_bytes(held)
        host.call(entry.name, records, pickle.dumps(entry.kwargs, protocol=5), held)
        assert record_bytes(held) == before and host.last_error() == PANIC
        assert host.releases == {**{f"array {j + 1}": 1 for j in range(len(records))},
                                 **{f"record {j + 1}": 1 for j in range(len(records))}}


def check_further_inputs_ignored(entry: PluginEntry, bars: dict) -> None:
    """Inputs after those read are neither type-checked nor read; a variadic plug-in
    reads and type-checks every further input instead."""
    frame = with_gaps(entry, bars, 200, seed=9).with_columns(
        pl.lit("text").alias("s"), pl.lit(None, dtype=pl.Float64).alias("nul"), pl.lit(float("nan")).alias("nan")
    )
    if entry.variadic:
        assert polars_error(frame, expr_of(entry, *entry.inputs, "s")) == dtype_message("str", "s", entry.inputs[-1])
        return
    want = frame.select(expr_of(entry)).to_series()
    got = frame.select(expr_of(entry, *entry.inputs, "s", "nul", "nan")).to_series()
    assert_same_columns(got, want, "further inputs")


def check_empty_input(entry: PluginEntry, bars: dict) -> None:
    """An empty input gives an empty column of the declared shape; for a custom plug-in
    an empty row-count input does so whatever the other inputs' lengths."""
    res = frame_of(entry, bars, 0).select(expr_of(entry))
    assert res.schema == pl.Schema({output_name(entry): output_dtype(entry)})
    if not entry.rows_follow:
        return
    assert res.height == 0 and all(f.len() == 0 for f in outputs(res.to_series()))
    if entry.policy != "stream":
        args = [pl.col(r).head(0) if j == entry.rows_from else r for j, r in enumerate(entry.inputs)]
        res = frame_of(entry, bars, 30).select(expr_of(entry, *args))
        assert res.height == 0 and res.schema == pl.Schema({output_name(entry): output_dtype(entry)})


def check_output_record(entry: PluginEntry, bars: dict) -> None:
    """Direct calls: a failure (undecodable keywords; without a keyword record, a first
    input of the wrong type) leaves the output record (and its release) untouched; a
    success releases what it held exactly once and writes a fresh record; every input
    record and chunk, further ones included, is released exactly once; a success
    leaves the previous failure's text."""
    host = DirectHost()
    n = 30

    def inputs(integer_first: bool = False) -> list[ColumnExport]:
        """Fresh records of the inputs (the first one Int64 if asked) and a further one."""
        recs = []
        for k, r in enumerate(entry.inputs):
            if k == 0 and integer_first:
                recs.append(host.column(1, r, np.arange(n, dtype=np.int64), b"l"))
            else:
                recs.append(host.column(k + 1, r, role_values(r, bars)[:n]))
        return recs + ([] if entry.variadic else [host.column(99, "extra", np.arange(n, dtype=np.int64), b"l")])

    if entry.fields:
        bad_kwargs, good_kwargs = pickle.dumps({}, protocol=5), pickle.dumps(entry.kwargs, protocol=5)
        message = kwargs_message(f"decoding error: missing field `{entry.fields[0].name}`")
    else:
        bad_kwargs = good_kwargs = b""
        message = dtype_message("i64", entry.inputs[0])
    held = ColumnExport(None, None, 0, ctypes.cast(host._record_release, ctypes.c_void_p), 4242)
    before = record_bytes(held)
    tags = [k + 1 for k in range(len(entry.inputs))] + ([] if entry.variadic else [99])

    host.releases.clear()
    host.call(entry.name, inputs(integer_first=not entry.fields), bad_kwargs, held)
    assert record_bytes(held) == before
    assert host.last_error() == message
    assert host.releases == {**{f"array {t}": 1 for t in tags}, **{f"record {t}": 1 for t in tags}}

    host.releases.clear()
    host.call(entry.name, inputs(), good_kwargs, held)
    assert host.releases == {
        **{f"array {t}": 1 for t in tags}, **{f"record {t}": 1 for t in tags}, "record 4242": 1
    }
    assert held.private_data and held.chunk_count == 1
    assert held.schema.contents.format == output_format(entry).encode()
    name = (entry.delivered if entry.delivered is not None
            else entry.struct[0] if entry.struct else entry.column or "")
    assert held.schema.contents.name == name.encode()
    assert held.arrays[0].contents.length == n or not entry.rows_follow
    assert host.last_error() == message
    host.free(held)


CHECKS = [
    check_field_equals_result,
    check_wrong_dtype,
    check_missing_inputs,
    check_keywords,
    check_missing_and_nan_rows,
    check_chunks_and_slices,
    check_lengths,
    check_further_inputs_ignored,
    check_empty_input,
    check_output_record,
]
