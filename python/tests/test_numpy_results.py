"""The compiled call path (tessaline_python._calls) against the loader's own
definitions of the wire forms (_wire), and numpy results against list results.

- Every function with a sequence argument, called with numpy arrays, returns
  numpy forms whose list form is, bit for bit, what the call with lists returns:
  f64 sequences, record sequences, nested records, optional records, sequences
  of sequences, records holding sequences.
- Every function called through the module returns, bit for bit, what its
  export returns when the arguments are written and the result read by _wire
  (the raw ctypes path), and argument values of every form a caller passes
  (lists, tuples, ints, numpy arrays of several types and layouts) give the
  result that form's _wire bytes give.
- The loader imports and works without numpy."""

import gc
import math
import os
import struct
import subprocess
import sys
from array import array

import numpy as np
import polars as pl
import pytest

import tessaline_python as tp
from numpy_forms import as_list
from tessaline_python import _interface, _wire

LIB = tp._lib
FUNCTIONS = sorted((i for i in tp._items if i.kind == _interface.KIND_FUNCTION), key=lambda i: i.name)
N = 97

# Argument values that differ from the plain ones below (a valid range, a
# model's state probabilities).
BY_NAME = {"max_length": 5, "min_length": 2, "fastlimit": 0.5, "slowlimit": 0.05, "n_states": 2, "max_iter": 3, "horizon": 2, "current_state_probs":
           [0.3, 0.7], "lot_size": 50, "n": 3, "num_lags": 4, "bins": 5}


def series(seed):
    """A random walk with NaN, infinities and both zeros in it."""
    x = list(100.0 * np.exp(np.cumsum(np.random.default_rng(seed).normal(0.0, 0.01, N))))
    x[5], x[40], x[41], x[70] = math.nan, math.inf, -0.0, 0.0
    return x


def value(t, name, k):
    """A list-form argument of wire type `t` for argument `name` (the k-th)."""
    if name in BY_NAME:
        return BY_NAME[name]
    if t is _wire.F64:
        return 0.5 + k
    if t is _wire.BOOL:
        return k % 2 == 0
    if t is _wire.TEXT:
        return "NIFTY"
    if isinstance(t, _wire.Scalar):
        return 3 + k
    if isinstance(t, _wire.EnumType):
        return t.cls(1 + k % len(t.variants))
    if isinstance(t, _wire.Sequence) and t.element is _wire.F64:
        return series(k)
    if isinstance(t, _wire.Sequence) and t.element is _wire.BOOL:
        return [i % 7 == 0 for i in range(N)]
    if isinstance(t, _wire.Sequence):
        return [(i * 37 + k) % 500 for i in range(N)]
    if isinstance(t, _wire.RecordType) and t.cls is tp.GaussianHmmParamsPy:
        return t.cls(2, [0.5, 0.5], [0.9, 0.1, 0.2, 0.8], [99.0, 101.0], [1.0, 2.0], [])
    raise TypeError("no value for %r" % t)


def as_arrays(v, t):
    """The same argument with every sequence in it a numpy array."""
    if isinstance(t, _wire.Sequence):
        return np.array(v, dtype=NUMBER_DTYPES[repr(t.element)])
    if isinstance(t, _wire.RecordType):
        return t.cls(*[as_arrays(f, ft) for f, (_, ft) in zip(v, t.fields)])
    return v


def wire_bytes(t, v):
    """The bytes of a result value in its list form."""
    if t is _wire.NOTHING:
        return b""
    if t.by_value:
        return struct.pack(">" + t.fmt, v)
    return bytes(t.encode(v))


def outcome(call, ret):
    try:
        return "value", wire_bytes(ret, call())
    except tp.TessalineError as e:
        return "error", str(e)


def with_sequences(item):
    return any(isinstance(t, _wire.Sequence) or isinstance(t, _wire.RecordType) for _, t in item.args)


def arguments(item):
    return [value(t, a, k) for k, (a, t) in enumerate(item.args)]


@pytest.mark.parametrize("item", [i for i in FUNCTIONS if with_sequences(i)], ids=lambda i: i.name)
def test_numpy_in_gives_numpy_out_equal_to_list_in(item):
    fn = getattr(tp, item.name)
    lists = arguments(item)
    arrays = [as_arrays(v, t) for v, (_, t) in zip(lists, item.args)]
    from_lists = outcome(lambda: fn(*lists), item.ret)
    got = []

    def numpy_call():
        got.append(fn(*arrays))
        return as_list(got[0], item.ret)
    assert outcome(numpy_call, item.ret) == from_lists
    if got:
        assert_numpy_form(got[0], item.ret)


NUMBER_DTYPES = {"f64": np.float64, "u64": np.uint64, "u32": np.uint32, "i32": np.int32, "i8": np.int8,
                 "bool": np.bool_}


