"""Python interface of the tessaline_python library: technical-analysis
indicators over whole vectors, streaming indicator objects fed one bar per call
(`Sma(14).next(x)`), result records and the SwissMode enumeration.

Everything here is built at import time from the interface description that
the library embeds; the import fails (InterfaceMismatch, an ImportError) if the
library's contract version, descriptions or checksums differ from what this
module expects.

Arguments are checked against their declared types before the library is
called: a value of the wrong kind (a bool or a float for an integer, a string
for a number, a mapping, set, iterator or string for a series, an array of more
than one dimension or of non-numeric, object or complex values) raises
TypeError; a value of the right kind outside its type's range (a negative or too
large integer, an unknown enumeration variant) raises ValueError. A series may be
a list or tuple of numbers or a 1-D numpy array of integers or floats; in a
numpy.ma masked array a masked entry is read as NaN in a float series and raises
TypeError in an integer or boolean one. A failure inside the library raises
TessalineError with the library's message.

Results come as lists, or, when a sequence argument is a numpy array, as numpy:
a sequence of numbers as a 1-D array, of records as the record holding one array
per field (like TA-Lib's tuple of arrays, with names; numpy.ma masked arrays
under an optional record), of equal-length number sequences as a 2-D array.

Every call goes through the compiled module _calls, built with the library from
its interface description. help() on a function, object or method states its
arguments in order, its result fields, its warm-up and what a NaN input does
(from _docs, which docs/reference.md shows too)."""

from ._ffi import Library, TessalineError
from ._interface import InterfaceMismatch
from ._version import __version__
from . import _golden, _interface

_lib = Library()
_items, _registry, _api = _interface.load(_lib, _golden.GOLDEN)
globals().update(_api)

__all__ = ["TessalineError", "InterfaceMismatch"] + sorted(_api)
