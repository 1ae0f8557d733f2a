"""Streaming objects, built from the interface description: one Python class
per object item, its `new` constructor the class call and any other constructor
a class method of its name, its methods those of the description.

An instance owns the one reference its constructor returned and gives it up
exactly once, when it is collected (or at interpreter exit). A method call
consumes a reference, so each call clones first, after its arguments have been
checked and serialised; an argument refused before the call costs nothing. One
instance may be used from several threads at once: the library serialises the
steps of one object. An instance cannot be copied or pickled (two wrappers of
one reference would give it up twice).

A method whose arguments all travel by value (every `next` of a bar of numbers)
runs a step function generated for its arguments, calling the step function of
the compiled module `_steps` (built from the same description; a cffi call
costs far less than a ctypes one), which clones and calls the method in one C
call with the GIL kept: floats pass unchecked by type identity, and the call
status is the module's own per thread, written by the library only on failure
and re-zeroed then. Other calls go through ctypes (_ffi)."""

import ctypes
import keyword
import struct
import threading
import weakref
from array import array

from . import _wire
from ._ffi import CallStatus, status_error

MODULE_PATH = "tessaline_python"
_STATUS_P = ctypes.POINTER(CallStatus)


def merge_arguments(label, names, values, kwargs):
    """Positional then keyword values in declared order; TypeError for a missing,
    surplus or unknown argument."""
    if len(values) > len(names):
        raise TypeError("%s takes %d arguments, got %d" % (label, len(names), len(values)))
    merged = list(values)
    for a in names[len(values):]:
        if a not in kwargs:
            raise TypeError("%s missing argument %r" % (label, a))
        merged.append(kwargs.pop(a))
    if kwargs:
        raise TypeError("%s got unexpected arguments %s" % (label, sorted(kwargs)))
    return merged


def _give_up(lib, free, handle):
    status = CallStatus()
    free(handle, ctypes.byref(status))
    lib.check(status)


def _signature(name, item):
    return "%s(%s) -> %r" % (name, ", ".join("%s: %r" % a for a in item.args), item.ret)


def build_class(lib, obj, constructors, methods):
    """The class of the object item `obj` with its constructor and method items."""
    name = obj.name
    low = name.lower()
    clone = lib._fn("linkwell_tessaline_python_fn_clone_" + low, [ctypes.c_uint64, _STATUS_P], ctypes.c_uint64)
    steps = _step_module(lib, low, methods)
    step_clone = getattr(steps.lib, "linkwell_tessaline_python_fn_clone_" + low)
    free = lib._fn("linkwell_tessaline_python_fn_free_" + low, [ctypes.c_uint64, _STATUS_P], None)

    def adopt(instance, handle):
        instance._handle = handle
        instance._finalizer = weakref.finalize(instance, _give_up, lib, free, handle)
        return instance

    def reference(instance):
        status = CallStatus()
        handle = clone(instance._handle, ctypes.byref(status))
        lib.check(status)
        return [handle]

    def refuse_copy(self, *_):
        raise TypeError("a %s object cannot be copied or pickled: it owns a library object" % name)

    namespace = {"__slots__": ("_handle", "_finalizer", "__weakref__"), "__module__": MODULE_PATH,
                 "__copy__": refuse_copy, "__deepcopy__": refuse_copy, "__reduce_ex__": refuse_copy,
                 "__reduce__": refuse_copy, "__getstate__": refuse_copy}
    signatures = []
    for item in constructors + methods:
        arg_names = [a for a, _ in item.args]
        arg_types = [t for _, t in item.args]
        if item in constructors:
            fn = lib.bind("linkwell_tessaline_python_fn_constructor_%s_%s" % (low, item.name), arg_types, item.ret)
            label = "%s()" % name if item.name == "new" else "%s.%s()" % (name, item.name)
            namespace.update(_constructor(lib, item, fn, arg_names, arg_types, label, adopt))
            signatures.append(_signature(name if item.name == "new" else name + "." + item.name, item))
        else:
            symbol = "linkwell_tessaline_python_fn_method_%s_%s" % (low, item.name)
            if all(t.by_value for t in arg_types):
                whole = getattr(steps.lib, "tessaline_step_%s_%s" % (low, item.name), None)
                namespace[item.name] = _step(steps, item, getattr(steps.lib, symbol), arg_names, arg_types,
                                             name, step_clone, whole)
            else:
                fn = lib.bind(symbol, arg_types, item.ret, prefix_args=[ctypes.c_uint64])
                namespace[item.name] = _method(lib, item, fn, arg_names, arg_types, name, reference)
            signatures.append(_signature(item.name, item))
    if "__init__" not in namespace:
        def no_new(self, *values, **kwargs):
            raise TypeError("%s objects are made by their named constructor" % name)
        namespace["__init__"] = no_new
    namespace["__doc__"] = "\n".join(signatures) + ("\n\n" + obj.doc if obj.doc else "")
    return type(name, (), namespace)