def assert_numpy_form(v, t, masked=False):
    """Sequences of numbers are arrays of the element's dtype in native order
    (2-D for equal-length rows), masked under an optional record; a sequence of
    records is the record holding one such form per field."""
    if isinstance(t, _wire.RecordType):
        assert type(v) is t.cls
        for f, (_, ft) in zip(v, t.fields):
            assert_numpy_form(f, ft, masked)
    elif isinstance(t, _wire.Sequence):
        el = t.element.inner if isinstance(t.element, _wire.Optional) else t.element
        under = masked or isinstance(t.element, _wire.Optional)
        if isinstance(el, _wire.RecordType):
            assert type(v) is el.cls
            for f, (_, ft) in zip(v, el.fields):
                assert_numpy_form(f, _wire.Sequence(ft), under)
        else:
            rows = isinstance(el, _wire.Sequence)
            assert isinstance(v, np.ndarray) and v.ndim == (2 if rows else 1)
            assert v.dtype == NUMBER_DTYPES[repr(el.element if rows else el)]
            assert v.flags.c_contiguous and v.flags.aligned and v.flags.writeable
            assert isinstance(v, np.ma.MaskedArray) == under


def test_any_array_argument_gives_numpy_and_lists_give_lists():
    x, clean = series(1), list(100.0 + np.cumsum(np.random.default_rng(2).normal(0.0, 1.0, 200)))
    assert type(tp.sma(3, x)) is list and type(tp.sma(3, tuple(x))) is list
    assert type(tp.obv(x, np.array(x))) is np.ndarray and type(tp.obv(np.array(x), x)) is np.ndarray
    params = tp.fit_gaussian_hmm(np.array(clean), 2, 3, False).params
    plain = tp.GaussianHmmParamsPy(params.n_states, *[f.tolist() for f in params[1:]])
    assert plain == tp.fit_gaussian_hmm(clean, 2, 3, False).params
    # A record holding arrays is numpy in as well.
    assert isinstance(tp.gaussian_hmm_forecast_state(params, [0.5, 0.5], 2), np.ndarray)
    assert type(tp.gaussian_hmm_forecast_state(plain, [0.5, 0.5], 2)) is list
    # Objects made from numpy values step as those made from lists.
    a, b = tp.GaussianHmmFilterPy.from_params(params), tp.GaussianHmmFilterPy.from_params(plain)
    assert [a.next(v) for v in clean[:30]] == [b.next(v) for v in clean[:30]]


def test_an_array_result_outlives_its_views_and_is_the_callers():
    # The result's memory is kept by whatever still views it.
    got = tp.sma(2, np.arange(6.0))
    view = got[3:]
    got[4] = -1.0
    del got
    gc.collect()
    assert view.tolist() == [2.5, -1.0, 4.5]


def test_sequences_of_number_sequences_are_two_dimensional():
    got = tp.griffithsspectrum(10, 14, 20, np.array(series(3)))
    assert got.shape == (N, 5)
    assert [struct.pack(">5d", *r) for r in got.tolist()] == \
        [struct.pack(">5d", *r) for r in tp.griffithsspectrum(10, 14, 20, series(3))]
    assert tp.ehlersautocorrelation(5, 0, np.array(series(3))).shape == (N, 0)
    assert tp.ehlersautocorrelation(5, 3, np.array([])).shape == (0, 0)


# ---- the module against the wire forms the loader defines -----------------------------

def raw(item, values):
    """The export called with _wire's forms of the values (ctypes), its result
    read by _wire."""
    arg_types = [t for _, t in item.args]
    fn = LIB.bind("linkwell_tessaline_python_fn_func_" + item.name, arg_types, item.ret)
    return LIB.call(fn, arg_types, item.ret, values)


@pytest.mark.parametrize("item", FUNCTIONS, ids=lambda i: i.name)
def test_every_function_equals_its_export_through_the_wire_forms(item):
    values = arguments(item)
    assert outcome(lambda: getattr(tp, item.name)(*values), item.ret) == outcome(lambda: raw(item, values), item.ret)


X = series(9)
F64_FORMS = [
    ("a list", X), ("a tuple", tuple(X)), ("a list of ints", [int(i * 3) - 7 for i in range(N)]),
    ("ints beyond 2**53", [2**53 + 1, -(2**60) - 1, 3]), ("a float64 array", np.array(X)),
    ("a strided view", np.array(X + X)[::2]), ("a reversed view", np.array(X)[::-1]),
    ("a float32 array", np.array(X, dtype=np.float32)), ("an int64 array", np.arange(-50, 47, dtype=np.int64)),
    ("a uint64 array", np.array([2**64 - 1, 2**53 + 1, 0], dtype=np.uint64)),
    ("an int8 array", np.arange(-128, 127, 3, dtype=np.int8)), ("a big-endian array", np.array(X, dtype=">f8")),
    ("a float16 array", np.array(X[:10], dtype=np.float16)), ("an array.array", array("d", X)),
    ("a range", range(5)), ("a Polars Series", pl.Series(X)), ("numpy scalars", [np.float32(0.25), np.int64(3)]),
    ("an empty list", []), ("an empty array", np.array([])),
]


