"""The twenty TA-Lib-compatible streaming objects through the loader: their
exports, further parameter sets against their batch functions, the edge cases
of the group, and TA-Lib as a direct oracle for Stoch and Aroon."""
from __future__ import annotations

import math
import re

import numpy as np
import pytest
import talib

import object_driver as drv
import oracle
import tessaline_python as tp
from tessaline_python import _elf, _interface, _wire

NAN = float("nan")
GROUP = ["Ad", "Adosc", "Adx", "Aroon", "Cci", "Dema", "HtDcPeriod", "HtDcPhase", "HtPhasor", "HtSine",
         "HtTrendMode", "Kama", "Macd", "Mom", "Obv", "Roc", "Sar", "Stoch", "T3", "Willr"]
NO_ARGUMENTS = ["Ad", "Obv", "HtDcPeriod", "HtDcPhase", "HtPhasor", "HtSine", "HtTrendMode"]
COLUMNS = drv.bars(2000, seed=21)  # with NaN bars
CLEAN = oracle.ohlcv(400, seed=21)
CLEAN["input"] = CLEAN["price"] = CLEAN["close"]


def next_method(name):
    (method,) = [m for m in drv.METHODS[name] if m.name == "next"]
    return method


def fields(value):
    return list(value) if isinstance(value, tuple) else [value]


def test_the_group_exports_and_describes_four_and_three_items_per_object():
    syms = set(_elf.dynamic_symbols(tp._lib.path))
    exports, checksums = set(), set()
    for name in GROUP:
        low = name.lower()
        pattern = re.compile(r"^linkwell_tessaline_python_fn_(constructor_%s_[a-z]+|method_%s_[a-z]+|clone_%s|free_%s)$"
                             % (low, low, low, low))
        exports |= {s for s in syms if pattern.match(s)}
        checksum = re.compile(r"^linkwell_tessaline_python_checksum_(constructor|method)_%s_[a-z]+$" % low)
        checksums |= {s for s in syms if checksum.match(s)}
    kinds = (_interface.KIND_OBJECT, _interface.KIND_CONSTRUCTOR, _interface.KIND_METHOD)
    items = [i for i in tp._items if i.kind in kinds and (i.name if i.kind == _interface.KIND_OBJECT else i.owner)
             in GROUP]
    assert (len(exports), len(items), len(checksums)) == (80, 60, 40)


def period_sets(p):
    """Every integer argument of every group object set to p (T3's factor 0.7)."""
    sets = []
    for name in GROUP:
        values = {}
        for arg, t in drv.CONSTRUCTORS[name].args:
            values[arg] = p if t is _wire.U64 else 0.7
        if name != "Sar":
            sets.append((name, values))
    return sets


PARAMETERS = (period_sets(2) + period_sets(14) + [
    ("Sar", {"acceleration": 0.02, "maximum": 0.2}),
    ("Sar", {"acceleration": 0.3, "maximum": 0.2}),  # acceleration above its maximum
    ("T3", {"period": 5, "v_factor": NAN}),
    ("Adosc", {"fast": 3, "slow": 10}),
    ("Macd", {"fast": 12, "slow": 26, "signal": 9}),
    ("Stoch", {"fastk": 14, "slowk": 3, "slowd": 3}),
])


@pytest.mark.parametrize("name, values", PARAMETERS, ids=[f"{n}{sorted(v.values())}" for n, v in PARAMETERS])
def test_bar_by_bar_equals_the_function(name, values):
    method = next_method(name)
    args, fn = drv.function_args(name, method, COLUMNS, values)
    batch = getattr(tp, fn.name)(**args)
    obj = getattr(tp, name)(**values)
    got = [drv.encode(method.ret, obj.next(**drv.method_args(method, COLUMNS, i))) for i in range(len(batch))]
    assert got == [drv.encode(fn.ret.element, v) for v in batch]
    if not any(math.isnan(v) for v in values.values()):  # a NaN factor gives NaN throughout
        assert any(not math.isnan(f) for v in batch[-10:] for f in fields(v))


@pytest.mark.parametrize("name", NO_ARGUMENTS)
def test_objects_without_arguments_are_independent_and_agree(name):
    method = next_method(name)
    a, b = getattr(tp, name)(), getattr(tp, name)()
    for i in range(500):  # interleaved, so shared state would show
        bar = drv.method_args(method, COLUMNS, i)
        assert drv.encode(method.ret, a.next(**bar)) == drv.encode(method.ret, b.next(**bar)), i


@pytest.mark.parametrize("direction, expected", [(1.0, (100.0, 0.0)), (-1.0, (0.0, 100.0))])
def test_aroon_on_a_strictly_monotone_series(direction, expected):
    aroon = tp.Aroon(14)
    out = [aroon.next(100.0 + direction * i + 0.5, 100.0 + direction * i - 0.5) for i in range(60)]
    warm = [r for r in out if math.isnan(r.up)]
    assert len(warm) == 14 and all(math.isnan(r.down) for r in warm)
    assert [(r.up, r.down) for r in out[len(warm):]] == [expected] * (60 - len(warm))


@pytest.mark.parametrize("name", GROUP)
def test_a_nan_bar_is_passed_and_the_object_carries_on(name):
    method = next_method(name)
    obj = drv.make(name)
    out = []
    for i in range(400):
        bar = drv.method_args(method, CLEAN, i)
        if i == 100:
            bar = {k: NAN for k in bar}
        out.append(fields(obj.next(**bar)))
    tail = out[200:]
    # Finite, and not frozen at one value (a spoilt total can sit at a guard's 0.0).
    assert not any(math.isnan(f) for r in tail for f in r)
    assert len({tuple(r) for r in tail}) > 1


@pytest.mark.parametrize("name", GROUP)
def test_period_zero_reaches_the_core(name):
    method = next_method(name)
    values = drv.constructor_values(name, "zeros")
    obj = getattr(tp, name)(**values)
    args, fn = drv.function_args(name, method, COLUMNS, values)
    batch = getattr(tp, fn.name)(**{k: v[:40] if isinstance(v, list) else v for k, v in args.items()})
    got = [obj.next(**drv.method_args(method, COLUMNS, i)) for i in range(40)]
    assert [drv.encode(method.ret, v) for v in got] == [drv.encode(fn.ret.element, v) for v in batch]


def test_kama_period_zero_gives_nan_and_keeps_working():
    kama = tp.Kama(0)
    series = list(COLUMNS["close"][:50])
    assert all(math.isnan(kama.next(x)) for x in series)  # every call succeeds: never poisoned
    assert all(math.isnan(v) for v in tp.kama(0, series))


def test_stoch_and_aroon_against_talib():
    b = oracle.ohlcv(2000, seed=5)
    stoch = tp.Stoch(5, 3, 3)
    got = [stoch.next(h, l, c) for h, l, c in zip(b["high"], b["low"], b["close"])]
    k, d = talib.STOCH(b["high"], b["low"], b["close"], fastk_period=5, slowk_period=3, slowk_matype=0,
                       slowd_period=3, slowd_matype=0)
    oracle.compare([r.k for r in got], k, "R", scale=100.0, name="stoch k")
    oracle.compare([r.d for r in got], d, "R", scale=100.0, name="stoch d")
    aroon = tp.Aroon(14)
    got = [aroon.next(h, l) for h, l in zip(b["high"], b["low"])]
    down, up = talib.AROON(b["high"], b["low"], timeperiod=14)
    oracle.compare([r.up for r in got], up, "E", name="aroon up")
    oracle.compare([r.down for r in got], down, "E", name="aroon down")