def _constructor(lib, item, fn, arg_names, arg_types, label, adopt):
    labels = ["%s argument %r" % (label, a) for a in arg_names]

    def make(values, kwargs):
        merged = merge_arguments(label, arg_names, values, kwargs)
        return lib.call(fn, arg_types, item.ret, merged, names=labels)

    if item.name == "new":
        def __init__(self, *values, **kwargs):
            adopt(self, make(values, kwargs))
        return {"__init__": __init__}

    def named(cls, *values, **kwargs):
        return adopt(cls.__new__(cls), make(values, kwargs))
    named.__name__ = named.__qualname__ = item.name
    return {item.name: classmethod(named)}


def _method(lib, item, fn, arg_names, arg_types, owner, reference):
    label = "%s.%s()" % (owner, item.name)
    labels = ["%s argument %r" % (label, a) for a in arg_names]

    def method(self, *values, **kwargs):
        merged = merge_arguments(label, arg_names, values, kwargs)
        return lib.call(fn, arg_types, item.ret, merged, prefix=lambda: reference(self), names=labels)

    method.__name__ = item.name
    method.__qualname__ = "%s.%s" % (owner, item.name)
    method.__doc__ = _signature(item.name, item)
    return method


class _Required:
    """The default of a step parameter: marks it as not given."""
    __slots__ = ()

    def __repr__(self):
        return "<required>"


_MISSING = _Required()
# Names the step body uses itself, so never its parameters.
_STEP_NAMES = {"self", "surplus", "kwargs", "values", "status", "out", "fields", "handle", "result", "merge",
               "lift", "take", "thread_status", "new_state", "new_status", "clone", "fn", "whole", "check",
               "malformed", "new_record", "record", "read", "from_c", "_missing", "rebind", "status_of", "failed",
               "thread_out", "new_out"}
_thread_out = threading.local()
_OUT_SIZE = 64  # f64 fields of the largest record a step decodes in C


# The body of a step method. Its parameters are the declared argument names
# (each defaulting to a marker, so a missing, surplus or unknown argument goes
# through merge_arguments and its messages), or `*values` where a name cannot be
# a Python parameter. After the lifts: one call of the module's step function
# (clone and method in one, with this thread's call status), and the status read
# only when the result says the call may have failed (a failed step returns 0,
# -1 or NULL). A failed clone must not reach the method, which would report over
# its status.
_STEP_SOURCE = """
def {name}(self, {params}):
{bind}
{lifts}
{call}
"""
_SCALAR_CALL = """    result = whole(self._handle, {args})
    if not result and failed():
        check(status_of())
    return {result}"""
_VOID_CALL = """    if whole(self._handle, {args}) < 0:
        check(status_of())"""
# A record of f64 fields: the step function decodes it into this thread's output
# array (`out` as C sees it, `fields` as Python reads it: one memory).
_FLAT_CALL = """    try:
        out, fields = thread_out.arrays
    except AttributeError:
        out, fields = thread_out.arrays = new_out()
    if whole(self._handle, {args}out) < 0:
        malformed(status_of())
    return new_record(record, read(fields))"""
# Any other result: clone and method one after the other, the buffer read here.
_TWO_CALLS = """    status = status_of()
    handle = clone(self._handle, status)
    if not handle:
        check(status)
    return take(fn(handle, {args}status), status)"""
# A value result without the module's step function (the test-only paths below).
_TWO_CALLS_VALUE = """    status = status_of()
    handle = clone(self._handle, status)
    if not handle:
        check(status)
    result = fn(handle, {args}status)
    if status.code:
        check(status)
    return from_c(result)"""


_C_TYPES = {"f64": "double", "u64": "uint64_t", "u32": "uint32_t", "i32": "int32_t", "i8": "int8_t",
            "bool": "int8_t"}


def c_type(t):
    """The C type of an interface type at the C boundary (also for the step module's source)."""
    if t.by_value:
        return "void" if t.ctype is None else _C_TYPES.get(repr(t), "uint64_t")
    return "ByteBuffer"


def _step_module(lib, low, methods):
    """The `ffi` and `lib` that object `low`'s steps call through: the compiled
    module `_steps`."""
    from . import _steps
    return _steps


