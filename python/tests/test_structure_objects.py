"""The market-structure, geometric pattern scanner and bull/bear regime objects
through the loader: the structure bar by bar against its batch function on
random walks, the scanner's patterns against the plug-in `geometric_patterns`
and the core's flag and head-and-shoulders fixtures, the regime codes against
the plug-in `hmm_bull_bear`, non-finite prices answered before the lock (even
on a poisoned object), the named constructor, and memory that stays flat over
a million bars."""

import ctypes
import json
import math
import os
import subprocess
import sys

import numpy as np
import polars as pl
import pytest

import object_driver as drv
import oracle
import tessaline_python as tp
from plugin_host import plugin

NAN, INF = float("nan"), float("inf")
POISON = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"
HOOK = os.path.join(os.path.dirname(tp._lib.path), "..", "..", "testlibs", "libtessaline_python_fault_hook.so")


def walk(n, seed):
    b = oracle.ohlcv(n, seed=seed)
    return [float(v) for v in b["high"]], [float(v) for v in b["low"]]


def encoded(method_ret, values):
    return [drv.encode(method_ret, v) for v in values]


# ---- MarketStructure -------------------------------------------------------------------

@pytest.mark.parametrize("strength", [0, 1, 2, 5])
def test_market_structure_equals_its_batch_function_bit_for_bit(strength):
    highs, lows = walk(5000, seed=41)
    obj = tp.MarketStructure(strength)
    got = [obj.next(h, l) for h, l in zip(highs, lows)]
    want = tp.market_structure_batch(strength, highs, lows)
    ret = tp.MarketStructureStateResult
    (method,) = drv.METHODS["MarketStructure"]
    assert encoded(method.ret, got) == encoded(method.ret, want)
    # The walk exercises every optional: both swing kinds, flips of both kinds and all three biases.
    assert {s.bias for s in got} == {0, 1, 2}
    assert {s.current_flip.is_bearish for s in got if s.current_flip} == {False, True}
    assert all(isinstance(s, ret) and s.last_swing_low is not None for s in got[4 * max(strength, 1) + 200:])


@pytest.mark.parametrize("make", [lambda s: tp.MarketStructure(s), lambda s: tp.GeometricPatternScanner(s)],
                         ids=["MarketStructure", "GeometricPatternScanner"])
def test_first_bar_and_swing_depth(make):
    def state(obj, h, l):
        r = obj.next(h, l)
        return r if isinstance(r, tp.MarketStructureStateResult) else r.market_structure
    # First bar: neutral, no swing point, no flip; the depth in use is the
    # strength after the clamp to 1 and saturates at the largest u32.
    for strength, depth in [(0, 1), (1, 1), (7, 7), (2**32 - 1, 2**32 - 1), (2**32 + 5, 2**32 - 1)]:
        assert state(make(strength), 2.0, 1.0) == tp.MarketStructureStateResult(0, None, None, None, depth, 1)
    # A strength whose windows' size overflows fails in the constructor.
    with pytest.raises(tp.TessalineError, match="^capacity overflow$"):
        make(2**63)


# ---- GeometricPatternScanner ------------------------------------------------------------

def scan(strength, highs, lows):
    g = tp.GeometricPatternScanner(strength)
    return [g.next(h, l) for h, l in zip(highs, lows)]


@pytest.mark.parametrize("strength", [1, 3])
def test_scanner_structure_equals_market_structure(strength):
    highs, lows = walk(5000, seed=43)
    ms = tp.MarketStructure(strength)
    (method,) = drv.METHODS["MarketStructure"]
    got = [r.market_structure for r in scan(strength, highs, lows)]
    assert encoded(method.ret, got) == encoded(method.ret, [ms.next(h, l) for h, l in zip(highs, lows)])


FLAG_FIELDS = ("id", "is_bull", "pole_length", "pole_length_atr", "breakout_confirmed", "breakout_price")
HS_FIELDS = ("id", "is_bearish", "height", "height_atr", "score", "breakout_confirmed")


def plugin_patterns(strength, highs, lows):
    frame = pl.DataFrame({"high": highs, "low": lows})
    out = frame.select(plugin("geometric_patterns", "high", "low", kwargs={"swing_strength": strength})).to_series()
    return {kind: out.struct.field(kind).struct.unnest().to_dicts() for kind in ("flag", "hs")}


