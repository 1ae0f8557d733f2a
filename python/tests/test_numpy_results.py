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
- Masked arrays (numpy.ma) in: a masked entry of a float sequence is NaN, one
  of an integer or flag sequence a TypeError, through the module and _wire
  alike; each field of an optional record in a result owns its mask.
- Arguments that once crashed the module (a record with too few or too many
  items, a subclass whose __new__ gives a foreign object) are refused, in a
  child process so that a crash fails one test, not the run.
- The loader imports and works without numpy, and reads a Polars Series there
  as it does through numpy: the same results, the same refusals, but for an
  empty or all-null Series of flags, strings or dates, which numpy refuses and
  which reads as [] or NaN without it."""

import collections
import gc
import json
import math
import os
import re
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
    # Whatever its other fields hold, and whatever record-like value holds them.
    lookalike = collections.namedtuple("Lookalike", params._fields)
    for mixed in (params._replace(n_states=np.uint32(2)), params._replace(delta=list(params.delta)), lookalike(*params)):
        assert isinstance(tp.gaussian_hmm_forecast_state(mixed, [0.5, 0.5], 2), np.ndarray), mixed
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


# ---- masked arrays in --------------------------------------------------------------------

MASK = [i % 5 == 2 for i in range(N)]


def masked(values, mask=MASK, dtype=np.float64):
    return np.ma.MaskedArray(np.array(values, dtype=dtype), mask=mask)


def nan_where_masked(form):
    """The plain list a masked float argument stands for."""
    return np.where(np.ma.getmaskarray(form), np.nan, np.asarray(form, dtype=np.float64)).tolist()


MASKED_F64_FORMS = [
    ("float64", masked(X)), ("int64", masked(range(-50, N - 50), dtype=np.int64)),
    ("float32", masked(X, dtype=np.float32)), ("uint8", masked(range(N), dtype=np.uint8)),
    ("a strided view", masked(X + X, MASK + MASK[::-1])[::2]), ("a reversed view", masked(X)[::-1]),
    ("big-endian", masked(X, dtype=">f8")), ("every entry masked", masked(X, True)),
    ("nothing masked", masked(X, False)), ("no mask at all", np.ma.MaskedArray(X)),
    ("a long series", masked(np.arange(70001.0), np.arange(70001) % 3 == 0)),  # beyond a swap without the GIL
    ("empty", masked([], [])),
]


@pytest.mark.parametrize("what, form", MASKED_F64_FORMS, ids=[f[0] for f in MASKED_F64_FORMS])
def test_a_masked_float_entry_is_nan(what, form):
    plain = nan_where_masked(form)
    twin = list(range(len(form)))
    for name, args, plain_args in [("mom", [1, form], [1, plain]), ("obv", [form, twin], [plain, twin]),
                                   ("obv", [twin, form], [twin, plain])]:
        (item,) = [i for i in FUNCTIONS if i.name == name]
        got = as_list(getattr(tp, name)(*args))
        want = [struct.pack(">d", v) for v in getattr(tp, name)(*plain_args)]
        assert [struct.pack(">d", v) for v in got] == want == [struct.pack(">d", v) for v in raw(item, args)], name


def holed(v, t, masked_form):
    """A list-form argument with every float sequence in it holed at the
    masked positions: a masked array over junk there, or the list with NaN."""
    if isinstance(t, _wire.Sequence) and t.element is _wire.F64:
        holes = [i % 11 == 3 for i in range(len(v))]
        if masked_form:
            return np.ma.MaskedArray([1e300 if h else x for x, h in zip(v, holes)], mask=holes)
        return [math.nan if h else x for x, h in zip(v, holes)]
    if isinstance(t, _wire.RecordType):
        return t.cls(*[holed(f, ft, masked_form) for f, (_, ft) in zip(v, t.fields)])
    return v


@pytest.mark.parametrize("item", [i for i in FUNCTIONS if with_sequences(i)], ids=lambda i: i.name)
def test_every_function_reads_a_masked_float_entry_as_nan(item):
    fn = getattr(tp, item.name)
    lists = arguments(item)
    masked_args = [holed(v, t, True) for v, (_, t) in zip(lists, item.args)]
    nan_args = [holed(v, t, False) for v, (_, t) in zip(lists, item.args)]
    want = outcome(lambda: fn(*nan_args), item.ret)
    assert outcome(lambda: as_list(fn(*masked_args), item.ret), item.ret) == want
    assert outcome(lambda: raw(item, masked_args), item.ret) == want


def test_masked_entries_follow_the_nan_rule():
    # sma skips a NaN without stepping: the masked 1e9 never reaches a window.
    x = np.ma.MaskedArray([1, 2, 1e9, 4, 1e9, 6.0], mask=[0, 0, 1, 0, 1, 0])
    assert struct.pack(">6d", *tp.sma(1, x)) == struct.pack(">6d", 1, 2, math.nan, 4, math.nan, 6)
    assert struct.pack(">6d", *tp.sma(2, x)) == struct.pack(">6d", *tp.sma(2, [1, 2, math.nan, 4, math.nan, 6]))
    # What the module hands out comes back in: a masked price or bar of an absent swing is NaN.
    highs = np.array(series(4))
    rec = tp.market_structure_batch(2, highs, highs - 1.0)
    for field in rec.last_swing_high[:2]:
        assert np.ma.is_masked(field)
        assert tp.sma(3, field).tobytes() == np.array(tp.sma(3, nan_where_masked(field))).tobytes()


# Integer and flag sequences have no missing value: a masked entry is refused, a
# masked array without one is its values.
MASKED_WHOLE = [
    ("strike_pcr", 0, [masked([5, 0, 9, 7], [0, 1, 0, 0], np.uint64), [3, 4, 0, 1]], "ce_oi", "seq<u64>"),
    ("strike_pcr", 1, [[5, 0, 9, 7], masked([3, 4, 0, 1], [0, 0, 0, 1], np.int32)], "pe_oi", "seq<u64>"),
    ("anchored_vwap", 2, [[1.0, 2.0, 3.0], [10.0, 20.0, 30.0], masked([True, False, True], [1, 0, 0], np.bool_)],
     "anchor", "seq<bool>"),
]


@pytest.mark.parametrize("name, k, args, arg, spelling", MASKED_WHOLE, ids=[c[3] for c in MASKED_WHOLE])
def test_a_masked_integer_or_flag_entry_is_refused(name, k, args, arg, spelling):
    (item,) = [i for i in FUNCTIONS if i.name == name]
    fn = getattr(tp, name)
    index = int(np.ma.getmaskarray(args[k]).argmax())
    message = "%s cannot take a masked entry (index %d)" % (spelling, index)
    with pytest.raises(TypeError, match="^%s\\(\\) argument '%s': %s" % (name, arg, re.escape(message))):
        fn(*args)
    with pytest.raises(TypeError, match=re.escape(message)):
        raw(item, args)
    # Unmasked, the same array is its values, whatever its data under the old mask.
    args[k] = np.ma.MaskedArray(args[k].data, mask=False)
    plain = args[:k] + [args[k].data.tolist()] + args[k + 1:]
    assert as_list(fn(*args)) == fn(*plain) == raw(item, args)


def test_masked_record_fields_and_values():
    params = value(tp._registry.records["GaussianHmmParamsPy"], "params", 0)
    (item,) = [i for i in FUNCTIONS if i.name == "gaussian_hmm_forecast_vol"]
    # A float field's masked entry is NaN...
    holed = params._replace(stds=np.ma.MaskedArray([1.0, 2.0], mask=[0, 1]))
    assert outcome(lambda: tp.gaussian_hmm_forecast_vol(holed, [0.3, 0.7], 2), item.ret) == \
        outcome(lambda: tp.gaussian_hmm_forecast_vol(params._replace(stds=[1.0, math.nan]), [0.3, 0.7], 2), item.ret) \
        == outcome(lambda: raw(item, [holed, [0.3, 0.7], 2]), item.ret)
    # ...an integer field or argument has none.
    for call in [lambda: tp.gaussian_hmm_forecast_vol(params._replace(n_states=np.ma.array(2, mask=True)),
                                                      [0.3, 0.7], 2),
                 lambda: tp.gaussian_hmm_forecast_vol(params, [0.3, 0.7], np.ma.array(2, mask=True))]:
        with pytest.raises(TypeError, match="^gaussian_hmm_forecast_vol\\(\\) argument '(params|horizon)': "
                                            "u32 expects an integer, got a masked value$"):
            call()
    assert tp.gaussian_hmm_forecast_vol(params, [0.3, 0.7], np.ma.array(2)) == \
        tp.gaussian_hmm_forecast_vol(params, [0.3, 0.7], 2)


# ---- masks of optional records out --------------------------------------------------------

def masked_leaves(value, path=""):
    if isinstance(value, np.ma.MaskedArray):
        return [(path, value)]
    if isinstance(value, tuple):
        return [leaf for name, v in zip(value._fields, value) for leaf in masked_leaves(v, path + "." + name)]
    return []


def test_each_field_of_an_optional_record_owns_its_mask():
    highs = np.array(series(4))
    rec = tp.market_structure_batch(2, highs, highs - 1.0)
    leaves = masked_leaves(rec)
    assert len(leaves) == 10
    for a, (path, x) in enumerate(leaves):
        for other, y in leaves[a + 1:]:
            assert not np.shares_memory(np.ma.getmask(x), np.ma.getmask(y)), (path, other)
    swing = rec.last_swing_high
    absent, present = int(np.flatnonzero(swing.bar.mask)[0]), int(np.flatnonzero(~swing.bar.mask)[-1])
    before = [(np.ma.getmaskarray(x).copy(), np.ma.getdata(x).copy()) for _, x in leaves]
    swing.bar[absent] = 123.0  # sets a value: unmasks bar's entry alone
    swing.price[present] = np.ma.masked  # masks price's entry alone
    for (path, x), (mask, data) in zip(leaves, before):
        if path == ".last_swing_high.bar":
            mask[absent], data[absent] = False, 123
        if path == ".last_swing_high.price":
            mask[present] = True
        assert (np.ma.getmaskarray(x) == mask).all() and np.ma.getdata(x).tobytes() == data.tobytes(), path


# ---- arguments that once crashed the module, in a child process ---------------------------------

CRASHERS = r"""
import json, sys
import numpy as np
import tessaline_python as tp
from tessaline_python import _interface, _wire

