"""Hilbert-transform plug-ins through real Polars: ht_dcperiod, ht_dcphase,
ht_phasor, ht_sine, ht_trendline and ht_trendmode. None reads keywords; their
results are Float64, Int32 (ht_trendmode) or a fixed struct (ht_phasor, ht_sine).
The family's contract is checked here for the three shapes, then the warm-up and
row edge cases as a table, then TA-Lib as oracle."""
from __future__ import annotations

import ctypes
import pickle

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin, plugin_path

SERIES = ("series",)
CANONICAL_NAN = 0x7FF8000000000000


def entry(name: str, struct: tuple[str, ...] | None = None) -> fc.PluginEntry:
    return fc.PluginEntry(name, SERIES, "", (), {}, struct=(name, struct) if struct else None)


FAMILY = [
    entry("ht_dcperiod"),
    entry("ht_dcphase"),
    entry("ht_phasor", ("inphase", "quadrature")),
    entry("ht_sine", ("sine", "leadsine")),
    entry("ht_trendline"),
    entry("ht_trendmode"),
]
BY_NAME = {e.name: e for e in FAMILY}
# Stepped rows that give no value yet.
WARM_UP = {"ht_dcperiod": 32, "ht_phasor": 32, "ht_dcphase": 63, "ht_sine": 63, "ht_trendline": 63, "ht_trendmode": 63}


def result_type(e: fc.PluginEntry) -> pl.DataType:
    if e.name == "ht_trendmode":
        return pl.Int32
    return fc.output_dtype(e)


def fields(s: pl.Series) -> list[pl.Series]:
    return [s.struct.field(f) for f in s.struct.fields] if s.dtype == pl.Struct else [s]


def assert_same(got: pl.Series, want: pl.Series, what: str) -> None:
    """Same type and length; per field the same nulls and identical bits (integers equal)."""
    assert got.dtype == want.dtype and got.len() == want.len(), what
    for g, w in zip(fields(got), fields(want)):
        assert g.is_null().to_list() == w.is_null().to_list(), f"{what}: null rows differ ({g.name})"
        if g.dtype == pl.Int32:
            assert g.to_list() == w.to_list(), what
        else:
            oracle.compare(g.to_numpy(), w.to_numpy(), "E", name=f"{what} {g.name}")


def series_of(bars: dict, rows: int) -> pl.DataFrame:
    return pl.DataFrame({"series": bars["close"][:rows]})


# ---- the family contract for keyword-free plug-ins of the three result shapes ------------

_KEEP_SCHEMA = fc.SCHEMA_RELEASE(lambda schema: None)


def reported_field(name: str, inputs: list[tuple[bytes, bytes]]):
    """(name, format, [(child name, child format)]) that the field export reports for
    input fields given as (format, name); the input schemas stay ours."""
    schemas = (fc.ArrowSchema * max(len(inputs), 1))()
    for i, (fmt, nm) in enumerate(inputs):
        schemas[i].format, schemas[i].name = fmt, nm
        schemas[i].release = ctypes.cast(_KEEP_SCHEMA, ctypes.c_void_p)
    out = fc.ArrowSchema()
    export = getattr(ctypes.CDLL(plugin_path()), f"_polars_plugin_field_{name}")
    export(schemas if inputs else None, ctypes.c_size_t(len(inputs)), ctypes.byref(out))
    assert out.private_data, "the field export reported failure"
    kids = ctypes.cast(out.children, ctypes.POINTER(ctypes.POINTER(fc.ArrowSchema)))
    children = [(kids[i].contents.name.decode(), kids[i].contents.format.decode()) for i in range(out.n_children)]
    result = (out.name.decode(), out.format.decode(), children)
    fc.SCHEMA_RELEASE(out.release)(ctypes.byref(out))
    return result


def check_field_and_result(e: fc.PluginEntry, bars: dict) -> None:
    """The result is named after the first input on both engines; the field export
    reports the first input's name with Float64 or Int32 whatever that input's type,
    or the fixed struct whatever the inputs."""
    frame = series_of(bars, 300).with_columns(pl.lit("x").alias("extra"))
    want = pl.Schema({"series": result_type(e)})
    for engine in ("in-memory", "streaming"):
        q = frame.lazy().select(plugin(e.name, "series", "extra"))
        assert q.collect_schema() == want
        assert q.collect(engine=engine).schema == want, engine
    first = frame.with_columns(pl.col("series").cast(pl.String).alias("first"))
    assert first.lazy().select(plugin(e.name, "first")).collect_schema() == pl.Schema({"first": result_type(e)})
    for inputs in ([(b"g", b"close")], [(b"l", b"n"), (b"vu", b"s")]):
        name, fmt, children = reported_field(e.name, inputs)
        if e.struct:
            assert (name, fmt, children) == (e.name, "+s", [(f, "g") for f in e.struct[1]])
        else:
            assert (name, fmt, children) == (inputs[0][1].decode(), "i" if e.name == "ht_trendmode" else "g", [])
    if e.struct:
        assert reported_field(e.name, [])[0] == e.name


