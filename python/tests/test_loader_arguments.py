"""The loader's argument checks: a Python value of the wrong kind raises TypeError,
one of the right kind outside its type's range raises ValueError, both before the
library is called; the values Python users pass for numbers and series keep
working. The checks belong to the declared interface types, so every function is
covered by its argument types."""

import ctypes
import enum
import fractions
import math
import numbers
import re
from array import array
from collections import namedtuple
from collections.abc import Sequence

import numpy as np
import polars as pl
import pytest

import tessaline_python as tp
from tessaline_python import _calls, _interface, _wire as w

INTEGERS = [w.U32, w.U64, w.I8, w.I32]

# Wrong values for every integer type.
NOT_INTEGERS = [
    (True, TypeError), (np.True_, TypeError), (3.0, TypeError), (np.float64(3.0), TypeError),
    (float("nan"), TypeError), ("3", TypeError), (b"3", TypeError), (None, TypeError), (3 + 0j, TypeError),
    (fractions.Fraction(3), TypeError), (np.array([3]), TypeError), ([3], TypeError),
]
# The first integer outside each type's range on either side.
OUT_OF_RANGE = {w.U32: (-1, 2**32), w.U64: (-1, 2**64), w.I8: (-129, 128), w.I32: (-(2**31) - 1, 2**31)}

NOT_FLOATS = [
    (True, TypeError), (np.False_, TypeError), ("1.5", TypeError), (np.str_("1.5"), TypeError),
    (b"1.5", TypeError), (None, TypeError), (1 + 2j, TypeError), (np.complex128(1), TypeError),
    ([1.5], TypeError), (np.array([1.5]), TypeError), ({"x": 1.5}, TypeError),
    (10**400, ValueError),
]
NOT_BOOLS = [(1, TypeError), (0, TypeError), (1.0, TypeError), ("True", TypeError), (None, TypeError)]
NOT_TEXT = [(b"NIFTY", TypeError), (5, TypeError), (None, TypeError), (["N"], TypeError),
            ("\ud800", UnicodeEncodeError)]  # a lone surrogate is no UTF-8 text (a ValueError)

F64_SEQ = w.Sequence(w.F64)
NOT_SERIES = [
    ("a string", "1.0", TypeError),
    ("bytes", b"\x00" * 8, TypeError),
    ("a dict", {1.0: 2.0}, TypeError),
    ("a set", {1.0, 2.0}, TypeError),
    ("an iterator", iter([1.0, 2.0]), TypeError),
    ("a scalar", 1.0, TypeError),
    ("None", None, TypeError),
    ("a 2-D array", np.zeros((2, 2)), TypeError),
    ("a 0-D array", np.array(1.0), TypeError),
    ("an object array", np.array([1.0, None], dtype=object), TypeError),
    ("a string array", np.array(["1.0", "2.0"]), TypeError),
    ("a bytes array", np.array([b"1"]), TypeError),
    ("a complex array", np.array([1 + 2j]), TypeError),
    ("a bool array", np.array([True, False]), TypeError),
    ("a datetime array", np.array(["2024-01-01"], dtype="datetime64[D]"), TypeError),
    ("a string Series", pl.Series(["a"]), TypeError),
    ("a bool in a list", [1.0, True], TypeError),
    ("None in a list", [1.0, None], TypeError),
    ("a string in a list", [1.0, "2"], TypeError),
    ("a complex number in a list", [1.0, 1j], TypeError),
    ("a list in a list", [[1.0, 2.0]], TypeError),
    ("an integer beyond the floats", [1.0, 10**400], ValueError),
]
GOOD_SERIES = [
    ("a list", [1.0, 2.5], [1.0, 2.5]),
    ("a list of integers", [1, 2], [1.0, 2.0]),
    ("numpy scalars in a tuple", (np.float32(1.5), np.int64(2)), [1.5, 2.0]),
    ("a float64 array", np.array([1.0, -0.0, np.inf]), [1.0, -0.0, math.inf]),
    ("a strided float64 view", np.arange(6.0)[::2], [0.0, 2.0, 4.0]),
    ("a big-endian float32 array", np.array([0.5, 1.5], dtype=">f4"), [0.5, 1.5]),
    ("an int64 array", np.array([1, -2]), [1.0, -2.0]),
    ("a uint8 array", np.array([255], dtype=np.uint8), [255.0]),
    ("an array.array", array("d", [3.0]), [3.0]),
    ("a range", range(3), [0.0, 1.0, 2.0]),
    ("a Polars Series", pl.Series([1.0, 2.0]), [1.0, 2.0]),
    ("an empty list", [], []),
]


