"""Every streaming object the library describes, through the loader and driven
by its description, so an object row added later is covered without new test
code: its declaration against the catalogue, bar-by-bar results against its
paired batch function bit for bit, reference handling, poisoning through the
test-only fault hook, and threads; and the totals of the whole binding (every
catalogued object and every function, with their exports and descriptions)."""

import ctypes
import gc
import json
import math
import os
import subprocess
import sys
import threading
from collections import Counter

import pytest

import object_driver as drv
import oracle
import tessaline_python as tp
from object_catalogue import (CATALOGUE, CHECKSUM_EXPORTS, DESCRIPTION_SYMBOLS, ENUMERATIONS, FUNCTIONS,
                              OBJECT_CHECKSUM_EXPORTS, OBJECT_DESCRIPTIONS, OBJECT_EXPORTS, OBJECTS, RECORDS,
                              UNDOCUMENTED)
from tessaline_python import _elf, _interface, _wire

LIB = tp._lib
NAMES = sorted(drv.OBJECTS)
PAIRED = [n for n in NAMES if drv.paired_function(n) is not None]
SHARED_DOC = ("Boundary Conditions & Error Behavior:\n"
              "- Period > Length: If a period parameter exceeds the input length, outputs will be NaN until the "
              "warmup is satisfied.\n"
              "- NaN Inputs: NaN values in inputs propagate as NaN in the output for the duration of the rolling "
              "window.\n"
              "- Negative Params: Negative period/length parameters will raise a ValueError.")
INVALID = "invalid object handle"
POISON = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"
HOOK = os.path.join(os.path.dirname(LIB.path), "..", "..", "testlibs", "libtessaline_python_fault_hook.so")


def declared(name):
    def form(item, with_result):
        text = "%s(%s)" % (item.name, ", ".join("%s %r" % a for a in item.args))
        return text + (" -> %r" % item.ret if with_result else "")
    return {"constructor": form(drv.CONSTRUCTORS[name], False),
            "methods": sorted(form(m, True) for m in drv.METHODS[name])}


@pytest.mark.parametrize("name", NAMES)
def test_declaration_matches_the_catalogue(name):
    assert name in CATALOGUE
    want = CATALOGUE[name]
    assert declared(name) == {"constructor": want["constructor"], "methods": sorted(want["methods"])}
    assert drv.OBJECTS[name].doc == ("" if name in UNDOCUMENTED else SHARED_DOC)
    assert drv.CONSTRUCTORS[name].ret.name == name


def defined_symbols():
    return set(_elf.dynamic_symbols(LIB.path))


def test_every_catalogued_object_is_built():
    syms = defined_symbols()
    missing = sorted(set(CATALOGUE) - set(drv.OBJECTS))
    assert not missing, "%d missing: %s" % (len(missing), missing)
    prefixes = ("linkwell_tessaline_python_fn_constructor_", "linkwell_tessaline_python_fn_method_",
                "linkwell_tessaline_python_fn_clone_", "linkwell_tessaline_python_fn_free_")
    assert sum(s.startswith(prefixes) for s in syms) == OBJECT_EXPORTS
    assert sum(s.startswith(("linkwell_tessaline_python_checksum_constructor_",
                             "linkwell_tessaline_python_checksum_method_")) for s in syms) == OBJECT_CHECKSUM_EXPORTS
    kinds = (_interface.KIND_OBJECT, _interface.KIND_CONSTRUCTOR, _interface.KIND_METHOD)
    assert sum(i.kind in kinds for i in tp._items) == OBJECT_DESCRIPTIONS


def test_the_whole_binding_is_built():
    syms = defined_symbols()
    kinds = Counter(i.kind for i in tp._items)
    assert (kinds[_interface.KIND_FUNCTION], kinds[_interface.KIND_OBJECT]) == (FUNCTIONS, OBJECTS)
    assert sum(s.startswith("LINKWELL_META_") for s in syms) == DESCRIPTION_SYMBOLS
    assert sum(s.startswith("linkwell_tessaline_python_checksum_") for s in syms) == CHECKSUM_EXPORTS
    assert (kinds[_interface.KIND_RECORD], kinds[_interface.KIND_ENUM]) == (RECORDS, ENUMERATIONS)


