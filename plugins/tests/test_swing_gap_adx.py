"""The swing-count, gap and ADX oscillators through real Polars: rodc,
gap_momentum and harrington_adx. Their shared contract runs in
test_custom_family.py; here their own cases and the oracles."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
import talib

import oracle
from family_conformance import PANIC, polars_error
from plugin_cases import NAN, ComputedNaN, assert_rows
from plugin_host import plugin

INF = float("inf")
CNAN = ComputedNaN("nan")  # 0 / 0 or inf - inf: any NaN bits


def rows(values: list) -> list:
    return [v if v is None or isinstance(v, float) else float(v) for v in values]


def frame_of(columns: dict[str, list]) -> pl.DataFrame:
    return pl.DataFrame({k: pl.Series(k, v, dtype=pl.Float64) for k, v in columns.items()})


def rodc(xs: list, window_size: int, threshold: float, smooth_period: int) -> list:
    kw = {"window_size": window_size, "threshold": threshold, "smooth_period": smooth_period}
    return frame_of({"x": xs}).select(plugin("rodc", "x", kwargs=kw)).to_series().to_list()


@pytest.mark.parametrize("xs,window,threshold,smooth,want", [
    # 0.0 (not NaN) until the window is full; a monotonic window counts one swing.
    ([1, 2, 3, 4, 5, 6], 4, 1.0, 3, [0, 0, 0, 0, 25, 25]),
    # The drop 11 -> 8 turns; the rise 8 -> 9 is below the threshold: two swings.
    ([10, 11, 10.5, 8, 9], 4, 2.0, 1, [0, 0, 0, 0, 50]),
    ([1, 3, 2, 4], 2, 1.0, 1, [0, 0, 100, 150]),
    ([1, 3, 2, 4], 2, 1.0, 2, [0, 0, 100, 125]),
    ([1, 3, 2, 4], 2, 1.0, 0, [0, 0, CNAN, CNAN]),
    # Threshold 0: a repeat of the current extreme is a turn.
    ([5, 5, 5], 1, 0.0, 1, [0, 200, 200]),
    # window_size 0: 100 / 0 on every row, whose average is infinite.
    ([1, 2, 3, 4], 0, 1.0, 2, [INF, INF, INF, INF]),
    # A missing or NaN row takes no place in the window: 1, 3, 2, 4 as above.
    ([1, None, 3, NAN, 2, 4], 2, 1.0, 1, [0, None, 0, NAN, 100, 150]),
    ([None, None], 2, 1.0, 1, [None, None]),
])
def test_rodc_rows(xs, window, threshold, smooth, want):
    assert_rows(rodc(xs, window, threshold, smooth), rows(want), "rodc")


def gap_rows(opens: list, closes: list, period: int, signal_period) -> tuple[list, list]:
    out = frame_of({"open": opens, "close": closes}).select(
        plugin("gap_momentum", "open", "close", kwargs={"period": period, "signal_period": signal_period})).to_series()
    return out.struct.field("gap_ratio").to_list(), out.struct.field("gap_signal").to_list()


@pytest.mark.parametrize("opens,closes,period,signal,ratio,sig", [
    # An up-gap of 1 against a down-gap of 0.5.
    ([10, 11, 10.5], [10, 11, 10.5], 3, 2, [1, 1, 200], [1, 1, 100.5]),
    # Up-gaps only: 1.0, not a large value.
    ([10, 11, 12], [10, 11, 12], 3, 1, [1, 1, 1], [1, 1, 1]),
    ([10, 9, 11], [10, 9, 11], 0, 1, [1, 1, 1], [1, 1, 1]),
    ([10, 9, 11], [10, 9, 11], 3, 0, [1, 0, 200], [CNAN, CNAN, CNAN]),
    # Once the down-gaps 0.3 and 0.4 have left the window the down sum is 0.0
    # exactly, so the next up-gap gives 1.0 (adding and subtracting leaves a residue).
    ([1, 0.7, 0.3, 0.3, 0.5], [1, 0.7, 0.3, 0.3, 0.5], 2, 1, [1, 0, 0, 0, 1], [1, 0, 0, 0, 1]),
    # An infinite open is data: its up-gap counts until it leaves the window.
    ([10, INF, 9, 10, 11], [10, 10, 9, 10, 11], 2, 2, [1, 1, INF, 100, 1], [1, 1, INF, INF, 50.5]),
    # A missing open or close is missing on its row and not stepped: the gap of
    # the next row is taken from the last stepped close.
    ([10, None, 11, 10.5, NAN], [10, 9, 11, 10.5, 1], 3, 2, [1, None, 1, 200, NAN], [1, None, 1, 100.5, NAN]),
    ([10, 9, 11, 10.5], [10, None, 11, 10.5], 3, 2, [1, None, 1, 200], [1, None, 1, 100.5]),
])
def test_gap_momentum_rows(opens, closes, period, signal, ratio, sig):
    got_ratio, got_sig = gap_rows(opens, closes, period, signal)
    assert_rows(got_ratio, rows(ratio), "gap_ratio")
    assert_rows(got_sig, rows(sig), "gap_signal")


def test_gap_momentum_needs_both_inputs_before_any_type():
    frame = pl.DataFrame({"s": ["a", "b"], "i": [1, 2], "f": [1.0, 2.0]})
    for arg in ("s", "i", "f"):
        assert polars_error(frame, plugin("gap_momentum", arg, kwargs={"period": 2, "signal_period": 2})) == PANIC


@pytest.mark.parametrize("period,signal_period", [(1, 1), (5, 3), (14, 9), (60, 20)])
def test_gap_momentum_against_rolling_sums(period, signal_period):
    """Class R: over the stepped rows, the ratio is 100 x rolling_sum(up) /
    rolling_sum(down) (min_samples=1; 1.0 where no down-gap is in the window) and
    the signal its rolling_mean; a running sum and Polars' sums differ in rounding."""
    bars = oracle.ohlcv(4000, seed=period)
    rng = np.random.default_rng(period)
    opens = pl.Series("open", oracle.sprinkle(bars["open"], 0.02, seed=1)).scatter(
        np.nonzero(rng.random(4000) < 0.02)[0], None)
    frame = pl.DataFrame({"open": opens, "close": bars["close"]})
    out = frame.select(plugin("gap_momentum", "open", "close",
                              kwargs={"period": period, "signal_period": signal_period})).to_series()
    stepped = ~(frame["open"].is_null() | frame["open"].is_nan()).to_numpy()
    clean = frame.filter(pl.Series(stepped))
    gap = clean["open"] - clean["close"].shift(1).fill_null(clean["open"][0])
    ups = gap.clip(lower_bound=0.0).rolling_sum(period, min_samples=1)
    downs_in = (gap < 0).cast(pl.Int64).rolling_sum(period, min_samples=1).to_numpy()
    downs = (-gap).clip(lower_bound=0.0).rolling_sum(period, min_samples=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.where(downs_in > 0, ups.to_numpy() * 100.0 / downs.to_numpy(), 1.0)
    signal = pl.Series(ratio).rolling_mean(signal_period, min_samples=1).to_numpy()
    got_ratio = out.struct.field("gap_ratio").to_numpy()
    got_sig = out.struct.field("gap_signal").to_numpy()
    oracle.compare(got_ratio[stepped], ratio, "R", name="gap_ratio")
    oracle.compare(got_sig[stepped], signal, "R", name="gap_signal")
    assert np.isnan(got_ratio[~stepped & ~frame["open"].is_null().to_numpy()]).all()


def harrington(columns: dict[str, list], adx_length=2, adx_smooth_length=1) -> pl.Series:
    kw = {"adx_length": adx_length, "adx_smooth_length": adx_smooth_length}
    return frame_of(columns).select(plugin("harrington_adx", "high", "low", "close", kwargs=kw)).to_series()


def test_harrington_rows():
    # adx_length 2: ADX 50 on bar 2 (+DI 40, -DI 0); on bar 3 ADX 25 + 50 / 3,
    # negative since -DI leads there.
    bars = {"high": [10, 12, 11], "low": [8, 9, 7], "close": [9, 11, 8]}
    assert_rows(harrington(bars).to_list(), [0.0, 50.0, -41.66666666666667], "harrington")
    assert_rows(harrington(bars, 2, 2).to_list(), [0.0, 50.0, 41.66666666666667], "two-bar means")
    # A missing or NaN row is skipped without a step.
    gappy = {"high": [10, 99, 12, NAN, 11], "low": [8, None, 9, 1, 7], "close": [9, 1, 11, 1, 8]}
    assert_rows(harrington(gappy).to_list(), [0.0, None, 50.0, NAN, -41.66666666666667], "gappy")
    assert np.isnan(harrington({"high": [5.0], "low": [1.0], "close": [NAN]}).to_list()[0])  # not a first bar
    assert harrington({"high": [5.0, 7.0], "low": [1.0, 2.0], "close": [4.0, 6.0]}).to_list()[0] == 0.0


def test_harrington_row_count_from_close():
    """The close sets the row count; a longer close (a shorter high or low) fails."""
    frame = pl.DataFrame({"high": [10.0, 12, 11], "low": [8.0, 9, 7], "close": [9.0, 11, 8]})
    kw = {"adx_length": 2, "adx_smooth_length": 1}
    out = frame.select(plugin("harrington_adx", "high", "low", pl.col("close").head(2), kwargs=kw)).to_series()
    assert out.name == "high" and out.to_list() == [0.0, 50.0]
    for short in ("high", "low"):
        args = [pl.col(c).head(2) if c == short else pl.col(c) for c in ("high", "low", "close")]
        assert polars_error(frame, plugin("harrington_adx", *args, kwargs=kw)) == PANIC


@pytest.mark.parametrize("adx_length,adx_smooth_length", [(14, 3), (5, 1), (30, 10)])
def test_harrington_against_talib(adx_length, adx_smooth_length):
    """Class C(b), b = 30 x adx_length, on a 5,000-bar random walk: the magnitude is
    talib.ADX once both seedings have decayed, and the sign follows the
    adx_smooth_length-bar means of talib.PLUS_DI and talib.MINUS_DI (rows where the
    means nearly tie are left out: rounding may decide those)."""
    bars = oracle.ohlcv(5000, seed=adx_length)
    h, lo, c = bars["high"], bars["low"], bars["close"]
    out = pl.DataFrame({"high": h, "low": lo, "close": c}).select(
        plugin("harrington_adx", "high", "low", "close",
               kwargs={"adx_length": adx_length, "adx_smooth_length": adx_smooth_length})).to_series().to_numpy()
    b = 30 * adx_length
    oracle.compare(np.abs(out), talib.ADX(h, lo, c, timeperiod=adx_length), ("C", b), name="|harrington|")
    spread = (pl.Series(talib.PLUS_DI(h, lo, c, timeperiod=adx_length)).rolling_mean(adx_smooth_length)
              - pl.Series(talib.MINUS_DI(h, lo, c, timeperiod=adx_length)).rolling_mean(adx_smooth_length)).to_numpy()
    clear = np.abs(spread[b:]) > 1e-6
    assert clear.mean() > 0.99
    assert (np.sign(out[b:])[clear] == np.sign(spread[b:])[clear]).all()
    assert (out[b:] < 0).any() and (out[b:] > 0).any()
