"""The price-channel, fractal and bar-transform plug-ins through real Polars:
donchian_channels, ichimoku_cloud, bill_williams_fractals, heikin_ashi and
pivot_points. Their shared contract runs in test_custom_family.py; here their own
cases and the rolling-extreme oracles."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import oracle
from plugin_cases import NAN, assert_rows
from plugin_host import plugin

MAX = 1.7976931348623157e308
OHLC = ("open", "high", "low", "close")


def run_struct(name: str, columns: dict[str, list], kwargs=None) -> dict[str, list]:
    """The plug-in over the given Float64 columns (None for a null), field by field."""
    frame = pl.DataFrame({k: pl.Series(k, v, dtype=pl.Float64) for k, v in columns.items()})
    out = frame.select(plugin(name, *columns, kwargs=kwargs)).to_series()
    return {f: out.struct.field(f).to_list() for f in out.struct.fields}


def hl(highs, lows) -> dict[str, list]:
    return {"high": list(highs), "low": list(lows)}


@pytest.mark.parametrize("name,columns,kwargs,want", [
    # Donchian: period 3, fourth bar (6, 3, 0); period 2 over highs 3, 5, 4 and lows 1, 2, 0.
    ("donchian_channels", hl([5, 6, 4, 3], [1, 2, 0, 1]), {"period": 3},
     {"upper": [5, 6, 6, 6], "middle": [3, 3.5, 3, 3], "lower": [1, 1, 0, 0]}),
    ("donchian_channels", hl([3, 5, 4], [1, 2, 0]), {"period": 2},
     {"upper": [3, 5, 5], "middle": [2, 3, 2.5], "lower": [1, 1, 0]}),
    ("donchian_channels", hl([3, 5], [1, 2]), [2], {"upper": [3, 5], "middle": [2, 3], "lower": [1, 1]}),
    # Period 0 holds no bar: the scans' start values and their mean.
    ("donchian_channels", hl([3, 5], [1, 2]), {"period": 0},
     {"upper": [-MAX, -MAX], "middle": [0.0, 0.0], "lower": [MAX, MAX]}),
    # A null row is null, a NaN row NaN; neither enters the window (the low 0 of the
    # null row would otherwise pull the lower band down).
    ("donchian_channels", hl([3, 9, NAN, 5], [1, None, 0, 2]), {"period": 2},
     {"upper": [3, None, NAN, 5], "middle": [2, None, NAN, 3], "lower": [1, None, NAN, 1]}),
    # Ichimoku with windows 2, 3, 4: the NaN row is passed over, a null row likewise (NaN).
    ("ichimoku_cloud", hl([10, 12, NAN, 11, 9], [8, 9, 5, 10, 7]), {"p1": 2, "p2": 3, "p3": 4},
     {"tenkan": [9, 10, NAN, 10.5, 9], "kijun": [9, 10, NAN, 10, 9.5], "senkou_a": [9, 10, NAN, 10.25, 9.25],
      "senkou_b": [9, 10, NAN, 10, 9.5]}),
    ("ichimoku_cloud", hl([10, 12, None, 11, 9], [8, 9, 5, 10, 7]), [2, 3, 4],
     {"tenkan": [9, 10, NAN, 10.5, 9], "kijun": [9, 10, NAN, 10, 9.5], "senkou_a": [9, 10, NAN, 10.25, 9.25],
      "senkou_b": [9, 10, NAN, 10, 9.5]}),
    ("ichimoku_cloud", hl([10, 14], [8, 9]), {"p1": 0, "p2": 2, "p3": 0},
     {"tenkan": [0, 0], "kijun": [9, 11], "senkou_a": [4.5, 5.5], "senkou_b": [0, 0]}),
    ("ichimoku_cloud", hl([10], [8]), {"p1": 9, "p2": 26, "p3": 52},
     {"tenkan": [9], "kijun": [9], "senkou_a": [9], "senkou_b": [9]}),
    # Fractals: flagged on the row that completes the five bars; ties give none.
    ("bill_williams_fractals", hl([1, 2, 5, 2, 1], [5, 4, 1, 4, 5]), None,
     {"bearish": [False] * 4 + [True], "bullish": [False] * 4 + [True]}),
    ("bill_williams_fractals", hl([1, 5, 5, 2, 1], [1, 1, 1, 1, 1]), None,
     {"bearish": [False] * 5, "bullish": [False] * 5}),
    # A null or NaN row is null in both flags and takes no place in the five bars.
    ("bill_williams_fractals", hl([1, 2, 7, 5, None, 3, 2], [9, 9, 9, 9, 9, NAN, 9]), None,
     {"bearish": [False] * 4 + [None, None, True], "bullish": [False] * 4 + [None, None, False]}),
    ("bill_williams_fractals", hl([1, 2], [1, 2]), {"any": "thing"}, {"bearish": [False] * 2, "bullish": [False] * 2}),
    # Heikin-Ashi: the second candle's open 10.5 lies above the bar's high.
    ("heikin_ashi", dict(zip(OHLC, ([10, 9], [12, 10], [9, 8], [11, 9]))), None,
     {"ha_open": [10.5, 10.5], "ha_high": [12, 10.5], "ha_low": [9, 8], "ha_close": [10.5, 9]}),
    # A null or NaN row is passed over: the next open still comes from the first candle.
    ("heikin_ashi", dict(zip(OHLC, ([10, None, 1, 9], [12, 1, 1, 10], [9, 1, NAN, 8], [11, 1, 1, 9]))), None,
     {"ha_open": [10.5, None, NAN, 10.5], "ha_high": [12, None, NAN, 10.5], "ha_low": [9, None, NAN, 8],
      "ha_close": [10.5, None, NAN, 9]}),
    # Pivot points: the levels of the previous stepped bar.
    ("pivot_points", dict(zip(("high", "low", "close"), ([12, 1], [8, 2], [10, 3]))), None,
     {"p": [0, 10], "r1": [0, 12], "s1": [0, 8], "r2": [0, 14], "s2": [0, 6]}),
    ("pivot_points", dict(zip(("high", "low", "close"), ([10, 12, None, NAN, 1], [8, 9, 1, 1, 1], [9, 11, 1, 1, 1]))),
     None,
     {"p": [0, 9, None, NAN, 32 / 3], "r1": [0, 10, None, NAN, 2 * (32 / 3) - 9],
      "s1": [0, 8, None, NAN, 2 * (32 / 3) - 12], "r2": [0, 11, None, NAN, 3 + 32 / 3],
      "s2": [0, 7, None, NAN, 32 / 3 - 3]}),
])
def test_rows(name, columns, kwargs, want):
    got = run_struct(name, columns, kwargs)
    assert list(got) == list(want)
    for field, values in want.items():
        if values and isinstance(values[0], bool):
            assert got[field] == values, f"{name} {field}"
        else:
            assert_rows(got[field], [v if v is None else float(v) for v in values], f"{name} {field}")


def test_empty_first_input():
    """An empty first input gives an empty struct whatever the later inputs' lengths."""
    frame = pl.DataFrame({c: [1.0, 2.0, 3.0] for c in OHLC})
    for name, args, kwargs, fields in (
        ("donchian_channels", ("high", "low"), {"period": 3}, 3),
        ("ichimoku_cloud", ("high", "low"), {"p1": 1, "p2": 2, "p3": 3}, 4),
        ("bill_williams_fractals", ("high", "low"), None, 2),
        ("heikin_ashi", OHLC, None, 4),
        ("pivot_points", ("high", "low", "close"), None, 5),
    ):
        out = frame.select(plugin(name, pl.col(args[0]).head(0), *args[1:], kwargs=kwargs)).to_series()
        assert out.len() == 0 and len(out.struct.fields) == fields, name


