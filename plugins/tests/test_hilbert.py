"""Hilbert-transform plug-ins through real Polars: ht_dcperiod, ht_dcphase,
ht_phasor, ht_sine, ht_trendline and ht_trendmode. None reads keywords; their
results are Float64, Int32 (ht_trendmode) or a fixed struct (ht_phasor, ht_sine).
The family's contract is checked here for the three shapes, then the warm-up and
row edge cases as a table, then TA-Lib as oracle."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import family_conformance as fc
import oracle
from plugin_host import plugin

SERIES = ("series",)

FAMILY = [
    fc.keywordless("ht_dcperiod", SERIES),
    fc.keywordless("ht_dcphase", SERIES),
    fc.keywordless("ht_phasor", SERIES, struct=("inphase", "quadrature")),
    fc.keywordless("ht_sine", SERIES, struct=("sine", "leadsine")),
    fc.keywordless("ht_trendline", SERIES),
    fc.keywordless("ht_trendmode", SERIES, dtypes=(pl.Int32,)),
]
BY_NAME = {e.name: e for e in FAMILY}
# Stepped rows that give no value yet.
WARM_UP = {"ht_dcperiod": 32, "ht_phasor": 32, "ht_dcphase": 63, "ht_sine": 63, "ht_trendline": 63, "ht_trendmode": 63}


# ---- the family contract for keyword-free plug-ins of the three result shapes ------------


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("e", FAMILY, ids=str)
def test_conformance(e, check, bars):
    check(e, bars)


# ---- warm-up and row edge cases -------------------------------------------------------------


@pytest.mark.parametrize("prefix", ["none", "nulls", "nans"])
@pytest.mark.parametrize("name", list(WARM_UP))
def test_warm_up_counts_stepped_rows(name, prefix, walk):
    """After 10 null (or NaN) rows, the next WARM_UP prices give NaN (ht_trendmode: a
    valid 0), the following ones values; null rows are null in every field, NaN rows
    NaN (ht_trendmode: null)."""
    warm = WARM_UP[name]
    prices = 70 if name == "ht_trendmode" else warm + (8 if warm == 32 else 1)  # 40, 64 and 70 prices
    lead = {"none": [], "nulls": [None] * 10, "nans": [float("nan")] * 10}[prefix]
    col = pl.Series("series", lead + walk[:prices].tolist(), dtype=pl.Float64)
    out = pl.DataFrame({"series": col}).select(plugin(name, "series")).to_series()
    assert out.len() == len(lead) + prices
    if out.dtype == pl.Struct:
        assert out.null_count() == 0  # the struct's rows are present, its fields null
    for f in fc.outputs(out):
        head, warm_rows, rest = f[: len(lead)], f[len(lead) : len(lead) + warm], f[len(lead) + warm :]
        assert rest.len() == prices - warm
        if name == "ht_trendmode":
            assert head.null_count() == len(lead)
            assert warm_rows.to_list() == [0] * warm
            assert set(rest.to_list()) <= {0, 1}
        else:
            assert head.null_count() == (len(lead) if prefix == "nulls" else 0)
            assert head.drop_nulls().is_nan().all()
            assert warm_rows.is_nan().all() and warm_rows.null_count() == 0
            assert rest.null_count() == 0 and not rest.is_nan().any()


def test_trendmode_reports_trend_and_cycle(walk):
    """Over a long walk both modes occur, as Int32 1 and 0."""
    out = pl.DataFrame({"series": walk}).select(plugin("ht_trendmode", "series"))["series"]
    assert out.dtype == pl.Int32 and set(out[63:].to_list()) == {0, 1}


# ---- TA-Lib as oracle --------------------------------------------------------------------------

# HT_TRENDLINE and HT_TRENDMODE come out bit for bit (class E). HT_DCPERIOD,
# HT_PHASOR, HT_DCPHASE and HT_SINE differ in the last bits (class R): this TA-Lib
# build fuses the multiply-adds of the Hilbert steps into single roundings, while
# every step here rounds its product and its sum separately.
ORACLES = [
    ("ht_dcperiod", talib.HT_DCPERIOD, "R"),
    ("ht_dcphase", talib.HT_DCPHASE, "R"),
    ("ht_phasor", talib.HT_PHASOR, "R"),
    ("ht_sine", talib.HT_SINE, "R"),
    ("ht_trendline", talib.HT_TRENDLINE, "E"),
    ("ht_trendmode", talib.HT_TRENDMODE, "E"),
]


@pytest.mark.parametrize("name,theirs,cls", ORACLES, ids=[o[0] for o in ORACLES])
@pytest.mark.parametrize("seed", [7, 23])
def test_against_talib(name, theirs, cls, seed):
    """Over a walk with null and NaN rows in several chunks: TA-Lib runs on the complete
    rows and its result is scattered back. TA-Lib's HT_TRENDMODE gives 0 during its
    lookback, as the Int32 result does."""
    x = oracle.random_walk(6000, seed=seed)
    e = BY_NAME[name]
    gappy = fc.with_gaps(e, {"close": x}, len(x), seed=seed)
    null = gappy["series"].is_null().to_numpy()
    want = oracle.compress_scatter(theirs, gappy["series"].to_numpy(), nulls=null)
    got = fc.chunked(gappy).select(plugin(name, "series")).to_series()
    for g, w in zip(fc.outputs(got), want if e.struct else (want,)):
        if g.dtype == pl.Int32:
            valid = ~np.isnan(gappy["series"].fill_null(np.nan).to_numpy())
            assert g.is_null().to_numpy().tolist() == (~valid).tolist()
            assert np.array_equal(g.to_numpy()[valid], w[valid])
        else:
            assert np.array_equal(g.is_null().to_numpy(), null)
            oracle.compare(g.to_numpy(), w, cls, name=f"{name} {g.name}")
