"""The momentum family's shared contract, checked for every plug-in of the family
through the generic conformance checks (tests/family_conformance.py)."""
from __future__ import annotations

from dataclasses import replace

import pytest

import family_conformance as fc

SERIES = ("series",)
HL = ("high", "low")
HLC = ("high", "low", "close")


def usize_fields(*names: str) -> tuple[fc.Kwarg, ...]:
    return tuple(fc.Kwarg(n, "usize") for n in names)


# One row per plug-in: name, the inputs it reads by position, its keyword record and
# its result.
FAMILY = [
    fc.single_period("cmo", SERIES),
    fc.single_period("mom", SERIES),
    fc.single_period("roc", SERIES),
    fc.single_period("rocp", SERIES),
    fc.single_period("rocr", SERIES),
    fc.single_period("rocr100", SERIES),
    fc.single_period("trix", SERIES),
    fc.single_period("plus_dm", HL),
    fc.single_period("minus_dm", HL),
    fc.single_period("plus_di", HLC),
    fc.single_period("minus_di", HLC),
    fc.single_period("dx", HLC),
    fc.single_period("adx", HLC),
    fc.single_period("adxr", HLC),
    fc.single_period("cci", HLC),
    fc.single_period("willr", HLC),
    fc.single_period("aroonosc", HL),
    replace(fc.single_period("aroon", HL), struct=("aroon", ("down", "up"))),
    fc.PluginEntry("ultosc", HLC, "UltoscKwargs", usize_fields("timeperiod1", "timeperiod2", "timeperiod3"),
                   {"timeperiod1": 3, "timeperiod2": 5, "timeperiod3": 8},
                   extra_kwargs=({"timeperiod1": 8, "timeperiod2": 2, "timeperiod3": 5},)),
    *(fc.PluginEntry(name, SERIES, "ApoKwargs", (*usize_fields("fastperiod", "slowperiod"), fc.Kwarg("matype", "u8")),
                     {"fastperiod": 3, "slowperiod": 7, "matype": 0},
                     extra_kwargs=({"fastperiod": 7, "slowperiod": 3, "matype": 1},))
      for name in ("apo", "ppo")),
    fc.PluginEntry("sar", HL, "SarKwargs", (fc.Kwarg("optinacceleration", "f64"), fc.Kwarg("optinmaximum", "f64")),
                   {"optinacceleration": 0.02, "optinmaximum": 0.2},
                   extra_kwargs=({"optinacceleration": 0.3, "optinmaximum": 0.1},)),
    fc.PluginEntry("stoch", HLC, "StochKwargs",
                   (*usize_fields("fastk_period", "slowk_period"), fc.Kwarg("slowk_matype", "u8"),
                    *usize_fields("slowd_period"), fc.Kwarg("slowd_matype", "u8")),
                   {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3, "slowd_matype": 0},
                   struct=("stoch", ("slowk", "slowd")),
                   extra_kwargs=({"fastk_period": 4, "slowk_period": 3, "slowk_matype": 1, "slowd_period": 2,
                                  "slowd_matype": 1},)),
    fc.PluginEntry("stochf", HLC, "StochfKwargs",
                   (*usize_fields("fastk_period", "fastd_period"), fc.Kwarg("fastd_matype", "u8")),
                   {"fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}, struct=("stochf", ("fastk", "fastd")),
                   extra_kwargs=({"fastk_period": 3, "fastd_period": 4, "fastd_matype": 1},)),
    fc.PluginEntry("stochrsi", SERIES, "StochrsiKwargs",
                   (*usize_fields("timeperiod", "fastk_period", "fastd_period"), fc.Kwarg("fastd_matype", "u8")),
                   {"timeperiod": 5, "fastk_period": 5, "fastd_period": 3, "fastd_matype": 0},
                   struct=("stochrsi", ("fastk", "fastd")),
                   extra_kwargs=({"timeperiod": 3, "fastk_period": 4, "fastd_period": 3, "fastd_matype": 1},)),
]


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)