PARAMS = tp.GaussianHmmParamsPy(2, [0.5, 0.5], [0.9, 0.1, 0.2, 0.8], [-1.0, 1.0], [1.0, 2.0], [])
GOOD = {"params": PARAMS, "current_state_probs": [0.5, 0.5], "horizon": 3, "observations": [0.1, -0.2, 0.3]}


def attempt(call):
    try:
        call()
        return ["value", ""]
    except Exception as e:
        return [type(e).__name__, str(e)]


def cases():
    for item in tp._items:
        if item.kind not in (_interface.KIND_FUNCTION, _interface.KIND_CONSTRUCTOR):
            continue
        label = item.name if item.owner is None else item.owner + "." + item.name
        module = (getattr(tp, item.name) if item.owner is None else getattr(tp, item.owner) if item.name == "new"
                  else getattr(getattr(tp, item.owner), item.name))
        for k, (arg, t) in enumerate(item.args):
            if not isinstance(t, _wire.RecordType):
                continue
            # Every item count but the record's own, from none to two more.
            for length in range(len(t.fields) + 3):
                if length == len(t.fields):
                    continue
                args = [GOOD[a] for a, _ in item.args]
                args[k] = tuple.__new__(t.cls, (tuple(args[k]) + (0, 0))[:length])
                names = [a for a, _ in item.args]
                raw = None
                if item.kind == _interface.KIND_FUNCTION:
                    types = [ft for _, ft in item.args]
                    fn = tp._lib.bind("linkwell_tessaline_python_fn_func_" + item.name, types, item.ret)
                    raw = lambda fn=fn, types=types, args=args, names=names, label=label: tp._lib.call(
                        fn, types, item.ret, args, label=label + "()", names=names)
                yield "%s %d of %d" % (label, length, len(t.fields)), lambda m=module, a=args: m(*a), raw
        if item.kind == _interface.KIND_CONSTRUCTOR and item.name != "new":
            # A subclass whose __new__ gives something else than an instance.
            for what, made in [("an int", lambda: 5), ("a plain object", lambda: type("Plain", (), {})()),
                               ("another object", lambda: tp.Sma(3))]:
                sub = type("Sub", (getattr(tp, item.owner),), {"__new__": lambda cls, *a, made=made: made()})
                args = [GOOD[a] for a, _ in item.args]
                yield "%s new gives %s" % (label, what), lambda c=getattr(sub, item.name), a=args: c(*a), None


