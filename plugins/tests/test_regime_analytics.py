"""The regime-analytics plug-ins through real Polars: regimes_transition_matrix,
regimes_next_state_prob, regimes_stability_score and regimes_duration_stats. Their
shared contract runs in test_custom_family.py; here their own cases and the oracles:
numpy's pair counts for the matrix (class E), numpy.linalg.matrix_power for the
forecasts (class R) and itertools.groupby run lengths with the statistics module for
the durations (class R)."""
from __future__ import annotations

import itertools
import statistics

import numpy as np
import polars as pl
import pytest

import oracle
from family_conformance import polars_error
from plugin_host import plugin

MATRIX, NEXT, STABILITY, DURATIONS = ("regimes_transition_matrix", "regimes_next_state_prob",
                                      "regimes_stability_score", "regimes_duration_stats")
DURATION_FIELDS = ("regime_id", "mean_duration", "median_duration", "std_duration", "max_duration",
                   "total_observations")


def codes(values) -> pl.DataFrame:
    return pl.DataFrame({"c": pl.Series("c", values, dtype=pl.UInt32)})


def run(name: str, values, **kwargs) -> list:
    return codes(values).select(plugin(name, "c", kwargs=kwargs or None)).to_series().to_list()


def durations(values, n: int) -> list[tuple]:
    return [tuple(r[f] for f in DURATION_FIELDS) for r in run(DURATIONS, values, num_states=n)]


CASES = [
    # codes, n, matrix, stability, durations (id, mean, median, std, max, total)
    ([0, 0, 1, 0, 0, 0], 2, [[0.75, 0.25], [1.0, 0.0]], 0.6, [(0, 2.5, 3.0, 0.5, 3, 5), (1, 1.0, 1.0, 0.0, 1, 1)]),
    ([0, 0, 1, 1, 1, 0], 2, [[0.5, 0.5], [1 / 3, 2 / 3]], 0.6, [(0, 1.5, 2.0, 0.5, 2, 3), (1, 3.0, 3.0, 0.0, 3, 3)]),
    ([5, 5], 2, [[0.0, 0.0], [0.0, 0.0]], 1.0, []),
    ([0, 2], 3, [[0.0, 0.0, 1.0], [0.0] * 3, [0.0] * 3], 0.0, [(0, 1.0, 1.0, 0.0, 1, 1), (2, 1.0, 1.0, 0.0, 1, 1)]),
    ([], 2, [[0.0, 0.0], [0.0, 0.0]], None, []),
    ([1], 2, [[0.0, 0.0], [0.0, 0.0]], 1.0, [(1, 1.0, 1.0, 0.0, 1, 1)]),
    ([0, 1, 1], 0, [], 0.5, []),
    # A code of n or more: no pair counted, no record, but it separates the runs around it.
    ([1, 1, 7, 1, 0, 7], 2, [[0.0, 0.0], [0.5, 0.5]], 1 - 4 / 5, [(0, 1.0, 1.0, 0.0, 1, 1), (1, 1.5, 2.0, 0.5, 2, 3)]),
]


@pytest.mark.parametrize("values, n, matrix, stability, records", CASES, ids=lambda v: str(v)[:24])
def test_cases(values, n, matrix, stability, records):
    assert run(MATRIX, values, num_states=n) == matrix
    assert run(STABILITY, values) == [stability] * len(values)
    assert durations(values, n) == records
    # Steps 0: the one-hot list of the row's code (zeros for a code of n or more);
    # steps 1: the code's row of the matrix.
    zero = [0.0] * n
    assert run(NEXT, values, num_states=n, steps=0) == [
        [float(j == c) for j in range(n)] if c < n else zero for c in values]
    assert run(NEXT, values, num_states=n, steps=1) == [matrix[c] if c < n else zero for c in values]


def test_missing_codes_are_left_out():
    # The codes present are summarised as one series (the codes around a gap are
    # neighbours); a per-row result is missing where the code is.
    values = [1, None, 1, 0, None, 0, 0]
    present = [1, 1, 0, 0, 0]
    assert run(MATRIX, values, num_states=2) == run(MATRIX, present, num_states=2) == [[1.0, 0.0], [0.5, 0.5]]
    assert durations(values, 2) == durations(present, 2) == [(0, 3.0, 3.0, 0.0, 3, 3), (1, 2.0, 2.0, 0.0, 2, 2)]
    assert run(STABILITY, values) == [0.75, None, 0.75, 0.75, None, 0.75, 0.75]
    clean = iter(run(NEXT, present, num_states=2, steps=3))
    assert run(NEXT, values, num_states=2, steps=3) == [None if v is None else next(clean) for v in values]
    # No code at all: nothing to count.
    assert run(MATRIX, [None] * 3, num_states=1) == [[0.0]]
    assert run(STABILITY, [None] * 3) == [None] * 3
    assert durations([None] * 3, 1) == []
    assert run(NEXT, [None] * 3, num_states=1, steps=1) == [None] * 3