@pytest.mark.parametrize("what, form", F64_FORMS, ids=[f[0] for f in F64_FORMS])
def test_every_form_of_a_series_gives_what_its_wire_bytes_give(what, form):
    (item,) = [i for i in FUNCTIONS if i.name == "obv"]
    twin = list(range(len(form)))
    # Bit for bit: a NaN price gives NaN.
    got = as_list(tp.obv(form, twin))
    assert [struct.pack(">d", v) for v in got] == [struct.pack(">d", v) for v in raw(item, [form, twin])]
    (item,) = [i for i in FUNCTIONS if i.name == "mom"]
    got = as_list(tp.mom(1, form))
    assert [struct.pack(">d", v) for v in got] == [struct.pack(">d", v) for v in raw(item, [1, form])]


INTEGER_FORMS = [
    ("a list", [5, 0, 2**40, 7]), ("a tuple", (5, 0, 2**40, 7)), ("a uint64 array", np.array([5, 0, 2**40, 7],
                                                                                             dtype=np.uint64)),
    ("an int32 array", np.array([5, 0, 9, 7], dtype=np.int32)), ("a uint8 array", np.array([5, 0, 9, 7],
                                                                                          dtype=np.uint8)),
    ("a strided view", np.arange(8, dtype=np.int64)[::2]), ("numpy integers", [np.int16(5), np.uint32(0), 9, 7]),
]


@pytest.mark.parametrize("what, form", INTEGER_FORMS, ids=[f[0] for f in INTEGER_FORMS])
def test_every_form_of_integers_gives_what_its_wire_bytes_give(what, form):
    (item,) = [i for i in FUNCTIONS if i.name == "strike_pcr"]
    assert as_list(tp.strike_pcr(form, [3, 4, 0, 1])) == raw(item, [form, [3, 4, 0, 1]])


@pytest.mark.parametrize("form", [[True, False, True], (True, False, True), np.array([True, False, True]),
                                  [np.True_, False, True]], ids=["list", "tuple", "array", "numpy bools"])
def test_every_form_of_flags_gives_what_its_wire_bytes_give(form):
    (item,) = [i for i in FUNCTIONS if i.name == "anchored_vwap"]
    assert as_list(tp.anchored_vwap([1.0, 2.0, 3.0], [10.0, 20.0, 30.0], form)) == \
        raw(item, [[1.0, 2.0, 3.0], [10.0, 20.0, 30.0], form])


@pytest.mark.parametrize("n, form", [(3, 3), (True, None), (2**64, None), (-1, None), (np.uint8(3), 3),
                                     (3.0, None)], ids=["int", "bool", "2**64", "-1", "numpy int", "float"])
def test_scalar_arguments_take_what_the_wire_types_take(n, form):
    if form is None:
        with pytest.raises((TypeError, ValueError), match="^sma\\(\\) argument 'period': "):
            tp.sma(n, [1.0])
    else:
        assert tp.sma(n, [1.0, 2.0, 3.0]) == tp.sma(form, [1.0, 2.0, 3.0])


# ---- without numpy ---------------------------------------------------------------------

WITHOUT_NUMPY = r"""
import importlib.abc, json, sys

class NoNumpy(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == "numpy" or name.startswith("numpy."):
            raise ImportError("numpy is hidden")
        return None

sys.meta_path.insert(0, NoNumpy())
import tessaline_python as tp
xs = (1.0, 2.0, 4.0, 7.0, 11.0, 16.0, 15.0, 13.0)
macd = tp.Macd(2, 3, 2)
out = {
    "sma": tp.sma(2, [1.0, 3.0, 5.0]),
    "steps": [list(macd.next(x)) for x in xs],
    "records": [list(r) for r in tp.macd(2, 3, 2, xs)],
    "numpy": any(m == "numpy" or m.startswith("numpy.") for m in sys.modules),
}
try:
    tp.sma(2, "1.0")
except TypeError as e:
    out["refused"] = str(e)
print(json.dumps(out))
"""


def test_the_loader_works_without_numpy():
    import json
    done = subprocess.run([sys.executable, "-c", WITHOUT_NUMPY], capture_output=True, text=True, check=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(LIB.path))})
    got = json.loads(done.stdout)
    assert got["sma"] == [1.0, 2.0, 4.0]
    want = [list(r) for r in tp.macd(2, 3, 2, [1.0, 2.0, 4.0, 7.0, 11.0, 16.0, 15.0, 13.0])]
    assert not math.isnan(want[-1][2])
    assert got["steps"][3:] == got["records"][3:] == want[3:]
    assert got["numpy"] is False
    assert got["refused"].startswith("sma() argument 'series': ")