def written(t, value):
    """What `t` sends to the library for `value` (by value, or as decoded bytes)."""
    if t.by_value:
        return t.to_c(value)
    return t.decode(t.encode(value))


def test_scalars_refuse_wrong_kinds_and_ranges():
    cases = [(t, v, e) for t in INTEGERS for v, e in NOT_INTEGERS]
    cases += [(t, v, ValueError) for t in INTEGERS for v in OUT_OF_RANGE[t]]
    cases += [(w.F64, v, e) for v, e in NOT_FLOATS]
    cases += [(w.BOOL, v, e) for v, e in NOT_BOOLS]
    cases += [(w.TEXT, v, e) for v, e in NOT_TEXT]
    for t, v, error in cases:
        with pytest.raises(error):
            written(t, v)
            pytest.fail("%r took %r" % (t, v))
        # Inside a sequence the element check is the same.
        if t is not w.TEXT:
            with pytest.raises(error):
                w.Sequence(t).encode([v])


def test_scalars_take_what_python_users_pass():
    cases = [
        (w.U64, np.uint64(2**64 - 1), 2**64 - 1), (w.U32, np.int16(7), 7), (w.I8, -128, -128),
        (w.I32, np.int32(-5), -5), (w.U64, 0, 0),
        (w.F64, 2, 2.0), (w.F64, np.float32(0.5), 0.5), (w.F64, np.int64(-3), -3.0),
        (w.F64, fractions.Fraction(1, 4), 0.25), (w.F64, float("-inf"), -math.inf),
        (w.BOOL, True, 1), (w.BOOL, np.False_, 0), (w.TEXT, "NIFTY \u00fc", "NIFTY \u00fc"),
    ]
    for t, v, expected in cases:
        got = written(t, v)
        assert got == expected and type(got) is type(expected), (t, v, got)


def test_series_arguments():
    for what, value, error in NOT_SERIES:
        with pytest.raises(error):
            F64_SEQ.encode(value)
            pytest.fail("seq<f64> took " + what)
    for what, value, expected in GOOD_SERIES:
        got = F64_SEQ.decode(F64_SEQ.encode(value))
        assert got == expected and all(math.copysign(1, a) == math.copysign(1, b) for a, b in zip(got, expected)), what
    # Integer sequences: the element rules, and numpy integer arrays element by element.
    u32s = w.Sequence(w.U32)
    assert u32s.decode(u32s.encode(np.array([1, 2], dtype=np.uint8))) == [1, 2]
    for value, error in [(np.array([1.0]), TypeError), (np.array([True]), TypeError), ({1: 2}, TypeError),
                         (np.array([-1]), ValueError), ("12", TypeError)]:
        with pytest.raises(error):
            u32s.encode(value)
    flags = w.Sequence(w.BOOL)
    assert flags.decode(flags.encode(np.array([True, False]))) == [True, False]


def test_masked_arrays():
    # A float sequence reads a masked entry as NaN, whatever lies under the mask.
    got = F64_SEQ.decode(F64_SEQ.encode(np.ma.MaskedArray([1, 7, 3], mask=[0, 1, 0])))
    assert got[::2] == [1.0, 3.0] and math.isnan(got[1])
    assert F64_SEQ.encode(np.ma.MaskedArray([1.0, np.inf], mask=[1, 0])) == F64_SEQ.encode([math.nan, np.inf])
    for t, values in [(w.Sequence(w.U32), [1, 2]), (w.Sequence(w.I8), [1, 2]), (w.Sequence(w.BOOL), [True, False])]:
        # No other element has a missing value: a masked entry is refused...
        with pytest.raises(TypeError, match=re.escape("%r cannot take a masked entry (index 1)" % t)):
            t.encode(np.ma.MaskedArray(values, mask=[0, 1]))
        # ...and a masked array without one is its values.
        for unmasked in [np.ma.MaskedArray(values), np.ma.MaskedArray(values, mask=[0, 0])]:
            assert t.encode(unmasked) == t.encode(values)
    # A masked value of an integer type is refused; an unmasked one is its value.
    with pytest.raises(TypeError, match="^u32 expects an integer, got a masked value$"):
        w.U32.to_c(np.ma.array(3, mask=True))
    assert w.U32.to_c(np.ma.array(3)) == 3
    for t in [w.F64, w.BOOL]:  # as before: neither takes an array of any kind
        with pytest.raises(TypeError):
            t.to_c(np.ma.array(3.0 if t is w.F64 else True, mask=True))