for case, module, raw in cases():
    print(json.dumps({"start": case}), flush=True)
    print(json.dumps({"case": case, "module": attempt(module), "raw": raw and attempt(raw)}), flush=True)
"""


def test_malformed_records_and_foreign_instances_are_refused():
    done = subprocess.run([sys.executable, "-c", CRASHERS], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(LIB.path))})
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    started = [line["start"] for line in lines if "start" in line]
    assert done.returncode == 0, "the child died (%d) in case %r:\n%s" % (done.returncode, started[-1:],
                                                                         done.stderr[-2000:])
    results = {line["case"]: line for line in lines if "case" in line}
    sizes = [c for c in results if " of " in c]
    assert len(sizes) == 4 * 8 and len(results) == len(sizes) + 2 * 3
    for case, got in results.items():
        label, _, rest = case.partition(" ")
        if " of " in case:
            length, fields = map(int, rest.split(" of "))
            want = ["TypeError", "%s() argument 'params': expected a GaussianHmmParamsPy record of %d fields, "
                                 "got one of length %d" % (label, fields, length)]
            assert got["module"] == want and got["raw"] in (want, None), case
        else:
            owner = label.split(".")[0]
            assert got["module"] == ["TypeError", "%s(): __new__ gave no %s instance" % (label, owner)], case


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
    done = subprocess.run([sys.executable, "-c", WITHOUT_NUMPY], capture_output=True, text=True, check=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(LIB.path))})
    got = json.loads(done.stdout)
    assert got["sma"] == [1.0, 2.0, 4.0]
    want = [list(r) for r in tp.macd(2, 3, 2, [1.0, 2.0, 4.0, 7.0, 11.0, 16.0, 15.0, 13.0])]
    assert not math.isnan(want[-1][2])
    assert got["steps"][3:] == got["records"][3:] == want[3:]
    assert got["numpy"] is False
    assert got["refused"].startswith("sma() argument 'series': ")


# A Polars Series (and a frame, which is no series) for each kind of sequence argument. The same
# calls run in a process where `import numpy` fails, as it does where numpy is not installed
# (Polars asks importlib whether numpy is there, so it is hidden through sys.modules), and here,
# where the loader reads a Series through numpy.asarray.
SERIES_CALLS = r"""
import datetime, decimal
import polars as pl
import tessaline_python as tp

