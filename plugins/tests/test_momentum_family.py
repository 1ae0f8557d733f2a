"""The momentum family's shared contract, checked for every plug-in of the family
through the generic conformance checks (tests/family_conformance.py)."""
from __future__ import annotations

import pytest

import family_conformance as fc

SERIES = ("series",)
HL = ("high", "low")
HLC = ("high", "low", "close")

# One row per plug-in: name and the inputs it reads, by position.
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
]


@pytest.mark.parametrize("check", fc.CHECKS, ids=lambda c: c.__name__.removeprefix("check_"))
@pytest.mark.parametrize("entry", FAMILY, ids=str)
def test_conformance(entry, check, bars):
    check(entry, bars)