def test_records_and_enumerations():
    Mode = enum.IntEnum("Mode", [("EMA", 1), ("SMA", 2)])
    mode = w.EnumType("Mode", ["EMA", "SMA"], Mode)
    for value, expected in [(Mode.SMA, Mode.SMA), ("EMA", Mode.EMA), (2, Mode.SMA), (np.int8(1), Mode.EMA)]:
        assert mode.decode(mode.encode(value)) is expected
    for value, error in [("WMA", ValueError), (0, ValueError), (3, ValueError), (True, TypeError),
                         (1.0, TypeError), (None, TypeError)]:
        with pytest.raises(error):
            mode.encode(value)

    Point = namedtuple("Point", "bar price")
    point = w.RecordType("Point", [("bar", w.U64), ("price", w.F64)], Point)
    assert point.decode(point.encode(Point(3, 1.5))) == Point(3, 1.5)
    for value, error in [({"bar": 3, "price": 1.5}, TypeError), ((3, 1.5), TypeError),
                         (Point(True, 1.5), TypeError), (Point(-1, 1.5), ValueError),
                         (tuple.__new__(Point, (3,)), TypeError), (tuple.__new__(Point, (3, 1.5, 0)), TypeError)]:
        with pytest.raises(error):
            point.encode(value)


def _good(t):
    if t is w.F64:
        return 2.0
    if t is w.BOOL:
        return True
    if t is w.TEXT:
        return "NIFTY"
    if isinstance(t, w.Scalar):
        return 3
    if isinstance(t, w.Sequence):
        return [_good(t.element)] * 4
    if isinstance(t, w.Optional):
        return None
    if isinstance(t, w.EnumType):
        return t.cls(1)
    if isinstance(t, w.RecordType) and t.cls is tp.GaussianHmmParamsPy:
        # A valid model: four states, as many as a plausible sequence has elements.
        return t.cls(4, [0.25] * 4, [0.25] * 16, [0.0, 1.0, 2.0, 3.0], [1.0] * 4, [])
    if isinstance(t, w.RecordType):
        return t.cls(*[_good(ft) for _, ft in t.fields])
    return None


# Values that must differ from the plain 3: a range needs two lengths.
GOOD_BY_NAME = {"max_length": 5}


def _wrong(t):
    """Wrong values of declared type `t` with their exceptions."""
    if t in INTEGERS:
        return NOT_INTEGERS[:3] + [(v, ValueError) for v in OUT_OF_RANGE[t]]
    if t is w.F64:
        return NOT_FLOATS[:3] + NOT_FLOATS[-1:]
    if isinstance(t, w.Sequence) and t.element is w.F64:
        return [(v, e) for _, v, e in NOT_SERIES]
    if isinstance(t, w.Sequence):
        return [("x", TypeError), ({}, TypeError), (np.zeros((1, 1)), TypeError)]
    return [(object(), TypeError)]


def test_every_function_refuses_wrong_arguments_before_the_call():
    calls = []
    _calls.trace(calls.append)  # told of every call that reaches the library
    try:
        check_every_function_refuses_wrong_arguments(calls)
    finally:
        _calls.trace(None)


def check_every_function_refuses_wrong_arguments(calls):
    # Functions taking a streaming object need one made first: not covered here.
    functions = [i for i in tp._items if i.kind == 0 and i.args
                 and not any(isinstance(t, w.ObjectType) for _, t in i.args)]
    assert functions
    for item in functions:
        fn = getattr(tp, item.name)
        good = [GOOD_BY_NAME.get(a, _good(t)) for a, t in item.args]
        fn(*good)
        assert len(calls) == 1, item.name
        for k, (name, t) in enumerate(item.args):
            for value, error in _wrong(t):
                args = good[:k] + [value] + good[k + 1:]
                with pytest.raises(error, match=re.escape("%s() argument %r: " % (item.name, name))):
                    fn(*args)
                    pytest.fail("%s took %s=%r" % (item.name, name, value))
                with pytest.raises(error):
                    fn(**dict(zip([a for a, _ in item.args], args)))
        assert len(calls) == 1, "%s called the library with a wrong argument" % item.name
        calls.clear()


class Lying(Sequence):
    """A sequence whose len() is `extra` more than the elements it gives."""

    def __init__(self, items, extra):
        self.items, self.extra = items, extra

    def __len__(self):
        return len(self.items) + self.extra

    def __getitem__(self, i):
        return self.items[i]


