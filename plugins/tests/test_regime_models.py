"""The regime-model plug-ins through real Polars: hmm_bull_bear, regimes_hsmm,
regimes_hmm_gas and regimes_ms_garch. Their shared contract runs in
test_custom_family.py; here their own cases and hmmlearn's Viterbi decode as the
oracle of hmm_bull_bear."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest
from hmmlearn import hmm

from plugin_cases import NAN, assert_rows
from plugin_host import plugin

INF = float("inf")


def codes(name: str, values: list) -> list:
    """The plug-in's codes over one Float64 column (None for a null)."""
    frame = pl.DataFrame({"r": pl.Series(values, dtype=pl.Float64)})
    return frame.select(plugin(name, "r")).to_series().to_list()


@pytest.mark.parametrize("name,values,want", [
    # Densities 39.695 and 19.848 at 0.0: state 0 (code 1). State 1 (code 2), twice as
    # wide, takes the larger moves.
    ("hmm_bull_bear", [0.0], [1]),
    ("hmm_bull_bear", [-0.05], [2]),
    ("hmm_bull_bear", [0.02], [2]),
    ("hmm_bull_bear", [-0.01], [1]),
    # A null or NaN row is null and not stepped; before any value as well.
    ("hmm_bull_bear", [None, NAN, -0.05, NAN, 0.001], [None, None, 2, None, 2]),
    # Price levels underflow every density; later returns are labelled again.
    ("hmm_bull_bear", [100.0, 101.0, 0.001, 0.001, 0.001, 0.001], [2, 2, 2, 2, 1, 1]),
    # State 1 is left when P(d; 2) has fallen far enough, state 0 at its second bar;
    # the first row is 0 whatever its value.
    ("regimes_hsmm", [0.0] * 11, [0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0]),
    ("regimes_hsmm", [5.0] + [0.0] * 5, [0, 1, 1, 1, 1, 0]),
    ("regimes_hsmm", [0.0, 0.0, None, 0.0, NAN, 0.0, 0.0, 0.0], [0, 1, None, 1, None, 1, 1, 0]),
    # Probabilities (2/3, 1/3) after 0.0: code 0; equal probabilities would give 1.
    ("regimes_hmm_gas", [0.0], [0]),
    ("regimes_hmm_gas", [NAN, None, 0.0], [None, None, 0]),
    # Both densities underflow at 1.0; state 1 explains it far better.
    ("regimes_hmm_gas", [0.0, 1.0, 0.0], [0, 1, 1]),
])
def test_codes(name, values, want):
    assert codes(name, values) == want


def test_ms_garch_rows():
    """(0, 0.01) first whatever the value, then the preset's filter: 0.0 twice and
    -0.05. A null row is null in both fields, a NaN row null and NaN; neither steps,
    and an infinite return repeats the previous row."""
    rows = [0.3, 0.0, None, 0.0, NAN, INF, -0.05]
    frame = pl.DataFrame({"r": pl.Series(rows, dtype=pl.Float64)})
    out = frame.select(plugin("regimes_ms_garch", "r")).to_series()
    assert out.struct.fields == ["regime", "estimated_vol"]
    assert out.struct.field("regime").to_list() == [0, 0, None, 0, None, 0, 1]
    vol = out.struct.field("estimated_vol").to_list()
    assert_rows(vol[:2] + vol[3:5], [0.01, vol[1], vol[3], NAN], "estimated_vol")
    assert vol[2] is None and vol[5] == vol[3]
    for got, want in zip((vol[1], vol[3], vol[6]), (0.0100527, 0.0098877, 0.025882)):
        assert abs(got - want) < 1e-6


def test_codes_the_models_never_give():
    """Two-state models: hmm_bull_bear never gives 0, regimes_hmm_gas never 2, and
    regimes_hsmm / regimes_ms_garch only 0 and 1."""
    rng = np.random.default_rng(4)
    frame = pl.DataFrame({"r": np.r_[rng.normal(0, 0.02, 3000), rng.normal(0, 0.2, 500), 100 + rng.normal(0, 1, 300)]})
    seen = {name: set(frame.select(plugin(name, "r")).to_series().to_list())
            for name in ("hmm_bull_bear", "regimes_hmm_gas", "regimes_hsmm")}
    seen["regimes_ms_garch"] = set(frame.select(plugin("regimes_ms_garch", "r")).to_series().struct.field("regime"))
    assert seen == {"hmm_bull_bear": {1, 2}, "regimes_hmm_gas": {0, 1}, "regimes_hsmm": {0, 1},
                    "regimes_ms_garch": {0, 1}}


