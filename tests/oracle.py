"""Test data and the oracle comparison helper.

Tolerance classes (see the project's oracle notes):
  "E"        identical bits, NaN in the same places;
  "R"        rounding only: |a - b| <= e * (|b| + scale), the bound e given as
             `bound` (1e-9 unless said otherwise; R(e) names the class with bound e);
  ("C", b)   seeding differs: class R from row b on;
  "S"        shape only: same NaN mask and same signs.
"""
from __future__ import annotations

import math
import struct

import numpy as np

RTOL = 1e-9


def _exp(v: np.ndarray) -> np.ndarray:
    """e^v element by element through the C library: NumPy's own exp takes a different
    SIMD path on each processor, and test data must be the same bits everywhere."""
    return np.array([math.exp(x) for x in v], dtype=float)


def random_walk(n: int, seed: int = 0, start: float = 100.0, step: float = 0.01) -> np.ndarray:
    """Geometric random walk; no two consecutive values are equal."""
    rng = np.random.default_rng(seed)
    r = rng.normal(0.0, step, n)
    r[r == 0.0] = step / 7
    return start * _exp(np.cumsum(r))


def ohlcv(n: int, seed: int = 0, start: float = 100.0) -> dict[str, np.ndarray]:
    """Consistent OHLCV bars: low <= open, close <= high; volumes positive."""
    rng = np.random.default_rng(seed)
    close = random_walk(n, seed=seed + 1, start=start)
    open_ = np.empty(n)
    open_[0] = start
    open_[1:] = close[:-1] * _exp(rng.normal(0.0, 0.002, n - 1))
    hi_ext = np.abs(rng.normal(0.0, 0.004, n)) * close
    lo_ext = np.abs(rng.normal(0.0, 0.004, n)) * close
    high = np.maximum(open_, close) + hi_ext
    low = np.minimum(open_, close) - lo_ext
    volume = np.round(rng.uniform(1e3, 1e5, n))
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}


def sprinkle(x: np.ndarray, frac: float, seed: int = 0, value: float = np.nan) -> np.ndarray:
    """A copy of x with a fraction of rows replaced by value (NaN by default)."""
    rng = np.random.default_rng(seed)
    y = np.array(x, dtype=float, copy=True)
    y[rng.random(len(y)) < frac] = value
    return y


# Bars whose infinities make a stage's own output NaN after its warm-up, row -> (high, low, close), None keeping
# the bar's own value: a %K of inf / inf, or a window holding +inf and -inf; a typical price of +inf - inf; finite
# bars whose %K overflows (a close of 1.7e308 gives +inf, one of -1.7e308 in the same window NaN).
HUGE = 1.7e308
STAGE_NAN_BARS = {
    "+inf bar, -inf bar 3 on": {75: (math.inf,) * 3, 78: (-math.inf,) * 3},
    "+inf high, -inf low": {75: (math.inf, -math.inf, None)},
    "+inf high, -inf low in the warm-up": {2: (math.inf, -math.inf, None)},
    "+-1.7e308 bars": {75: (HUGE,) * 3, 78: (-HUGE,) * 3, 150: (HUGE,) * 3, 160: (-HUGE,) * 3, 163: (HUGE,) * 3},
}


def marked_bars(n: int, seed: int, marks: dict) -> dict[str, np.ndarray]:
    """ohlcv(n, seed) with the bars of `marks` (row -> (high, low, close), None keeping the bar's own)."""
    bars = ohlcv(n, seed)
    for row, values in marks.items():
        for k, v in zip(("high", "low", "close"), values):
            if v is not None:
                bars[k][row] = v
    return bars


def window_mean(x, p: int) -> np.ndarray:
    """The mean of each window of p values, summed oldest first in plain floats (the same bits on every
    processor): NaN where the window holds a NaN or both infinities, and on the first p - 1 rows."""
    x = [float(v) for v in x]
    out = np.full(len(x), np.nan)
    for r in range(p - 1, len(x)):
        s = 0.0
        for v in x[r + 1 - p:r + 1]:
            s += v
        out[r] = s / p
    return out


def fast_k(x, high, low, p: int) -> np.ndarray:
    """100 (x - lowest low) / (highest high - lowest low) over each window of p rows, in that order of
    operations, 50 where the range is not positive; NaN on the first p - 1 rows and where x or the window
    holds a NaN."""
    x, high, low = ([float(v) for v in a] for a in (x, high, low))
    out = np.full(len(x), np.nan)
    for r in range(p - 1, len(x)):
        hs, ls = high[r + 1 - p:r + 1], low[r + 1 - p:r + 1]
        if any(math.isnan(v) for v in hs + ls + [x[r]]):
            continue
        hh, ll = max(hs), min(ls)
        rng = hh - ll
        out[r] = ((x[r] - ll) * 100.0) / rng if rng > 0 else 50.0
    return out


