#!/usr/bin/env python3
"""Writes the C source of tessaline_python._steps, the compiled cffi module
through which the loader runs object steps: the declarations of every object
method whose arguments all travel by value, every object's clone export and the
buffer release, and per such method one step function (clone and method in one
call with this thread's call status, keeping the GIL; a record of f64 fields
decoded and its buffer released), read from the interface description of the
built library, and a digest of that description, which the loader compares with
the library it loads.

    steps_module.py <libtessaline_python.so> <output.c>
"""
import importlib
import os
import re
import sys
import tempfile
import types

import cffi

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tessaline_python")
MODULE = "tessaline_python._steps"
def read_items(library):
    """The library's descriptions, parsed by the loader's own reader from the
    file (the library is not loaded: it may be a sanitizer build)."""
    package = types.ModuleType("_tessaline_python_source")
    package.__path__ = [SOURCE_DIR]
    sys.modules[package.__name__] = package
    elf = importlib.import_module(package.__name__ + "._elf")
    interface = importlib.import_module(package.__name__ + "._interface")
    names = sorted(s for s in elf.dynamic_symbols(library) if s.startswith(interface.META_PREFIX))
    registry = interface._Registry()
    raw = elf.symbol_bytes(library, names)
    return [interface.parse(name, memoryview(raw[name]), registry) for name in names], interface


def flat_fields(t):
    """The field count of a record of f64 fields only, else None."""
    fields = getattr(t, "fields", None)
    if not fields or not all(repr(ft) == "f64" for _, ft in fields):
        return None
    return len(fields)


def step_wrappers(items, kinds):
    """One C function per step method: the clone and the method call in one,
    with this thread's call status, and for a record of f64 fields its buffer
    decoded into `out` and released. Returns
    (declarations, definitions)."""
    decls, defs, c_type = [], [], kinds._objects.c_type
    for item in items:
        if item.kind != kinds.KIND_METHOD or not all(t.by_value for _, t in item.args):
            continue
        low = item.owner.lower()
        clone = "linkwell_tessaline_python_fn_clone_%s" % low
        method = "linkwell_tessaline_python_fn_method_%s_%s" % (low, item.name)
        params = "".join(", %s a%d" % (c_type(t), k) for k, (_, t) in enumerate(item.args))
        args = "".join("a%d, " % k for k in range(len(item.args)))
        k = flat_fields(item.ret)
        start = "CallStatus *status = &tessaline_status; uint64_t h = %s(handle, status);" % clone
        if item.ret.by_value and item.ret.ctype is None:
            head = "int tessaline_step_%s_%s(uint64_t handle%s)" % (low, item.name, params)
            body = "{ %s if (h == 0) return -1; %s(h, %sstatus); return status->code ? -1 : 0; }" % (
                start, method, args)
        elif item.ret.by_value:
            head = "%s tessaline_step_%s_%s(uint64_t handle%s)" % (c_type(item.ret), low, item.name, params)
            body = "{ %s if (h == 0) return 0; return %s(h, %sstatus); }" % (start, method, args)
        elif k is not None and k <= OUT_SIZE:
            head = "int tessaline_step_%s_%s(uint64_t handle%s, double *out)" % (low, item.name, params)
            body = ("{ %s if (h == 0) return -1; ByteBuffer b = %s(h, %sstatus); if (status->code) return -1; "
                    "return tessaline_take_f64s(b, out, %d, status); }" % (start, method, args, k))
        else:
            continue
        decls.append(head + ";")
        defs.append(head + " " + body)
    return "\n".join(decls), "\n".join(defs)


# The f64 fields of the largest record a step decodes in C (the loader's output
# arrays hold as many).
OUT_SIZE = 64

# This thread's call status: the library writes it only on failure, and the
# loader re-zeroes it after reading the failure.
# Decoding a result buffer of n big-endian f64 values into out and releasing it
# gives n, or -1 if the release failed, -2 if the buffer does not hold n values.
STEP_STATE = """
static __thread CallStatus tessaline_status;

CallStatus *tessaline_step_status(void) { return &tessaline_status; }
int tessaline_step_failed(void) { return tessaline_status.code; }

static int tessaline_take_f64s(ByteBuffer b, double *out, int n, CallStatus *status) {
  int got = -2;
  if (b.len == (uint64_t)n * 8) {
    for (int i = 0; i < n; ++i) {
      uint64_t u = 0;
      for (int j = 0; j < 8; ++j) u = (u << 8) | b.data[8 * i + j];
      memcpy(&out[i], &u, 8);
    }
    got = n;
  }
  ffi_tessaline_python_bytebuffer_free(b, status);
  return status->code ? -1 : got;
}
"""

# cffi releases the GIL around every call. A step keeps it: its clone and method
# are short and never wait for Python, and taking the GIL back costs more than
# the step itself. Matches one generated call of a step function.
RELEASE_GIL = re.compile(r"  Py_BEGIN_ALLOW_THREADS\n  _cffi_restore_errno\(\);\n"
                         r"  (\{ (?:result = )?tessaline_step_\w+\([^;]*\); \})\n"
                         r"  _cffi_save_errno\(\);\n  Py_END_ALLOW_THREADS\n")


def keep_gil(source, count):
    """The module source with the GIL kept around the `count` step calls."""
    source, n = RELEASE_GIL.subn(r"  \1\n", source)
    if n != count:
        raise SystemExit("steps_module.py: %d step calls found in the cffi output, expected %d" % (n, count))
    return source


def declarations(items, kinds):
    c_type = kinds._objects.c_type
    lines = ["typedef struct { uint64_t capacity; uint64_t len; uint8_t *data; } ByteBuffer;",
             "typedef struct { int8_t code; ByteBuffer error_buf; } CallStatus;",
             "void ffi_tessaline_python_bytebuffer_free(ByteBuffer buf, CallStatus *status);"]
    for item in items:
        if item.kind == kinds.KIND_OBJECT:
            lines.append("uint64_t linkwell_tessaline_python_fn_clone_%s(uint64_t handle, CallStatus *status);"
                         % item.name.lower())
        elif item.kind == kinds.KIND_METHOD and all(t.by_value for _, t in item.args):
            args = "".join("%s, " % c_type(t) for _, t in item.args)
            lines.append("%s linkwell_tessaline_python_fn_method_%s_%s(uint64_t handle, %sCallStatus *status);"
                         % (c_type(item.ret), item.owner.lower(), item.name, args))
    return "\n".join(lines)


def main():
    library, output = sys.argv[1:3]
    items, interface = read_items(library)
    cdef = declarations(items, interface)
    step_decls, step_defs = step_wrappers(items, interface)
    digest = "#define TESSALINE_STEPS_DESCRIPTION %dULL" % interface.description_digest(items)
    status_decl = "CallStatus *tessaline_step_status(void);\nint tessaline_step_failed(void);"
    builder = cffi.FFI()
    builder.cdef("\n".join([cdef, status_decl, step_decls, "#define TESSALINE_STEPS_DESCRIPTION ..."]))
    builder.set_source(MODULE, "\n".join(["#include <stdint.h>", "#include <string.h>", cdef, digest, STEP_STATE,
                                          step_defs]))
    with tempfile.TemporaryDirectory() as tmp:
        builder.emit_c_code(os.path.join(tmp, "steps.c"))
        with open(os.path.join(tmp, "steps.c")) as f:
            source = f.read()
    with open(output, "w") as f:
        f.write(keep_gil(source, step_decls.count(";") + 2))


if __name__ == "__main__":
    main()
