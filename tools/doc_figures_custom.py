#!/usr/bin/env python3
"""The trace, regime and overflow figures that docs/robustness.md lists for the custom plug-ins and
the binding, and two timings that bench/README.md lists beside bench/binding_costs.py's (a method
call from Python, `pelt` over 10^5 rows), measured again. The reference's notes state bounds with
room over what this prints.

    PYTHONPATH=build/pkg .venv/bin/python tools/doc_figures_custom.py FIGURE [--seeds N]

FIGURE is one of:

  adaptive-ema       the `adaptive_ema` plug-in (`period` 10, `pds` 10): the trace of a bar that is
                     not finite or huge, over walks of 8,000 bars
  slow-decay         the trace of a 1e20 and a -1e20 in the binding's slow-decay filters, over walks
                     of 30,000 bars
  fourierseries      `fourierseries`: the trace of a 1e20 from `fundamental` 9 on (in multiples of
                     `fundamental`), the difference it leaves for good at 3 to 8, and the NaN rows a
                     1e200 gives at 9
  continuationindex  the rows after a 1e10 among prices near 10 on which `continuationindex` moved by
                     more than 0.1 and by more than 1e-9
  hsmm-levels        the `regimes_hsmm` plug-in fed a price level (a constant, or a walk about it) as
                     if it were returns: the rows of code 1, by level, and the edge between levels
                     that give 0 and levels that give 1
  hsmm-returns       `regimes_hsmm` over normal returns: the share of rows of code 1
  overflow           the binding's classic indicators over bars near the largest double, against the
                     same bars times 2^-64 (an exact scaling)
  method-calls       the time of a method call from Python (a step of a cheap indicator)
  pelt-time          the time of one `pelt` call over 10^5 rows in which it finds no change point

A trace is counted from the spiked row to the last row on which the result differs from the call
with the row's ordinary value by more than 1e-9 of the larger of |the clean result| and its typical
size (the median |result| of the clean call), or is NaN on one side only. Walks are 1% log steps
(numpy's default generator seeded with the seed). Each figure prints one line per setting with the
min..max over the seeds; --seeds sets their count (the rounds of method-calls). Nothing here is a
test.
"""
from __future__ import annotations

import argparse
import math
import os
import sys
import time

import numpy as np
import polars as pl
from polars.plugins import register_plugin_function

import tessaline_python as tp

BIG = 1.7976931348623157e308


# ---- data and plumbing ----------------------------------------------------------------------------

def walk(n: int, seed: int, start: float = 100.0, step: float = 0.01) -> np.ndarray:
    """Prices of a walk of `step` log steps from `start`."""
    rng = np.random.default_rng(seed)
    return start * np.exp(np.cumsum(step * rng.standard_normal(n)))


def bars(n: int, seed: int) -> dict:
    """Consistent high, low, open and close about a walk from 100, and positive volumes."""
    rng = np.random.default_rng(seed + 1000)
    close = walk(n, seed)
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1 + np.abs(rng.normal(0, 0.004, n)))
    low = np.minimum(open_, close) * (1 - np.abs(rng.normal(0, 0.004, n)))
    return {"open": open_, "high": high, "low": low, "close": close, "volume": rng.uniform(1e3, 1e5, n)}


def plugin(name: str, frame: dict, inputs: tuple, kwargs: dict) -> np.ndarray:
    import tessaline_plugins
    lib = os.path.abspath(tessaline_plugins.__file__)
    expr = register_plugin_function(plugin_path=lib, function_name=name, args=[pl.col(c) for c in inputs],
                                    kwargs=kwargs, is_elementwise=False)
    out = pl.DataFrame({c: frame[c] for c in inputs}).select(expr.alias("out"))
    return out["out"].cast(pl.Float64).to_numpy()


def column(result, field=None) -> np.ndarray:
    """One float column of a binding result (a list of floats or of records)."""
    if field is None:
        return np.asarray(result, dtype=float)
    return np.asarray([getattr(r, field) for r in result], dtype=float)


