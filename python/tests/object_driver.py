"""Drives any streaming object of the loaded library from its description:
constructor values of a parameter set, step values of a bar, the paired batch
function, and the bytes of a result. Objects whose arguments cannot be made
from numbers and bars (a parameter record) take them from the factories at
the end; an object without `next` is stepped by its first method with
arguments."""

import re

import numpy as np

import oracle
import tessaline_python as tp
from tessaline_python import _interface, _wire

OBJECTS = {i.name: i for i in tp._items if i.kind == _interface.KIND_OBJECT}
CONSTRUCTORS = {i.owner: i for i in tp._items if i.kind == _interface.KIND_CONSTRUCTOR}
METHODS = {}
for _i in tp._items:
    if _i.kind == _interface.KIND_METHOD:
        METHODS.setdefault(_i.owner, []).append(_i)
FUNCTIONS = {i.name: i for i in tp._items if i.kind == _interface.KIND_FUNCTION}

UNPAIRED = {"GeometricPatternScanner", "BullBearHMM", "GaussianHmmFilterPy", "RobustnessEvaluator"}
SNAKE = {"AnchoredVwap", "HeikinAshi", "PivotPoints", "SwissArmyKnife", "UltimateBands", "UltimateChannel"}
VECTOR_ALIASES = {"input": "series", "high": "highs", "low": "lows"}

# Parameter sets: every integer 0, every integer 1, then ordinary values.
TYPICAL_U64 = [5, 12, 4, 7, 3]
PARAMETER_SETS = ("zeros", "ones", "typical")


def snake(name):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


def paired_function(name):
    """The batch function that computes what the object computes, or None."""
    if name in UNPAIRED:
        return None
    if name == "MarketStructure":
        return "market_structure_batch"
    if name.endswith("FeatureExtractor"):
        return snake(name[:-len("FeatureExtractor")]) + "_features"
    return snake(name) if name in SNAKE else name.lower()


def constructor_values(name, which):
    """Constructor arguments (by name) of one parameter set."""
    values = {}
    k = 0
    for arg, t in CONSTRUCTORS[name].args:
        if t is _wire.U64 or t is _wire.U32:
            values[arg] = {"zeros": 0, "ones": 1}.get(which, TYPICAL_U64[k % len(TYPICAL_U64)])
            k += 1
        elif t is _wire.F64:
            values[arg] = {"zeros": 0.0, "ones": 1.0}.get(which, 0.5)
        elif isinstance(t, _wire.EnumType):
            values[arg] = 1
        elif getattr(t, "name", None) in RECORD_ARGUMENTS:
            values[arg] = RECORD_ARGUMENTS[t.name]()
        else:
            raise LookupError("%s: no generic value for %s of type %r" % (name, arg, t))
    return values


def make(name, which="typical"):
    cls = getattr(tp, name)
    ctor = CONSTRUCTORS[name]
    values = constructor_values(name, which)
    return cls(**values) if ctor.name == "new" else getattr(cls, ctor.name)(**values)


def bars(n, seed=3):
    """OHLCV bars with NaN bars in each column at its own places; `input` and
    `price` are the close, `anchor` starts a new anchor every 50 bars."""
    b = oracle.ohlcv(n, seed=seed)
    columns = {k: oracle.sprinkle(v, 0.01, seed=seed + j) for j, (k, v) in enumerate(b.items())}
    columns["input"] = columns["price"] = columns["close"]
    columns["anchor"] = np.arange(n) % 50 == 0
    return columns


def step_value(column, i):
    v = column[i]
    return bool(v) if isinstance(v, np.bool_) else float(v)


def method_args(method, columns, i):
    return {arg: step_value(columns[COLUMN_OF.get(arg, arg)], i) for arg, _ in method.args}


def step_method(name):
    """The method that steps the object: `next`, else the first with arguments."""
    methods = METHODS[name]
    return next((m for m in methods if m.name == "next"), None) or next(m for m in methods if m.args)


def function_args(name, method, columns, constructor):
    """The paired function's arguments: its scalars from the constructor's values,
    its vectors from the method's inputs (by name or alias)."""
    fn = FUNCTIONS[paired_function(name)]
    scalars = {a for a, t in fn.args if not isinstance(t, _wire.Sequence)}
    assert scalars == set(constructor), (name, sorted(scalars), sorted(constructor))
    by_vector = {VECTOR_ALIASES.get(a, a) if VECTOR_ALIASES.get(a) in dict(fn.args) else a: a
                 for a, _ in method.args}
    vectors = {a for a, t in fn.args if isinstance(t, _wire.Sequence)}
    assert vectors == set(by_vector), (name, sorted(vectors), sorted(by_vector))
    return {a: constructor[a] if a in scalars else list(columns[by_vector[a]]) for a, _ in fn.args}, fn


def encode(t, value):
    if t is _wire.NOTHING:
        assert value is None
        return b""
    out = bytearray()
    t.write(value, out)
    return bytes(out)


# ---- Arguments that are not numbers or bars ------------------------------------
# Constructor records by type: a two-state Gaussian HMM around the bars' closes.
RECORD_ARGUMENTS = {
    "GaussianHmmParamsPy": lambda: tp.GaussianHmmParamsPy(2, [0.6, 0.4], [0.95, 0.05, 0.1, 0.9], [99.0, 101.0],
                                                          [1.0, 2.0], []),
}
# Step arguments named after no bar column, and the column that feeds them.
COLUMN_OF = {"observation": "close", "net_profit": "close"}
