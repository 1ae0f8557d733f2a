"""Python interface of the tessaline_python library (technical-analysis
indicators over whole vectors), loaded with ctypes."""

from ._ffi import Library, TessalineError
from . import _wire

__all__ = ["TessalineError", "nse_risk_free_rate", "sma"]

_lib = Library()


def _make_function(name, args, ret, guarded=True):
    arg_names = [a for a, _ in args]
    arg_types = [t for _, t in args]
    fn = _lib.bind("linkwell_tessaline_python_fn_func_" + name, arg_types, ret)

    def call(*values, **kwargs):
        if len(values) > len(arg_names):
            raise TypeError("%s() takes %d arguments, got %d" % (name, len(arg_names), len(values)))
        merged = list(values)
        for a in arg_names[len(values):]:
            if a not in kwargs:
                raise TypeError("%s() missing argument %r" % (name, a))
            merged.append(kwargs.pop(a))
        if kwargs:
            raise TypeError("%s() got unexpected arguments %s" % (name, sorted(kwargs)))
        return _lib.call(fn, arg_types, ret, merged)

    call.__name__ = call.__qualname__ = name
    call.__doc__ = "%s(%s) -> %r" % (name, ", ".join("%s: %r" % a for a in args), ret)
    return call


nse_risk_free_rate = _make_function("nse_risk_free_rate", [], _wire.F64, guarded=False)
sma = _make_function("sma", [("period", _wire.U64), ("series", _wire.Sequence(_wire.F64))],
                     _wire.Sequence(_wire.F64))