def trace(got: np.ndarray, clean: np.ndarray, at: int) -> int:
    """Rows from the spike at `at` to the last row that differs (0: none after it); -1 when the
    last tenth of the rows still differs (the trace outlasts the series)."""
    typical = np.nanmedian(np.abs(clean))
    with np.errstate(invalid="ignore"):
        off = (np.isnan(got) != np.isnan(clean)) | (np.abs(got - clean) > 1e-9 * np.maximum(np.abs(clean), typical))
    rows = np.flatnonzero(off[at + 1:])
    if rows.size == 0:
        return 0
    last = at + 1 + rows[-1]
    return -1 if last >= len(got) - len(got) // 10 else last - at


def span(values) -> str:
    values = list(values)
    if any(v == -1 for v in values):
        return "longer than the series on %d of %d" % (values.count(-1), len(values))
    return "%s..%s" % (fmt(min(values)), fmt(max(values)))


def fmt(v) -> str:
    if isinstance(v, (int, np.integer)):
        return f"{int(v):,}"
    return f"{v:.3g}"


def spiked(frame: dict, changes: dict, at: int) -> dict:
    out = {k: v.copy() for k, v in frame.items()}
    for k, v in changes.items():
        out[k][at] = v
    return out


# ---- the figures ------------------------------------------------------------------------------------

def adaptive_ema(seeds: int) -> None:
    n, at = 8000, 500
    cases = [("close +inf", {"close": math.inf}), ("close -inf", {"close": -math.inf}),
             ("high +inf", {"high": math.inf}), ("low -inf", {"low": -math.inf}),
             ("close 1e20", {"close": 1e20}), ("close -1e20", {"close": -1e20}),
             ("high, low and close 1e300", {"high": 1e300, "low": 1e300, "close": 1e300})]
    kw = {"period": 10, "pds": 10}
    print(f"adaptive_ema plug-in, period 10, pds 10, {n:,} bars, spike at row {at}, seeds 1..{seeds}: "
          "rows of trace")
    runs = {}
    for seed in range(1, seeds + 1):
        frame = bars(n, seed)
        clean = plugin("adaptive_ema", frame, ("high", "low", "close"), kw)
        for label, change in cases:
            got = plugin("adaptive_ema", spiked(frame, change, at), ("high", "low", "close"), kw)
            runs.setdefault(label, []).append(trace(got, clean, at))
    for label, _ in cases:
        print(f"  {label}: {span(runs[label])}")


SLOW = [
    ("reflex 10", lambda b: column(tp.reflex(10, list(b["close"])))),
    ("reflex 20", lambda b: column(tp.reflex(20, list(b["close"])))),
    ("reflex 50", lambda b: column(tp.reflex(50, list(b["close"])))),
    ("trendflex 10", lambda b: column(tp.trendflex(10, list(b["close"])))),
    ("trendflex 20", lambda b: column(tp.trendflex(20, list(b["close"])))),
    ("trendflex 50", lambda b: column(tp.trendflex(50, list(b["close"])))),
    ("trendflex_features 20", lambda b: column(tp.trendflex_features(20, list(b["close"])), "trendflex")),
    ("universaloscillator 20", lambda b: column(tp.universaloscillator(20, list(b["close"])))),
    ("universaloscillator 50", lambda b: column(tp.universaloscillator(50, list(b["close"])))),
    ("ehlersloops 10 48 price_rms", lambda b: column(tp.ehlersloops(10, 48, list(b["close"]), list(b["volume"])),
                                                     "price_rms")),
    ("ehlersloops 10 125 price_rms", lambda b: column(tp.ehlersloops(10, 125, list(b["close"]),
                                                                     list(b["volume"])), "price_rms")),
    ("pairsrotation 48 10 ratio", lambda b: column(tp.pairsrotation(48, 10, list(b["close"]), list(b["open"])),
                                                   "ratio")),
    ("pairsrotation 125 20 ratio", lambda b: column(tp.pairsrotation(125, 20, list(b["close"]),
                                                                     list(b["open"])), "ratio")),
    ("fourierseries 9", lambda b: column(tp.fourierseries(9, list(b["close"])))),
    ("fourierseries 20", lambda b: column(tp.fourierseries(20, list(b["close"])))),
    ("fourierseries 50", lambda b: column(tp.fourierseries(50, list(b["close"])))),
]


