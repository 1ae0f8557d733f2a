"""Results in their list form. A call whose sequence arguments include a numpy
array returns numpy forms: a sequence of numbers as a 1-D array, of equal-length
number sequences as a 2-D array, of records as the record holding one array per
field (masked arrays under an optional record). `as_list` gives back what the
same call over lists gives, element for element."""

import numpy as np

from tessaline_python import _wire


def _leaves(value):
    if isinstance(value, tuple):
        return [leaf for v in value for leaf in _leaves(v)]
    return [value]


def _row(columns, t, i):
    """Element i of the column form of a sequence of `t`."""
    if isinstance(t, _wire.Optional):
        if all(np.ma.getmaskarray(leaf)[i] for leaf in _leaves(columns) if isinstance(leaf, np.ndarray)):
            return None
        return _row(columns, t.inner, i)
    if isinstance(t, _wire.RecordType):
        return t.cls(*[_row(v, ft, i) for v, (_, ft) in zip(columns, t.fields)])
    if isinstance(columns, list):
        return as_list(columns[i], t)
    return np.ma.getdata(columns)[i].item()


def _plain(value):
    """The wire type of a record of arrays without optional records."""
    fields = [(name, _plain(v) if isinstance(v, tuple) else _wire.F64) for name, v in zip(value._fields, value)]
    return _wire.RecordType(type(value).__name__, fields, type(value))


def as_list(value, t=None):
    """The list form of a result of wire type `t`. Without `t`, an array is a
    sequence of numbers and a record of arrays a sequence of records without
    optional records."""
    if t is None:
        if isinstance(value, np.ndarray):
            return [row.tolist() for row in value] if value.ndim == 2 else value.tolist()
        if isinstance(value, tuple) and all(isinstance(leaf, np.ndarray) for leaf in _leaves(value)):
            return as_list(value, _wire.Sequence(_plain(value)))
        return value
    if isinstance(t, _wire.Sequence):
        if isinstance(value, np.ndarray):
            return [row.tolist() for row in value] if value.ndim == 2 else value.tolist()
        if isinstance(t.element, _wire.RecordType) and isinstance(value, tuple):
            return [_row(value, t.element, i) for i in range(len(_leaves(value)[0]))]
        return [as_list(v, t.element) for v in value]
    if isinstance(t, _wire.Optional):
        return None if value is None else as_list(value, t.inner)
    if isinstance(t, _wire.RecordType) and isinstance(value, tuple):
        return t.cls(*[as_list(v, ft) for v, (_, ft) in zip(value, t.fields)])
    return value