def _step(steps, item, fn, arg_names, arg_types, owner, clone, whole=None):
    """The step method of `item`, calling `whole` (the module's step function of
    `item`) or else `clone` and `fn` of the compiled module `steps`."""
    ffi, free_buffer = steps.ffi, steps.lib.ffi_tessaline_python_bytebuffer_free
    status_of, failed = steps.lib.tessaline_step_status, steps.lib.tessaline_step_failed
    label = "%s.%s()" % (owner, item.name)
    labels = ["%s argument %r" % (label, a) for a in arg_names]

    def merge(values, kwargs):
        return merge_arguments(label, arg_names, values, kwargs)

    def rebind(bound, surplus, kwargs):
        # The parameters Python bound, given back to merge_arguments as the
        # caller gave them: all positional when there are surplus values.
        if surplus:
            return merge(list(bound) + list(surplus), kwargs)
        kwargs.update((a, v) for a, v in zip(arg_names, bound) if v is not _MISSING)
        return merge([], kwargs)

    def lift(k, value):
        try:
            return arg_types[k].to_c(value)
        except (TypeError, ValueError) as e:
            if type(e) not in (TypeError, ValueError):
                raise
            raise type(e)("%s: %s" % (labels[k], e)) from None

    def new_out():
        fields = array("d", bytes(8 * _OUT_SIZE))
        return ffi.from_buffer("double[]", fields), fields

    def check(status):
        # A failed call: its message taken out and released, the status re-zeroed.
        code = status.code
        if code == 0:
            return
        error = status.error_buf
        message = ffi.unpack(ffi.cast("char *", error.data), error.len) if error.len else b""
        status.code = 0
        free_buffer(error, ffi.new("CallStatus *"))
        raise status_error(code, message.decode("utf-8", errors="replace"))

    def malformed(status):
        check(status)
        raise _wire.WireError("%s: the result is not a %s" % (label, ret))

    ret = item.ret
    if not ret.by_value:
        flat = ret.flat_struct() if isinstance(ret, _wire.RecordType) else None
        size, unpack, make = (flat.size, flat.unpack_from, ret.cls._make) if flat else (-1, None, None)
        view = ffi.buffer

        def take(buf, status):
            # The result read in place (a record of plain numbers) or copied out,
            # then released with this thread's status.
            try:
                n = buf.len
                if n == size:
                    return make(unpack(view(buf.data, n)))
                check(status)
                return ret.decode(view(buf.data, n)[:] if n else b"")
            finally:
                free_buffer(buf, status)
                check(status)

    n = len(arg_names)
    named = all(a.isidentifier() and not keyword.iskeyword(a) and a not in _STEP_NAMES for a in arg_names)
    names = list(arg_names) if named else ["a%d" % k for k in range(n)]
    lifts = "\n".join(("    if type({a}) is not float:\n        {a} = lift({k}, {a})" if t is _wire.F64
                       else "    {a} = lift({k}, {a})").format(a=a, k=k)
                      for k, (a, t) in enumerate(zip(names, arg_types)))
    args = ", ".join(names)
    k = len(ret.fields) if isinstance(ret, _wire.RecordType) else 0
    read = None
    if whole is not None and ret.by_value and ret.ctype is None:
        call = _VOID_CALL.format(args=args)
    elif whole is not None and ret.by_value:
        call = _SCALAR_CALL.format(args=args, result="result" if ret is _wire.F64 else "from_c(result)")
    elif whole is not None and 0 < k <= _OUT_SIZE and all(t is _wire.F64 for _, t in ret.fields):
        call = _FLAT_CALL.format(args="".join(a + ", " for a in names))
        read = struct.Struct("=%dd" % k).unpack_from
    elif ret.by_value:
        call = _TWO_CALLS_VALUE.format(args="".join(a + ", " for a in names))
    else:
        call = _TWO_CALLS.format(args="".join(a + ", " for a in names))
    if named:
        params = ", ".join("%s=_missing" % a for a in names) + (", " if n else "") + "*surplus, **kwargs"
        given = " or ".join(["surplus", "kwargs"] + ["%s is _missing" % a for a in names])
        bind = ("    if %s:\n        %s = rebind((%s), surplus, kwargs)"
                % (given, ", ".join(names) + ("," if n == 1 else "") if n else "()",
                   ", ".join(names) + ("," if n == 1 else "")))
    else:
        params = "*values, **kwargs"
        bind = ("    if kwargs or len(values) != %d:\n        values = merge(values, kwargs)\n    %s = values"
                % (n, "()" if n == 0 else ", ".join(names) + ("," if n == 1 else "")))
    source = _STEP_SOURCE.format(name=item.name, params=params, bind=bind, lifts=lifts or "    pass", call=call)
    scope = {"_missing": _MISSING, "merge": merge, "rebind": rebind, "lift": lift,
             "take": None if ret.by_value else take, "status_of": status_of, "clone": clone, "fn": fn,
             "whole": whole, "check": check, "malformed": malformed, "new_record": tuple.__new__,
             "record": getattr(ret, "cls", None), "read": read, "thread_out": _thread_out, "new_out": new_out,
             "failed": failed, "from_c": getattr(ret, "from_c", None)}
    exec(source, scope)
    method = scope[item.name]
    method.__qualname__ = "%s.%s" % (owner, item.name)
    method.__module__ = MODULE_PATH
    method.__doc__ = _signature(item.name, item)
    return method