def check_keywords_ignored_and_no_input(e: fc.PluginEntry, bars: dict) -> None:
    """Any keyword bytes, or none, are accepted unread; zero inputs panic whatever the
    keyword bytes, and a failed call leaves the output record as it was."""
    frame = fc.with_gaps(e, bars, 200, seed=3)
    want = frame.select(plugin(e.name, "series")).to_series()
    for kwargs in ({"timeperiod": 14}, {"x": [1.5, "y"]}, [1, 2]):
        assert_same(frame.select(plugin(e.name, "series", kwargs=kwargs)).to_series(), want, str(kwargs))
    host = fc.DirectHost()
    for garbage in (b"\x00not a pickle", pickle.dumps({"a": 1}, protocol=5) + b"trailing"):
        out = fc.ColumnExport()
        host.call(e.name, [host.column(1, "series", bars["close"][:20])], garbage, out)
        assert out.private_data and out.arrays[0].contents.length == 20, garbage
        host.free(out)
    for kwargs in (b"", b"\xff", pickle.dumps({"timeperiod": 5}, protocol=5)):
        out = fc.ColumnExport()
        host.call(e.name, [], kwargs, out)
        assert fc.record_bytes(out) == bytes(ctypes.sizeof(out)), "a failed call wrote its output record"
        assert host.last_error() == fc.PANIC


def check_skip_rule(e: fc.PluginEntry, bars: dict) -> None:
    """Null and NaN rows never step the indicator: the result over rows with gaps, in
    several chunks and offset slices, on both engines, is the result over the complete
    rows scattered back; null rows are null, NaN rows the canonical NaN (null for the
    integer ht_trendmode)."""
    gappy = fc.with_gaps(e, bars, 1500, seed=17)
    # A NaN with another payload and the sign bit set.
    gappy = gappy.with_columns(gappy["series"].scatter([40], np.uint64(0xFFF8000000000123).view(np.float64)))
    null = gappy["series"].is_null().to_numpy()
    nan = gappy["series"].is_nan().fill_null(False).to_numpy()
    keep = ~(null | nan)
    assert null.any() and nan.any()
    for rows in (slice(0, 1500), slice(7, 1207)):
        frame = fc.chunked(gappy[rows])
        sub_keep, sub_null, sub_nan = keep[rows], null[rows], nan[rows]
        sub_clean = gappy[rows].filter(pl.Series(sub_keep)).select(plugin(e.name, "series")).to_series()
        for engine in ("in-memory", "streaming"):
            got = frame.lazy().select(plugin(e.name, "series")).collect(engine=engine).to_series()
            for g, c in zip(fields(got), fields(sub_clean)):
                if g.dtype == pl.Int32:
                    assert g.is_null().to_list() == (sub_null | sub_nan).tolist()
                    assert g.to_numpy()[sub_keep].tolist() == c.to_list()
                else:
                    assert g.is_null().to_list() == sub_null.tolist()
                    v = g.to_numpy()
                    assert (v[sub_nan].view(np.uint64) == CANONICAL_NAN).all()
                    oracle.compare(v[sub_keep], c.to_numpy(), "E", name=f"{e.name} {g.name} {engine}")


def check_further_inputs_ignored(e: fc.PluginEntry, bars: dict) -> None:
    frame = fc.with_gaps(e, bars, 200, seed=9).with_columns(
        pl.lit("text").alias("s"), pl.lit(None, dtype=pl.Float64).alias("nul"), pl.lit(float("nan")).alias("nan")
    )
    want = frame.select(plugin(e.name, "series")).to_series()
    assert_same(frame.select(plugin(e.name, "series", "s", "nul", "nan")).to_series(), want, "further inputs")


def check_output_record(e: fc.PluginEntry, bars: dict) -> None:
    """Direct calls: a type failure leaves the output record untouched; a success
    releases what it held once and writes a fresh one-chunk record; every input record
    and chunk, the further one included, is released exactly once; a success leaves the
    previous failure's text."""
    host = fc.DirectHost()
    n = 70
    tags = [1, 99]
    held = fc.ColumnExport(None, None, 0, ctypes.cast(host._record_release, ctypes.c_void_p), 4242)
    before = fc.record_bytes(held)
    message = fc.dtype_message("i64", "series")
    extra = lambda: host.column(99, "extra", np.arange(n, dtype=np.int64), b"l")

    host.releases.clear()
    host.call(e.name, [host.column(1, "series", np.arange(n, dtype=np.int64), b"l"), extra()], b"", held)
    assert fc.record_bytes(held) == before
    assert host.last_error() == message
    assert host.releases == {**{f"array {t}": 1 for t in tags}, **{f"record {t}": 1 for t in tags}}

    host.releases.clear()
    host.call(e.name, [host.column(1, "series", bars["close"][:n]), extra()], b"", held)
    assert host.releases == {**{f"array {t}": 1 for t in tags}, **{f"record {t}": 1 for t in tags}, "record 4242": 1}
    assert held.private_data and held.chunk_count == 1
    schema = held.schema.contents
    assert (schema.name, schema.format) == (
        (e.name.encode(), b"+s") if e.struct else (b"", b"i" if e.name == "ht_trendmode" else b"g")
    )
    assert held.arrays[0].contents.length == n
    assert host.last_error() == message
    host.free(held)


