"""The cycle, spectral, predictor and band objects through the loader: the
SwissMode wire numbers and their refusals, the results that keep only part of
what a core computes, the vector results, the record orders, a skipped NaN bar
that keeps the vector's size, and the cycle/trend selection that fails after
the lock and so never poisons."""

import ctypes
import math
import struct

import numpy as np
import pytest

import oracle
import tessaline_python as tp
from tessaline_python import _ffi

LIB = tp._lib
M = tp.SwissMode
NAN = float("nan")


def samples(n, seed=7):
    x = oracle.sprinkle(oracle.random_walk(n, seed=seed, start=100.0), 0.03, seed=seed)
    x[[5, 40, 41, 42]] = NAN
    return [float(v) for v in x]


def bits(values):
    return [struct.pack(">d", v) for v in values]


def raw_next(obj, *bar):
    """The record bytes of one step, straight from the method export."""
    low = type(obj).__name__.lower()
    status = _ffi.CallStatus()
    clone = LIB._fn("linkwell_tessaline_python_fn_clone_" + low, [ctypes.c_uint64, ctypes.POINTER(_ffi.CallStatus)],
                    ctypes.c_uint64)
    handle = clone(obj._handle, ctypes.byref(status))
    LIB.check(status)
    step = LIB._fn("linkwell_tessaline_python_fn_method_%s_next" % low,
                   [ctypes.c_uint64] + [ctypes.c_double] * len(bar) + [ctypes.POINTER(_ffi.CallStatus)],
                   _ffi.ByteBuffer)
    buf = step(handle, *bar, ctypes.byref(status))
    LIB.check(status)
    return LIB.take_bytes(buf)


@pytest.mark.parametrize("mode", list(M))
def test_swiss_army_knife_steps_its_mode_as_the_batch_function(mode):
    x = samples(300)
    obj = tp.SwissArmyKnife(mode, 10, 0.1)
    assert bits(obj.next(v) for v in x) == bits(tp.swiss_army_knife(x, mode, 10, 0.1))


def swiss_recursion(x, period, c0, b0, b1, b2, a1, a2):
    """The core's filter step for the modes without a delay line, in its
    operation order; the first `period` bars pass the input through."""
    out, x1, x2, f1, f2 = [], 0.0, 0.0, 0.0, 0.0
    for n, v in enumerate(x, 1):
        f = a2 * f2 + ((b2 * x2 + (b0 * v + b1 * x1)) * c0 + a1 * f1) - 0.0 * 0.0 if n > period else v
        out.append(f)
        x1, x2, f1, f2 = v, x1, f, f1
    return out


def ema_coefficients(p, delta):
    t = 2 * math.pi / p
    a = (math.sin(t) + math.cos(t) - 1.0) / math.cos(t)
    return dict(c0=1.0, b0=a, b1=0.0, b2=0.0, a1=1.0 - a, a2=0.0)


def band_stop_coefficients(p, delta):
    t = 2 * math.pi / p
    g = 1.0 / math.cos(4 * math.pi * delta / p)
    ab = g - math.sqrt(g * g - 1.0)
    return dict(c0=0.5 * (ab + 1.0), b0=1.0, b1=-2.0 * math.cos(t), b2=1.0, a1=(ab + 1.0) * math.cos(t), a2=-ab)


@pytest.mark.parametrize("wire,coefficients", [(1, ema_coefficients), (9, band_stop_coefficients)])
def test_swiss_wire_numbers_select_the_core_mode_of_their_position(wire, coefficients):
    x = [float(v) for v in oracle.random_walk(200, seed=wire, start=50.0)]
    obj = tp.SwissArmyKnife(M(wire), 12, 0.2)
    got = [obj.next(v) for v in x]
    np.testing.assert_allclose(got, swiss_recursion(x, 12, **coefficients(12, 0.2)), rtol=1e-12, atol=1e-12)
    # The nine modes give nine different series.
    assert len({tuple(bits(tp.swiss_army_knife(x, m, 12, 0.2))) for m in M}) == 9


@pytest.mark.parametrize("data,cause", [
    (b"\x00\x00\x00\x00", "Invalid SwissMode enum value: 0"),
    (b"\x00\x00\x00\x0a", "Invalid SwissMode enum value: 10"),
    (b"\x00\x00\x01", "not enough bytes remaining in buffer (3 < 4)"),
    (b"\x00\x00\x00\x01\x00", "junk data left in buffer after lifting (count: 1)"),
])
def test_swiss_army_knife_refuses_a_mode_that_does_not_lift(data, cause):
    new = LIB._fn("linkwell_tessaline_python_fn_constructor_swissarmyknife_new",
                  [_ffi.ByteBuffer, ctypes.c_uint64, ctypes.c_double, ctypes.POINTER(_ffi.CallStatus)],
                  ctypes.c_uint64)
    status = _ffi.CallStatus()
    assert new(LIB.buffer_from(data), 10, 0.1, ctypes.byref(status)) == 0
    assert status.code == 2
    assert LIB.take_bytes(status.error_buf).decode() == "Failed to convert arg 'mode':\n" + cause


def moving_offsets(x, length):
    """x minus the mean of the last `length` inputs (of all of them while fewer)."""
    return [v - np.mean(x[max(0, i + 1 - length):i + 1]) for i, v in enumerate(x)]


