"""The binding contract through the Python loader and raw ctypes: byte-buffer
exports, argument lifting messages, the first functions end to end, and the
export table."""

import ctypes
import math
import struct
import subprocess

import pytest

import tessaline_python as tp
from tessaline_python import _ffi, _wire

LIB = tp._lib
STATUS_P = ctypes.POINTER(_ffi.CallStatus)


def status_error(status):
    if status.code == 0:
        return ""
    return LIB.take_bytes(status.error_buf).decode()


def test_version_is_the_plugins_version():
    import tessaline_plugins

    assert tp.__version__ == tessaline_plugins.__version__


def test_contract_version():
    f = LIB.cdll.ffi_tessaline_python_linkwell_contract_version
    f.restype = ctypes.c_uint32
    assert f() == 30


@pytest.mark.parametrize("size, error", [(0, ""), (5, ""), (2**63, "capacity overflow")])
def test_alloc(size, error):
    st = _ffi.CallStatus()
    buf = LIB._alloc(size, ctypes.byref(st))
    assert status_error(st) == error
    if not error:
        assert (buf.capacity, buf.len) == (size, size)
        assert ctypes.string_at(buf.data, size) == b"\0" * size if size else True
        LIB.free(buf)


def test_free_rules():
    storage = (ctypes.c_uint8 * 4)()
    ptr = ctypes.cast(storage, ctypes.POINTER(ctypes.c_uint8))
    cases = [
        (_ffi.ByteBuffer(0, 0, None), ""),
        (_ffi.ByteBuffer(4, 0, None), "null ByteBuffer had non-zero capacity"),
        (_ffi.ByteBuffer(0, 2, None), "null ByteBuffer had non-zero length"),
        (_ffi.ByteBuffer(2, 3, ptr), "ByteBuffer length exceeds capacity"),
    ]
    for buf, error in cases:
        st = _ffi.CallStatus()
        LIB._free(buf, ctypes.byref(st))
        assert status_error(st) == error


def test_reserve():
    def make():
        buf = LIB.buffer_from(b"\x01\x02\x03\x04" + b"\0" * 6)
        buf.len = 4
        return buf

    for additional, capacity in [(6, 10), (7, 20), (100, 104)]:
        st = _ffi.CallStatus()
        out = LIB._reserve(make(), additional, ctypes.byref(st))
        assert st.code == 0
        assert (out.capacity, out.len) == (capacity, 4)
        assert ctypes.string_at(out.data, 4) == b"\x01\x02\x03\x04"
        LIB.free(out)
    st = _ffi.CallStatus()
    out = LIB._reserve(_ffi.ByteBuffer(), 3, ctypes.byref(st))
    assert (st.code, out.capacity, out.len) == (0, 8, 0)
    LIB.free(out)
    out = LIB._reserve(make(), 2**64 - 1, ctypes.byref(st))
    assert status_error(st) == "capacity overflow"
    assert (out.capacity, out.len, bool(out.data)) == (0, 0, False)


@pytest.mark.parametrize("length, null, error", [
    (-1, True, "null BorrowedBytes had non-zero length"),
    (3, True, "null BorrowedBytes had non-zero length"),
    (-1, False, "bytes length negative or overflowed"),
    (0, True, ""),
    (3, False, ""),
])
def test_from_bytes(length, null, error):
    src = (ctypes.c_uint8 * 3)(7, 8, 9)
    ptr = None if null else ctypes.cast(src, ctypes.POINTER(ctypes.c_uint8))
    st = _ffi.CallStatus()
    buf = LIB._from_bytes(_ffi.BorrowedBytes(length, ptr), ctypes.byref(st))
    assert status_error(st).startswith(error) and (error != "" or st.code == 0)
    got = LIB.take_bytes(buf)
    assert got == (b"\x07\x08\x09" if not error and length == 3 else b"")


class RawBytes:
    """An argument passed as the given bytes, unchecked."""

    by_value = False

    @staticmethod
    def encode(value):
        return bytes(value)


RAW = RawBytes()
# The sma export with its series passed as raw bytes, so malformed forms reach
# the library's lifting.
RAW_SMA = LIB.bind("linkwell_tessaline_python_fn_func_sma", [_wire.U64, RAW], _wire.Sequence(_wire.F64))


@pytest.mark.parametrize("raw, cause", [
    (b"\x00\x00\x00\x02", "not enough bytes remaining in buffer (0 < 8)"),
    (b"\x00\x00\x00", "not enough bytes remaining in buffer (3 < 4)"),
    (b"", "not enough bytes remaining in buffer (0 < 4)"),
    (b"\xff\xff\xff\xff", "out of range integral type conversion attempted"),
    (b"\x00\x00\x00\x00\x01", "junk data left in buffer after lifting (count: 1)"),
])
def test_series_lifting_messages(raw, cause):
    with pytest.raises(tp.TessalineError) as err:
        LIB.call(RAW_SMA, [_wire.U64, RAW], _wire.Sequence(_wire.F64), [3, raw])
    assert str(err.value) == "Failed to convert arg 'series':\n" + cause