F = [100.0, 101.5, -0.0, 99.25, 103.0, 98.5]
CALLS = {
    "float64": lambda: tp.sma(3, pl.Series(F)),
    "float32": lambda: tp.sma(3, pl.Series(F, dtype=pl.Float32)),
    "int64 beyond 2^53": lambda: tp.sma(2, pl.Series([1, 2**60 + 1, -(2**53) - 1, 7])),
    "uint64 near 2^64": lambda: tp.sma(2, pl.Series([1, 2**64 - 1, 3], dtype=pl.UInt64)),
    "int8": lambda: tp.sma(2, pl.Series([1, -2, 3], dtype=pl.Int8)),
    "NaN, infinities, -0.0": lambda: tp.sma(2, pl.Series([float("nan"), float("inf"), -0.0, float("-inf"), 1.0])),
    "nulls in floats": lambda: tp.sma(3, pl.Series([100.0, None, 102.0, 103.0, None, 101.0])),
    "nulls in integers": lambda: tp.sma(3, pl.Series([100, None, 102, 103])),
    "a slice": lambda: tp.sma(3, pl.Series(F)[1:5]),
    "chunks": lambda: tp.sma(3, pl.concat([pl.Series(F[:2]), pl.Series(F[2:])], rechunk=False)),
    "empty": lambda: tp.sma(3, pl.Series([], dtype=pl.Float64)),
    "three series": lambda: tp.atr(2, pl.Series(F) + 1.0, pl.Series(F) - 1.0, pl.Series(F)),
    "counts": lambda: tp.strike_pcr(pl.Series([10, 0, 7], dtype=pl.UInt64), pl.Series([5, 3, 14])),
    "flags": lambda: tp.anchored_vwap(pl.Series(F), pl.Series([1.0] * 6), pl.Series([True, False, False, True, False, False])),
    "a record of series": lambda: [list(r) for r in tp.macd(2, 3, 2, pl.Series(F))],
    # Refused with numpy and without it.
    "strings": lambda: tp.sma(3, pl.Series(["a", "b"])),
    "flags for floats": lambda: tp.sma(3, pl.Series([True, False])),
    "decimals": lambda: tp.sma(3, pl.Series([decimal.Decimal("1.5")])),
    "dates": lambda: tp.sma(3, pl.Series([datetime.date(2024, 1, 2)])),
    "lists": lambda: tp.sma(3, pl.Series([[1.0], [2.0]])),
    "a frame": lambda: tp.sma(3, pl.DataFrame({"a": F, "b": F})),
    "floats for counts": lambda: tp.strike_pcr(pl.Series([1.0, 2.0]), pl.Series([2, 2])),
    "a null count": lambda: tp.strike_pcr(pl.Series([1, None]), pl.Series([2, 2])),
    "a null flag": lambda: tp.anchored_vwap(pl.Series(F[:2]), pl.Series([1.0, 1.0]), pl.Series([True, None])),
    "a series for the period": lambda: tp.sma(pl.Series(F), 3),
    # Refused with numpy, read as [] or NaN without it.
    "empty flags": lambda: tp.sma(3, pl.Series([], dtype=pl.Boolean)),
    "null strings": lambda: tp.sma(2, pl.Series([None, None], dtype=pl.String)),
    "null dates": lambda: tp.sma(2, pl.Series([None, None], dtype=pl.Date)),
}


