"""Helpers for plug-in tests written as tables of cases: a plug-in over a few short
columns, rows compared bit for bit, and the comparison with TA-Lib by compress and
scatter over sprinkled bars."""
from __future__ import annotations

import math

import numpy as np
import polars as pl

import oracle
from plugin_host import plugin

NAN = float("nan")
INF = float("inf")
CANONICAL_NAN = 0x7FF8000000000000
# A NaN with another payload and the sign bit set.
NEG_PAYLOAD_NAN = float(np.array([0xFFF8000000000001], dtype=np.uint64).view(np.float64)[0])


def run(name: str, columns: dict, kwargs: dict | None = None) -> list:
    """The plug-in over the given columns (inputs in dict order, each as long as its
    list) as a list of floats, a null row read as None."""
    rows = max(len(v) for v in columns.values())
    frame = pl.DataFrame({k: pl.Series(k, list(v) + [None] * (rows - len(v)), dtype=pl.Float64)
                          for k, v in columns.items()})
    args = [pl.col(k).head(len(v)) for k, v in columns.items()]
    return frame.select(plugin(name, *args, kwargs=kwargs)).to_series().to_list()


def bits(x: float) -> int:
    return int(np.array([x], dtype=np.float64).view(np.uint64)[0])


class ComputedNaN(float):
    """A NaN that the formula computes from non-NaN inputs: any NaN bits."""


def same(got, want) -> bool:
    """Same null, or identical bits (a NaN in `want` asks for the canonical NaN,
    written for rows with a NaN input)."""
    if want is None or got is None:
        return got is want
    if isinstance(want, ComputedNaN):
        return math.isnan(got)
    if math.isnan(want):
        return bits(got) == CANONICAL_NAN
    return bits(got) == bits(want)


def assert_rows(got: list, want: list, what: str) -> None:
    assert len(got) == len(want), f"{what}: {len(got)} rows, want {len(want)}"
    for i, (g, w) in enumerate(zip(got, want)):
        assert same(g, w), f"{what}: row {i} is {g!r}, want {w!r}"


def assert_matches_talib(name: str, inputs: tuple[str, ...], kwargs, ta, cls, bars: dict, *, seed: int,
                         nulls: tuple[int, int, int]) -> None:
    """Compress and scatter over 3,000 bars: TA-Lib over the complete rows, scattered
    back; null where an input is null, NaN where an input is NaN. Each input (a bar
    column; "series" reads the close) has 1% NaN rows; `nulls` = (input, k, r) makes
    that input null on the rows i with i % k == r. `ta` takes the clean columns by
    bar name; a volume input sets the scale of the comparison."""
    n = 3000
    cols = ["close" if r == "series" else r for r in inputs]
    frame = pl.DataFrame({k: oracle.sprinkle(bars[k][:n], 0.01, seed=seed + i) for i, k in enumerate(cols)})
    col, every, at = cols[nulls[0]], nulls[1], nulls[2]
    frame = frame.with_columns(pl.when(pl.int_range(pl.len()) % every == at).then(None).otherwise(pl.col(col))
                               .alias(col))
    got = frame.select(plugin(name, *cols, kwargs=kwargs)).to_series()
    null = frame.select(pl.any_horizontal(pl.col(cols).is_null())).to_series().to_numpy()
    nan = frame.select(pl.any_horizontal(pl.col(cols).is_nan())).to_series().fill_null(False).to_numpy() & ~null
    keep = ~(null | nan)
    clean = {k: frame[k].to_numpy()[keep] for k in cols}
    assert got.is_null().to_numpy().tolist() == null.tolist()
    values = got.to_numpy()
    assert np.isnan(values[nan]).all()
    scale = float(np.abs(clean["volume"]).mean()) if "volume" in clean else 1.0
    oracle.compare(values[keep], np.asarray(ta(clean), dtype=float), cls, scale=scale, name=name)
