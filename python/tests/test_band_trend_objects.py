"""The band, channel, trend and smoothing objects through the loader: the
constructor mappings (the exponential ATR, the Kalman filter's two noises), the
squeeze result borrowed from SuperTrend, the record orders against the
indicators' definitions, the anchor flag that can fail to lift, MAMA's refused
limits poisoning the object, clones feeding one series, and the description of
Alma.next byte for byte."""

import ctypes
import json
import os
import re
import struct
import subprocess
import sys

import numpy as np
import pytest
import talib

import object_driver as drv
import oracle
import tessaline_python as tp
from tessaline_python import _ffi, _wire

LIB = tp._lib
GROUP = ["Alma", "AnchoredVwap", "Atr", "AtrTs", "Donchian", "Ema", "Fractals", "HeikinAshi", "Hma", "Ichimoku",
         "KalmanFilter", "Keltner", "Mama", "PivotPoints", "Sma", "SuperTrend", "Tema", "TtmSqueeze", "Vortex",
         "WaveTrend", "Wma"]
POISON = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"
ANCHOR_TEXT = "Failed to convert arg 'anchor':\nunexpected byte for Boolean"
BARS = oracle.ohlcv(300, seed=21)
H, L, C, O = BARS["high"], BARS["low"], BARS["close"], BARS["open"]
STATUS_P = ctypes.POINTER(_ffi.CallStatus)


def steps(obj, *columns):
    return [obj.next(*(float(c[i]) for c in columns)) for i in range(len(columns[0]))]


def the_method(name):
    (method,) = [m for m in drv.METHODS[name] if m.name == "next"]
    return method


def test_group_is_complete():
    assert set(GROUP) <= set(drv.OBJECTS)


@pytest.mark.parametrize("name", GROUP)
def test_zero_arguments_build_and_clones_feed_one_series(name):
    # Every constructor takes 0 for each number; bars fed alternately through the
    # object and through a second handle of it make the series of one handle.
    drv.make(name, "zeros").next(**drv.method_args(the_method(name), drv.bars(3), 0))
    method = the_method(name)
    low = name.lower()
    clone = LIB.bind("linkwell_tessaline_python_fn_clone_" + low, [], _wire.U64, prefix_args=[ctypes.c_uint64])
    call = LIB.bind("linkwell_tessaline_python_fn_method_%s_next" % low, [t for _, t in method.args], method.ret,
                    prefix_args=[ctypes.c_uint64])
    types = [t for _, t in method.args]
    columns = drv.bars(120, seed=5)
    obj, alone = drv.make(name), drv.make(name)
    second = LIB.call(clone, [], _wire.U64, [], prefix=[obj._handle])
    got = []
    for i in range(120):
        args = drv.method_args(method, columns, i)
        if i % 2:
            LIB.call(clone, [], _wire.U64, [], prefix=[second])  # the call below consumes it
            got.append(LIB.call(call, types, method.ret, [args[a] for a, _ in method.args], prefix=[second]))
        else:
            got.append(obj.next(**args))
    LIB.call(call, types, method.ret, [args[a] for a, _ in method.args], prefix=[second])  # gives `second` up
    want = [alone.next(**drv.method_args(method, columns, i)) for i in range(120)]
    assert [drv.encode(method.ret, v) for v in got] == [drv.encode(method.ret, v) for v in want]


def raw_record(obj, *bar):
    """The bytes of one record step, straight from the method export."""
    low = type(obj).__name__.lower()
    status = _ffi.CallStatus()
    clone = LIB._fn("linkwell_tessaline_python_fn_clone_" + low, [ctypes.c_uint64, STATUS_P], ctypes.c_uint64)
    handle = clone(obj._handle, ctypes.byref(status))
    LIB.check(status)
    step = LIB._fn("linkwell_tessaline_python_fn_method_%s_next" % low,
                   [ctypes.c_uint64] + [ctypes.c_double] * len(bar) + [STATUS_P], _ffi.ByteBuffer)
    buf = step(handle, *bar, ctypes.byref(status))
    LIB.check(status)
    return LIB.take_bytes(buf)