@pytest.mark.parametrize("strength", [1, 2])
def test_scanner_patterns_equal_the_plugin(strength):
    highs, lows = walk(5000, seed=47)
    ours = scan(strength, highs, lows)
    theirs = plugin_patterns(strength, highs, lows)
    for kind, fields in (("flag", FLAG_FIELDS), ("hs", HS_FIELDS)):
        mine = [getattr(r, kind) for r in ours]
        rows = theirs[kind]
        assert [k for k, p in enumerate(mine) if p is not None] == [k for k, r in enumerate(rows) if r["id"] != 0]
        got = [tuple(getattr(p, f) for f in fields) for p in mine if p is not None]
        want = [tuple(r[f] for f in fields) for r in rows if r["id"] != 0]
        assert oracle.canonical(got) == oracle.canonical(want)
        assert len(got) > 10, kind  # the walk confirms patterns of both kinds
    # Flags and head-and-shoulders patterns draw their ids from one counter.
    ids = sorted(p.id for r in ours for p in (r.flag, r.hs) if p is not None)
    assert ids == sorted(set(ids))


def average_range(bars, period=14):
    """The scanner's average range after `bars`, in its operation order."""
    avg = 0.0
    for c, (h, l) in enumerate(bars, 1):
        mid = (h + l) * 0.5
        r = max(h - l, abs(h - mid), abs(l - mid))
        if c == 1:
            avg = r
        elif c <= period:
            avg = ((c - 1) * avg + r) / c
        else:
            avg = r * (1.0 / period) + (1.0 - 1.0 / period) * avg
        avg = max(avg, 1e-8)
    return avg


def test_scanner_bull_flag_fixture():
    # A pole over bars 0..2 (9 to 12), four bars giving back half of it with more
    # lower highs than higher lows, then a bar whose midpoint 12.25 clears the top.
    bars = [(10.0, 9.0), (11.0, 10.0), (12.0, 11.0), (11.8, 11.0), (11.6, 10.5), (11.4, 10.6), (11.2, 10.8),
            (12.5, 12.0)]
    out = scan(2, *zip(*bars))
    assert all(r.flag is None and r.hs is None for r in out[:-1])
    assert out[-1].hs is None
    assert out[-1].flag == tp.FlagPatternResult(1, True, 0, 2, 3, 8, 3.0, 3.0 / average_range(bars), True, 12.25)


def path_bars(knots, mirrored=False):
    """Bars of range 1 around a path straight between (bar, midpoint) knots."""
    bars = []
    for k in range(len(knots) - 1):
        (b0, m0), (b1, m1) = knots[k], knots[k + 1]
        b = float(b0)
        while b < b1 or (k + 2 == len(knots) and b == b1):
            m = m0 + (m1 - m0) * (b - b0) / (b1 - b0)
            m = 20.0 - m if mirrored else m
            bars.append((m + 0.5, m - 0.5))
            b += 1.0
    return bars


@pytest.mark.parametrize("inverse", [False, True], ids=["top", "inverse"])
def test_scanner_head_and_shoulders_fixture(inverse):
    # Swing strength 1: pivots high (3, 10), low (6, 5), high (9, 12), low (12, 5.2)
    # and high (15, 10.1); accepted on bar 17, confirmed on bar 18 by a midpoint
    # below the neckline. The mirrored path is the inverse pattern.
    knots = [(0, 7.0), (3, 9.5), (6, 5.5), (9, 11.5), (12, 5.7), (15, 9.6), (16, 5.0), (17, 4.0)]
    out = scan(1, *zip(*path_bars(knots, inverse)))
    assert [c for c, r in enumerate(out, 1) if r.hs is not None] == [18]
    flag_ids = [r.flag.id for r in out if r.flag is not None]
    hs = out[17].hs
    assert hs.id == (flag_ids[-1] if flag_ids else 0) + 1
    assert (hs.is_bearish, hs.breakout_confirmed) == (not inverse, True)
    assert math.isclose(hs.height, 6.9, abs_tol=1e-12) and math.isclose(hs.height_atr, 6.9, abs_tol=1e-9)
    assert math.isclose(hs.score, 30.0 + (11.25 if inverse else 17.5) + 10.0 + 18.72723, abs_tol=1e-5)


# ---- BullBearHMM -------------------------------------------------------------------------

