"""The custom plug-ins' shared contract, checked for every plug-in of the custom
declaration table through the generic conformance checks
(tests/family_conformance.py). Each plug-in that lands adds its row here."""
from __future__ import annotations

import pytest

import family_conformance as fc

HLC = ("high", "low", "close")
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
]


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", CUSTOM, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)