COLUMNS = drv.bars(2000)


def outcome(call):
    try:
        return call()
    except tp.TessalineError as e:
        return "error: %s" % e


@pytest.mark.parametrize("which", drv.PARAMETER_SETS)
@pytest.mark.parametrize("name", PAIRED)
def test_bar_by_bar_equals_the_paired_function(name, which):
    (method,) = [m for m in drv.METHODS[name] if m.name == "next"]
    constructor = drv.constructor_values(name, which)
    args, fn = drv.function_args(name, method, COLUMNS, constructor)
    batch = outcome(lambda: getattr(tp, fn.name)(**args))
    obj = outcome(lambda: drv.make(name, which))
    if isinstance(obj, str):
        assert obj == batch  # a constructor failure is the function's failure
        return
    if isinstance(batch, str):  # the function's failure comes at the first step
        assert outcome(lambda: obj.next(**drv.method_args(method, COLUMNS, 0))) == batch
        return
    element = fn.ret.element
    got = [drv.encode(method.ret, obj.next(**drv.method_args(method, COLUMNS, i))) for i in range(len(batch))]
    assert got == [drv.encode(element, v) for v in batch]


# Objects that skip a NaN in any float input (their functions do, as the plug-ins skip
# the row): a NaN tick gives NaN, and the object carries on as one never fed that tick.
NAN_TICK_SKIPPED = ("Ad", "Adosc", "Adx", "Dmh", "Frama", "Obv")


@pytest.mark.parametrize("name, arg", [(n, a) for n in NAN_TICK_SKIPPED for a, _ in drv.step_method(n).args])
def test_a_nan_tick_is_not_stepped(name, arg):
    method = drv.step_method(name)
    clean = oracle.ohlcv(300, seed=5)
    clean["price"] = clean["close"]
    bars = [drv.method_args(method, clean, i) for i in range(300)]
    ticked, never = drv.make(name), drv.make(name)
    got = [ticked.next(**b) for b in bars[:150] + [{**bars[150], arg: float("nan")}] + bars[150:]]
    want = [never.next(**b) for b in bars]
    assert math.isnan(got[150]) and not any(math.isnan(v) for v in want[150:])
    assert [drv.encode(method.ret, v) for v in got[:150] + got[151:]] == [drv.encode(method.ret, v) for v in want]


def raw(name):
    """The object's exports without the loader's reference handling."""
    low = name.lower()
    method = drv.step_method(name)
    clone = LIB.bind("linkwell_tessaline_python_fn_clone_" + low, [], _wire.U64,
                     prefix_args=[ctypes.c_uint64])
    call = LIB.bind("linkwell_tessaline_python_fn_method_%s_%s" % (low, method.name), [t for _, t in method.args],
                    method.ret, prefix_args=[ctypes.c_uint64])
    return clone, call, method


@pytest.mark.parametrize("name", NAMES)
def test_references(name):
    clone, call, method = raw(name)
    bar = [drv.method_args(method, COLUMNS, 0)[a] for a, _ in method.args]
    obj = drv.make(name)
    step = getattr(obj, method.name)
    for i in range(1000):
        step(*[drv.method_args(method, COLUMNS, i % 50)[a] for a, _ in method.args])
    handle = obj._handle
    assert LIB.call(clone, [], _wire.U64, [], prefix=[handle]) == handle  # still alive
    LIB.call(call, [t for _, t in method.args], method.ret, bar, prefix=[handle])  # gives that clone up
    del obj, step
    gc.collect()
    with pytest.raises(tp.TessalineError, match="^%s$" % INVALID):
        LIB.call(clone, [], _wire.U64, [], prefix=[handle])
    # A method call without a clone consumes the constructor's own reference.
    other = drv.make(name)
    handle = other._handle
    other._finalizer.detach()
    LIB.call(call, [t for _, t in method.args], method.ret, bar, prefix=[handle])
    with pytest.raises(tp.TessalineError, match="^%s$" % INVALID):
        LIB.call(clone, [], _wire.U64, [], prefix=[handle])


