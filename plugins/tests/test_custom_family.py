"""The custom plug-ins' shared contract, checked for every plug-in of the custom
declaration table through the generic conformance checks
(tests/family_conformance.py). Each plug-in that lands adds its row here."""
from __future__ import annotations

import polars as pl
import pytest

import family_conformance as fc

HLC = ("high", "low", "close")
HL = ("high", "low")
PERIOD_MULTIPLIER = (fc.Kwarg("period", "usize"), fc.Kwarg("multiplier", "f64"))

# One row per plug-in: name, the inputs it reads by position, its keyword record,
# its delivered struct and its row policy.
CUSTOM = [
    fc.PluginEntry("supertrend", HLC, "SupertrendKwargs", PERIOD_MULTIPLIER, {"period": 10, "multiplier": 3.0},
                   struct=("supertrend", ("supertrend", "direction")), policy="skip_nan",
                   extra_kwargs=({"period": 1, "multiplier": 0.5},)),
    fc.PluginEntry("keltner_channels", HLC, "KeltnerChannelsKwargs",
                   (fc.Kwarg("ema_period", "usize"), fc.Kwarg("atr_period", "usize"), fc.Kwarg("multiplier", "f64")),
                   {"ema_period": 20, "atr_period": 10, "multiplier": 2.0},
                   struct=("keltner_channels", ("upper", "middle", "lower")), policy="skip_missing",
                   extra_kwargs=({"ema_period": 3, "atr_period": 0, "multiplier": -1.5},)),
    fc.PluginEntry("atr_trailing_stop", HLC, "AtrTrailingStopKwargs", PERIOD_MULTIPLIER,
                   {"period": 14, "multiplier": 3.0}, struct=("atr_ts_output", ("stop", "direction")),
                   policy="skip_nan", extra_kwargs=({"period": 1, "multiplier": 1.0},)),
    fc.PluginEntry("donchian_channels", HL, "PeriodKwargs", (fc.Kwarg("period", "usize"),), {"period": 20},
                   struct=("donchian_data", ("upper", "middle", "lower")), policy="skip_missing",
                   extra_kwargs=({"period": 0}, {"period": 1})),
    fc.PluginEntry("ichimoku_cloud", HL, "IchimokuCloudKwargs",
                   (fc.Kwarg("p1", "usize"), fc.Kwarg("p2", "usize"), fc.Kwarg("p3", "usize")),
                   {"p1": 9, "p2": 26, "p3": 52},
                   struct=("ichimoku_output", ("tenkan", "kijun", "senkou_a", "senkou_b")), policy="skip_nan",
                   extra_kwargs=({"p1": 0, "p2": 1, "p3": 3},)),
    fc.PluginEntry("bill_williams_fractals", HL, "", (), {}, struct=("fractals_data", ("bearish", "bullish")),
                   policy="skip_missing", boolean=True),
    fc.PluginEntry("heikin_ashi", ("open", *HLC[:2], "close"), "", (), {},
                   struct=("heikin_ashi_output", ("ha_open", "ha_high", "ha_low", "ha_close")),
                   policy="skip_missing", presence_first=True),
    fc.PluginEntry("pivot_points", HLC, "", (), {}, struct=("pivot_output", ("p", "r1", "s1", "r2", "s2")),
                   policy="skip_missing", reported="pivot_points"),
    fc.PluginEntry("alma", ("series",), "AlmaKwargs",
                   (fc.Kwarg("period", "usize"), fc.Kwarg("offset", "f64"), fc.Kwarg("sigma", "f64")),
                   {"period": 9, "offset": 0.85, "sigma": 6.0}, policy="skip_missing", column="alma",
                   extra_kwargs=({"period": 1, "offset": 0.85, "sigma": 6.0}, {"period": 0, "offset": 0.5, "sigma": 1.0})),
    fc.PluginEntry("adaptive_ema", HLC, "AdaptiveEmaKwargs", (fc.Kwarg("period", "usize"), fc.Kwarg("pds", "usize")),
                   {"period": 10, "pds": 5}, policy="skip_missing", column="adaptive_ema", reported="adaptive_ema",
                   extra_kwargs=({"period": 3, "pds": 0},)),
    fc.PluginEntry("tradj_ema", HLC, "TRAdjEMAKwargs",
                   (fc.Kwarg("period", "usize"), fc.Kwarg("pds", "usize"), fc.Kwarg("mltp", "f64")),
                   {"period": 10, "pds": 5, "mltp": 1.0}, policy="skip_missing", column="tradj_ema",
                   extra_kwargs=({"period": 3, "pds": 0, "mltp": -2.0},)),
    fc.PluginEntry("autotune_filter", ("series",), "AutoTuneFilterKwargs",
                   (fc.Kwarg("window", "usize"), fc.Kwarg("bandwidth", "f64")),
                   {"window": 10, "bandwidth": 0.3}, policy="skip_missing", column="autotune",
                   extra_kwargs=({"window": 0, "bandwidth": 1.0},)),
    fc.PluginEntry("vortex_indicator", HLC, "VortexKwargs", (fc.Kwarg("period", "usize"),), {"period": 14},
                   struct=("vortex_output", ("vi_plus", "vi_minus")), reported="vortex", policy="skip_missing",
                   extra_kwargs=({"period": 0},)),
    fc.PluginEntry("wavetrend", HLC, "WaveTrendKwargs", tuple(fc.Kwarg(n, "usize") for n in ("n1", "n2", "n3")),
                   {"n1": 10, "n2": 21, "n3": 4}, struct=("wavetrend", ("wt1", "wt2")), policy="skip_missing",
                   extra_kwargs=({"n1": 1, "n2": 3, "n3": 1},)),
    fc.PluginEntry("rsmk", ("close", "open"), "RSMKKwargs", (fc.Kwarg("length", "usize"), fc.Kwarg("ema_length", "usize")),
                   {"length": 5, "ema_length": 3}, column="rsmk", policy="skip_missing", extra_kwargs=({"length": 0, "ema_length": 1},)),
    fc.PluginEntry("sdo", ("close",), "SdoKwargs",
                   tuple(fc.Kwarg(n, "usize") for n in ("lookback_period", "period", "ema_pds")),
                   {"lookback_period": 10, "period": 3, "ema_pds": 5}, column="sdo", reported="sdo", policy="skip_nan",
                   extra_kwargs=({"lookback_period": 1, "period": 1, "ema_pds": 0},)),
    fc.PluginEntry("rodc", ("series",), "RodcKwargs",
                   (fc.Kwarg("window_size", "usize"), fc.Kwarg("threshold", "f64"), fc.Kwarg("smooth_period", "usize")),
                   {"window_size": 10, "threshold": 0.5, "smooth_period": 5}, policy="skip_missing", delivered="rodc",
                   extra_kwargs=({"window_size": 0, "threshold": 0.0, "smooth_period": 1},
                                 {"window_size": 3, "threshold": -1.0, "smooth_period": 0})),
    fc.PluginEntry("gap_momentum", ("open", "close"), "GapMomentumKwargs",
                   (fc.Kwarg("period", "usize"), fc.Kwarg("signal_period", "usize")), {"period": 14, "signal_period": 9},
                   struct=("gap_momentum_result", ("gap_ratio", "gap_signal")), policy="skip_missing",
                   presence_first=True, extra_kwargs=({"period": 0, "signal_period": 0}, {"period": 1, "signal_period": 3})),
    fc.PluginEntry("harrington_adx", HLC, "HarringtonAdxKwargs",
                   (fc.Kwarg("adx_length", "usize"), fc.Kwarg("adx_smooth_length", "usize")),
                   {"adx_length": 14, "adx_smooth_length": 3}, policy="skip_missing", rows_from=2, delivered="high",
                   extra_kwargs=({"adx_length": 1, "adx_smooth_length": 0}, {"adx_length": 0, "adx_smooth_length": 1})),
    fc.PluginEntry("hma", ("series",), "HmaKwargs", (fc.Kwarg("period", "usize"),), {"period": 9},
                   policy="skip_missing", column="hma", reported="hma",
                   extra_kwargs=({"period": 1}, {"period": 0})),
    fc.PluginEntry("tema", ("series",), "TEMAKwargs", (fc.Kwarg("period", "usize"),), {"period": 10},
                   policy="skip_missing", column="tema", extra_kwargs=({"period": 1}, {"period": 0})),
    fc.PluginEntry("kalman", ("series",), "KalmanKwargs", (fc.Kwarg("q", "f64"), fc.Kwarg("r", "f64")),
                   {"q": 0.01, "r": 1.0}, policy="skip_missing", column="series",
                   extra_kwargs=({"q": 1.0, "r": 0.0}, {"q": 0.0, "r": 0.0})),
    fc.PluginEntry("mama", ("series",), "MamaKwargs", (fc.Kwarg("fastlimit", "f64"), fc.Kwarg("slowlimit", "f64")),
                   {"fastlimit": 0.5, "slowlimit": 0.05}, struct=("mama_result", ("mama", "fama")),
                   policy="skip_missing", extra_kwargs=({"fastlimit": 0.05, "slowlimit": 0.05},)),
    # The period column is the volume: far above maxperiod, except in the rows it is small.
    fc.PluginEntry("mavp", ("series", "volume"), "MavpKwargs",
                   (fc.Kwarg("minperiod", "usize"), fc.Kwarg("maxperiod", "usize"), fc.Kwarg("matype", "u8")),
                   {"minperiod": 2, "maxperiod": 30, "matype": 0}, policy="skip_missing", column="mavp",
                   extra_kwargs=({"minperiod": 0, "maxperiod": 1, "matype": 9}, {"minperiod": 1, "maxperiod": 0, "matype": 3})),
    fc.PluginEntry("mfi", ("high", "low", "close", "volume"), "MfiKwargs", (fc.Kwarg("period", "usize"),),
                   {"period": 14}, policy="skip_missing", column="mfi", extra_kwargs=({"period": 1}, {"period": 2})),
    fc.PluginEntry("sarext", HL, "SarExtKwargs",
                   tuple(fc.Kwarg(k, "f64") for k in (
                       "startvalue", "offsetonreverse", "accelerationinitlong", "accelerationlong",
                       "accelerationmaxlong", "accelerationinitshort", "accelerationshort", "accelerationmaxshort")),
                   {"startvalue": 0.0, "offsetonreverse": 0.0, "accelerationinitlong": 0.02, "accelerationlong": 0.02,
                    "accelerationmaxlong": 0.2, "accelerationinitshort": 0.02, "accelerationshort": 0.02,
                    "accelerationmaxshort": 0.2}, column="sarext",
                   extra_kwargs=({"startvalue": -50.0, "offsetonreverse": 0.01, "accelerationinitlong": 0.5,
                                  "accelerationlong": 0.0, "accelerationmaxlong": 0.1, "accelerationinitshort": -0.1,
                                  "accelerationshort": 0.03, "accelerationmaxshort": 0.3},)),
    fc.PluginEntry("ta_stddev", ("series",), "TaStddevKwargs", (fc.Kwarg("period", "usize"), fc.Kwarg("nbdev", "f64")),
                   {"period": 5, "nbdev": 2.0}, policy="skip_missing", column="ta_stddev",
                   extra_kwargs=({"period": 1, "nbdev": 1.0}, {"period": 0, "nbdev": -1.0})),
    fc.PluginEntry("ta_var", ("series",), "TaVarKwargs", (fc.Kwarg("period", "usize"), fc.Kwarg("nbdev", "f64")),
                   {"period": 5, "nbdev": 1.0}, policy="skip_missing", column="ta_var",
                   extra_kwargs=({"period": 1, "nbdev": 5.0},)),
    fc.PluginEntry("market_structure", HL, "MarketStructureKwargs", (fc.Kwarg("swing_strength", "usize"),),
                   {"swing_strength": 2},
                   struct=("market_structure_result", (
                       "bias", "last_high_price", "last_high_bar", "last_low_price", "last_low_bar", "has_flip",
                       "flip_bearish", "flip_price", "flip_bar", "flip_strength", "swing_depth", "bar_index")),
                   field_types=(pl.UInt32, pl.Float64, pl.UInt64, pl.Float64, pl.UInt64, pl.Boolean, pl.Boolean,
                                pl.Float64, pl.UInt64, pl.UInt32, pl.UInt32, pl.UInt64),
                   policy="skip_missing", extra_kwargs=({"swing_strength": 0}, {"swing_strength": 5})),
]


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", CUSTOM, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)