class Meddling:
    """A number whose conversion calls `change` first."""

    def __init__(self, value, change):
        self.value, self.change = value, change

    def __float__(self):
        self.change()
        return float(self.value)

    def __index__(self):
        self.change()
        return self.value


numbers.Real.register(Meddling)


def meddled(items, change):
    """A list of `items` whose first element, when read, applies `change` to the list."""
    out = list(items)
    out[0] = Meddling(items[0], lambda: change(out, items[0]))
    return out


def test_a_sequence_whose_len_is_not_its_elements_is_refused_before_the_call():
    liars = [("len() short", lambda v: Lying(v, -1)), ("len() long", lambda v: Lying(v, 1)),
             ("grows while read", lambda v: meddled(v, list.append)),
             ("empties while read", lambda v: meddled(v, lambda out, x: out.clear()))]
    cases = [(tp.sma, [2, [1.0, 2.0, 3.0]], 1, "series"), (tp.chain_pcr, [[1, 2, 3], [1, 1, 1]], 0, "ce_oi"),
             (tp.anchored_vwap, [[1.0, 2.0], [1.0, 1.0], [True, False]], 2, "anchor")]
    calls = []
    _calls.trace(calls.append)
    try:
        for fn, good, k, name in cases:
            for what, liar in liars[:2] if name == "anchor" else liars:  # a flag runs no code when read
                args = good[:k] + [liar(good[k])] + good[k + 1:]
                with pytest.raises(ValueError, match=re.escape("%s() argument %r: " % (fn.__name__, name))):
                    fn(*args)
                    pytest.fail("%s took a sequence whose %s" % (fn.__name__, what))
            fn(*good)
    finally:
        _calls.trace(None)
    assert len(calls) == len(cases)


def test_library_failures_are_tessaline_errors():
    with pytest.raises(tp.TessalineError, match="^capacity overflow$"):
        tp.sma(2**62, [1.0])
    assert not issubclass(tp.TessalineError, (TypeError, ValueError))


# ---- binding: an unknown keyword, a series given for an integer ---------------------------

CLOSE = [100.0 + 0.5 * k for k in range(30)]
CALLABLE_KINDS = (_interface.KIND_FUNCTION, _interface.KIND_METHOD, _interface.KIND_CONSTRUCTOR)
ITEMS = {(i.name if i.owner is None else i.owner if i.name == "new" else "%s.%s" % (i.owner, i.name)): i
         for i in tp._items if i.kind in CALLABLE_KINDS}


def through_module(label):
    """The callable the package gives for item `label` ("rsi", "Ema", "Ema.next"); a
    method's of a fresh instance."""
    owner, _, member = label.partition(".")
    if not member:
        return getattr(tp, label)
    if ITEMS[label].kind == _interface.KIND_METHOD:
        return getattr(getattr(tp, owner)(3), member)
    return getattr(getattr(tp, owner), member)


def through_wire(label, values):
    """Item `label` called the plain way, its arguments written by _wire and passed
    through ctypes (_ffi.Library.call), with the labels the module's calls use."""
    item = ITEMS[label]
    types, prefix_args, prefix = [t for _, t in item.args], [], []
    if item.kind == _interface.KIND_FUNCTION:
        symbol = "linkwell_tessaline_python_fn_func_" + item.name
    elif item.kind == _interface.KIND_CONSTRUCTOR:
        symbol = "linkwell_tessaline_python_fn_constructor_%s_%s" % (item.owner.lower(), item.name)
    else:  # a method, with handle 0 (invalid) should a refused argument ever reach the call
        symbol, prefix_args, prefix = ("linkwell_tessaline_python_fn_method_%s_%s" % (item.owner.lower(), item.name),
                                       [ctypes.c_uint64], [0])
    fn = tp._lib.bind(symbol, types, item.ret, prefix_args=prefix_args)
    return tp._lib.call(fn, types, item.ret, values, prefix=prefix, label=label + "()",
                        names=[a for a, _ in item.args])


def refused_before_the_library(cases):
    """Each (label, args, kwargs, exact message) raises TypeError with that message
    through the module, and through _wire's plain path (which binds nothing) where
    every argument is given by position; no call reaches the library."""
    targets = [through_module(label) for label, _, _, _ in cases]  # instances made before the count
    calls = []
    _calls.trace(calls.append)
    try:
        for target, (label, args, kwargs, message) in zip(targets, cases):
            with pytest.raises(TypeError) as refused:
                target(*args, **kwargs)
            assert str(refused.value) == message, (label, args, kwargs)
            if not kwargs and len(args) == len(ITEMS[label].args):
                with pytest.raises(TypeError) as refused:
                    through_wire(label, args)
                assert str(refused.value) == message, ("plain path", label, args)
    finally:
        _calls.trace(None)
    assert calls == []


