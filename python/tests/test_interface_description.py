"""The embedded interface description through the loader: symbol sizes and
checksum exports, byte layouts against descriptions typed by hand, the golden
list, refusal on mismatch, and records and the enumeration built from it."""

import os
import shutil
import struct
import subprocess
import sys

import pytest

import tessaline_python as tp
from tessaline_python import _golden, _interface, _wire

LIB = tp._lib
ITEMS = {i.symbol: i for i in tp._items}


def nm_symbols():
    out = subprocess.run(["nm", "-D", "-S", "--defined-only", LIB.path], check=True, capture_output=True,
                         text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            table[parts[3]] = (parts[2], int(parts[1], 16))
        else:
            table[parts[-1]] = (parts[-2], None)
    return table


def short(s):
    b = s.encode()
    return bytes([len(b)]) + b


def long(s):
    b = s.encode()
    return struct.pack("<H", len(b)) + b


MOD = short("tessaline_python")


def test_nm_sizes_checksum_exports_and_golden_list():
    syms = nm_symbols()
    meta = {n: v for n, v in syms.items() if n.startswith("LINKWELL_META_")}
    golden = {name: (cs, length) for name, cs, length in _golden.GOLDEN}
    assert {n[len("LINKWELL_META_"):] for n in meta} == set(golden)
    for name, (kind, size) in meta.items():
        assert kind == "R", name  # read-only data
        item = ITEMS[name]
        assert size == len(item.raw) == golden[name[len("LINKWELL_META_"):]][1]
        assert _interface.checksum(item.raw) == golden[name[len("LINKWELL_META_"):]][0]
    kinds = [i.kind for i in tp._items]
    assert kinds.count(_interface.KIND_RECORD) == 50
    assert kinds.count(_interface.KIND_ENUM) == 1
    assert kinds.count(_interface.KIND_NAMESPACE) == 1
    for item in tp._items:
        if item.kind == _interface.KIND_FUNCTION:
            assert syms[_interface.checksum_export(item)][0] == "T"
            assert syms["linkwell_tessaline_python_fn_func_" + item.name][0] == "T"
    assert not any(n.startswith("linkwell_tessaline_python_checksum_") and "record" in n for n in syms)
    # Per object: a constructor and one or more methods, each with its export and
    # checksum export, clone and free, and an interface item without checksum.
    objects = {i.name for i in tp._items if i.kind == _interface.KIND_OBJECT}
    assert {"Ad", "Ema", "Macd", "Sma", "Wma"} <= objects
    for obj in objects:
        low = obj.lower()
        members = [i for i in tp._items if i.owner == obj]
        kinds = sorted(i.kind for i in members)
        assert kinds.count(_interface.KIND_CONSTRUCTOR) == 1, obj
        assert set(kinds) == {_interface.KIND_METHOD, _interface.KIND_CONSTRUCTOR}, obj
        for item in members:
            assert syms[_interface.checksum_export(item)][0] == "T"
        ctor = next(i for i in members if i.kind == _interface.KIND_CONSTRUCTOR)
        methods = [i for i in members if i.kind == _interface.KIND_METHOD]
        exports = ["linkwell_tessaline_python_fn_constructor_%s_%s" % (low, ctor.name)]
        exports += ["linkwell_tessaline_python_fn_method_%s_%s" % (low, m.name) for m in methods]
        exports += ["linkwell_tessaline_python_fn_clone_" + low, "linkwell_tessaline_python_fn_free_" + low]
        assert [syms[e][0] for e in exports] == ["T"] * len(exports), obj
        own = [n for n in syms if n.startswith("linkwell_") and "_func_" not in n
               and ("_%s_" % low in n or n.endswith("_" + low))]
        assert sorted(own) == sorted(exports + [_interface.checksum_export(i) for i in members])


def test_worked_examples_typed_by_hand():
    nse = b"\x00" + MOD + short("nse_risk_free_rate") + b"\x00\x00\x09" + b"\x00\x00"
    assert len(nse) == 42
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_FUNC_NSE_RISK_FREE_RATE"].raw == nse
    assert _interface.checksum(nse) == 58495
    alma_next = b"\x01" + MOD + short("Alma") + short("next") + b"\x00\x01" + short("input") + b"\x09\x00\x09\x00\x00"
    assert len(alma_next) == 41
    assert _interface.checksum(alma_next) == 16366
    namespace = b"\x06" + MOD + MOD
    assert len(namespace) == 35
    assert ITEMS["LINKWELL_META_NAMESPACE_TESSALINE_PYTHON"].raw == namespace
    sma = (b"\x00" + MOD + short("sma") + b"\x00\x02" + short("period") + b"\x03\x00" + short("series")
           + b"\x11\x09\x00" + b"\x11\x09" + b"\x00\x00")
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_FUNC_SMA"].raw == sma


def test_record_and_enumeration_typed_by_hand():
    flip = (b"\x02" + MOD + short("FlipEventResult") + b"\x04"
            + short("is_bearish") + b"\x0a\x00" + long("")
            + short("price") + b"\x09\x00" + long("")
            + short("bar") + b"\x03\x00" + long("")
            + short("structure_strength") + b"\x02\x00" + long("")
            + long(""))
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_RECORD_FLIPEVENTRESULT"].raw == flip
    geo = (b"\x02" + MOD + short("GeometricNextResult") + b"\x03"
           + short("market_structure") + b"\x0d" + MOD + short("MarketStructureStateResult") + b"\x00" + long("")
           + short("flag") + b"\x0c\x0d" + MOD + short("FlagPatternResult") + b"\x00" + long("")
           + short("hs") + b"\x0c\x0d" + MOD + short("HsPatternResult") + b"\x00" + long("")
           + long(""))
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_RECORD_GEOMETRICNEXTRESULT"].raw == geo
    lambdas = "Per-state \u03bb (empty \u2192 1.0 per state, Gaussian mode)."
    assert len(lambdas) == 51 and long(lambdas)[:2] == b"\x36\x00"
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_RECORD_GAUSSIANHMMPARAMSPY"].raw.endswith(long(lambdas) + long(""))
    variants = ["EMA", "SMA", "Gauss", "Butterworth", "Smooth", "HighPass", "TwoPoleHighPass", "BandPass", "BandStop"]
    swiss = (b"\x03" + MOD + short("SwissMode") + b"\x00\x00\x09"
             + b"".join(short(v) + b"\x00\x00\x00\x00" for v in variants) + b"\x00\x00\x00")
    assert len(swiss) == 146
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_ENUM_SWISSMODE"].raw == swiss


OBJECT_DOC = ("Boundary Conditions & Error Behavior:\n"
              "- Period > Length: If a period parameter exceeds the input length, outputs will be NaN until the "
              "warmup is satisfied.\n"
              "- NaN Inputs: NaN values in inputs propagate as NaN in the output for the duration of the rolling "
              "window.\n"
              "- Negative Params: Negative period/length parameters will raise a ValueError.")


def test_object_items_typed_by_hand():
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_INTERFACE_AD"].raw == b"\x04" + MOD + short("Ad") + long("")
    macd = b"\x04" + MOD + short("Macd") + long(OBJECT_DOC)
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_INTERFACE_MACD"].raw == macd
    macd_new = (b"\x07" + MOD + short("Macd") + short("new") + b"\x00\x03"
                + b"".join(short(a) + b"\x03\x00" for a in ("fast", "slow", "signal"))
                + b"\x10" + MOD + short("Macd") + long(""))
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_CONSTRUCTOR_MACD_NEW"].raw == macd_new
    macd_next = (b"\x01" + MOD + short("Macd") + short("next") + b"\x00\x01" + short("input") + b"\x09\x00"
                 + b"\x0d" + MOD + short("MacdResult") + long(""))
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_METHOD_MACD_NEXT"].raw == macd_next
    ad_next = (b"\x01" + MOD + short("Ad") + short("next") + b"\x00\x04"
               + b"".join(short(a) + b"\x09\x00" for a in ("high", "low", "close", "volume")) + b"\x09" + long(""))
    assert ITEMS["LINKWELL_META_TESSALINE_PYTHON_METHOD_AD_NEXT"].raw == ad_next


def test_object_documentation_form():
    doc = OBJECT_DOC
    assert long(doc)[:2] == b"\x53\x01"
    item = _interface.parse("LINKWELL_META_TESSALINE_PYTHON_INTERFACE_ALMA", b"\x04" + MOD + short("Alma") + long(doc),
                            _interface._Registry())
    assert item.doc == doc


@pytest.mark.parametrize("mutate, message", [
    (lambda g: [(n, (c + 1) % 65536 if n.endswith("FUNC_SMA") else c, l) for n, c, l in g],
     "TESSALINE_PYTHON_FUNC_SMA: library has checksum"),
    (lambda g: [row for row in g if not row[0].endswith("RECORD_MACDRESULT")],
     "TESSALINE_PYTHON_RECORD_MACDRESULT: not in the golden list"),
    (lambda g: list(g) + [("TESSALINE_PYTHON_FUNC_NOT_BUILT", 1, 47)],
     "TESSALINE_PYTHON_FUNC_NOT_BUILT: missing from the library"),
    (lambda g: [(n, c, l + 1 if n.endswith("ENUM_SWISSMODE") else l) for n, c, l in g],
     "TESSALINE_PYTHON_ENUM_SWISSMODE: library has checksum"),
])
def test_golden_mismatch_is_refused(mutate, message):
    with pytest.raises(_interface.InterfaceMismatch, match=message):
        _interface.verify(LIB, tp._items, mutate(_golden.GOLDEN))


def test_library_checksum_mismatch_is_refused():
    renamed = [i._replace(raw=i.raw.replace(b"\x06period", b"\x06perioD")) if i.name == "sma" else i
               for i in tp._items]
    with pytest.raises(_interface.InterfaceMismatch, match="FUNC_SMA: library checksum"):
        _interface.verify(LIB, renamed, _golden.GOLDEN)


@pytest.mark.parametrize("raw, message", [
    (b"\x00" + MOD + short("sma") + b"\x00\x00\x09\x00\x00\x00", "bytes left"),
    (b"\x00" + MOD + short("sma") + b"\x01\x00\x09\x00\x00", "asynchronous"),
    (b"\x00" + short("other") + short("sma") + b"\x00\x00\x09\x00\x00", "foreign module"),
    (b"\x00" + MOD + short("sma") + b"\x00\x00\x07\x00\x00", "type code 7"),
    (b"\x00" + MOD + short("ema") + b"\x00\x00\x09\x00\x00", "not what its symbol names"),
])
def test_malformed_descriptions(raw, message):
    with pytest.raises(ValueError, match=message):
        _interface.parse("LINKWELL_META_TESSALINE_PYTHON_FUNC_SMA", raw, _interface._Registry())


def test_import_refuses_a_library_that_differs(tmp_path):
    pkg = tmp_path / "tessaline_python"
    shutil.copytree(os.path.dirname(tp.__file__), pkg, ignore=shutil.ignore_patterns("__pycache__"))
    golden = pkg / "_golden.py"
    golden.write_text(golden.read_text().replace('("TESSALINE_PYTHON_FUNC_SMA", ', '("TESSALINE_PYTHON_FUNC_SMA", 1 + '))
    run = subprocess.run([sys.executable, "-c", "import tessaline_python"], cwd=tmp_path, capture_output=True,
                         text=True, env={**os.environ, "PYTHONPATH": str(tmp_path)})
    assert run.returncode != 0
    assert "InterfaceMismatch" in run.stderr and "TESSALINE_PYTHON_FUNC_SMA" in run.stderr


def wire(name):
    return tp._registry.records[name]


def test_record_forms_and_round_trips():
    assert wire("SuperTrendResult").encode(tp.SuperTrendResult(1.0, -1)) == bytes.fromhex("3FF0000000000000FF")
    mss = tp.MarketStructureStateResult(1, None, None, None, 3, 42)
    raw = wire("MarketStructureStateResult").encode(mss)
    assert len(raw) == 19
    assert wire("MarketStructureStateResult").decode(raw) == mss
    full = tp.GeometricNextResult(
        tp.MarketStructureStateResult(2, tp.SwingPointResult(5, 10.5, True), tp.SwingPointResult(6, 9.5, False),
                                      tp.FlipEventResult(True, 10.0, 6, 4), 3, 99),
        tp.FlagPatternResult(7, True, 1, 2, 3, 4, 5.5, 1.25, False, 101.0),
        tp.HsPatternResult(8, False, 3.0, 1.5, 0.75, True))
    geo = wire("GeometricNextResult")
    assert len(geo.encode(full)) == 19 + 17 + 17 + 21 + (1 + 4 + 1 + 32 + 16 + 1 + 8) + (1 + 4 + 1 + 24 + 1)
    assert geo.decode(geo.encode(full)) == full
    bare = tp.GeometricNextResult(mss, None, None)
    assert geo.encode(bare) == raw + b"\x00\x00"
    macd = _wire.Sequence(wire("MacdResult"))
    assert len(macd.encode([tp.MacdResult(1.0, 2.0, 3.0)] * 3)) == 4 + 24 * 3
    fit = wire("GaussianHmmFitResultPy")
    value = tp.GaussianHmmFitResultPy(tp.GaussianHmmParamsPy(2, [0.5, 0.5], [0.9, 0.1, 0.2, 0.8], [0.0, 1.0],
                                                             [1.0, 2.0], []), -10.5, 25.0, 30.0, 12, [0, 1, 1],
                                      [0.1, 0.9], 3)
    assert fit.decode(fit.encode(value)) == value


def test_enumeration_built_from_description():
    assert [(m.name, int(m)) for m in tp.SwissMode] == [
        ("EMA", 1), ("SMA", 2), ("Gauss", 3), ("Butterworth", 4), ("Smooth", 5), ("HighPass", 6),
        ("TwoPoleHighPass", 7), ("BandPass", 8), ("BandStop", 9)]
    swiss = tp._registry.enums["SwissMode"]
    assert swiss.encode(tp.SwissMode.Gauss) == b"\x00\x00\x00\x03"
    assert swiss.encode("BandStop") == b"\x00\x00\x00\x09"
    assert swiss.decode(b"\x00\x00\x00\x09") is tp.SwissMode.BandStop


def test_functions_built_from_description():
    assert tp.sma.__doc__.startswith("sma(period: u64, series: seq<f64>) -> seq<f64>")
    assert tp.sma(3, [3.0, 6.0, 9.0, 12.0]) == [3.0, 4.5, 6.0, 9.0]
    assert tp.nse_risk_free_rate() == 0.065
    assert {"sma", "nse_risk_free_rate", "SwissMode", "MacdResult"} <= set(tp.__all__)