# ---- oracles over 2,000 random bars with missing rows --------------------------------


def gappy_hl(seed: int) -> tuple[pl.DataFrame, np.ndarray]:
    """2,000 random (high, low) rows with nulls and NaN in each column; the mask of
    the rows the indicator steps on (neither value null nor NaN)."""
    bars = oracle.ohlcv(2000, seed=seed)
    rng = np.random.default_rng(seed)
    high = oracle.sprinkle(bars["high"], 0.03, seed=seed + 1)
    low = oracle.sprinkle(bars["low"], 0.03, seed=seed + 2)
    frame = pl.DataFrame({
        "high": pl.Series("high", high).scatter(np.nonzero(rng.random(2000) < 0.03)[0], None),
        "low": pl.Series("low", low).scatter(np.nonzero(rng.random(2000) < 0.03)[0], None),
    })
    stepped = ~(frame["high"].is_null() | frame["low"].is_null()).to_numpy()
    stepped &= ~(np.isnan(frame["high"].fill_null(0.0).to_numpy()) | np.isnan(frame["low"].fill_null(0.0).to_numpy()))
    return frame, stepped


def rolling(frame: pl.DataFrame, p: int) -> tuple[np.ndarray, np.ndarray]:
    """Highest high and lowest low of the last p rows (fewer at first)."""
    out = frame.select(pl.col("high").rolling_max(window_size=p, min_samples=1),
                       pl.col("low").rolling_min(window_size=p, min_samples=1))
    return out["high"].to_numpy(), out["low"].to_numpy()