def check_empty_input(e: fc.PluginEntry, bars: dict) -> None:
    res = series_of(bars, 0).select(plugin(e.name, "series"))
    assert res.height == 0 and res.schema == pl.Schema({"series": result_type(e)})
    assert all(f.len() == 0 for f in fields(res.to_series()))


CHECKS = [
    check_field_and_result,
    fc.check_wrong_dtype,
    check_keywords_ignored_and_no_input,
    check_skip_rule,
    check_further_inputs_ignored,
    check_output_record,
    check_empty_input,
]


@pytest.mark.parametrize("check", CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("e", FAMILY, ids=str)
def test_conformance(e, check, bars):
    check(e, bars)


# ---- warm-up and row edge cases -------------------------------------------------------------


@pytest.mark.parametrize("prefix", ["none", "nulls", "nans"])
@pytest.mark.parametrize("name", list(WARM_UP))
def test_warm_up_counts_stepped_rows(name, prefix, walk):
    """After 10 null (or NaN) rows, the next WARM_UP prices give NaN (ht_trendmode: a
    valid 0), the following ones values; null rows are null in every field, NaN rows
    NaN (ht_trendmode: null)."""
    warm = WARM_UP[name]
    prices = 70 if name == "ht_trendmode" else warm + (8 if warm == 32 else 1)  # 40, 64 and 70 prices
    lead = {"none": [], "nulls": [None] * 10, "nans": [float("nan")] * 10}[prefix]
    col = pl.Series("series", lead + walk[:prices].tolist(), dtype=pl.Float64)
    out = pl.DataFrame({"series": col}).select(plugin(name, "series")).to_series()
    assert out.len() == len(lead) + prices
    if out.dtype == pl.Struct:
        assert out.null_count() == 0  # the struct's rows are present, its fields null
    for f in fields(out):
        head, warm_rows, rest = f[: len(lead)], f[len(lead) : len(lead) + warm], f[len(lead) + warm :]
        assert rest.len() == prices - warm
        if name == "ht_trendmode":
            assert head.null_count() == len(lead)
            assert warm_rows.to_list() == [0] * warm
            assert set(rest.to_list()) <= {0, 1}
        else:
            assert head.null_count() == (len(lead) if prefix == "nulls" else 0)
            assert head.drop_nulls().is_nan().all()
            assert warm_rows.is_nan().all() and warm_rows.null_count() == 0
            assert rest.null_count() == 0 and not rest.is_nan().any()


def test_trendmode_reports_trend_and_cycle(walk):
    """Over a long walk both modes occur, as Int32 1 and 0."""
    out = pl.DataFrame({"series": walk}).select(plugin("ht_trendmode", "series"))["series"]
    assert out.dtype == pl.Int32 and set(out[63:].to_list()) == {0, 1}


# ---- TA-Lib as oracle --------------------------------------------------------------------------

# HT_TRENDLINE and HT_TRENDMODE come out bit for bit (class E). HT_DCPERIOD,
# HT_PHASOR, HT_DCPHASE and HT_SINE differ in the last bits (class R): this TA-Lib
# build fuses the multiply-adds of the Hilbert steps into single roundings, while
# every step here rounds its product and its sum separately.
ORACLES = [
    ("ht_dcperiod", talib.HT_DCPERIOD, "R"),
    ("ht_dcphase", talib.HT_DCPHASE, "R"),
    ("ht_phasor", talib.HT_PHASOR, "R"),
    ("ht_sine", talib.HT_SINE, "R"),
    ("ht_trendline", talib.HT_TRENDLINE, "E"),
    ("ht_trendmode", talib.HT_TRENDMODE, "E"),
]


@pytest.mark.parametrize("name,theirs,cls", ORACLES, ids=[o[0] for o in ORACLES])
@pytest.mark.parametrize("seed", [7, 23])
def test_against_talib(name, theirs, cls, seed):
    """Over a walk with null and NaN rows in several chunks: TA-Lib runs on the complete
    rows and its result is scattered back. TA-Lib's HT_TRENDMODE gives 0 during its
    lookback, as the Int32 result does."""
    x = oracle.random_walk(6000, seed=seed)
    e = BY_NAME[name]
    gappy = fc.with_gaps(e, {"close": x}, len(x), seed=seed)
    null = gappy["series"].is_null().to_numpy()
    want = oracle.compress_scatter(theirs, gappy["series"].to_numpy(), nulls=null)
    got = fc.chunked(gappy).select(plugin(name, "series")).to_series()
    for g, w in zip(fields(got), want if e.struct else (want,)):
        if g.dtype == pl.Int32:
            valid = ~np.isnan(gappy["series"].fill_null(np.nan).to_numpy())
            assert g.is_null().to_numpy().tolist() == (~valid).tolist()
            assert np.array_equal(g.to_numpy()[valid], w[valid])
        else:
            assert np.array_equal(g.is_null().to_numpy(), null)
            oracle.compare(g.to_numpy(), w, cls, name=f"{name} {g.name}")
