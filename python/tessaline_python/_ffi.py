"""ctypes side of the binding contract: the contract records, the library (its
contract version is checked and its descriptions and checksums are read through
it at import), and one plain way to call an item export with the forms of
_wire (serialise the arguments into library buffers, check the status, decode
and free the result). The loader's own calls go through the compiled module
_calls; this plain path is what tests hold it against."""

import ctypes
import os

from . import _wire

CONTRACT_VERSION = 30
LIBRARY_NAME = "libtessaline_python.so"


class TessalineError(RuntimeError):
    """A call into tessaline_python failed; the message is the library's."""


class ByteBuffer(ctypes.Structure):
    _fields_ = [("capacity", ctypes.c_uint64), ("len", ctypes.c_uint64),
                ("data", ctypes.POINTER(ctypes.c_uint8))]


class BorrowedBytes(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class CallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buf", ByteBuffer)]


_STATUS_P = ctypes.POINTER(CallStatus)


def status_error(code, msg):
    """The TessalineError of a failed status with its message."""
    if code == 2:
        return TessalineError(msg)
    return TessalineError("call failed with status code %d%s" % (code, ": " + msg if msg else ""))
_MAX_BORROWED = 2**31 - 1


class Library:
    """The loaded shared library with the byte-buffer exports set up."""

    def __init__(self, path=None):
        if path is None:
            path = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
        self.path = path
        self.cdll = ctypes.CDLL(path)
        version = self.cdll.ffi_tessaline_python_linkwell_contract_version
        version.argtypes = []
        version.restype = ctypes.c_uint32
        got = version()
        if got != CONTRACT_VERSION:
            raise ImportError("tessaline_python: library %s speaks contract version %d, this module %d"
                              % (path, got, CONTRACT_VERSION))
        self._from_bytes = self._fn("ffi_tessaline_python_bytebuffer_from_bytes",
                                    [BorrowedBytes, _STATUS_P], ByteBuffer)
        self._alloc = self._fn("ffi_tessaline_python_bytebuffer_alloc", [ctypes.c_uint64, _STATUS_P], ByteBuffer)
        self._free = self._fn("ffi_tessaline_python_bytebuffer_free", [ByteBuffer, _STATUS_P], None)
        self._reserve = self._fn("ffi_tessaline_python_bytebuffer_reserve",
                                 [ByteBuffer, ctypes.c_uint64, _STATUS_P], ByteBuffer)

    def _fn(self, name, argtypes, restype):
        f = getattr(self.cdll, name)
        f.argtypes = argtypes
        f.restype = restype
        return f

    # -- buffers -------------------------------------------------------------

    def check(self, status):
        """Raise TessalineError for a failed status, releasing its buffer."""
        if status.code == 0:
            return
        msg = self.take_bytes(status.error_buf).decode("utf-8", errors="replace")
        code = status.code
        status.code = 0
        raise status_error(code, msg)

    def buffer_from(self, data):
        """A new library buffer holding a copy of `data`."""
        status = CallStatus()
        n = len(data)
        if n <= _MAX_BORROWED:
            ptr = None
            if n:
                arr = ((ctypes.c_uint8 * n).from_buffer(data) if isinstance(data, bytearray)
                       else (ctypes.c_uint8 * n).from_buffer_copy(data))
                ptr = ctypes.cast(arr, ctypes.POINTER(ctypes.c_uint8))
            buf = self._from_bytes(BorrowedBytes(n, ptr), ctypes.byref(status))
        else:  # beyond a borrowed slice's 32-bit length: allocate, then copy in
            buf = self._alloc(n, ctypes.byref(status))
            if status.code == 0:
                ctypes.memmove(buf.data, bytes(data), n)
        self.check(status)
        return buf

    def free(self, buf):
        status = CallStatus()
        self._free(buf, ctypes.byref(status))
        self.check(status)

    def take_bytes(self, buf):
        """Copy a library buffer's bytes out and release it."""
        data = ctypes.string_at(buf.data, buf.len) if buf.len else b""
        self.free(buf)
        return data

    # -- item calls ------------------------------------------------------------

    def bind(self, symbol, arg_types, ret_type, prefix_args=()):
        """Set up an export whose arguments are `prefix_args` (ctypes) then the
        interface types `arg_types`, then the status pointer."""
        argtypes = list(prefix_args)
        argtypes += [t.ctype if t.by_value else ByteBuffer for t in arg_types]
        argtypes.append(_STATUS_P)
        restype = ret_type.ctype if ret_type.by_value else ByteBuffer
        return self._fn(symbol, argtypes, restype)

    def call(self, fn, arg_types, ret_type, values, prefix=(), label=None, names=None):
        """Call a bound export: serialise, call, check, decode, free. A value that
        its type refuses raises that type's TypeError or ValueError before the
        call; given the call's `label` ("sma()") and its argument `names`, its
        message is prefixed with "<label> argument '<name>'", and a series
        refused for an integer argument raises the TypeError that names the
        call's order, as the compiled module's calls do.
        `prefix` holds the leading C arguments, or is a callable giving them that
        runs once every argument is serialised."""
        c_args = []
        made = []  # buffers not yet handed to the export
        try:
            for k, (t, v) in enumerate(zip(arg_types, values)):
                try:
                    if t.by_value:
                        c_args.append(t.to_c(v))
                    else:
                        buf = self.buffer_from(t.encode(v))
                        made.append(buf)
                        c_args.append(buf)
                except (TypeError, ValueError) as e:
                    if names is None or type(e) not in (TypeError, ValueError):
                        raise
                    misplaced = type(e) is TypeError and _wire.series_for_integer(t, v, label, names, k)
                    raise misplaced or type(e)("%s argument %r: %s" % (label, names[k], e)) from None
            c_args[:0] = prefix() if callable(prefix) else prefix
        except BaseException:
            for buf in made:
                self.free(buf)
            raise
        status = CallStatus()
        result = fn(*c_args, ctypes.byref(status))  # the export takes the buffers over
        self.check(status)
        if ret_type.by_value:
            return ret_type.from_c(result)
        return ret_type.decode(self.take_bytes(result))