def test_next_state_rows():
    # Code 1 is only ever the last row: its matrix row is zero, and so is every
    # forecast from it with steps of 1 or more.
    values = [0, 0, 2, 0, 2, 1]
    assert run(NEXT, values, num_states=3, steps=1)[-1] == [0.0, 0.0, 0.0]
    assert run(NEXT, values, num_states=3, steps=5)[-1] == [0.0, 0.0, 0.0]
    # The whole 64-bit step count: 2^32 and 2^40 steps reach the stationary
    # distribution (2/3, 1/3) of [[0.75, 0.25], [0.5, 0.5]], not the identity.
    values = [0, 0, 0, 0, 1, 1, 0]
    assert run(MATRIX, values, num_states=2) == [[0.75, 0.25], [0.5, 0.5]]
    for steps in (2**32, 2**40):
        for row in run(NEXT, values, num_states=2, steps=steps):
            oracle.compare(row, [2 / 3, 1 / 3], "R", name=str(steps), bound=1e-12)


def test_refusals():
    frame = pl.DataFrame({"c": [0.0, 1.0, 0.0]})
    for name, kwargs in ((MATRIX, {"num_states": 2}), (NEXT, {"num_states": 2, "steps": 1}), (STABILITY, None),
                         (DURATIONS, {"num_states": 2})):
        assert polars_error(frame, plugin(name, "c", kwargs=kwargs)) == \
            "invalid series dtype: expected `UInt32`, got `f64` for series with name `c`", name
    # Sizes that cannot be had: n x n past the address space, N x n values past it.
    assert polars_error(codes([0, 1]), plugin(MATRIX, "c", kwargs={"num_states": 2**32})) == "PANIC"
    assert polars_error(codes([0] * 3), plugin(NEXT, "c", kwargs={"num_states": 2**31, "steps": 1})) == "PANIC"


# ---- oracles over random codes ------------------------------------------------------


@pytest.fixture(scope="module")
def random_codes():
    """10,000 sticky codes over 0..7 for each n from 2 to 6: codes of n and more occur."""
    rng = np.random.default_rng(11)
    out = {}
    for n in range(2, 7):
        stays = rng.random(10_000) < 0.7
        draws = rng.integers(0, n + 2, size=10_000)
        c = np.empty(10_000, dtype=np.uint32)
        c[0] = draws[0]
        for i in range(1, 10_000):
            c[i] = c[i - 1] if stays[i] else draws[i]
        out[n] = c
    return out


def numpy_matrix(c: np.ndarray, n: int) -> np.ndarray:
    a, b = c[:-1].astype(np.int64), c[1:].astype(np.int64)
    keep = (a < n) & (b < n)
    counts = np.zeros((n, n))
    np.add.at(counts, (a[keep], b[keep]), 1.0)
    totals = counts.sum(axis=1, keepdims=True)
    return np.divide(counts, totals, out=np.zeros_like(counts), where=totals > 0)


@pytest.mark.parametrize("n", range(2, 7))
def test_matrix_and_forecasts_against_numpy(random_codes, n):
    c = random_codes[n]
    m = numpy_matrix(c, n)
    ours = np.array(run(MATRIX, c, num_states=n))
    oracle.compare(ours.ravel(), m.ravel(), "E", name="matrix")
    inside = c < n
    for steps in [*range(65), 2**33]:
        p = np.linalg.matrix_power(m, steps)
        got = np.array(run(NEXT, c, num_states=n, steps=steps))
        assert got.shape == (len(c), n)
        assert (got[~inside] == 0.0).all()
        # Repeated squaring magnifies rounding with the exponent: 33 squarings at 2^33.
        oracle.compare(got[inside].ravel(), p[c[inside]].ravel(), "R", name=f"steps {steps}",
                       bound=1e-9 if steps < 2**33 else 1e-6)


@pytest.mark.parametrize("n", range(2, 7))
def test_durations_against_groupby(random_codes, n):
    c = random_codes[n]
    runs: dict[int, list[int]] = {}
    for code, group in itertools.groupby(c.tolist()):
        runs.setdefault(code, []).append(len(list(group)))
    want = [(r, statistics.fmean(ls), float(sorted(ls)[len(ls) // 2]), statistics.pstdev(ls), max(ls), sum(ls))
            for r, ls in sorted(runs.items()) if r < n]
    got = durations(c, n)
    assert [g[0] for g in got] == [w[0] for w in want]
    assert [g[4:] for g in got] == [w[4:] for w in want]
    for k in (1, 2, 3):
        oracle.compare([g[k] for g in got], [w[k] for w in want], "R", name=DURATION_FIELDS[k])
    assert run(STABILITY, c) == [1.0 - np.count_nonzero(c[1:] != c[:-1]) / (len(c) - 1)] * len(c)