def test_an_unknown_keyword_is_named():
    # Named before anything it leaves missing, and before a series given for an integer.
    refused_before_the_library([
        ("ema", [], {"perio": 5, "series": CLOSE}, "ema() got an unexpected keyword argument 'perio'"),
        ("ema", [5, CLOSE], {"perio": 5}, "ema() got an unexpected keyword argument 'perio'"),
        ("stoch", [CLOSE, CLOSE, CLOSE], {"fast_k": 5, "slowk": 3, "slowd": 3},
         "stoch() got an unexpected keyword argument 'fast_k'"),
        ("rsi", [CLOSE], {"perio": 14}, "rsi() got an unexpected keyword argument 'perio'"),
        ("Ema", [], {"perio": 5}, "Ema() got an unexpected keyword argument 'perio'"),
        ("Macd", [12], {"slow": 26, "signl": 9}, "Macd() got an unexpected keyword argument 'signl'"),
        ("BullBearHMM.bull_bear", [], {"x": 1}, "BullBearHMM.bull_bear() got an unexpected keyword argument 'x'"),
        ("Ema.next", [], {"value": 1.0}, "Ema.next() got an unexpected keyword argument 'value'"),
    ])


def test_a_series_given_for_an_integer_names_the_call_order():
    # TA-Lib's order, rsi(close), puts the series where the period goes.
    rsi = "rsi(): 'period' must be an integer, got %s; the call is rsi(period, series)"
    refused_before_the_library([
        ("rsi", [CLOSE], {}, rsi % "a list"),
        ("rsi", [CLOSE, 14], {}, rsi % "a list"),
        ("rsi", [tuple(CLOSE), 14], {}, rsi % "a tuple"),
        ("rsi", [np.array(CLOSE), 14], {}, rsi % "an array"),
        ("rsi", [np.ma.MaskedArray(CLOSE), 14], {}, rsi % "an array"),
        ("rsi", [pl.Series(CLOSE), 14], {}, rsi % "an array"),
        ("rsi", [CLOSE], {"period": 14}, rsi % "a list"),
        ("rsi", [], {"period": CLOSE, "series": CLOSE}, rsi % "a list"),
        ("macd", [CLOSE, 12, 26, 9], {},
         "macd(): 'fast' must be an integer, got a list; the call is macd(fast, slow, signal, series)"),
        ("stoch", [CLOSE, CLOSE, CLOSE, CLOSE, 3, 3], {},
         "stoch(): 'fastk' must be an integer, got a list; the call is stoch(high, low, close, fastk, slowk, slowd)"),
        ("fit_gaussian_hmm", [CLOSE, np.array([2]), 3, False], {},  # a u32
         "fit_gaussian_hmm(): 'n_states' must be an integer, got an array; "
         "the call is fit_gaussian_hmm(observations, n_states, max_iter, fit_lambdas)"),
        ("Ema", [CLOSE], {}, "Ema(): 'period' must be an integer, got a list; the call is Ema(period)"),
        ("Macd", [12, 26], {"signal": (9,)},
         "Macd(): 'signal' must be an integer, got a tuple; the call is Macd(fast, slow, signal)"),
    ])
    # Any other refusal keeps its message: other kinds of value for an integer, an
    # argument left missing without a series, a series for a float (no method takes
    # an integer), an integer for a series.
    refused_before_the_library([
        ("rsi", [1.5, CLOSE], {}, "rsi() argument 'period': u64 expects an integer, got float"),
        ("rsi", ["14", CLOSE], {}, "rsi() argument 'period': u64 expects an integer, got str"),
        ("rsi", [{14}, CLOSE], {}, "rsi() argument 'period': u64 expects an integer, got set"),
        ("rsi", [np.array(14.0), CLOSE], {},
         "rsi() argument 'period': u64 expects an integer, got a 0-D array of float64"),
        ("sma", [3], {}, "sma() missing argument 'series'"),
        ("Ema.next", [CLOSE], {}, "Ema.next() argument 'input': f64 expects a real number, got list"),
        ("sma", [3, 14], {}, "sma() argument 'series': seq<f64> expects a sequence or a 1-D array, got int"),
    ])