def bull_bear_decoder() -> hmm.GaussianHMM:
    """hmmlearn's model with the preset's parameters, nothing fitted."""
    model = hmm.GaussianHMM(n_components=2, covariance_type="diag", init_params="", params="")
    model.n_features = 1
    model.startprob_ = np.array([0.5, 0.5])
    model.transmat_ = np.array([[0.95, 0.05], [0.1, 0.9]])
    model.means_ = np.array([[0.001], [-0.002]])
    model.covars_ = np.array([[0.01**2], [0.02**2]])
    return model


def viterbi_end_codes(values: np.ndarray) -> list[int]:
    """For every prefix, the last state of hmmlearn's Viterbi path as a code (1, 2)."""
    model = bull_bear_decoder()
    x = values.reshape(-1, 1)
    return [int(model.decode(x[:k], algorithm="viterbi")[1][-1]) + 1 for k in range(1, len(x) + 1)]


@pytest.mark.parametrize("kind", ["returns", "prices", "levels"])
def test_hmm_bull_bear_against_hmmlearn_viterbi(kind):
    """Exact: each row's code is the end state of hmmlearn's Viterbi path over the rows
    so far, for returns, for price levels (every density underflows) and for returns
    with level-sized jumps beyond 0.77 (the densities of those rows underflow). After a NaN or null row, the codes
    are those of the decode without that row."""
    rng = np.random.default_rng({"returns": 1, "prices": 2, "levels": 3}[kind])
    if kind == "returns":
        values = np.where(rng.random(1000) < 0.15, rng.normal(-0.01, 0.03, 1000), rng.normal(0.001, 0.01, 1000))
    elif kind == "prices":
        values = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, 1000)))
    else:
        values = rng.normal(0.001, 0.012, 1000)
        jumps = rng.random(1000) < 0.03
        values[jumps] = rng.choice([-1, 1], jumps.sum()) * rng.uniform(0.8, 5.0, jumps.sum())
    got = pl.DataFrame({"r": values}).select(plugin("hmm_bull_bear", "r")).to_series().to_list()
    want = viterbi_end_codes(values)
    assert got == want
    assert set(want) == ({2} if kind == "prices" else {1, 2})

    gaps = rng.random(1000) < 0.05
    nulls = gaps & (rng.random(1000) < 0.5)
    gappy = pl.Series("r", np.where(gaps & ~nulls, np.nan, values)).scatter(np.nonzero(nulls)[0], None)
    got = pl.DataFrame({"r": gappy}).select(plugin("hmm_bull_bear", "r")).to_series()
    assert got.is_null().to_numpy().tolist() == gaps.tolist()
    assert got.filter(~pl.Series(gaps)).to_list() == viterbi_end_codes(values[~gaps])


@pytest.mark.parametrize("spike", [1e20, -1e20])
def test_hmm_bull_bear_takes_later_rows_after_a_huge_return(spike):
    """A return of 1e20 scores about -1e43 in both states. Counted from each step's best,
    the scores keep the later rows' increments, and once the best paths into both states
    run through one state again (within 23 rows at worst over spikes at every 7th row of
    this column), the codes are those of the column without that row. Summed raw, the
    increments vanished next to -1e43 and every later row was one code."""
    rng = np.random.default_rng(6)
    values = np.where(rng.random(1500) < 0.15, rng.normal(-0.01, 0.03, 1500), rng.normal(0.001, 0.01, 1500))
    at, settle = 400, 50
    spiked = values.copy()
    spiked[at] = spike
    got = codes("hmm_bull_bear", spiked.tolist())
    want = codes("hmm_bull_bear", np.delete(values, at).tolist())
    assert got[:at] == want[:at]
    assert got[at + 1 + settle:] == want[at + settle:]
    assert set(want[at + settle:]) == {1, 2}