def returns(n, seed=53):
    """One-bar returns switching between a calm rising and a volatile falling spell."""
    rng = np.random.default_rng(seed)
    calm = (np.arange(n) // 250) % 2 == 0
    return [float(v) for v in np.where(calm, rng.normal(0.001, 0.01, n), rng.normal(-0.002, 0.02, n))]


def test_bull_bear_codes_equal_the_plugin():
    x = returns(5000)
    hmm = tp.BullBearHMM.bull_bear()
    got = [hmm.next(v) for v in x]
    theirs = pl.DataFrame({"r": x}).select(plugin("hmm_bull_bear", "r")).to_series().to_list()
    assert got == theirs
    assert set(got) == {1, 2}


def test_bull_bear_skips_non_finite_prices():
    x = returns(3000)
    twin, hmm = tp.BullBearHMM.bull_bear(), tp.BullBearHMM.bull_bear()
    clean = [twin.next(v) for v in x]
    bad = [NAN, INF, -INF, NAN]
    got = []
    for k, v in enumerate(x):
        if k % 97 == 0:
            got.append([hmm.next(b) for b in bad])
        got.append(hmm.next(v))
    assert all(g == [0, 0, 0, 0] for g in got if isinstance(g, list))
    assert [g for g in got if not isinstance(g, list)] == clean


def test_named_constructor_through_the_loader():
    hmm = tp.BullBearHMM.bull_bear()
    assert type(hmm) is tp.BullBearHMM
    assert tp.BullBearHMM.__doc__.splitlines()[0] == "BullBearHMM.bull_bear() -> BullBearHMM"
    refused = [(lambda: tp.BullBearHMM(), "^BullBearHMM objects are made by their named constructor$"),
               (lambda: tp.BullBearHMM.bull_bear(1), r"^BullBearHMM\.bull_bear\(\) takes 0 arguments, got 1$"),
               (lambda: tp.BullBearHMM.bull_bear(x=1),
                r"^BullBearHMM\.bull_bear\(\) got an unexpected keyword argument 'x'$"),
               (lambda: hmm.next(), r"^BullBearHMM\.next\(\) missing argument 'price'$")]
    for call, message in refused:
        with pytest.raises(TypeError, match=message):
            call()
    # An instance made by the class method steps, and an instance of a subclass too.
    assert hmm.next(price=0.001) == 1
    assert type(type("Sub", (tp.BullBearHMM,), {"__slots__": ()}).bull_bear()).__name__ == "Sub"


POISON_SCRIPT = r"""
import ctypes, json, sys
hook = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
import tessaline_python as tp
def step(hmm, price):
    try:
        return hmm.next(price)
    except tp.TessalineError as e:
        return str(e)
hmm = tp.BullBearHMM.bull_bear()
seen = [step(hmm, 0.001)]
hook.tessaline_fault_hook_arm(b"BullBearHMM", 0)
seen += [step(hmm, p) for p in (0.001, float("nan"), float("inf"), -float("inf"), 0.001)]
print(json.dumps(seen))
"""


def test_poisoned_bull_bear_still_answers_non_finite_prices():
    done = subprocess.run([sys.executable, "-c", POISON_SCRIPT, os.path.abspath(HOOK)], capture_output=True,
                          text=True, check=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(tp._lib.path))})
    assert json.loads(done.stdout) == [1, "injected failure", 0, 0, 0, POISON]


# ---- Memory over a long run -----------------------------------------------------------------

class _MallInfo2(ctypes.Structure):
    _fields_ = [(f, ctypes.c_size_t) for f in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                               "fsmblks", "uordblks", "fordblks", "keepcost")]


def heap_in_use():
    """Bytes the C allocator has handed out and not taken back (glibc)."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


@pytest.mark.parametrize("name, make, args", [
    ("MarketStructure", lambda: tp.MarketStructure(5), 2),
    ("GeometricPatternScanner", lambda: tp.GeometricPatternScanner(1), 2),
    ("BullBearHMM", lambda: tp.BullBearHMM.bull_bear(), 1),
])
def test_memory_stays_flat_over_a_million_bars(name, make, args):
    # Each step's result is released as soon as it is made: only the object's
    # own memory can grow. A history of a byte per bar would add some 900 kB
    # between the two readings.
    n = 10**6
    b = oracle.ohlcv(n, seed=59)
    bars = list(zip(b["high"].tolist(), b["low"].tolist())) if args == 2 else [(v,) for v in returns(n)]
    step = make().next
    readings = {}
    for k, bar in enumerate(bars, 1):
        step(*bar)
        if k in (n // 10, n):
            readings[k] = heap_in_use()
    assert readings[n] - readings[n // 10] < 256 * 1024, readings
