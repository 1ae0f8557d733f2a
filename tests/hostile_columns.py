"""Columns that cross the scaling thresholds of the windowed kernels, and the periods on
both sides of their cuts: squares past 2^1000 (rising, falling, cycling, and of both
signs), values down through the subnormals and back, a run of values near the largest
double in a walk, and values falling tenfold a row from 1e160. Every value is made by plain
IEEE operations (repeated products, the C library's exp and log), so the columns are the
same bits on every processor; each holds ROWS values.

Bars built from a column `x`: every price reads x (high 1% of |x| above, low 1% below, the
open the previous row's x), and the volume is x too, so typical prices, true ranges,
products and sums of products cross the same thresholds as x. A second series that must
not follow x (a benchmark) is a walk near 100."""
from __future__ import annotations

import math

import numpy as np

import oracle

ROWS = 2000
# Both sides of the block kernels' cuts (20 | 21, 32 | 33), a short and a long window.
PERIODS = (5, 20, 21, 32, 33, 1000)


def _powers(start: float, factor: float, exponents) -> np.ndarray:
    """start * factor^k for each k, by repeated multiplication."""
    table = [start]
    for _ in range(max(exponents)):
        table.append(table[-1] * factor)
    return np.array([table[k] for k in exponents], dtype=float)


def _columns() -> dict[str, np.ndarray]:
    i = range(ROWS)
    rising = _powers(1e-100, 1.9, [k % 1000 for k in i])  # 1e-100 .. 1e178: squares pass 2^1000 near 3e150
    walk = oracle.random_walk(ROWS, seed=41)
    walk[300:306] = np.linspace(1e307, 1.7e308, 6)
    return {
        "x1.9_rising": rising,
        "x1.9_falling": rising[::-1].copy(),
        # The same with every third value negated: window sums cancel while the squares do not.
        "x1.9_signed": rising * np.array([-1.0 if k % 3 == 1 else 1.0 for k in i]),
        # 1e140 .. 1.4e155 every 200 rows: squares pass 2^1000 and back once per cycle.
        "x1.2_cycles": _powers(1e140, 1.2, [k % 200 for k in i]),
        # 1e-280 down to 7.5e-317 and back every 240 rows: below 2^-1022 for 56 rows of each.
        "subnormal_dips": _powers(1e-280, 0.5, [abs(k % 240 - 120) for k in i]),
        # A walk near 100 with six values from 1e307 to 1.7e308 at rows 300-305.
        "huge_run": walk,
        # 1e160 down to 1e-169, one decade a row, every 330 rows.
        "tenfold_falls": _powers(1e160, 0.1, [k % 330 for k in i]),
    }


COLUMNS = _columns()


def bars(x: np.ndarray) -> dict[str, np.ndarray]:
    """The inputs built from x by role: prices, volume, a benchmark walk, the log returns,
    a column of periods (1 to 1,001) and an anchor flag every 37 rows."""
    n = len(x)
    close = np.asarray(x, dtype=float)
    k = np.arange(n)
    logs = [math.log(abs(v)) for v in close.tolist()]
    return {
        "close": close,
        "high": close + np.abs(close) * 0.01,
        "low": close - np.abs(close) * 0.01,
        "open": np.r_[close[:1], close[:-1]],
        "volume": close.copy(),
        "benchmark": oracle.random_walk(n, seed=43),
        "returns": np.array([0.0] + [b - a for a, b in zip(logs[:-1], logs[1:])]),
        "periods": ((k * 37) % 1001 + 1).astype(float),
        "anchor": k % 37 == 5,
    }