def test_len_beyond_capacity_is_a_buffer_failure():
    storage = (ctypes.c_uint8 * 8)()
    st = _ffi.CallStatus()
    out = RAW_SMA(3, _ffi.ByteBuffer(4, 8, ctypes.cast(storage, ctypes.POINTER(ctypes.c_uint8))), ctypes.byref(st))
    assert status_error(st) == "ByteBuffer length exceeds capacity"
    assert (out.capacity, out.len, bool(out.data)) == (0, 0, False)


def test_success_leaves_status_untouched():
    marker = (ctypes.c_uint8 * 1)()
    st = _ffi.CallStatus(0, _ffi.ByteBuffer(77, 5, ctypes.cast(marker, ctypes.POINTER(ctypes.c_uint8))))
    out = RAW_SMA(2, LIB.buffer_from(struct.pack(">id", 1, 4.0)), ctypes.byref(st))
    assert (st.code, st.error_buf.capacity, st.error_buf.len) == (0, 77, 5)
    assert LIB.take_bytes(out) == struct.pack(">id", 1, 4.0)


def test_nse_risk_free_rate_is_unguarded_constant():
    assert tp.nse_risk_free_rate() == 0.065
    f = LIB.bind("linkwell_tessaline_python_fn_func_nse_risk_free_rate", [], _wire.F64)
    st = _ffi.CallStatus(5)
    assert f(ctypes.byref(st)) == 0.065
    assert st.code == 5  # never written


@pytest.mark.parametrize("period, series, expected", [
    (3, [], []),
    (2, [1.0, 2.0, 3.0], [1.0, 1.5, 2.5]),
    (5, [4.0, 6.0], [4.0, 5.0]),  # the mean of what has been seen so far
    (2, [1.0, float("inf"), 3.0], [1.0, float("inf"), float("inf")]),
])
def test_sma_end_to_end(period, series, expected):
    assert tp.sma(period, series) == expected
    assert tp.sma(series=series, period=period) == expected


def test_sma_nan_is_not_stepped_and_bit_patterns_kept():
    # A NaN would stay in the running sum of the core average for good: it gives NaN
    # and is not stepped, so the later elements are what a call without it gives.
    out = tp.sma(2, [1.0, float("nan"), 3.0])
    assert out[0] == 1.0 and math.isnan(out[1]) and out[2] == 2.0
    # The loader's own forms keep NaN payloads and infinities bit for bit.
    seq = _wire.Sequence(_wire.F64)
    raw = bytes.fromhex("00000003" "7ff0000000000001" "fff8000000000123" "fff0000000000000")
    assert bytes(seq.encode(seq.decode(raw))) == raw


def test_sma_failures_raise_the_library_message():
    with pytest.raises(tp.TessalineError, match="^capacity overflow$"):
        tp.sma(2**62, [])
    with pytest.raises(ValueError):
        tp.sma(-1, [1.0])
    with pytest.raises(TypeError):
        tp.sma(2, [1.0], period=3)


def dynamic_symbols():
    out = subprocess.run(["nm", "-D", "-S", "--defined-only", LIB.path], check=True, capture_output=True,
                         text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        table[parts[-1]] = parts
    return table


def test_export_table():
    names = set(dynamic_symbols())
    futures = {"ffi_tessaline_python_task_future_%s_%s" % (op, t)
               for op in ("poll", "cancel", "complete", "free")
               for t in ("u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "f32", "f64", "byte_buffer", "void")}
    assert len(futures) == 48
    assert futures <= names
    fixed = {"ffi_tessaline_python_bytebuffer_" + n for n in ("alloc", "free", "from_bytes", "reserve")}
    fixed.add("ffi_tessaline_python_linkwell_contract_version")
    assert fixed <= names
    # Nothing outside the contract's name spaces is exported.
    assert all(n.startswith(("ffi_tessaline_python_", "linkwell_tessaline_python_", "LINKWELL_META_"))
               for n in names), sorted(names)


def test_future_exports_tolerate_foreign_handles():
    seen = []
    CB = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_int8)
    cb = CB(lambda data, r: seen.append((data, r)))
    poll = LIB.cdll.ffi_tessaline_python_task_future_poll_f64
    poll.argtypes = [ctypes.c_uint64, CB, ctypes.c_uint64]
    poll(0xDEADBEEF, cb, 7)
    assert seen == [(7, 0)]
    complete = LIB.bind("ffi_tessaline_python_task_future_complete_byte_buffer", [], _wire.TEXT,
                        prefix_args=[ctypes.c_uint64])
    with pytest.raises(tp.TessalineError):
        LIB.call(complete, [], _wire.TEXT, [], prefix=[0xDEADBEEF])