def check_volume_profile(obj, x):
    want = tp.volumeprofile(x, [1.0 + (i % 7) for i in range(len(x))], 10, 8)
    for i, v in enumerate(x):
        raw = raw_next(obj, v, 1.0 + (i % 7))
        assert len(raw) == 24 and raw[8:] == bytes(16)
        assert raw[:8] == struct.pack(">d", want[i].poc)


def check_correlation_cycle(obj, x):
    period = 20
    for i, v in enumerate(x):
        raw = raw_next(obj, v)
        assert len(raw) == 16
        got = struct.unpack(">dd", raw)
        if i < period - 1:
            assert got == (0.0, 0.0)
        else:
            window = np.array(x[i + 1 - period:i + 1][::-1])  # newest first
            angles = np.arange(period) * 2 * math.pi / period
            want = [np.corrcoef(window, np.cos(angles))[0, 1], np.corrcoef(window, -np.sin(angles))[0, 1]]
            np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12)


def check_two_lengths(obj, x):
    got = [obj.next(v) for v in x]
    np.testing.assert_allclose([r.cycle for r in got], moving_offsets(x, 10), rtol=1e-12, atol=1e-9)
    np.testing.assert_allclose([r.trend for r in got], moving_offsets(x, 11), rtol=1e-12, atol=1e-9)
    # Longer lengths are not held: a huge max_length gives the same values.
    huge = tp.CycleTrendAnalytics(10, 2**60)
    assert [huge.next(v) for v in x] == got


def fails_every_call(length):
    def check(obj, x):
        text = "index out of bounds: the len is %d but the index is %d" % (length, length)
        for v in x[:5] + [NAN] + x[5:10]:
            with pytest.raises(tp.TessalineError) as err:
                obj.next(v)
            assert str(err.value) == text  # never the poison text
    return check


def check_no_lags(obj, x):
    assert [obj.next(v) for v in x + [NAN]] == [[]] * (len(x) + 1)


def check_spectrum(obj, x):
    got = [obj.next(v) for v in x + [NAN]]
    assert {len(s) for s in got} == {39}
    assert any(not math.isnan(p) and p != 0.0 for s in got for p in s)
    assert all(math.isnan(p) for p in got[-1])  # a NaN bar: a NaN per period


def check_alligator(obj, x):
    got = [raw_next(obj, v) for v in x]
    assert {len(r) for r in got} == {24}
    # Jaw from bar 21, teeth from bar 13, lips from bar 8: the record's order.
    first = [min(i for i, r in enumerate(got) if not math.isnan(struct.unpack(">ddd", r)[k])) for k in range(3)]
    assert first == [20, 12, 7]


def check_emd(obj, x):
    wave = [math.sin(2 * math.pi * i / 12) for i in range(120)]
    half = tp.Emd(5, 0.5, 0.5)
    got = [struct.unpack(">ddd", raw_next(obj, v)) for v in wave]
    base = [struct.unpack(">ddd", raw_next(half, v)) for v in wave]
    # The trend does not depend on the fraction; the two bands scale with it.
    assert [g[0] for g in got] == [b[0] for b in base]
    assert [g[1:] for g in got] == [(2 * b[1], 2 * b[2]) for b in base]
    assert got[-1][1] > 0.0 > got[-1][2]


EDGE_CASES = {
    "volume profile: point of control then sixteen zero bytes": (lambda: tp.VolumeProfile(10, 8),
                                                                 check_volume_profile),
    "correlation cycle: the two correlations, 0.0 until the window is full": (lambda: tp.CorrelationCycle(20),
                                                                              check_correlation_cycle),
    "cycle/trend analytics: lengths 10 and 11": (lambda: tp.CycleTrendAnalytics(10, 11), check_two_lengths),
    "cycle/trend analytics: one length": (lambda: tp.CycleTrendAnalytics(10, 10), fails_every_call(1)),
    "cycle/trend analytics: no length": (lambda: tp.CycleTrendAnalytics(11, 10), fails_every_call(0)),
    "autocorrelation: no lags": (lambda: tp.EhlersAutocorrelation(10, 0), check_no_lags),
    "griffiths spectrum: periods 10 to 48": (lambda: tp.GriffithsSpectrum(10, 48, 20), check_spectrum),
    "alligator: jaw, teeth, lips": (lambda: tp.Alligator(), check_alligator),
    "emd: trend, upper, lower": (lambda: tp.Emd(5, 0.5, 1.0), check_emd),
}


@pytest.mark.parametrize("case", sorted(EDGE_CASES))
def test_edge_cases(case):
    make, check = EDGE_CASES[case]
    x = [float(v) for v in oracle.random_walk(90, seed=13, start=40.0)]
    check(make(), x)


@pytest.mark.parametrize("name,make", [
    ("CycleTrendAnalytics", lambda: tp.CycleTrendAnalytics(4, 9)),
    ("EhlersAutocorrelation", lambda: tp.EhlersAutocorrelation(8, 5)),
    ("GriffithsSpectrum", lambda: tp.GriffithsSpectrum(6, 12, 10)),
])
def test_a_nan_tick_keeps_the_vector_size_and_leaves_the_core_as_it_was(name, make):
    x = [float(v) for v in oracle.random_walk(60, seed=3, start=20.0)]
    plain, ticked = make(), make()
    want = [plain.next(v) for v in x]
    got = [ticked.next(v) for v in x[:30] + [NAN] + x[30:]]
    if name == "CycleTrendAnalytics":
        assert math.isnan(got[30].cycle) and math.isnan(got[30].trend)
    else:
        assert len(got[30]) == len(want[0]) and all(math.isnan(v) for v in got[30])
    assert got[:30] + got[31:] == want
