"""The filter and smoother objects through the loader: every period and factor
accepted as given and each step equal to the paired batch function bit for bit
over samples with NaN, the shared high-pass coefficients, the ZeroLag record on
the wire, one filter behind several references, and a NaN tick that never
poisons a recursive median."""

import ctypes
import gc
import math
import struct

import numpy as np
import pytest

import object_driver as drv
import oracle
import tessaline_python as tp
from tessaline_python import _ffi, _wire

LIB = tp._lib
FILTERS = ("Bandpass", "Butterworth2", "Butterworth3", "ClassicLaguerre", "Dsma", "EhlersFilter", "Gaussian",
           "GeneralizedLaguerre", "Hamming", "Hann", "HighPass", "LaguerreFilter", "NoiseElimination",
           "OneEuroFilter", "RecursiveMedian", "RoofingFilter", "SuperSmoother", "TriangleFilter",
           "TruncatedBandpass", "UltimateSmoother", "ZeroLag")
# Every period and length of a row takes its period, every factor its factor.
PERIODS = {0: 0.0, 1: 1.0, 2: 0.25, 10: 0.5, 48: 0.8}
NAN = float("nan")


def samples(n, seed=7):
    """A price walk with NaN scattered and in runs, one run as long as a
    five-sample median window."""
    x = oracle.sprinkle(oracle.random_walk(n, seed=seed, start=100.0), 0.02, seed=seed)
    x[[3, 30, 31, 32, 33, 34, 55]] = NAN
    return [float(v) for v in x]


def parameters(name, period):
    return {a: period if t is _wire.U64 else PERIODS[period] for a, t in drv.CONSTRUCTORS[name].args}


def wire(name, value):
    return drv.encode(drv.METHODS[name][0].ret, value)


def raw_exports(name):
    low = name.lower()
    status = [ctypes.c_uint64, ctypes.POINTER(_ffi.CallStatus)]
    ret = drv.METHODS[name][0].ret
    clone = LIB._fn("linkwell_tessaline_python_fn_clone_" + low, status, ctypes.c_uint64)
    step = LIB.bind("linkwell_tessaline_python_fn_method_%s_next" % low, [_wire.F64], ret,
                    prefix_args=[ctypes.c_uint64])
    return clone, lambda handle, x: LIB.call(step, [_wire.F64], ret, [x], prefix=[handle])


def cloned(clone, handle):
    status = _ffi.CallStatus()
    out = clone(handle, ctypes.byref(status))
    LIB.check(status)
    return out


@pytest.mark.parametrize("period", sorted(PERIODS))
@pytest.mark.parametrize("name", FILTERS)
def test_steps_equal_the_batch_function(name, period):
    args = parameters(name, period)
    x = samples(400)
    obj = getattr(tp, name)(**args)  # never refused, 0 included
    batch = getattr(tp, name.lower())(series=x, **args)
    assert [wire(name, obj.next(v)) for v in x] == [wire(name, v) for v in batch]


@pytest.mark.parametrize("period", [2, 10, 48])
def test_high_pass_and_ultimate_smoother_share_their_coefficients(period):
    # Same coefficients, different steps: the two outputs differ once past the
    # three pass-through bars, and the smoother is the input minus the high-pass.
    x = samples(300, seed=11)
    x = [v for v in x if not math.isnan(v)]
    hp, us = tp.HighPass(period), tp.UltimateSmoother(period)
    h = np.array([hp.next(v) for v in x])
    u = np.array([us.next(v) for v in x])
    assert np.all(h[3:] != u[3:])
    np.testing.assert_allclose(u + h, x, rtol=1e-12, atol=0.0)


def test_zero_lag_returns_value_then_trigger_as_two_f64():
    fn = LIB._fn("linkwell_tessaline_python_fn_method_zerolag_next",
                 [ctypes.c_uint64, ctypes.c_double, ctypes.POINTER(_ffi.CallStatus)], _ffi.ByteBuffer)
    clone, _ = raw_exports("ZeroLag")
    x = samples(80, seed=5)
    obj = tp.ZeroLag(length=5, gain_limit=2.5)
    got = []
    for v in x:
        status = _ffi.CallStatus()
        buf = fn(cloned(clone, obj._handle), v, ctypes.byref(status))
        LIB.check(status)
        got.append(LIB.take_bytes(buf))
    want = [struct.pack(">dd", r.value, r.trigger) for r in tp.zerolag(5, 2.5, x)]
    assert got == want
    assert any(r.value != r.trigger for r in tp.zerolag(5, 2.5, x))  # the order is visible


@pytest.mark.parametrize("name", FILTERS)
def test_references_of_one_object_feed_one_series(name):
    clone, step = raw_exports(name)
    args = parameters(name, 10)
    x = samples(120, seed=17)
    obj = getattr(tp, name)(**args)
    handle = obj._handle
    kept = cloned(clone, handle)  # outlives the wrapper
    got = [wire(name, obj.next(v) if i % 2 == 0 else step(cloned(clone, handle), v)) for i, v in enumerate(x[:-1])]
    del obj
    gc.collect()
    got.append(wire(name, step(kept, x[-1])))  # gives up the last reference
    assert got == [wire(name, v) for v in getattr(tp, name.lower())(series=x, **args)]
    with pytest.raises(tp.TessalineError, match="^invalid object handle$"):
        cloned(clone, handle)


def test_a_nan_tick_leaves_the_recursive_median_running():
    x = [float(v) for v in oracle.random_walk(80, seed=29, start=50.0)]
    bad = x[:20] + [NAN] + x[20:]
    median = tp.RecursiveMedian(12)
    got = [median.next(v) for v in bad]  # no call fails
    assert math.isnan(got[20])
    assert [wire("RecursiveMedian", v) for v in got] == [wire("RecursiveMedian", v)
                                                         for v in tp.recursivemedian(12, bad)]
    assert got[:20] + got[21:] == tp.recursivemedian(12, x)  # as if the tick had not come