def squeeze_is_a_supertrend_record_with_a_0_or_1_direction():
    obj, twin = tp.TtmSqueeze(20, 2.0, 1.5), tp.TtmSqueeze(20, 2.0, 1.5)
    decoded = []
    for i in range(len(C)):
        raw = raw_record(obj, H[i], L[i], C[i])
        assert len(raw) == 9
        decoded.append(struct.unpack(">db", raw))
        r = twin.next(H[i], L[i], C[i])
        assert isinstance(r, tp.SuperTrendResult) and struct.pack(">db", r.value, r.direction) == raw
    assert {d for _, d in decoded} == {0, 1}  # both states occur on these bars


def atr_is_the_exponential_true_range_from_the_first_bar():
    period = 14
    got = steps(tp.Atr(period), H, L, C)
    assert got[0] == H[0] - L[0]
    alpha = 2.0 / (period + 1.0)
    want = [H[0] - L[0]]
    for i in range(1, len(C)):
        tr = max(H[i] - L[i], abs(H[i] - C[i - 1]), abs(L[i] - C[i - 1]))
        want.append(tr * alpha + (1.0 - alpha) * want[-1])
    np.testing.assert_allclose(got, want, rtol=1e-13)
    ta = talib.ATR(H, L, C, period)
    assert np.isnan(ta[0]) and not np.allclose(got[period:], ta[period:], rtol=1e-6)


def kalman_gain_is_the_process_noise():
    x = [float(v) for v in C[:50]]
    a, b = steps(tp.KalmanFilter(0.5, 2.0), x), steps(tp.KalmanFilter(2.0, 0.5), x)
    assert a != b
    # The second bar: variance 1 + process noise, weighed against the measurement noise.
    q, r = 0.5, 2.0
    k = (1.0 + q) / (r + (1.0 + q))
    assert a[:2] == [x[0], (x[1] - x[0]) * k + x[0]]
    assert steps(tp.KalmanFilter(gain=0.5, noise=2.0), x) == a


EDGE_CASES = {f.__name__: f for f in (squeeze_is_a_supertrend_record_with_a_0_or_1_direction,
                                      atr_is_the_exponential_true_range_from_the_first_bar,
                                      kalman_gain_is_the_process_noise)}


@pytest.mark.parametrize("case", EDGE_CASES)
def test_mapping_edge_cases(case):
    EDGE_CASES[case]()


def window(x, i, n):
    return x[max(0, i - n + 1):i + 1]


def mid(i, n):
    return (window(H, i, n).max() + window(L, i, n).min()) * 0.5


def ema(x, n):
    a, out = 2.0 / (n + 1.0), [x[0]]
    for v in x[1:]:
        out.append(a * v + (1.0 - a) * out[-1])
    return np.array(out)


def donchian_fields(n):
    u = [window(H, i, 10).max() for i in range(n)]
    lo = [window(L, i, 10).min() for i in range(n)]
    return tp.Donchian(10), (H, L), [(a, (a + b) * 0.5, b) for a, b in zip(u, lo)]


def ichimoku_fields(n):
    rows = [(mid(i, 3), mid(i, 7), (mid(i, 3) + mid(i, 7)) * 0.5, mid(i, 11)) for i in range(n)]
    return tp.Ichimoku(3, 7, 11), (H, L), rows


def pivot_fields(n):
    rows = [(0.0,) * 5]
    for i in range(1, n):
        p = (C[i - 1] + H[i - 1] + L[i - 1]) / 3.0
        rows.append((p, 2 * p - L[i - 1], 2 * p - H[i - 1], p + (H[i - 1] - L[i - 1]), p - (H[i - 1] - L[i - 1])))
    return tp.PivotPoints(), (H, L, C), rows


