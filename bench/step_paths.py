"""The loader's candidate calling paths for object steps, other than the compiled
module it ships with: cffi's ABI mode (declarations written from the
description at import) and ctypes (prototypes set once per export), each calling
clone and method one after the other with a per-thread call status.

python_steps.py appends this file to a copy of the loader's _objects.py (a later
definition of `_step_module` replaces the shipped one) in a scratch package, and
sets STEP_PATH below, to time each path and run the loader's whole test suite on
it. Names used here and not imported (CallStatus, _STATUS_P, c_type) are those
of _objects.py."""

import ctypes
import threading
import types

STEP_PATH = "cffi-abi"  # replaced by python_steps.py: "cffi-abi" or "ctypes"


def _step_module(lib, low, methods):
    """The `ffi` and `lib` that object `low`'s steps call through."""
    steps = [m for m in methods if all(t.by_value for _, t in m.args)]
    thread = threading.local()
    if STEP_PATH == "ctypes":
        ffi = _CtypesFFI()
        funcs = {"ffi_tessaline_python_bytebuffer_free": lib._free,
                 "linkwell_tessaline_python_fn_clone_" + low: lib._fn(
                     "linkwell_tessaline_python_fn_clone_" + low, [ctypes.c_uint64, _STATUS_P], ctypes.c_uint64)}
        for m in steps:
            symbol = "linkwell_tessaline_python_fn_method_%s_%s" % (low, m.name)
            funcs[symbol] = lib.bind(symbol, [t for _, t in m.args], m.ret, prefix_args=[ctypes.c_uint64])
    else:
        import cffi
        ffi = cffi.FFI()
        ffi.cdef("\n".join(
            ["typedef struct { uint64_t capacity; uint64_t len; uint8_t *data; } ByteBuffer;",
             "typedef struct { int8_t code; ByteBuffer error_buf; } CallStatus;",
             "void ffi_tessaline_python_bytebuffer_free(ByteBuffer, CallStatus *);",
             "uint64_t linkwell_tessaline_python_fn_clone_%s(uint64_t, CallStatus *);" % low]
            + ["%s linkwell_tessaline_python_fn_method_%s_%s(uint64_t, %sCallStatus *);"
               % (c_type(m.ret), low, m.name, "".join(c_type(t) + ", " for _, t in m.args)) for m in steps]))
        dl = ffi.dlopen(lib.path)
        funcs = {name: getattr(dl, name) for name in dir(dl)}

    def status_of():
        try:
            return thread.status
        except AttributeError:
            thread.status = ffi.new("CallStatus *")
            return thread.status
    funcs["tessaline_step_status"] = status_of
    funcs["tessaline_step_failed"] = lambda: status_of().code
    return types.SimpleNamespace(ffi=ffi, lib=types.SimpleNamespace(**funcs))


class _CtypesFFI:
    """The few cffi calls the step body makes, over ctypes values."""

    @staticmethod
    def new(_):
        return CallStatus()

    @staticmethod
    def cast(_, pointer):
        return pointer

    @staticmethod
    def buffer(pointer, n):
        return ctypes.string_at(pointer, n)

    unpack = buffer
