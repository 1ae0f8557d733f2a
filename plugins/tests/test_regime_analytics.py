"""The regime-analytics plug-ins through real Polars: regimes_transition_matrix,
regimes_next_state_prob, regimes_stability_score and regimes_duration_stats. Their
shared contract runs in test_custom_family.py; here their own cases and the oracles:
numpy's pair counts for the matrix (class E), numpy.linalg.matrix_power for the
forecasts (class R), numpy's stationary distribution for far step counts (class R)
and itertools.groupby run lengths with the statistics module for the durations
(class R); and the bound on the number of states."""
from __future__ import annotations

import itertools
import os
import statistics
import subprocess
import sys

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


# ---- the number of states --------------------------------------------------------------

STATE_BOUND = 2048


def too_many(n: int) -> str:
    return f"num_states must be at most {STATE_BOUND}, got {n}"


@pytest.mark.parametrize("name, kwargs", [(MATRIX, {}), (NEXT, {"steps": 1})], ids=[MATRIX, NEXT])
def test_state_count_bound(name, kwargs):
    # 2048 states are taken; more are refused with the message, also sizes past
    # the address space.
    values = [0, 1, STATE_BOUND - 1, 0]
    got = run(name, values, num_states=STATE_BOUND, **kwargs)
    assert len(got) == (STATE_BOUND if name == MATRIX else len(values)) and len(got[0]) == STATE_BOUND
    for n in (STATE_BOUND + 1, 8192, 2**31, 2**32, 2**63 - 1):
        assert polars_error(codes(values), plugin(name, "c", kwargs={"num_states": n, **kwargs})) == too_many(n), n


# 65,536 states would ask for 32 GiB: in a child whose address space is limited
# far below that, the call is refused with the message before anything is
# reserved, and 2048 states still run.
REFUSAL_CHILD = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import polars as pl
sys.path[:0] = sys.argv[1:]
from plugin_host import plugin
frame = pl.DataFrame({"c": pl.Series("c", [0, 1, 2047, 0], dtype=pl.UInt32)})
for name, extra in (("regimes_transition_matrix", {}), ("regimes_next_state_prob", {"steps": 1})):
    for n in (65536, 2048):
        try:
            out = frame.select(plugin(name, "c", kwargs={"num_states": n, **extra})).to_series()
            print(name, n, "value", len(out[0]))
        except pl.exceptions.ComputeError as e:
            print(name, n, "error", str(e).split(chr(10))[0])
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_refusal_comes_before_any_large_allocation():
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", REFUSAL_CHILD, here, os.path.join(here, "..", "..", "tests")],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    refused = "error the plugin failed with message: " + too_many(65536)
    assert out.stdout.splitlines() == [f"{MATRIX} 65536 {refused}", f"{MATRIX} 2048 value 2048",
                                       f"{NEXT} 65536 {refused}", f"{NEXT} 2048 value 2048"]


# ---- far step counts -----------------------------------------------------------------------

FAR_STEPS = [2**40, 2**50, 2**56, 2**60, 2**63 - 1]


def stationary(m: np.ndarray) -> np.ndarray:
    """pi (M - I) = 0 with sum pi = 1, by least squares."""
    n = len(m)
    a = np.vstack([(m - np.eye(n)).T, np.ones(n)])
    return np.linalg.lstsq(a, np.r_[np.zeros(n), 1.0], rcond=None)[0]


def period_three_codes(length: int, seed: int) -> np.ndarray:
    """Codes that move from {0, 1} to {2, 3} to {4, 5} and back, drawing within each pair."""
    rng = np.random.default_rng(seed)
    return np.array([2 * (t % 3) + rng.integers(0, 2) for t in range(length)], dtype=np.uint32)


def distribution_bound(n: int) -> float:
    """How far from 1 a row of a power may sum: 2^-46 and one product's rounding."""
    return 2.0**-46 + (n + 1) * 2.0**-53


# Codes whose plain powers grew to infinity, shrank to 3e-268 and (seven states)
# drifted at 2^63 - 1 steps: each far row is the stationary distribution (numpy's
# least-squares solution, class R: a well-conditioned 3 x 3 or 7 x 7 system).
FAR_CASES = {
    "grows": [0, 2, 2, 1, 0, 2, 1, 0, 1, 0, 0, 1, 2, 2, 0],
    "shrinks": [1, 0, 1, 2, 1, 0, 0, 0, 2, 2, 0, 2, 0, 1, 1],
    "seven states": np.random.default_rng(4).integers(0, 7, 3000).tolist(),
}


@pytest.mark.parametrize("name", FAR_CASES)
def test_far_steps_give_the_stationary_distribution(name):
    values = FAR_CASES[name]
    n = max(values) + 1
    pi = stationary(numpy_matrix(np.array(values, dtype=np.uint32), n))
    for steps in FAR_STEPS:
        rows = run(NEXT, values, num_states=n, steps=steps)
        for row in rows:
            assert abs(sum(row) - 1.0) <= distribution_bound(n), (steps, sum(row))
            oracle.compare(row, pi, "R", name=f"{name} {steps}", bound=1e-13)


def test_far_steps_of_a_periodic_chain():
    # The squares of a chain of period 3 never settle; a far power is the limit for
    # the steps' residue modulo 3 (numpy's power of exponent residue + 600).
    c = period_three_codes(3000, 8)
    m = numpy_matrix(c, 6)
    for steps in FAR_STEPS:
        want = np.linalg.matrix_power(m, steps % 3 + 600)
        got = np.array(run(NEXT, c, num_states=6, steps=steps))
        for row in got:
            assert abs(row.sum() - 1.0) <= distribution_bound(6), steps
        oracle.compare(got.ravel(), want[c].ravel(), "R", name=str(steps), bound=1e-12)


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