def heikin_ashi_fields(n):
    close = (O + H + L + C) / 4.0
    rows, open_ = [], (O[0] + C[0]) * 0.5
    for i in range(n):
        if i:
            open_ = (open_ + close[i - 1]) * 0.5
        rows.append((open_, max(H[i], open_, close[i]), min(L[i], open_, close[i]), close[i]))
    return tp.HeikinAshi(), (O, H, L, C), rows


def keltner_fields(n):
    tp_ = (H + L + C) / 3.0
    middle = ema(tp_, 5)
    width = 2.0 * np.array(steps(tp.Atr(7), H, L, C))
    return tp.Keltner(5, 7, 2.0), (H, L, C), list(zip(middle + width, middle, middle - width))[:n]


def fractals_fields(n):
    rows = [(False, False)] * 4
    for i in range(4, n):
        h, lo = H[i - 4:i + 1], L[i - 4:i + 1]
        rows.append((bool(all(h[2] > np.delete(h, 2))), bool(all(lo[2] < np.delete(lo, 2)))))
    return tp.Fractals(), (H, L), rows


def wavetrend_fields(n):
    obj = tp.WaveTrend(10, 21, 4)
    wt1 = [r.wt1 for r in steps(tp.WaveTrend(10, 21, 4), H, L, C)]
    return obj, (H, L, C), [(wt1[i], float(np.mean(window(np.array(wt1), i, 4)))) for i in range(n)]


FIELD_ORDERS = {f.__name__: f for f in (donchian_fields, ichimoku_fields, pivot_fields, heikin_ashi_fields,
                                        keltner_fields, fractals_fields, wavetrend_fields)}


@pytest.mark.parametrize("case", FIELD_ORDERS)
def test_records_take_the_outputs_in_their_order(case):
    n = 120
    obj, columns, want = FIELD_ORDERS[case](n)
    got = [tuple(r) for r in steps(obj, *(c[:n] for c in columns))]
    if isinstance(want[0][0], bool):
        assert got == want
    else:
        np.testing.assert_allclose(np.array(got), np.array(want), rtol=1e-12)
    assert any(sum(r) != 0 for r in got[5:])


def test_trend_records_on_a_steady_rise_then_fall():
    rise, fall = np.linspace(100.0, 160.0, 80), np.linspace(160.0, 100.0, 80)
    v = steps(tp.Vortex(14), rise + 1.0, rise - 1.0, rise)[-1]
    assert v.plus > v.minus  # upward movement is the first field
    m = steps(tp.Mama(0.5, 0.05), rise)[-1]
    assert rise[-1] > m.mama > m.fama  # the fast average first, the following one second
    # The stops' i8 directions pass through: 1 below a rising price, -1 above a falling one.
    path = np.concatenate([rise, fall])
    for obj in (tp.AtrTs(10, 2.0), tp.SuperTrend(10, 2.0)):
        out = [tuple(r) for r in steps(obj, path + 1.0, path - 1.0, path)]
        assert out[79][1] == 1 and out[79][0] < path[79]
        assert out[-1][1] == -1 and out[-1][0] > path[-1]


def anchored_next_export():
    fn = LIB.cdll.linkwell_tessaline_python_fn_method_anchoredvwap_next
    fn.argtypes = [ctypes.c_uint64, ctypes.c_double, ctypes.c_double, ctypes.c_int8, STATUS_P]
    fn.restype = ctypes.c_double
    clone = LIB._fn("linkwell_tessaline_python_fn_clone_anchoredvwap", [ctypes.c_uint64, STATUS_P], ctypes.c_uint64)
    return fn, clone


