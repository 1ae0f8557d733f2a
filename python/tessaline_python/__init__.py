"""Python interface of the tessaline_python library: technical-analysis
indicators over whole vectors, with result records and the SwissMode
enumeration.

Everything here is built at import time from the interface description that
the library embeds; the import fails if the library's contract version,
descriptions or checksums differ from what this module expects."""

from ._ffi import Library, TessalineError
from ._interface import InterfaceMismatch
from . import _golden, _interface

_lib = Library()
_items, _registry, _api = _interface.load(_lib, _golden.GOLDEN)
globals().update(_api)

__all__ = ["TessalineError", "InterfaceMismatch"] + sorted(_api)