@pytest.mark.parametrize("period", [1, 2, 5, 20, 55])
def test_donchian_against_rolling_extremes(period):
    """Class E: over the stepped rows, upper and lower are Polars' rolling_max and
    rolling_min (min_samples=1) and, from the period's row on, TA-Lib's MAX and MIN;
    null rows are null, NaN rows NaN."""
    frame, stepped = gappy_hl(31 + period)
    out = frame.select(plugin("donchian_channels", "high", "low", kwargs={"period": period})).to_series()
    null = (frame["high"].is_null() | frame["low"].is_null()).to_numpy()
    upper = out.struct.field("upper")
    assert upper.is_null().to_numpy().tolist() == null.tolist()
    assert np.isnan(upper.to_numpy()[~null & ~stepped]).all()
    clean = frame.filter(pl.Series(stepped))
    want_upper, want_lower = rolling(clean, period)
    got = {f: out.struct.field(f).to_numpy()[stepped] for f in ("upper", "middle", "lower")}
    oracle.compare(got["upper"], want_upper, "E", name="upper")
    oracle.compare(got["lower"], want_lower, "E", name="lower")
    oracle.compare(got["middle"], (want_upper + want_lower) * 0.5, "E", name="middle")
    if period >= 2:
        h, lo = clean["high"].to_numpy(), clean["low"].to_numpy()
        oracle.compare(got["upper"][period - 1:], talib.MAX(h, timeperiod=period)[period - 1:], "E", name="MAX")
        oracle.compare(got["lower"][period - 1:], talib.MIN(lo, timeperiod=period)[period - 1:], "E", name="MIN")


@pytest.mark.parametrize("p1,p2,p3", [(9, 26, 52), (1, 3, 2), (20, 5, 100)])
def test_ichimoku_against_rolling_extremes(p1, p2, p3):
    """Class E: over the stepped rows each line is the midpoint of the rolling extremes
    of its window and senkou A the mean of tenkan and kijun; every other row is NaN."""
    frame, stepped = gappy_hl(7 + p1)
    out = frame.select(plugin("ichimoku_cloud", "high", "low", kwargs={"p1": p1, "p2": p2, "p3": p3})).to_series()
    clean = frame.filter(pl.Series(stepped))
    mids = {}
    for name, p in (("tenkan", p1), ("kijun", p2), ("senkou_b", p3)):
        h, lo = rolling(clean, p)
        mids[name] = (h + lo) * 0.5
    mids["senkou_a"] = (mids["tenkan"] + mids["kijun"]) * 0.5
    for f in ("tenkan", "kijun", "senkou_a", "senkou_b"):
        v = out.struct.field(f)
        assert v.null_count() == 0, f
        v = v.to_numpy()
        assert np.isnan(v[~stepped]).all(), f
        oracle.compare(v[stepped], mids[f], "E", name=f)


def test_fractals_against_shifted_comparisons():
    """Class E: over the stepped rows, bearish is high[-2] strictly above high[-4],
    high[-3], high[-1] and high[0] (bullish likewise with the lows), built with shift;
    null and NaN rows are null. Prices rounded to a tenth so that ties occur."""
    frame, stepped = gappy_hl(5)
    frame = frame.with_columns(pl.all().round(1))
    out = frame.select(plugin("bill_williams_fractals", "high", "low")).to_series()
    clean = frame.filter(pl.Series(stepped))
    want = clean.select(
        pl.all_horizontal([pl.col("high").shift(2) > pl.col("high").shift(k) for k in (0, 1, 3, 4)])
        .fill_null(False).alias("bearish"),
        pl.all_horizontal([pl.col("low").shift(2) < pl.col("low").shift(k) for k in (0, 1, 3, 4)])
        .fill_null(False).alias("bullish"),
    )
    for f in ("bearish", "bullish"):
        v = out.struct.field(f)
        assert v.is_null().to_numpy().tolist() == (~stepped).tolist(), f
        assert v.filter(pl.Series(stepped)).to_list() == want[f].to_list(), f
        assert 10 < want[f].sum() < 400, f  # some fractals, not everywhere


def test_heikin_ashi_needs_four_inputs_before_any_type():
    """Three inputs of any types fail with "PANIC": presence is tested before type."""
    from family_conformance import PANIC, dtype_message, polars_error
    frame = pl.DataFrame({"s": ["a", "b"], "i": [1, 2], "f": [1.0, 2.0]})
    for args in (("s", "i", "f"), ("f", "f", "f"), ("i", "s", "s")):
        assert polars_error(frame, plugin("heikin_ashi", *args)) == PANIC, args
    assert polars_error(frame, plugin("heikin_ashi", "f", "f", "s", "i")) == dtype_message("str", "s")
