"""Streaming objects, built from the interface description: one Python class
per object item, its `new` constructor the class call and any other constructor
a class method of its name, its methods those of the description.

An instance owns the one reference its constructor returned and gives it up
exactly once, when it is collected (or at interpreter exit). A method call
consumes a reference, so each call clones first, after its arguments have been
checked and serialised; an argument refused before the call costs nothing. One
instance may be used from several threads at once: the library serialises the
steps of one object. An instance cannot be copied or pickled (two wrappers of
one reference would give it up twice)."""

import ctypes
import weakref

from ._ffi import CallStatus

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
            fn = lib.bind("linkwell_tessaline_python_fn_method_%s_%s" % (low, item.name), arg_types, item.ret,
                          prefix_args=[ctypes.c_uint64])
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
