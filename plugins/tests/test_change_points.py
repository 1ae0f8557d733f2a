"""`pelt` through real Polars: change points flagged 1 in a UInt32 column of the
input's length, over the finite values only. Its shared contract (keywords, types,
chunks, missing and NaN rows, the reported field) runs in test_custom_family.py;
the exactness of the search for every min_dist in core/tests/test_pelt.cpp. Here
the flag rows and ruptures' PELT as the reference for min_dist 0 and 1."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import ruptures

from plugin_cases import INF, NAN
from plugin_host import plugin

FLAT_THEN_TEN = [0.0] * 4 + [10.0] * 4


def flags(values, penalty: float, min_dist: int) -> list:
    frame = pl.DataFrame({"x": pl.Series("x", values, dtype=pl.Float64)})
    return frame.select(plugin("pelt", "x", kwargs={"penalty": penalty, "min_dist": min_dist})).to_series().to_list()


@pytest.mark.parametrize("values,penalty,min_dist,want", [
    (FLAT_THEN_TEN, 1.0, 1, [0, 0, 0, 0, 1, 0, 0, 0]),
    (FLAT_THEN_TEN, 1.0, 0, [0, 0, 0, 0, 1, 0, 0, 0]),
    (FLAT_THEN_TEN, 1.0, 4, [0, 0, 0, 0, 1, 0, 0, 0]),
    (FLAT_THEN_TEN, 1.0, 5, [0] * 8),  # 8 rows < 2 x 5
    ([3.0] * 9, 0.0, 1, [0] * 9),
    ([3.0] * 9, 1e6, 2, [0] * 9),
    ([5.0, -5.0, 5.0], 0.0, 2, [0, 0, 0]),
    ([], 1.0, 1, []),
    # Missing, NaN and infinite rows are left out of the segmentation and flagged 0;
    # the flag goes to the first finite row of a segment.
    ([1.0, 1.0, None, 10.0, 10.0, 10.0], 1.0, 1, [0, 0, 0, 1, 0, 0]),
    ([1.0, 1.0, 1.0, NAN, INF, 10.0, 10.0, None, 10.0], 1.0, 3, [0, 0, 0, 0, 0, 1, 0, 0, 0]),
    ([None, NAN, -INF], 1.0, 0, [0, 0, 0]),
])
def test_flags(values, penalty, min_dist, want):
    assert flags(values, penalty, min_dist) == want


@pytest.mark.parametrize("min_dist", [0, 1])
def test_against_ruptures(min_dist):
    # Piecewise-constant levels with noise, 300 values, 25 series per min_dist: the
    # same change points as ruptures' PELT with the l2 cost (its final n dropped).
    rng = np.random.default_rng(42 + min_dist)
    for i in range(25):
        levels = np.repeat(rng.normal(0.0, 3.0, 6), rng.multinomial(300, [1 / 6] * 6))
        x = levels + rng.normal(0.0, 1.0, 300)
        penalty = float(rng.uniform(2.0, 40.0))
        got = np.flatnonzero(flags(x, penalty, min_dist)).tolist()
        want = ruptures.Pelt(model="l2", min_size=1, jump=1).fit(x).predict(pen=penalty)[:-1]
        assert got == want, (i, penalty)
