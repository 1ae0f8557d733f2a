"""Flat and near-flat windows through real Polars: the values a flat window
defines (decided by an exact test on the window), correlations that stay in
[-1, 1] where the raw sums have no correct digit left, and the money flow index of
windows without flow on a side (decided by counting the flows)."""
import math

import numpy as np
import polars as pl
import pytest

from plugin_host import plugin

# Prices in cents that move, then hold for 12 rows: running sums no longer divide
# back to the held price.
MOVING = [100.37 + 0.13 * i + 0.07 * (i % 3) for i in range(30)]
HELD = MOVING + [100.37] * 12
PERIOD = 5
FLAT_ROWS = range(len(MOVING) + PERIOD - 1, len(HELD))


def run(name, columns, **kwargs):
    df = pl.DataFrame(columns)
    return df.select(plugin(name, *df.columns, kwargs=kwargs)).to_series().to_list()


@pytest.mark.parametrize(
    "name, extra, want",
    [
        ("var", {"nbdev": 1.0}, lambda v: 0.0),
        ("stddev", {"nbdev": 2.0}, lambda v: 0.0),
        ("linearreg", {}, lambda v: v),
        ("linearreg_slope", {}, lambda v: 0.0),
        ("linearreg_intercept", {}, lambda v: v),
        ("linearreg_angle", {}, lambda v: 0.0),
        ("tsf", {}, lambda v: v),
    ],
)
def test_one_column_flat_windows(name, extra, want):
    out = run(name, {"x": HELD}, timeperiod=PERIOD, **extra)
    for i in FLAT_ROWS:
        assert out[i] == want(HELD[i]), (name, i, out[i])


def test_cci_of_held_typical_prices_is_zero():
    high = [p + 0.41 for p in HELD]
    low = [p - 0.29 for p in HELD]
    out = run("cci", {"h": high, "l": low, "c": HELD}, timeperiod=3)
    assert all(out[i] == 0.0 for i in range(len(MOVING) + 2, len(HELD)))


def test_beta_of_a_still_regressor_is_zero():
    rng = np.random.default_rng(4)
    y = list(50.0 * np.exp(np.cumsum(0.01 * rng.standard_normal(len(HELD)))))
    out = run("beta", {"x": HELD, "y": y}, timeperiod=PERIOD)
    # Returns of the held rows are all 0 from row len(MOVING) + 1 on.
    assert all(out[i] == 0.0 for i in range(len(MOVING) + PERIOD, len(HELD)))


def test_correlations_are_possible():
    rng = np.random.default_rng(7)
    base = 1000.0 + np.floor(rng.random(2000) * 8000.0) / 8.0
    x = np.where(rng.random(2000) < 0.5, base, np.nextafter(base, 1e9))
    y = rng.random(2000) * 30.0
    for p in (2, 3, 30):
        out = np.array(run("correl", {"x": x, "y": y}, timeperiod=p), dtype=float)
        got = out[~np.isnan(out)]
        assert got.size > 0 and np.all(np.abs(got) <= 1.0), p
    # A held x against a moving y: no correlation.
    out = run("correl", {"x": HELD, "y": [float(i % 7) for i in range(len(HELD))]}, timeperiod=PERIOD)
    assert all(math.isnan(out[i]) for i in FLAT_ROWS)


# Moving bars (period 3), then windows with no positive flow or no flow at all: the
# running sums still held the rounding of the flows that left, and these rows gave
# -7e-14 and 400, -3e-14 and -inf, -50, 200, -8.5e-14. `last` holds what the last rows
# give: 100 for a window without negative flow (TA-Lib gives 0 where no flow at
# all), 0 for one with negative flow only.
MFI_CASES = {
    "400": ([9.6, 10.9, 9.4, 10.8, 9.4, 9.4, 9.4, 9.4], [2, 4, 8, 3, 1, 1, 1, 1], [0.0, 100.0]),
    "-inf": ([9.6, 9.7, 9.4, 9.9, 9.3, 9.3, 9.3, 9.3], [2, 2, 4, 8, 7, 1, 1, 1], [0.0, 100.0]),
    "-50": ([11.3, 9.8, 9.9, 9.4, 11.7, 11.7, 11.7, 11.7], [6, 7, 4, 1, 1, 1, 1, 1], [100.0, 100.0]),
    "200": ([9.6, 9.2, 9.6, 9.4, 10.1, 10.1, 10.1, 10.1], [2, 7, 4, 4, 8, 1, 1, 1], [100.0, 100.0]),
    "falling only": ([9.1, 10.2, 11.2, 11.3, 11.2, 11.1, 11.0], [6, 9, 9, 9, 1, 2, 3], [0.0]),
}


@pytest.mark.parametrize("spread", [0.0, 0.25], ids=["h=l=c", "bars with a range"])
@pytest.mark.parametrize("case", MFI_CASES)
def test_mfi_without_flow_on_a_side(case, spread):
    """Every value lies in [0, 100]; the windows without positive or without negative
    flow give the exact end; the same with a range around each close (held with it)."""
    close, volume, last = MFI_CASES[case]
    high = [c + spread for c in close]
    low = [c - spread for c in close]
    out = run("mfi", {"h": high, "l": low, "c": close, "v": [float(v) for v in volume]}, period=3)
    assert all(math.isnan(v) for v in out[:3])
    assert all(0.0 <= v <= 100.0 for v in out[3:]), out
    assert out[-len(last):] == last