FAULT_SCRIPT = r"""
import ctypes, gc, json, sys
hook = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
sys.path[:0] = sys.argv[2].split(":")
import object_driver as drv
import oracle
import tessaline_python as tp
report = {}
for name in sys.argv[3:]:
    method = drv.step_method(name)
    args = drv.method_args(method, drv.bars(10), 0)
    seen = []
    def step(obj):
        try:
            getattr(obj, method.name)(**args)
            seen.append("")
        except tp.TessalineError as e:
            seen.append(str(e))
    obj = drv.make(name)
    for stage in (1, None, 0, None, None):
        if stage is not None:
            hook.tessaline_fault_hook_arm(name.encode(), stage)
        step(obj)
    finalizer = obj._finalizer
    del obj
    gc.collect()
    seen.append(finalizer.alive)
    report[name] = seen
print(json.dumps(report))
"""


def test_injected_failures_poison_inside_the_lock_only():
    names = NAMES
    path = ":".join([os.path.dirname(__file__), os.path.join(os.path.dirname(__file__), "..", "..", "tests"),
                     os.path.dirname(os.path.dirname(LIB.path))])
    done = subprocess.run([sys.executable, "-c", FAULT_SCRIPT, os.path.abspath(HOOK), path] + names,
                          capture_output=True, text=True, check=True)
    assert done.stderr == ""  # in particular no failure while an object is freed
    report = json.loads(done.stdout)
    for name in names:
        assert report[name] == ["injected failure", "", "injected failure", POISON, POISON, False], name


def serial_bytes(name, method, bars, n, which="typical"):
    step = getattr(drv.make(name, which), method.name)
    return [drv.encode(method.ret, step(**drv.method_args(method, bars, i))) for i in range(n)]


