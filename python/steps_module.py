#!/usr/bin/env python3
"""Writes the C source of tessaline_python._steps, the compiled cffi module
through which the loader runs object steps: the declarations of every object
method whose arguments all travel by value, every object's clone export and the
buffer release, and per such method one step function (clone and method in one
call; a record of f64 fields decoded and its buffer released), read from the
interface description of the built library,
and a digest of that description, which the loader compares with the library
it loads.

    steps_module.py <libtessaline_python.so> <output.c>
"""
import importlib
import os
import sys
import types

import cffi

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tessaline_python")
MODULE = "tessaline_python._steps"
C_TYPES = {"f64": "double", "u64": "uint64_t", "u32": "uint32_t", "i32": "int32_t", "i8": "int8_t",
           "bool": "int8_t"}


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


def c_type(t):
    if t.by_value:
        return "void" if t.ctype is None else C_TYPES.get(repr(t), "uint64_t")
    return "ByteBuffer"


def flat_fields(t):
    """The field count of a record of f64 fields only, else None."""
    fields = getattr(t, "fields", None)
    if not fields or not all(repr(ft) == "f64" for _, ft in fields):
        return None
    return len(fields)


def step_wrappers(items, kinds):
    """One C function per step method: the clone and the method call in one, and
    for a record of f64 fields its buffer decoded into `out` and released.
    Returns (declarations, definitions)."""
    decls, defs = [], []
    for item in items:
        if item.kind != kinds.KIND_METHOD or not all(t.by_value for _, t in item.args):
            continue
        low = item.owner.lower()
        clone = "linkwell_tessaline_python_fn_clone_%s" % low
        method = "linkwell_tessaline_python_fn_method_%s_%s" % (low, item.name)
        params = "".join("%s a%d, " % (c_type(t), k) for k, (_, t) in enumerate(item.args))
        args = "".join("a%d, " % k for k in range(len(item.args)))
        k = flat_fields(item.ret)
        if item.ret.by_value:
            ret = c_type(item.ret)
            head = "%s tessaline_step_%s_%s(uint64_t handle, %sCallStatus *status)" % (ret, low, item.name, params)
            fail = "return;" if ret == "void" else "return 0;"
            body = ("{ uint64_t h = %s(handle, status); if (h == 0) %s %s%s(h, %sstatus); }"
                    % (clone, fail, "" if ret == "void" else "return ", method, args))
        elif k is not None:
            head = "int tessaline_step_%s_%s(uint64_t handle, %sdouble *out, CallStatus *status)" % (
                low, item.name, params)
            body = ("{ uint64_t h = %s(handle, status); if (h == 0) return -1; "
                    "ByteBuffer b = %s(h, %sstatus); if (status->code) return -1; "
                    "return tessaline_take_f64s(b, out, %d, status); }" % (clone, method, args, k))
        else:
            continue
        decls.append(head + ";")
        defs.append(head + " " + body)
    return "\n".join(decls), "\n".join(defs)


# Decodes a result buffer of n big-endian f64 values into out and releases it:
# n, or -1 if the release failed, -2 if the buffer does not hold n values.
TAKE_F64S = """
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


def declarations(items, kinds):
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
    builder = cffi.FFI()
    builder.cdef(cdef + "\n" + step_decls + "\n#define TESSALINE_STEPS_DESCRIPTION ...")
    builder.set_source(MODULE, "\n".join(["#include <stdint.h>", "#include <string.h>", cdef, digest, TAKE_F64S,
                                          step_defs]))
    builder.emit_c_code(output)


if __name__ == "__main__":
    main()