def slow_decay(seeds: int) -> None:
    n, at = 30_000, 500
    print(f"slow-decay filters (binding functions), {n:,} bars, a close of +-1e20 at row {at}, "
          f"seeds 1..{seeds}: rows of trace")
    for label, call in SLOW:
        lengths = []
        for seed in range(1, seeds + 1):
            frame = bars(n, seed)
            clean = call(frame)
            for bad in (1e20, -1e20):
                lengths.append(trace(call(spiked(frame, {"close": bad}, at)), clean, at))
        print(f"  {label}: {span(lengths)}", flush=True)


def fourierseries(seeds: int) -> None:
    n, at = 20_000, 500
    print(f"fourierseries, walks of {n:,} bars from 100, a 1e20 at row {at}, seeds 1..{seeds}")
    for f in (9, 10, 12, 15, 20, 30, 50):
        rows = []
        for seed in range(1, seeds + 1):
            x = walk(n, seed)
            clean = column(tp.fourierseries(f, list(x)))
            rows.append(trace(column(tp.fourierseries(f, list(spiked({"x": x}, {"x": 1e20}, at)["x"]))), clean, at))
        ok = [r for r in rows if r >= 0]
        print(f"  fundamental {f}: trace {span(rows)} rows = {fmt(min(ok) / f)}..{fmt(max(ok) / f)} x fundamental",
              flush=True)
    print(f"  fundamental 3 to 8: |difference| on rows {n - 500:,} to {n - 1:,} (the last 500), and that "
          "over the median |result| of the call without the spike")
    for lo, hi in ((3, 5), (6, 8)):
        diffs, ratios, typicals = [], [], []
        for f in range(lo, hi + 1):
            for seed in range(1, seeds + 1):
                x = walk(n, seed)
                clean = column(tp.fourierseries(f, list(x)))
                got = column(tp.fourierseries(f, list(spiked({"x": x}, {"x": 1e20}, at)["x"])))
                typical = float(np.median(np.abs(clean)))
                d = np.abs(got[-500:] - clean[-500:])
                diffs += [d.min(), d.max()]
                ratios += [d.min() / typical, d.max() / typical]
                typicals.append(typical)
        print(f"  fundamental {lo} to {hi}: difference {fmt(min(diffs))}..{fmt(max(diffs))}, "
              f"{fmt(min(ratios))}..{fmt(max(ratios))} x typical size {fmt(min(typicals))}..{fmt(max(typicals))}",
              flush=True)
    for big in (1e200, 1e250):
        counts = []
        for seed in range(1, seeds + 1):
            x = walk(n, seed)
            got = column(tp.fourierseries(9, list(spiked({"x": x}, {"x": big}, at)["x"])))
            nan = np.flatnonzero(np.isnan(got[at:]))
            counts.append(int(nan[-1]) + 1 if nan.size else 0)
        print(f"  fundamental 9, a {big:g}: NaN from its row for {span(counts)} rows")


CI_SETTINGS = [(0.5, 2, length) for length in (20, 40, 60, 80)] + [(0.8, 4, length) for length in (20, 40, 60, 80)] + \
    [(0.8, 4, 10), (0.9, 8, 10), (0.9, 8, 20), (0.9, 8, 40)]