@pytest.mark.parametrize("name", NAMES)
def test_threads(name):
    method = drv.step_method(name)
    n, threads = 300, 8
    inputs = [drv.bars(n, seed=10 + t) for t in range(threads)]
    serial = [serial_bytes(name, method, inputs[t], n) for t in range(threads)]
    got = [None] * threads

    def own(t):
        got[t] = serial_bytes(name, method, inputs[t], n)
    workers = [threading.Thread(target=own, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert got == serial
    # One object shared by all threads, fed one constant bar.
    constant = drv.method_args(method, inputs[0], 1)
    alone = drv.make(name)
    expected = [drv.encode(method.ret, getattr(alone, method.name)(**constant)) for _ in range(n * threads + 1)]
    shared = drv.make(name)
    outputs = [[] for _ in range(threads)]

    def share(t):
        for _ in range(n):
            outputs[t].append(drv.encode(method.ret, getattr(shared, method.name)(**constant)))
    workers = [threading.Thread(target=share, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert Counter(b for out in outputs for b in out) == Counter(expected[:-1])
    assert drv.encode(method.ret, getattr(shared, method.name)(**constant)) == expected[-1]


def test_ad_running_totals_are_each_returned_once():
    # Close at the high of a 2-wide range with volume 1: every bar adds 1.
    ad = tp.Ad()
    n, threads = 2000, 8
    seen = [[] for _ in range(threads)]

    def run(t):
        for _ in range(n):
            seen[t].append(ad.next(2.0, 0.0, 2.0, 1.0))
    workers = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert sorted(v for s in seen for v in s) == [float(k) for k in range(1, n * threads + 1)]


def test_loader_calls_and_checks():
    assert tp.Sma(3).next(2.0) == tp.Sma(period=3).next(input=2.0) == 2.0
    assert isinstance(tp.Macd(fast=3, slow=5, signal=2).next(1.0), tp.MacdResult)
    refused = [(lambda: tp.Sma(-1), ValueError, "Sma\\(\\) argument 'period': -1 is out of range for u64"),
               (lambda: tp.Sma(2**64), ValueError, "out of range for u64"),
               (lambda: tp.Sma(1.5), TypeError, "u64 expects an integer"),
               (lambda: tp.Sma(), TypeError, "Sma\\(\\) missing argument 'period'"),
               (lambda: tp.Sma(1, 2), TypeError, "takes 1 arguments, got 2"),
               (lambda: tp.Sma(3).next(1.0, x=2), TypeError, "^Sma.next\\(\\) got an unexpected keyword argument 'x'$"),
               (lambda: tp.Sma(3, period=3), TypeError, "^Sma\\(\\) got multiple values for argument 'period'$"),
               (lambda: tp.sma(2, [1.0], period=2), TypeError, "^sma\\(\\) got multiple values for argument 'period'$"),
               (lambda: tp.Sma(3).next(True), TypeError, "Sma.next\\(\\) argument 'input': f64 expects a real"),
               (lambda: tp.Ad().next(1.0, 2.0, 3.0), TypeError, "Ad.next\\(\\) missing argument 'volume'"),
               (lambda: tp.Sma(2**62), tp.TessalineError, "^capacity overflow$")]
    for call, error, message in refused:
        with pytest.raises(error, match=message):
            call()


def test_steps_take_any_real_number_and_recover_from_a_failed_clone():
    import numpy as np
    sma = tp.Sma(2)
    assert [sma.next(1), sma.next(np.float64(2.0)), sma.next(np.int32(4))] == [1.0, 1.5, 3.0]
    for obj, good in ((tp.Ema(2), 1.0), (tp.Macd(2, 3, 2), 1.0)):
        own = obj._handle
        obj._handle = 0
        with pytest.raises(tp.TessalineError, match="^%s$" % INVALID):
            obj.next(good)
        obj._handle = own
        obj.next(good)  # the thread's status was left clean


def test_steps_bind_arguments_however_given_and_read_records_as_the_export_writes_them():
    # Positional, keyword and mixed arguments give the same step; a record result
    # is the record the export's buffer holds; a failed clone leaves the next step
    # clean.
    obj, twin = tp.Ad(), tp.Ad()
    assert obj.next(2.0, 0.0, 2.0, 1.0) == twin.next(2.0, 0.0, 2.0, 1.0) == 1.0
    assert obj.next(2.0, low=0.0, close=2.0, volume=1.0) == twin.next(high=2.0, low=0.0, close=2.0, volume=1.0) == 2.0
    with pytest.raises(TypeError, match="^Ad.next\\(\\) missing argument 'volume'$"):
        obj.next(1.0, 2.0, 3.0)
    clone, call, method = raw("Macd")
    obj, twin = tp.Macd(3, 5, 2), tp.Macd(3, 5, 2)
    closes = list(COLUMNS["close"][:40])
    assert [drv.encode(method.ret, obj.next(x)) for x in closes] == \
        [drv.encode(method.ret, LIB.call(call, [_wire.F64], method.ret, [x],
                                         prefix=[LIB.call(clone, [], _wire.U64, [], prefix=[twin._handle])]))
         for x in closes]
    own = obj._handle
    obj._handle = 0
    with pytest.raises(tp.TessalineError, match="^%s$" % INVALID):
        obj.next(1.0)
    obj._handle = own
    assert drv.encode(method.ret, obj.next(1.0)) == drv.encode(method.ret, twin.next(1.0))


def test_the_compiled_call_module_belongs_to_the_library():
    _interface.calls_module(tp._items)
    with pytest.raises(tp.InterfaceMismatch, match="compiled call module was built for another library"):
        _interface.calls_module(tp._items[1:])


def test_copies_refused_and_refused_arguments_cost_no_reference():
    import copy
    import pickle
    obj = tp.Ema(3)
    for duplicate in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="cannot be copied or pickled"):
            duplicate(obj)
    with pytest.raises(TypeError):
        obj.next("1.0")
    clone, _, _ = raw("Ema")
    handle = obj._handle
    del obj
    gc.collect()
    with pytest.raises(tp.TessalineError, match="^%s$" % INVALID):
        LIB.call(clone, [], _wire.U64, [], prefix=[handle])
