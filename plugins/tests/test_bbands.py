"""bbands through real Polars, with talib.BBANDS and talib.MAMA as oracles."""
from __future__ import annotations

from fractions import Fraction

import numpy as np
import polars as pl
import pytest
import talib

import oracle
from plugin_host import plugin

NAN = float("nan")
FIELDS = ("upper", "middle", "lower")


def bbands(col="close", timeperiod=5, nbdevup=2.0, nbdevdn=2.0, matype=0):
    kw = {"timeperiod": timeperiod, "nbdevup": nbdevup, "nbdevdn": nbdevdn, "matype": matype}
    return plugin("bbands", col, kwargs=kw)


def run(df: pl.DataFrame, **kw) -> dict[str, pl.Series]:
    got = df.select(bbands(**kw).alias("b")).unnest("b")
    return {f: got[f] for f in FIELDS}


def with_nulls(x: np.ndarray, every: int = 61) -> tuple[pl.DataFrame, np.ndarray]:
    """x as a two-chunk column with a missing value on every `every`-th row."""
    nulls = np.arange(len(x)) % every == 11
    s = pl.Series("close", x).scatter(np.nonzero(nulls)[0], None)
    df = pl.DataFrame({"close": s})
    half = len(x) // 3 + 5
    return pl.concat([df.slice(0, half), df.slice(half)], rechunk=False), nulls


def compare_variance(ours_hi, ours_lo, theirs_hi, theirs_lo, mult, x, name):
    """The variance implied by the distance between two bands (mult deviations
    apart) agrees with TA-Lib's to 1e-12 x^2; NaN in the same rows."""
    ours_var = ((ours_hi - ours_lo) / mult) ** 2
    theirs_var = ((theirs_hi - theirs_lo) / mult) ** 2
    ok = ~np.isnan(theirs_var)
    assert (np.isnan(ours_var) == ~ok).all(), name
    worst = np.max(np.abs(ours_var[ok] - theirs_var[ok]) / x[ok] ** 2, initial=0.0)
    assert worst <= 1e-12, f"{name}: variance differs by {worst:.3g} x^2"


# Every kind against talib.BBANDS. The middle band is class R: TA-Lib's average
# of that kind with TA-Lib's seeding; plain or fused updates and the order of
# sums differ only in rounding. The bands are class R too except where the
# window's variance is tiny: both sides take it as mean square minus squared
# mean from running sums, each with a rounding error of a few ulps of x^2 that
# a near-zero variance magnifies in its square root. So the bands are checked
# through the variance they imply, to 1e-12 x^2. Missing rows stay missing in
# all three fields, NaN rows are NaN, and neither steps the indicator.
@pytest.mark.parametrize("matype", range(9))
def test_against_talib(walk, matype):
    x = oracle.sprinkle(walk, 0.02, seed=matype)
    df, nulls = with_nulls(x)
    keep = ~nulls
    for period, up, dn in [(2, 2.0, 2.0), (5, 1.5, 2.5), (20, 2.0, 0.5), (40, 3.0, 1.0)]:
        got = run(df, timeperiod=period, nbdevup=up, nbdevdn=dn, matype=matype)
        upper, middle, lower = oracle.compress_scatter(
            lambda v: talib.BBANDS(v, timeperiod=period, nbdevup=up, nbdevdn=dn, matype=matype), x, nulls=nulls
        )
        for f in FIELDS:
            assert got[f].is_null().to_numpy().tolist() == nulls.tolist()
        ours = {f: got[f].to_numpy()[keep] for f in FIELDS}
        name = f"bbands {period} matype {matype}"
        oracle.compare(ours["middle"], middle[keep], "R", scale=0.0, name=name + " middle")
        compare_variance(ours["upper"], ours["middle"], upper[keep], middle[keep], up, x[keep], name + " upper")
        compare_variance(ours["middle"], ours["lower"], middle[keep], lower[keep], dn, x[keep], name + " lower")


def test_mama_middle_band_against_talib_mama(walk):
    # Class R from TA-Lib's first value (row 32) on: kind 7 is MAMA with TA-Lib's
    # limits 0.5 and 0.05 and its start from zero averages on row 12; the period
    # sets only the deviation window, so the middle band is the same for all.
    df = pl.DataFrame({"close": walk})
    mama, _ = talib.MAMA(walk, fastlimit=0.5, slowlimit=0.05)
    for period in (2, 10, 33):
        middle = run(df, timeperiod=period, matype=7)["middle"].to_numpy()
        oracle.compare(middle, mama, "R", scale=0.0, name=f"mama middle {period}")


def test_codes_above_8_mean_sma(walk):
    df = pl.DataFrame({"close": walk[:500]})
    sma = run(df, timeperiod=14, matype=0)
    for code in (9, 200, 255):
        got = run(df, timeperiod=14, matype=code)
        for f in FIELDS:
            assert got[f].equals(sma[f], check_names=False), (code, f)
    t3 = run(df, timeperiod=14, matype=8)["middle"].to_numpy()
    want = talib.T3(walk[:500], timeperiod=14, vfactor=0.7)
    oracle.compare(t3, want, "R", scale=0.0, name="matype 8 is T3")


def test_missing_and_nan_rows_do_not_step():
    x = [float(v) for v in (3, 1, 4, 1, 5, 9, 2, 6, 5, 3)]
    rows = x[:5] + [None, NAN] + x[5:]
    for matype in (0, 1, 2, 4):
        got = run(pl.DataFrame({"close": rows}), timeperiod=3, matype=matype)
        clean = run(pl.DataFrame({"close": x}), timeperiod=3, matype=matype)
        for f in FIELDS:
            col = got[f].to_list()
            assert col[5] is None and np.isnan(col[6])
            rest = [v for i, v in enumerate(col) if i not in (5, 6)]
            assert rest == pytest.approx(clean[f].to_list(), nan_ok=True), (matype, f)