def continuationindex(seeds: int) -> None:
    n, at = 4000, 500
    print(f"continuationindex, walks of {n:,} bars of 1% steps from 10, a 1e10 at row {at}, seeds 1..{seeds}: "
          "the rows after it up to the last that moved by more than 0.1 (and 1e-9)")
    for gamma, order, length in CI_SETTINGS:
        big, tiny = [], []
        for seed in range(1, seeds + 1):
            x = walk(n, seed, start=10.0)
            clean = column(tp.continuationindex(gamma, order, length, list(x)))
            y = x.copy()
            y[at] = 1e10
            d = np.abs(column(tp.continuationindex(gamma, order, length, list(y))) - clean)
            for limit, out in ((0.1, big), (1e-9, tiny)):
                rows = np.flatnonzero(d[at + 1:] > limit)
                out.append(int(rows[-1]) + 1 if rows.size else 0)
        print(f"  gamma {gamma}, order {order}, length {length}: > 0.1 on {span(big)} rows "
              f"({fmt(min(big) / length)}..{fmt(max(big) / length)} x length); > 1e-9 on {span(tiny)} rows "
              f"({fmt(min(tiny) / length)}..{fmt(max(tiny) / length)} x length)", flush=True)


def hsmm(values: np.ndarray) -> np.ndarray:
    return plugin("regimes_hsmm", {"r": values}, ("r",), {})


def hsmm_levels(seeds: int) -> None:
    n = 3000
    print(f"regimes_hsmm fed {n:,} rows of a level as returns: rows of code 1")
    for level in (0.0, 0.01, 0.05, 0.1, 0.2, 0.3, 0.38, 0.39, 0.4, 0.5, 0.6, 0.7, 0.75, 0.77, 0.78, 0.79, 0.8, 0.85,
                  0.9, 1.0, 10.0, 100.0):
        ones = int(np.sum(hsmm(np.full(n, level)) == 1))
        walked = [int(np.sum(hsmm(walk(n, seed, start=level)) == 1)) for seed in range(1, seeds + 1)]
        neg = int(np.sum(hsmm(np.full(n, -level)) == 1))
        print(f"  {level:g}: constant {ones:,}, walks of 1% steps about it (seeds 1..{seeds}) {span(walked)}, "
              f"constant -{level:g} {neg:,}")
    entered = []
    for seed in range(1, seeds + 1):
        x = walk(n, seed, start=0.85)
        codes = hsmm(x)
        inside = np.flatnonzero(np.abs(x) < 0.77)
        first = int(inside[0]) if inside.size else n
        deep = np.flatnonzero(np.abs(x) < 0.39)
        first_one = int(np.argmax(codes == 1)) if (codes == 1).any() else n
        entered.append(f"seed {seed}: first price under 0.77 at row {first}, first 1 at row {first_one}, "
                       f"0 on {int(np.sum(codes[first:] == 0))} rows from there, {deep.size} prices under 0.39")
    print("  walks of 1% steps from 0.85: " + "; ".join(entered))
    def edge(sign: float) -> tuple[float, float]:
        """By bisection over sizes 0.5 (1 on almost every row) to 1.0 (0 on every row): the largest
        size of a constant of this sign that gives 1 on some row, and the least that gives none."""
        ones, none = 0.5, 1.0
        for _ in range(60):
            mid = (ones + none) / 2
            if (hsmm(np.full(n, sign * mid)) == 1).any():
                ones = mid
            else:
                none = mid
        return ones, none

    ones, none = edge(1.0)
    print(f"  edge for a constant: 1 on some row up to {ones!r}, 0 on every row from {none!r}")
    ones, none = edge(-1.0)
    print(f"  edge for a negative constant: 0 on every row down to {-none!r}, 1 on some row from {-ones!r}")


def hsmm_returns(seeds: int) -> None:
    n = 3000
    print(f"regimes_hsmm over {n:,} normal returns of mean 0: share of rows of code 1, seeds 1..{seeds}")
    for sd in (0.0, 0.001, 0.005, 0.01, 0.02, 0.03, 0.05):
        shares = []
        for seed in range(1, seeds + 1):
            r = sd * np.random.default_rng(seed).standard_normal(n)
            shares.append(float(np.mean(hsmm(r) == 1)))
        print(f"  sd {sd:g}: {min(shares):.1%}..{max(shares):.1%}")


