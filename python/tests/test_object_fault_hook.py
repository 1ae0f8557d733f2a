"""The shipped library's fault hook: undefined there (a weak reference, nothing
exported), taken from a test-only library loaded before it. One subprocess per
run, since the hook is bound when the binding library is loaded."""

import json
import os
import subprocess
import sys

import tessaline_python as tp

HOOK = os.path.join(os.path.dirname(tp._lib.path), "..", "..", "testlibs", "libtessaline_python_fault_hook.so")

SCRIPT = r"""
import ctypes, json, sys
hook = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL) if sys.argv[1] else None
from tessaline_python import _ffi
lib = _ffi.Library()
c = lib.cdll
c.linkwell_tessaline_python_fn_constructor_sma_new.restype = ctypes.c_uint64
c.linkwell_tessaline_python_fn_clone_sma.restype = ctypes.c_uint64
c.linkwell_tessaline_python_fn_clone_sma.argtypes = [ctypes.c_uint64, ctypes.c_void_p]
c.linkwell_tessaline_python_fn_method_sma_next.restype = ctypes.c_double
c.linkwell_tessaline_python_fn_method_sma_next.argtypes = [ctypes.c_uint64, ctypes.c_double, ctypes.c_void_p]
st = _ffi.CallStatus()
h = c.linkwell_tessaline_python_fn_constructor_sma_new(ctypes.c_uint64(2), ctypes.byref(st))
out = []
for x, arm in [(1.0, None), (3.0, 1), (5.0, None), (7.0, 0), (9.0, None)]:
    if arm is not None and hook:
        hook.tessaline_fault_hook_arm(b"Sma", arm)
    c.linkwell_tessaline_python_fn_clone_sma(h, ctypes.byref(st))
    v = c.linkwell_tessaline_python_fn_method_sma_next(h, x, ctypes.byref(st))
    err = lib.take_bytes(st.error_buf).decode() if st.code else ""
    st = _ffi.CallStatus()
    out.append([v, err])
print(json.dumps(out))
"""


def run(hook):
    done = subprocess.run([sys.executable, "-c", SCRIPT, hook], capture_output=True, text=True, check=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(tp._lib.path))})
    return json.loads(done.stdout)


def test_fault_hook_from_a_test_only_library():
    poison = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"
    # After the unlock: the step happened and the object goes on; inside the lock: poisoned.
    assert run(os.path.abspath(HOOK)) == [[1.0, ""], [0.0, "injected failure"], [4.0, ""],
                                          [0.0, "injected failure"], [0.0, poison]]
    assert run("") == [[1.0, ""], [2.0, ""], [4.0, ""], [6.0, ""], [8.0, ""]]
