"""Each binding function with a streaming twin, over a whole column, against the object fed the
same column bar by bar, bit for bit, on the columns of tests/hostile_columns.py (squares past
2^1000, subnormals, values near the largest double, tenfold falls) at periods on both sides
of the kernels' cuts. A function may take a block or vector path over the column; the object
steps the definition one bar at a time.

Objects and functions are paired, and driven from the interface description, by
object_driver.py: an object added later is covered without new code here. Every unsigned
constructor argument that sizes a window is set to the period (the slower or upper one of a
pair to twice it); the other arguments keep the driver's typical values."""
from __future__ import annotations

from functools import cache

import numpy as np
import pytest

import hostile_columns as hc
import object_driver as drv
import tessaline_python as tp
from tessaline_python import _wire

PAIRED = sorted(n for n in drv.OBJECTS if drv.paired_function(n) is not None)
# Unsigned arguments that size no window (counts of poles, lags, bins and bars ahead, an order,
# a sampling step) keep these values.
NOT_WINDOWS = {"poles": 4, "order": 3, "num_lags": 10, "bins": 10, "predict": 3, "bars_fwd": 3, "samp_per": 4}
# The slower, longer or upper window of a pair: twice the period.
LONGER = {"slow", "slow_len", "slow_period", "long_period", "upper_bound", "upper", "max_length", "senkou_b"}
# Objects whose work per bar grows with the square of the period (a spectrum over the periods
# up to it, or a window of window statistics) take 200 bars as their long window, not 1,000.
SQUARE_COST = {"GriffithsDominantCycle", "GriffithsDominantCycleFeatureExtractor", "GriffithsPredictor",
               "GriffithsSpectrum", "NoiseElimination"}


def windows(name: str) -> list[str]:
    return [a for a, t in drv.CONSTRUCTORS[name].args
            if (t is _wire.U64 or t is _wire.U32) and a not in NOT_WINDOWS]


def periods(name: str) -> tuple:
    if not windows(name):
        return (None,)
    return tuple(200 if p == 1000 and name in SQUARE_COST else p for p in hc.PERIODS)


CASES = [(name, p) for name in PAIRED for p in periods(name)]


def constructor(name: str, period: int | None) -> dict:
    values = drv.constructor_values(name, "typical")
    for a, t in drv.CONSTRUCTORS[name].args:
        if t is _wire.U64 or t is _wire.U32:
            values[a] = NOT_WINDOWS.get(a, 2 * period if a in LONGER else period)
    return values


@cache
def columns(column: str) -> dict:
    """The column's bars by step argument name, as arrays and as lists of Python values."""
    bars = hc.bars(hc.COLUMNS[column])
    arrays = {**bars, "input": bars["close"], "price": bars["close"]}
    return {"arrays": arrays, "lists": {k: v.tolist() for k, v in arrays.items()}}


def outcome(call):
    try:
        return call()
    except tp.TessalineError as e:
        return "error: %s" % e


def first_difference(got: list, want: list, same) -> str | None:
    """The first bar whose results differ, and how many do; `same` compares a whole list."""
    if len(got) != len(want):
        return f"{len(got)} bars, the function {len(want)}"
    bars = np.flatnonzero(~same(got, want))
    if not bars.size:
        return None
    i = int(bars[0])
    return f"{bars.size} bars differ, the first bar {i}: object {got[i]!r}, function {want[i]!r}"


def same_bits(got: list, want: list) -> np.ndarray:
    return np.array(got, dtype=float).view(np.uint64) == np.array(want, dtype=float).view(np.uint64)


@pytest.mark.parametrize("column", list(hc.COLUMNS))
@pytest.mark.parametrize("name, period", CASES, ids=[f"{n}-p{p}" if p else f"{n}-fixed" for n, p in CASES])
def test_bar_by_bar_equals_the_function(name, period, column):
    (method,) = [m for m in drv.METHODS[name] if m.name == "next"]
    values = constructor(name, period)
    cols = columns(column)
    args, fn = drv.function_args(name, method, cols["arrays"], values)
    batch = outcome(lambda: getattr(tp, fn.name)(**args))
    cls = getattr(tp, name)
    ctor = drv.CONSTRUCTORS[name]
    obj = outcome(lambda: cls(**values) if ctor.name == "new" else getattr(cls, ctor.name)(**values))
    rows = list(zip(*[cols["lists"][drv.COLUMN_OF.get(a, a)] for a, _ in method.args]))
    if isinstance(obj, str):
        assert obj == batch  # a constructor failure is the function's failure
        return
    if isinstance(batch, str):  # the function's failure comes at the first step
        assert outcome(lambda: obj.next(*rows[0])) == batch
        return
    step = obj.next
    got = [step(*r) for r in rows]
    if method.ret is _wire.F64:
        found = first_difference(got, batch, same_bits)
    else:  # records and sequences: the bytes that encode each result
        found = first_difference(got, batch, lambda g, w: np.array(
            [drv.encode(method.ret, a) == drv.encode(fn.ret.element, b) for a, b in zip(g, w)], dtype=bool))
    assert found is None, f"{name}{values} over {column}: {found}"