def near_the_largest(n: int, seed: int, low: float = 1e308, high: float = 1.7e308) -> dict:
    """Bars of a walk of 1% steps kept between `low` and `high` (reflected at both ends)."""
    rng = np.random.default_rng(seed)
    close, v = np.empty(n), low / 2 + high / 2
    for i, step in enumerate(rng.normal(0, 0.01, n)):
        v *= math.exp(step)
        if v > high:
            v = high * (high / v)
        if v < low:
            v = low * (low / v)
        close[i] = v
    return {"high": np.minimum(close * 1.004, BIG), "low": close * 0.996, "close": close}


def both_signs(n: int, seed: int) -> dict:
    """Closes drawn evenly from -0.85e308 to 0.85e308: one-bar moves pass the largest double."""
    close = 0.85e308 * np.random.default_rng(seed).uniform(-1, 1, n)
    before = np.concatenate([[close[0]], close[:-1]])
    return {"high": np.maximum(close, before), "low": np.minimum(close, before), "close": close}


def one_bar(changes):
    """Bars of a walk near 100 with `changes` {row offset: {input: value}} from row 300."""
    def make(n: int, seed: int) -> dict:
        b = bars(n, seed)
        for offset, values in changes.items():
            for k, v in values.items():
                b[k][300 + offset] = v
        return b
    return make


OVERFLOW_INPUTS = [
    ("a walk between 1e308 and 1.7e308 (1% steps; high 1.004 x, low 0.996 x the close)", near_the_largest),
    ("closes drawn evenly from -0.85e308 to 0.85e308 (high and low the larger and smaller of the close and the "
     "one before)", both_signs),
    ("a walk between 1e307 and 1.7e307 (the same steps)", lambda n, seed: near_the_largest(n, seed, 1e307, 1.7e307)),
    ("a walk near 100 with one bar of 1.7e308 (high, low and close) at row 300",
     one_bar({0: {"high": 1.7e308, "low": 1.7e308, "close": 1.7e308}})),
    ("a walk near 100 with a bar of 0.9e308 at row 300 and one of -0.9e308 after it",
     one_bar({0: {"high": 0.9e308, "low": 0.9e308, "close": 0.9e308},
              1: {"high": -0.9e308, "low": -0.9e308, "close": -0.9e308}})),
    ("a walk near 100 with a bar of -0.9e308 at row 300 and one of 0.9e308 after it",
     one_bar({0: {"high": -0.9e308, "low": -0.9e308, "close": -0.9e308},
              1: {"high": 0.9e308, "low": 0.9e308, "close": 0.9e308}})),
    ("a walk near 100 with a high of 1.7e308 and a low of -1.7e308 at row 300",
     one_bar({0: {"high": 1.7e308, "low": -1.7e308}})),
]


def kinds(got: np.ndarray) -> dict:
    out = {}
    for g in got:
        k = "NaN" if g != g else "+inf" if g == math.inf else "-inf" if g == -math.inf else "0" if g == 0 else "finite"
        out[k] = out.get(k, 0) + 1
    return out


