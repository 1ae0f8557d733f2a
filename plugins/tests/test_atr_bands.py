"""The ATR band and stop plug-ins through real Polars: supertrend, keltner_channels
and atr_trailing_stop. Their shared contract runs in test_custom_family.py; here
their own cases and the exponential-average oracle of the Keltner channels."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest

import oracle
from plugin_cases import NAN, assert_rows
from plugin_host import plugin

HLC = ("high", "low", "close")


def run_struct(name: str, rows: list[tuple], kwargs) -> dict[str, list]:
    """The plug-in over (high, low, close) rows (None for a null), field by field."""
    frame = pl.DataFrame([list(r) for r in rows], schema={c: pl.Float64 for c in HLC}, orient="row")
    out = frame.select(plugin(name, *HLC, kwargs=kwargs)).to_series()
    return {f: out.struct.field(f).to_list() for f in out.struct.fields}


BARS_5 = [(10, 8, 9), (11, 9, 10), (8, 6, 6.5), (7, 5, 6), (12, 9, 11)]


@pytest.mark.parametrize("name,rows,kwargs,want", [
    # First rows: true range 2, bands 11 / 7 (multiplier 1) or 9.2 / 8.8 (0.1).
    ("supertrend", [(10, 8, 9)], {"period": 14, "multiplier": 1.0}, {"supertrend": [7.0], "direction": [1.0]}),
    ("supertrend", [(10, 8, 8.5)], {"period": 3, "multiplier": 0.1},
     {"supertrend": [9.0 + 2 * 0.1], "direction": [-1.0]}),
    # Period 0 (factor 2) against 1 (factor 1): second true range 3, averages 4 and 3;
    # lower bands 10.5 - 4 = 6.5 (the previous 7 is kept) and 10.5 - 3 = 7.5.
    ("supertrend", [(10, 8, 9), (12, 9, 11)], {"period": 0, "multiplier": 1.0},
     {"supertrend": [7.0, 7.0], "direction": [1.0, 1.0]}),
    ("supertrend", [(10, 8, 9), (12, 9, 11)], {"period": 1, "multiplier": 1.0},
     {"supertrend": [7.0, 7.5], "direction": [1.0, 1.0]}),
    # A null or NaN row gives NaN in both fields and is passed over.
    ("supertrend", [(10, 8, 9), (None, 9, 10), (12, NAN, 11), (12, 9, 11)], {"period": 1, "multiplier": 1.0},
     {"supertrend": [7.0, NAN, NAN, 7.5], "direction": [1.0, NAN, NAN, 1.0]}),
    ("supertrend", [(None, None, None)] * 3, {"period": 5, "multiplier": 2.0},
     {"supertrend": [NAN] * 3, "direction": [NAN] * 3}),
    # The trailing stop: period 1 (the row's own true range) and period 3 (halfway).
    ("atr_trailing_stop", BARS_5, {"period": 1, "multiplier": 1.0},
     {"stop": [7, 8, 10.5, 8, 5], "direction": [1, 1, -1, -1, 1]}),
    ("atr_trailing_stop", BARS_5[:3], {"period": 3, "multiplier": 2.0}, {"stop": [5, 6, 6], "direction": [1, 1, 1]}),
    ("atr_trailing_stop", BARS_5[:3], [3, 2], {"stop": [5, 6, 6], "direction": [1, 1, 1]}),  # sequence form
    ("atr_trailing_stop", BARS_5[:3], {"period": 3, "multiplier": 2}, {"stop": [5, 6, 6], "direction": [1, 1, 1]}),
    # The true range after a skipped row uses the close of the last stepped row (6.5).
    ("atr_trailing_stop", [*BARS_5[:3], (NAN, 1, 1), (None, 1, 1), *BARS_5[3:]], {"period": 1, "multiplier": 1.0},
     {"stop": [7, 8, 10.5, NAN, NAN, 8, 5], "direction": [1, 1, -1, NAN, NAN, -1, 1]}),
    ("atr_trailing_stop", [(10, 8, 9)], {"period": 14, "multiplier": 3.0}, {"stop": [3.0], "direction": [1.0]}),
    # Keltner: first bar (13, 9, 5); a null row stays null, a NaN row is NaN; neither steps.
    ("keltner_channels", [(10, 8, 9)], {"ema_period": 20, "atr_period": 10, "multiplier": 2.0},
     {"upper": [13.0], "middle": [9.0], "lower": [5.0]}),
    ("keltner_channels", [(10, 8, 9), (None, 1, 1), (1, NAN, 1), (12, 9, 12)],
     {"ema_period": 3, "atr_period": 1, "multiplier": 1.0},
     {"upper": [11.0, None, NAN, 13.0], "middle": [9.0, None, NAN, 10.0], "lower": [7.0, None, NAN, 7.0]}),
    ("keltner_channels", [(10, 8, 9)], (5, 5, -1), {"upper": [7.0], "middle": [9.0], "lower": [11.0]}),
])
def test_rows(name, rows, kwargs, want):
    got = run_struct(name, rows, kwargs)
    assert list(got) == list(want)
    for field, values in want.items():
        assert_rows(got[field], [v if v is None else float(v) for v in values], f"{name} {field}")


def test_null_row_is_absent(bars):
    """Keltner over rows r0, r1 (null), r2 equals a call over r0 and r2 alone at r2; the
    two stops continue after a skipped row as if it were not there."""
    frame = pl.DataFrame({c: bars[c][:300] for c in HLC})
    skip = pl.Series(np.arange(300) % 7 == 3)
    gappy = frame.with_columns(frame["low"].scatter(np.nonzero(skip.to_numpy())[0], None))
    kept = frame.filter(~skip)
    for name, kwargs in (("keltner_channels", {"ema_period": 5, "atr_period": 3, "multiplier": 1.5}),
                         ("supertrend", {"period": 5, "multiplier": 2.0}),
                         ("atr_trailing_stop", {"period": 5, "multiplier": 2.0})):
        got = gappy.select(plugin(name, *HLC, kwargs=kwargs)).to_series()
        want = kept.select(plugin(name, *HLC, kwargs=kwargs)).to_series()
        assert got.filter(~skip).equals(want), name
        skipped = got.filter(skip)
        for f in skipped.struct.fields:
            values = skipped.struct.field(f)
            assert values.is_null().all() if name == "keltner_channels" else values.is_nan().all(), (name, f)


def test_directions_are_signs(bars):
    frame = pl.DataFrame({c: bars[c] for c in HLC})
    for name in ("supertrend", "atr_trailing_stop"):
        out = frame.select(plugin(name, *HLC, kwargs={"period": 10, "multiplier": 1.0})).to_series()
        d = out.struct.field("direction")
        assert set(d.unique().to_list()) == {1.0, -1.0}, name  # both sides occur on a walk


def test_keltner_against_polars_ewm_mean():
    """Class R (rounding only): the middle line is Polars' ewm_mean(alpha = 2 / (n + 1),
    adjust = False) of the typical price, and (upper - middle) / multiplier the same
    average of the true range (high - low on the first row)."""
    bars = oracle.ohlcv(2000, seed=23)
    frame = pl.DataFrame({c: bars[c] for c in HLC})
    for ema_period, atr_period, multiplier in ((20, 10, 2.0), (7, 30, 0.5), (1, 2, 3.0)):
        out = frame.select(plugin("keltner_channels", *HLC, kwargs={
            "ema_period": ema_period, "atr_period": atr_period, "multiplier": multiplier})).to_series()
        prev = pl.col("close").shift(1)
        ref = frame.select(
            ((pl.col("high") + pl.col("low") + pl.col("close")) / 3)
            .ewm_mean(alpha=2 / (ema_period + 1), adjust=False).alias("middle"),
            pl.max_horizontal(pl.col("high") - pl.col("low"), (pl.col("high") - prev).abs(), (pl.col("low") - prev).abs())
            .ewm_mean(alpha=2 / (atr_period + 1), adjust=False).alias("atr"),
        )
        middle = out.struct.field("middle").to_numpy()
        width = (out.struct.field("upper").to_numpy() - middle) / multiplier
        oracle.compare(middle, ref["middle"].to_numpy(), "R", name="middle")
        oracle.compare(width, ref["atr"].to_numpy(), "R", name="atr")
        oracle.compare(middle - out.struct.field("lower").to_numpy(), width * multiplier, "R", name="lower")