def outcome(call):
    try:
        got = call()
    except (TypeError, ValueError) as e:
        return [type(e).__name__, str(e)]
    return ["result", type(got).__name__, repr(got)]


OUTCOMES = {name: outcome(call) for name, call in CALLS.items()}
"""

REFUSED = {"strings", "flags for floats", "decimals", "dates", "lists", "a frame", "floats for counts", "a null count",
           "a null flag", "a series for the period"}
# The one difference: numpy refuses these; without it, there are no values to check, or only nulls.
REFUSED_WITH_NUMPY = {"empty flags": "[]", "null strings": "[nan, nan]", "null dates": "[nan, nan]"}


def test_without_numpy_a_polars_series_gives_what_it_gives_with_numpy():
    hidden = "import sys, json\nsys.modules['numpy'] = None\n" + SERIES_CALLS + (
        "\nassert sys.modules['numpy'] is None\nprint(json.dumps(OUTCOMES))\n")
    done = subprocess.run([sys.executable, "-c", hidden], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(LIB.path))})
    assert done.returncode == 0, done.stderr
    without = json.loads(done.stdout)
    here = {}
    exec(SERIES_CALLS, here)
    with_numpy = here["OUTCOMES"]
    assert sorted(without) == sorted(with_numpy)
    for name, got in without.items():
        if name in REFUSED_WITH_NUMPY:
            assert with_numpy[name][0] == "TypeError" and got == ["result", "list", REFUSED_WITH_NUMPY[name]], name
        elif name in REFUSED:
            # A TypeError either way; the text names the argument (numpy's names the array's type,
            # the element check the element's).
            assert got[0] == with_numpy[name][0] == "TypeError", (name, got, with_numpy[name])
            assert got[1].split(": ")[0] == with_numpy[name][1].split(": ")[0], (name, got, with_numpy[name])
        else:
            # The same values, bit for bit (repr keeps -0.0, NaN and every digit), as a list.
            assert got == with_numpy[name] and got[1] == "list", (name, got, with_numpy[name])
    assert without["a series for the period"] == with_numpy["a series for the period"]