# name, call over (high, low, close), the record field shown, whether the result scales with the
# prices, and the object of the same indicator with the inputs of its `next`
HLC = ("high", "low", "close")
OVERFLOW = [
    ("willr 14", lambda h, lo, c: tp.willr(14, h, lo, c), None, 0, (lambda: tp.Willr(14), HLC)),
    ("stoch 14 3 3 k", lambda h, lo, c: tp.stoch(h, lo, c, 14, 3, 3), "k", 0, (lambda: tp.Stoch(14, 3, 3), HLC)),
    ("aroon 14 up", lambda h, lo, c: tp.aroon(14, h, lo), "up", 0, (lambda: tp.Aroon(14), ("high", "low"))),
    ("rsi 14", lambda h, lo, c: tp.rsi(14, c), None, 0, (lambda: tp.Rsi(14), ("close",))),
    ("adx 14", lambda h, lo, c: tp.adx(14, h, lo, c), None, 0, (lambda: tp.Adx(14), HLC)),
    ("cci 14", lambda h, lo, c: tp.cci(14, h, lo, c), None, 0, (lambda: tp.Cci(14), HLC)),
    ("roc 10", lambda h, lo, c: tp.roc(10, c), None, 0, (lambda: tp.Roc(10), ("close",))),
    ("kama 14", lambda h, lo, c: tp.kama(14, c), None, 1, (lambda: tp.Kama(14), ("close",))),
    ("atr 14", lambda h, lo, c: tp.atr(14, h, lo, c), None, 1, (lambda: tp.Atr(14), HLC)),
    ("sma 14", lambda h, lo, c: tp.sma(14, c), None, 1, (lambda: tp.Sma(14), ("close",))),
    ("ema 14", lambda h, lo, c: tp.ema(14, c), None, 1, (lambda: tp.Ema(14), ("close",))),
    ("wma 14", lambda h, lo, c: tp.wma(14, c), None, 1, (lambda: tp.Wma(14), ("close",))),
    ("dema 14", lambda h, lo, c: tp.dema(14, c), None, 1, (lambda: tp.Dema(14), ("close",))),
    ("tema 14", lambda h, lo, c: tp.tema(14, c), None, 1, (lambda: tp.Tema(14), ("close",))),
    ("macd 12 26 9 macd", lambda h, lo, c: tp.macd(12, 26, 9, c), "macd", 1, (lambda: tp.Macd(12, 26, 9), ("close",))),
    ("mom 10", lambda h, lo, c: tp.mom(10, c), None, 1, (lambda: tp.Mom(10), ("close",))),
    ("donchian 20 middle", lambda h, lo, c: tp.donchian(h, lo, 20), "middle", 1,
     (lambda: tp.Donchian(20), ("high", "low"))),
    ("keltner 20 10 2 upper", lambda h, lo, c: tp.keltner(h, lo, c, 20, 10, 2.0), "upper", 1,
     (lambda: tp.Keltner(20, 10, 2.0), HLC)),
    ("keltner 20 10 2 middle", lambda h, lo, c: tp.keltner(h, lo, c, 20, 10, 2.0), "middle", 1,
     (lambda: tp.Keltner(20, 10, 2.0), HLC)),
    ("keltner 20 10 2 lower", lambda h, lo, c: tp.keltner(h, lo, c, 20, 10, 2.0), "lower", 1,
     (lambda: tp.Keltner(20, 10, 2.0), HLC)),
    ("supertrend 10 3 value", lambda h, lo, c: tp.supertrend(10, 3.0, h, lo, c), "value", 1,
     (lambda: tp.SuperTrend(10, 3.0), HLC)),
    ("atrts 14 3 stop", lambda h, lo, c: tp.atrts(14, 3.0, h, lo, c), "stop", 1, (lambda: tp.AtrTs(14, 3.0), HLC)),
]


def overflow(seeds: int) -> None:
    n, s = 5000, 2.0 ** -64
    print(f"binding functions over {n:,} bars against the same bars times 2^-64 (exact), seeds 1..{seeds}: "
          "rows that differ by more than 1e-9 relative (where the scaled call's result times 2^64 is finite), "
          "what they hold, whether the last row is among them, and the first of them; then the rows on which "
          "the object stepped over the same bars differs from the function (bit for bit, NaN equal to NaN)")
    for what, make in OVERFLOW_INPUTS:
        print(f" {what}:")
        for label, call, field, scales, (new, inputs) in OVERFLOW:
            counts, seen, first, to_end, apart = [], {}, None, 0, 0
            for seed in range(1, seeds + 1):
                b = make(n, seed)
                got = column(call(*(b[k].tolist() for k in ("high", "low", "close"))), field)
                with np.errstate(over="ignore", invalid="ignore"):
                    want = column(call(*((b[k] * s).tolist() for k in ("high", "low", "close"))), field) * \
                        (2.0 ** 64 if scales else 1.0)
                    ok = (np.isnan(got) & np.isnan(want)) | (got == want) | \
                        (np.abs(got - want) <= 1e-9 * np.abs(want)) | np.isinf(want)
                obj = new()
                stepped = column([obj.next(*(float(b[k][i]) for k in inputs)) for i in range(n)], field)
                apart += int(np.sum(~((stepped == got) | (np.isnan(stepped) & np.isnan(got)))))
                bad = np.flatnonzero(~ok)
                counts.append(bad.size)
                to_end += int(bad.size > 0 and bad[-1] == n - 1)
                for k, v in kinds(got[bad]).items():
                    seen[k] = seen.get(k, 0) + v
                if bad.size and first is None:
                    first = (seed, int(bad[0]), float(got[bad[0]]), float(want[bad[0]]))
            objects = f"; the object differs on {apart} rows"
            if first is None:
                print(f"  {label}: none differ{objects}")
                continue
            print(f"  {label}: {span(counts)} rows differ, holding {seen}; to the last row on {to_end} of {seeds}; "
                  f"first: seed {first[0]} row {first[1]}: {first[2]!r}, want {first[3]!r}{objects}", flush=True)


