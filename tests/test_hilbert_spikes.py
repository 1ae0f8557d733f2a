"""The MESA average and the indicators built on the homodyne period, as plug-in, binding
functions and binding objects, over one price their Hilbert stage cannot carry (an
infinity, or a finite value whose products would overflow). That row gives NaN in every
field and steps nothing, so every other row is what the call over the column without it
gives. No tolerance: nothing about that row reaches the state, so the bits are the same
(a spike that was stepped would leave NaN for good, or a trace for thousands of rows)."""
import math

import numpy as np
import polars as pl
import pytest
import tessaline_python as tp

import oracle
from plugin_host import plugin

AT = 200  # well past every warm-up (MAMA 5 rows, the homodyne period 6, the trendline 11)
WALK = oracle.random_walk(600, seed=41, start=100.0)


def mama_plugin(x):
    s = pl.DataFrame({"x": x}).select(plugin("mama", "x", kwargs={"fastlimit": 0.5, "slowlimit": 0.05}))
    s = s.to_series().struct.unnest()
    return list(zip(s["mama"], s["fama"]))


def each(make, fields):
    """A fresh object stepped over the column, one tuple of fields per row."""
    def run(x):
        obj = make()
        return [fields(obj.next(v)) for v in x]
    return run


MAMA = lambda r: (r.mama, r.fama)  # noqa: E731
TREND = lambda r: (r.trend, r.strength)  # noqa: E731
ONE = lambda v: (v,)  # noqa: E731
CALLS = {
    "mama plug-in": mama_plugin,
    "mama": lambda x: [MAMA(r) for r in tp.mama(0.5, 0.05, x)],
    "Mama": each(lambda: tp.Mama(0.5, 0.05), MAMA),
    "homodynediscriminator": lambda x: [ONE(v) for v in tp.homodynediscriminator(x)],
    "HomodyneDiscriminator": each(tp.HomodyneDiscriminator, ONE),
    "instantaneoustrendline": lambda x: [ONE(v) for v in tp.instantaneoustrendline(x)],
    "InstantaneousTrendline": each(tp.InstantaneousTrendline, ONE),
    "instantaneous_trendline_features": lambda x: [TREND(r) for r in tp.instantaneous_trendline_features(x)],
    "InstantaneousTrendlineFeatureExtractor": each(tp.InstantaneousTrendlineFeatureExtractor, TREND),
}


@pytest.mark.parametrize("spike", [1e300, math.inf, -math.inf, 2.0**493, -(2.0**493)])
@pytest.mark.parametrize("name", CALLS)
def test_a_price_beyond_the_hilbert_stage_is_left_out(name, spike):
    x = WALK.copy()
    x[AT] = spike
    got = CALLS[name](x.tolist())
    want = CALLS[name](np.delete(WALK, AT).tolist())
    assert all(math.isnan(v) for v in got[AT]), got[AT]
    rest = np.array(got[:AT] + got[AT + 1:], dtype=float)
    # Bit for bit, NaN included: the same row values, not merely close ones.
    assert rest.tobytes() == np.array(want, dtype=float).tobytes()
    assert not np.isnan(rest[AT:]).any()