def test_schema_and_keywords():
    lf = pl.LazyFrame({"close": [1.0, 2.0, 3.0, 4.0], "other": [1.0, 1.0, 1.0, 1.0]})
    q = lf.select(plugin("bbands", "close", "other",
                         kwargs={"timeperiod": 2, "nbdevup": 2, "nbdevdn": 1, "matype": 0}))
    want = pl.Schema({"close": pl.Struct({f: pl.Float64 for f in FIELDS})})
    assert q.collect_schema() == want
    got = q.collect().unnest("close")
    # Integer multipliers are accepted as floats: mean 3.5, deviation 0.5.
    assert got.row(3) == (4.5, 3.5, 3.0)
    bad = [
        ({"timeperiod": 2, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 1.0},
         "invalid type: floating point `1.0`, expected u8"),
        ({"timeperiod": 2, "nbdevup": "2", "nbdevdn": 2.0, "matype": 0}, 'invalid type: string "2", expected f64'),
        ({"timeperiod": 2, "nbdevup": 2.0, "nbdevdn": 2.0}, "missing field `matype`"),
    ]
    for kw, text in bad:
        with pytest.raises(pl.exceptions.ComputeError) as err:
            lf.select(plugin("bbands", "close", kwargs=kw)).collect()
        assert f"could not parse kwargs: 'decoding error: {text}'" in str(err.value)


def test_degenerate_periods_give_nan():
    # Period 0 in either mode; period 1 is below TA-Lib's range for the other kinds.
    df = pl.DataFrame({"close": oracle.random_walk(50, seed=3)})
    for period, matype in [(0, 0), (0, 3), (1, 1), (1, 7)]:
        got = run(df, timeperiod=period, matype=matype)
        for f in FIELDS:
            assert got[f].is_nan().all(), (period, matype, f)


@pytest.mark.parametrize("period", [2, 3, 14])
def test_a_spike_leaves_nothing_behind(period):
    """A price whose square dwarfs the rest of its window (1e8, 1e10 or 1e20 among prices near 10 and 1e4, its
    negative 20 rows later) left its rounding in the running sum of squares: one 1e10 among prices near 10
    collapsed the bands onto the middle band on every later row. Every row's bands now imply the exact variance of
    its window ((upper - lower) / (nbdevup + nbdevdn), squared) to 1e-12 of the window's mean square; the middle
    band is the window's mean to 7e-10 of its mean magnitude (a running sum's bound: 1e20 would leave some 1e4)."""
    rng = np.random.default_rng(period)
    for level in (10.0, 1e4):
        walk = (level * np.exp(np.cumsum(rng.normal(0.0, 0.01, 60)))).tolist()
        for spike in (1e8, 1e10, 1e20, -1e10):
            x = walk[:20] + [spike] + walk[21:40] + [-spike] + walk[41:]
            got = run(pl.DataFrame({"close": x}), timeperiod=period, nbdevup=2.0, nbdevdn=1.5, matype=0)
            upper, middle, lower = (got[f].to_list() for f in FIELDS)
            for i in range(period - 1, len(x)):
                w = [Fraction(v) for v in x[i + 1 - period:i + 1]]
                mean = sum(w) / period
                mean_square = sum(v * v for v in w) / period
                implied = Fraction((upper[i] - lower[i]) / 3.5) ** 2
                what = (level, spike, i, upper[i], middle[i], lower[i])
                assert abs(implied - (mean_square - mean * mean)) <= mean_square / 10**12, what
                assert abs(Fraction(middle[i]) - mean) <= Fraction(7e-10) * sum(abs(v) for v in w) / period, what


@pytest.mark.parametrize("matype", [0, 1, 5])
@pytest.mark.parametrize("level", ["index 25000", "integers near 1e8", "near 1e12", "1e8 + [1, 2, 3, 1.5]"])
def test_deviation_at_a_high_price_level(level, matype):
    """A small spread at a high price level: the bands' deviation ((upper - lower) / 2000 with nbdevup = nbdevdn =
    1000) squared is within 1e-9 of the exact variance of the window (sums of prices and their squares cancelled
    it away: 0 for 1e8 + [1, 2, 3, 1.5], 2% off for integers near 1e8)."""
    rng = np.random.default_rng(7)
    sign = rng.choice([-1.0, 1.0], 300)
    x = {"index 25000": (25000.0 + np.cumsum(rng.normal(0.0, 25.0, 300))).round(2),
         "integers near 1e8": 1e8 + np.cumsum(sign * rng.integers(20, 81, 300)),
         "near 1e12": 1e12 + np.cumsum(sign * rng.uniform(1e6, 3e6, 300)),
         "1e8 + [1, 2, 3, 1.5]": 1e8 + np.array([1.0, 2.0, 3.0, 1.5])}[level].tolist()
    for period in ([2] if len(x) < 10 else [5, 20]):
        got = run(pl.DataFrame({"close": x}), timeperiod=period, nbdevup=1000.0, nbdevdn=1000.0, matype=matype)
        upper, lower = got["upper"].to_list(), got["lower"].to_list()
        for i in range(len(x)):
            if upper[i] != upper[i]:
                continue
            w = [Fraction(v) for v in x[i + 1 - period:i + 1]]
            mean = sum(w) / period
            exact = sum((v - mean) ** 2 for v in w) / period
            implied = (Fraction(upper[i]) - Fraction(lower[i])) ** 2 / 2000**2
            assert abs(implied - exact) <= exact / 10**9, (level, period, i, upper[i], lower[i])