def method_calls(seeds: int) -> None:
    """Nanoseconds per `next` from Python (the step's own work included: tens of ns for these
    indicators), best of `seeds` rounds of 200,000 calls each, beside an empty call."""
    import timeit
    cases = [("float(x) (an empty call)", float, (1.0,)), ("Ema(14).next (a float)", tp.Ema(14).next, (1.0,)),
             ("Sma(14).next (a float)", tp.Sma(14).next, (1.0,)),
             ("Macd(12, 26, 9).next (a record of 3)", tp.Macd(12, 26, 9).next, (1.0,)),
             ("Stoch(14, 3, 3).next (a record of 2, 3 inputs)", tp.Stoch(14, 3, 3).next, (1.0, 0.5, 0.7)),
             ("Keltner(20, 10, 2).next (a record of 3, 3 inputs)", tp.Keltner(20, 10, 2.0).next, (1.0, 0.5, 0.7))]
    print(f"a method call from Python, ns per call, best of {seeds} rounds of 200,000")
    for label, call, args in cases:
        best = min(timeit.repeat(lambda: call(*args), number=200_000, repeat=seeds)) / 200_000
        print(f"  {label}: {best * 1e9:.0f} ns", flush=True)


def pelt_time(seeds: int) -> None:
    """Seconds of one `pelt` call (`penalty` 30, `min_dist` 2) over 10^5 rows on which it finds no
    change point, so that nothing is pruned: standard normal noise and a flat series."""
    n = 100_000
    print(f"pelt plug-in, penalty 30, min_dist 2, {n:,} rows, one call each")
    for label, x in (("normal noise", np.random.default_rng(5).standard_normal(n)), ("flat", np.full(n, 1.0))):
        t = time.perf_counter()
        out = plugin("pelt", {"x": x}, ("x",), {"penalty": 30.0, "min_dist": 2})
        print(f"  {label}: {time.perf_counter() - t:.1f} s, {int(np.sum(out == 1))} change points", flush=True)


FIGURES = {"adaptive-ema": adaptive_ema, "slow-decay": slow_decay, "fourierseries": fourierseries,
           "continuationindex": continuationindex, "hsmm-levels": hsmm_levels, "hsmm-returns": hsmm_returns,
           "overflow": overflow, "method-calls": method_calls,
           "pelt-time": pelt_time}
SEEDS = {"adaptive-ema": 20, "slow-decay": 10, "fourierseries": 25, "continuationindex": 50, "hsmm-levels": 5,
         "hsmm-returns": 20, "overflow": 5, "method-calls": 5,
         "pelt-time": 1}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("figure", choices=sorted(FIGURES))
    ap.add_argument("--seeds", type=int, default=None,
                    help="seeds 1..N (rounds for method-calls); the default is the figure's own")
    args = ap.parse_args()
    FIGURES[args.figure](args.seeds or SEEDS[args.figure])
    return 0


if __name__ == "__main__":
    sys.exit(main())