def stochastic(fast, first: int, k_period: int, d_period: int) -> tuple[np.ndarray, np.ndarray]:
    """Stage by stage, from a fast %K line whose first value is on row `first`: K its window mean over
    `k_period` rows (the line itself for 1), D the window mean of K over `d_period` rows, each NaN where its
    window holds a NaN; both NaN before the warm-up's end, row first + k_period + d_period - 2."""
    n = len(fast)
    k = np.full(n, np.nan)
    k[first:] = window_mean(fast[first:], k_period)
    d = np.full(n, np.nan)
    d[first + k_period - 1:] = window_mean(k[first + k_period - 1:], d_period)
    start = first + k_period + d_period - 2
    k[:start] = np.nan
    d[:start] = np.nan
    return k, d


def canonical(v):
    """A comparable form of a result: floats as their bits, records and lists as tuples."""
    if isinstance(v, float):
        return struct.pack("<d", v)
    if isinstance(v, (list, tuple)):
        return tuple(canonical(x) for x in v)
    return v


def nan_skipped(fn, x: list, at: int):
    """Runs `fn` over `x` and over `x` with a NaN inserted before index `at`;
    asserts that every result but the inserted one equals the clean run bit for
    bit (the NaN was not stepped) and returns (the inserted one's result, the
    clean run)."""
    got = fn(x[:at] + [float("nan")] + x[at:])
    clean = fn(x)
    assert canonical(got[:at] + got[at + 1:]) == canonical(clean)
    return got[at], clean


def _fmt_row(i, a, b):
    return f"row {i}: ours={float(a)!r} theirs={float(b)!r}"


def compare(ours, theirs, cls="E", scale: float = 1.0, name: str = "", bound: float = RTOL) -> None:
    """Asserts that ours matches theirs in the tolerance class; reports the first differing row.
    `bound` is e of class R (and of C's rows from b on); scale is usually the largest |input|."""
    a = np.asarray(ours, dtype=float)
    b = np.asarray(theirs, dtype=float)
    label = f"{name} " if name else ""
    assert a.shape == b.shape, f"{label}length differs: ours {a.shape} theirs {b.shape}"
    start = 0
    kind = cls
    if isinstance(cls, tuple):
        kind, start = cls
        assert kind == "C"
        kind = "R"
    a, b = a[start:], b[start:]
    na, nb = np.isnan(a), np.isnan(b)
    mask_diff = np.nonzero(na != nb)[0]
    if len(mask_diff):
        i = mask_diff[0]
        raise AssertionError(f"{label}class {cls}: NaN mask differs first at " + _fmt_row(i + start, a[i], b[i]))
    ok = ~na
    if kind == "E":
        diff = np.nonzero(ok & (a.view(np.uint64) != b.view(np.uint64)))[0]
        # +0.0 and -0.0 differ in bits; class E asks for identical bits.
    elif kind == "R":
        with np.errstate(invalid="ignore"):
            bad = ~(np.abs(a - b) <= bound * (np.abs(b) + scale)) & ok & ~(a == b)
        diff = np.nonzero(bad)[0]
    elif kind == "S":
        diff = np.nonzero(ok & (np.sign(a) != np.sign(b)))[0]
    else:
        raise ValueError(f"unknown tolerance class {cls!r}")
    if len(diff):
        i = diff[0]
        raise AssertionError(
            f"{label}class {cls}: {len(diff)} rows differ; first " + _fmt_row(i + start, a[i], b[i])
        )


def compress_scatter(fn, *inputs: np.ndarray, nulls: np.ndarray | None = None):
    """Runs fn on the rows where every input is present and not NaN, and scatters the
    result back: NaN on rows with a NaN input. Rows marked in `nulls` are dropped too
    and come back as NaN here; the caller checks them against nulls separately."""
    cols = [np.asarray(x, dtype=float) for x in inputs]
    keep = np.ones(len(cols[0]), dtype=bool)
    for c in cols:
        keep &= ~np.isnan(c)
    if nulls is not None:
        keep &= ~nulls
    res = fn(*[c[keep] for c in cols])
    multi = isinstance(res, tuple)
    outs = res if multi else (res,)
    scattered = []
    for r in outs:
        r = np.asarray(r)
        full = np.full(len(cols[0]), np.nan if r.dtype.kind == "f" else 0, dtype=r.dtype)
        full[keep] = r
        scattered.append(full)
    return tuple(scattered) if multi else scattered[0]
