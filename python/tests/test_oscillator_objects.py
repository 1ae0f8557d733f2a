"""The oscillator, price-transform and RSI-variant objects through the loader:
which price the two-price objects take first, the stateless Fisher transforms,
the ReversionIndex record on the wire, constructors refused by their core, and a
NaN tick that a recursive core never sees."""

import ctypes
import math
import re
import struct

import pytest

import object_driver as drv
import oracle
import tessaline_python as tp
from tessaline_python import _ffi, _wire

LIB = tp._lib
NAN = float("nan")
OSCILLATORS = ("AmDetector", "Cg", "ChoppinessIndex", "ContinuationIndex", "CorrelationTrend",
               "CyberneticOscillator", "Dmh", "EhlersStochastic", "EhlersUltimateOscillator", "Fisher",
               "FisherHighPass", "FmDemodulator", "FracDiff", "HurstExponent", "InverseFisher", "LaguerreOscillator",
               "LaguerreRsi", "Mad", "Madh", "MesaStochastic", "OcPriceRsi", "RecursiveMedianOscillator", "Reflex",
               "ReversionIndex", "RocketRsi", "Rsi", "Rsih", "Stc", "SyntheticOscillator", "Trendflex",
               "UniversalOscillator", "Usi")
# Cores that would keep a NaN for good (and FracDiff, which returns NaN
# without taking it in): a NaN tick gives the empty result and leaves the
# state as it was.
TICK_SKIPPED = ("ContinuationIndex", "CyberneticOscillator", "EhlersStochastic", "EhlersUltimateOscillator",
                "FisherHighPass", "FmDemodulator", "FracDiff", "LaguerreOscillator", "LaguerreRsi", "Mad",
                "MesaStochastic", "OcPriceRsi", "RecursiveMedianOscillator", "Reflex", "ReversionIndex",
                "RocketRsi", "Rsi", "Stc", "SyntheticOscillator", "Trendflex", "UniversalOscillator", "Usi")


def walk(n, seed):
    return [float(v) for v in oracle.random_walk(n, seed=seed, start=100.0, step=0.02)]


def wire(name, value):
    return drv.encode(drv.METHODS[name][0].ret, value)


@pytest.mark.parametrize("name", ["AmDetector", "FmDemodulator", "OcPriceRsi"])
def test_close_is_the_first_price(name):
    close, open_ = walk(300, 3), walk(300, 4)
    args = drv.constructor_values(name, "typical")
    fn = getattr(tp, name.lower())
    named, positional, exchanged = (drv.make(name) for _ in range(3))
    by_name = [wire(name, named.next(open=o, close=c)) for c, o in zip(close, open_)]
    assert by_name == [wire(name, v) for v in fn(close=close, open=open_, **args)]
    assert [wire(name, positional.next(c, o)) for c, o in zip(close, open_)] == by_name
    swapped = [wire(name, exchanged.next(o, c)) for c, o in zip(close, open_)]
    assert swapped == [wire(name, v) for v in fn(close=open_, open=close, **args)]
    if name == "FmDemodulator":  # the others see the pair only through symmetric terms
        assert swapped != by_name


@pytest.mark.parametrize("name", ["Fisher", "InverseFisher"])
def test_fisher_transforms_are_independent_pure_steps(name):
    x = [v / 100.0 - 1.0 for v in walk(200, 8)] + [NAN, math.inf, -math.inf, 0.0, -0.0, 0.999, 1.0, -1.0, 1e300]
    first, second = getattr(tp, name)(), getattr(tp, name)()
    assert first._handle != second._handle
    ahead = [wire(name, first.next(v)) for v in x]
    behind = [wire(name, second.next(v)) for v in reversed(x)]
    assert ahead == behind[::-1] == [wire(name, v) for v in getattr(tp, name.lower())(x)]
    assert [wire(name, first.next(v)) for v in x] == ahead  # no history kept


def test_reversion_index_returns_trend_then_roc_as_two_f64():
    fn = LIB._fn("linkwell_tessaline_python_fn_method_reversionindex_next",
                 [ctypes.c_uint64, ctypes.c_double, ctypes.POINTER(_ffi.CallStatus)], _ffi.ByteBuffer)
    clone = LIB.bind("linkwell_tessaline_python_fn_clone_reversionindex", [], _wire.U64,
                     prefix_args=[ctypes.c_uint64])
    x = walk(120, 12)
    x[40] = NAN
    obj = tp.ReversionIndex(period=6)
    got = []
    for v in x:
        status = _ffi.CallStatus()
        buf = fn(LIB.call(clone, [], _wire.U64, [], prefix=[obj._handle]), v, ctypes.byref(status))
        LIB.check(status)
        got.append(LIB.take_bytes(buf))
    want = tp.reversionindex(6, x)
    assert got == [struct.pack(">dd", r.trend, r.roc) for r in want]
    assert any(r.trend != r.roc for r in want)  # the order is visible


@pytest.mark.parametrize("name", OSCILLATORS)
def test_a_constructor_refused_by_its_core_gives_handle_zero(name):
    # A length too large for a window fails in the core, exactly as the batch
    # function fails; a core without windows builds.
    ctor = drv.CONSTRUCTORS[name]
    values = [2**62 if t is _wire.U64 else 0.5 for _, t in ctor.args]
    new = LIB.bind("linkwell_tessaline_python_fn_constructor_%s_new" % name.lower(), [t for _, t in ctor.args],
                   _wire.U64)
    status = _ffi.CallStatus()
    handle = new(*values, ctypes.byref(status))
    method = drv.METHODS[name][0]
    args, fn = drv.function_args(name, method, drv.bars(20), dict(zip([a for a, _ in ctor.args], values)))
    try:
        getattr(tp, fn.name)(**args)
    except tp.TessalineError as e:
        assert (status.code, handle) == (2, 0)
        with pytest.raises(tp.TessalineError, match="^%s$" % re.escape(str(e))):
            LIB.check(status)
    else:
        assert status.code == 0 and handle != 0
        free = LIB._fn("linkwell_tessaline_python_fn_free_" + name.lower(),
                       [ctypes.c_uint64, ctypes.POINTER(_ffi.CallStatus)], None)
        free(handle, ctypes.byref(status))
        LIB.check(status)


@pytest.mark.parametrize("name", TICK_SKIPPED)
def test_a_nan_tick_leaves_the_state_as_it_was(name):
    method = drv.METHODS[name][0]
    clean = {a: walk(150, 20 + k) for k, (a, _) in enumerate(method.args)}
    first = method.args[0][0]
    bad = {a: v[:60] + [NAN if a == first else v[60]] + v[60:] for a, v in clean.items()}
    obj, fresh = drv.make(name), drv.make(name)
    got = [wire(name, obj.next(**{a: v[i] for a, v in bad.items()})) for i in range(151)]
    want = [wire(name, fresh.next(**{a: v[i] for a, v in clean.items()})) for i in range(150)]
    assert all(math.isnan(f) for f in struct.unpack(">%dd" % (len(got[60]) // 8), got[60]))
    assert got[:60] + got[61:] == want  # as if the tick had not come