def test_an_anchor_byte_other_than_0_or_1_fails_and_changes_nothing():
    fn, clone = anchored_next_export()
    price, volume = C[:40], BARS["volume"][:40]
    obj, twin = tp.AnchoredVwap(), tp.AnchoredVwap()
    for i in range(20):
        assert obj.next(price[i], volume[i], i == 3) == twin.next(price[i], volume[i], i == 3)
    for byte in (2, -1, 127):
        status = _ffi.CallStatus()
        handle = clone(obj._handle, ctypes.byref(status))
        assert fn(handle, 1e9, 1e9, byte, ctypes.byref(status)) == 0.0
        assert status.code == 2 and LIB.take_bytes(status.error_buf).decode() == ANCHOR_TEXT
    # The sums are those before the failed calls.
    for i in range(20, 40):
        assert struct.pack(">d", obj.next(price[i], volume[i], i == 30)) == \
            struct.pack(">d", twin.next(price[i], volume[i], i == 30))
    # The failed call consumed the reference it was given: here the only one.
    lone = tp.AnchoredVwap()
    handle = lone._handle
    lone._finalizer.detach()
    status = _ffi.CallStatus()
    fn(handle, 1.0, 1.0, 2, ctypes.byref(status))
    assert LIB.take_bytes(status.error_buf).decode() == ANCHOR_TEXT
    status = _ffi.CallStatus()
    assert clone(handle, ctypes.byref(status)) == 0
    assert LIB.take_bytes(status.error_buf).decode() == "invalid object handle"


HOOK = os.path.join(os.path.dirname(LIB.path), "..", "..", "testlibs", "libtessaline_python_fault_hook.so")
POISONED_SCRIPT = r"""
import ctypes, json, sys
hook = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
sys.path[:0] = sys.argv[2].split(":")
import test_band_trend_objects as t
import tessaline_python as tp
from tessaline_python import _ffi
fn, clone = t.anchored_next_export()
obj = tp.AnchoredVwap()
seen = []
def raw(anchor):
    st = _ffi.CallStatus()
    h = clone(obj._handle, ctypes.byref(st))
    fn(h, 1.0, 1.0, anchor, ctypes.byref(st))
    seen.append(tp._lib.take_bytes(st.error_buf).decode() if st.code else "")
hook.tessaline_fault_hook_arm(b"AnchoredVwap", 0)
raw(1)
raw(2)
raw(0)
print(json.dumps(seen))
"""


def test_the_anchor_is_lifted_before_the_lock():
    # On a poisoned object a bad anchor still reports its conversion: the lock
    # was never reached.
    here = os.path.dirname(os.path.abspath(__file__))
    path = ":".join([here, os.path.join(here, "..", "..", "tests"), os.path.dirname(os.path.dirname(LIB.path))])
    done = subprocess.run([sys.executable, "-c", POISONED_SCRIPT, os.path.abspath(HOOK), path],
                          capture_output=True, text=True, check=True)
    assert json.loads(done.stdout) == ["injected failure", ANCHOR_TEXT, POISON]


@pytest.mark.parametrize("fast,slow", [(0.05, 0.5), (float("nan"), 0.05), (0.5, float("nan"))])
def test_mama_with_refused_limits_fails_on_the_sixth_bar_then_stays_poisoned(fast, slow):
    text = "MAMA: slowlimit must not exceed fastlimit"
    x = [float(v) for v in C[:8]]
    obj = tp.Mama(fast, slow)
    assert [tuple(obj.next(v)) for v in x[:5]] == [(v, v) for v in x[:5]]
    for v, message in ((x[5], text), (x[6], POISON), (x[7], POISON)):
        with pytest.raises(tp.TessalineError, match="^%s$" % re.escape(message)):
            obj.next(v)
    with pytest.raises(tp.TessalineError, match="^%s$" % text):
        tp.mama(fast, slow, x)


def test_alma_next_description_is_the_worked_example():
    def short(s):
        return bytes([len(s)]) + s.encode()
    want = (b"\x01" + short("tessaline_python") + short("Alma") + short("next") + b"\x00\x01" + short("input")
            + b"\x09\x00\x09\x00\x00")
    (item,) = [i for i in tp._items if i.symbol == "LINKWELL_META_TESSALINE_PYTHON_METHOD_ALMA_NEXT"]
    assert (len(item.raw), item.raw) == (41, want)
    checksum = LIB._fn("linkwell_tessaline_python_checksum_method_alma_next", [], ctypes.c_uint16)
    assert checksum() == 16366
