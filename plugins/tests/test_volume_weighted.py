"""The volume-weighted plug-ins through real Polars: vfi, vpn and anchored_vwap.
Their shared contract runs in test_custom_family.py; here their own cases and the
references built from Polars, numpy and scipy."""
from __future__ import annotations

import math

import numpy as np
import polars as pl
import pytest
from scipy.signal import lfilter, lfiltic

import oracle
from plugin_cases import INF, NAN, ComputedNaN, assert_rows
from plugin_host import plugin

HLCV = ("high", "low", "close", "volume")
VFI = {"period": 130, "coef": 0.2, "vcoef": 2.5, "smoothing_period": 3}
VPN = {"period": 30, "smooth_period": 3}


def run_bars(name: str, rows: list[tuple], kwargs) -> list:
    """The plug-in over (high, low, close, volume) rows (None for a null)."""
    frame = pl.DataFrame({c: pl.Series(c, [r[k] for r in rows], dtype=pl.Float64) for k, c in enumerate(HLCV)})
    return frame.select(plugin(name, *HLCV, kwargs=kwargs)).to_series().to_list()


def flat(price: float, volume: float | None) -> tuple:
    """A bar whose high, low and close (so its typical price) are all `price`."""
    return (price, price, price, volume)


@pytest.mark.parametrize("name,rows,kwargs,want", [
    ("vfi", [(12, 8, 10, 500)], VFI, [0.0]),
    ("vfi", [flat(10, 0), flat(11, 0), flat(9, 0)], VFI, [0.0] * 3),
    ("vfi", [flat(10, 5), flat(11, 5)], {**VFI, "period": 0}, [ComputedNaN()] * 2),
    ("vfi", [flat(10, 5), flat(11, 5)], [0, 0.2, 2.5, 3], [ComputedNaN()] * 2),  # sequence form
    # Every move counts (coef 0), smoothing 1 passes raw through: references 2 (the new mean
    # after a zero average), then 2 (the mean before the bar), then 3.
    ("vfi", [flat(10, 0), flat(11, 4), flat(12, 2), flat(11, 6)],
     {"period": 2, "coef": 0, "vcoef": 100, "smoothing_period": 1}, [0.0, 2.0, 3.0, -4 / 3]),
    # A null or NaN row is null or NaN and not stepped: the next row is a first row again.
    ("vfi", [flat(10, None), (NAN, 1, 1, 1), (INF, 8, 10, 5), (12, 8, 10, 500)], VFI, [None, NAN, NAN, 0.0]),
    ("vpn", [(12, 8, 10, 500)], VPN, [0.0]),
    ("vpn", [flat(10, 0), flat(11, 0), flat(9, 0)], VPN, [0.0] * 3),
    ("vpn", [flat(10, 5), flat(11, 5)], {"period": 0, "smooth_period": 3}, [ComputedNaN()] * 2),
    # Period 1: atr is the bar's true range, 1; a rise of 1 > 0.1 counts all 50, a fall all 40.
    ("vpn", [flat(10, 100), flat(11, 50), flat(10, 40)], {"period": 1, "smooth_period": 9}, [0.0, 100.0, -100.0]),
    ("vpn", [flat(10, 100), flat(11, 50)], [1, 9], [0.0, 100.0]),  # sequence form
    ("vpn", [flat(10, 100), flat(11, None), (11, 11, -INF, 3), flat(11, 50)], {"period": 1, "smooth_period": 9},
     [0.0, None, NAN, 100.0]),
])
def test_flow_rows(name, rows, kwargs, want):
    assert_rows(run_bars(name, rows, kwargs), want, f"{name} {kwargs}")


def vwap(prices, volumes, anchors) -> list:
    frame = pl.DataFrame({"price": pl.Series(prices, dtype=pl.Float64), "volume": pl.Series(volumes, dtype=pl.Float64),
                          "anchor": pl.Series(anchors, dtype=pl.Boolean)})
    return frame.select(plugin("anchored_vwap", "price", "volume", "anchor")).to_series().to_list()


@pytest.mark.parametrize("prices,volumes,anchors,want", [
    ([10, 12, 20], [100, 300, 50], [False, False, True], [10, 11.5, 20]),
    ([10, 20, 30], [1, 1, 2], [False, False, True], [10, 15, 30]),
    ([10, 20], [1, 3], [False, False], [10, 17.5]),
    ([10, 20], [1, 3], [True, False], [10, 17.5]),  # an anchor on the first row changes nothing
    ([10, 20, 30], [0, 2, 2], [False, False, False], [0.0, 20, 25]),  # no volume yet: 0.0
    ([10, 20, 30], [5, 0, 1], [False, True, False], [10, 0.0, 30]),  # an anchor with no volume
    # A missing anchor never restarts.
    ([10, 20, 30], [1, 3, 4], [False, None, None], [10, 17.5, 23.75]),
    # A NaN or missing price or volume is NaN or missing on its row alone, and is not summed.
    ([10, 20, 30, 40, 50], [1, NAN, 1, None, 2], [False, False, False, False, True], [10, NAN, 20, None, 50]),
    ([10, None, NAN, 30], [1, 1, 1, 1], [False, False, False, False], [10, None, NAN, 20]),
    # An infinite price stays in the sums until the next anchor.
    ([10, INF, 30, 40], [1, 1, 1, 1], [False, False, False, True], [10, INF, INF, 40]),
])
def test_anchored_vwap_rows(prices, volumes, anchors, want):
    assert_rows(vwap(prices, volumes, anchors), [None if w is None else float(w) for w in want], "anchored_vwap")


def test_anchored_vwap_against_segment_sums():
    """Class E: within each anchor segment (Polars' cum_sum of the anchor), the running
    sums of price x volume and of volume, divided; rows with a missing anchor join the
    running segment."""
    b = oracle.ohlcv(2000, seed=37)
    rng = np.random.default_rng(37)
    anchor = pl.Series("anchor", rng.random(2000) < 0.02).scatter(np.nonzero(rng.random(2000) < 0.03)[0], None)
    volume = b["volume"] * (rng.random(2000) < 0.9)  # some zero volumes
    frame = pl.DataFrame({"price": b["close"], "volume": volume, "anchor": anchor})
    got = frame.select(plugin("anchored_vwap", "price", "volume", "anchor")).to_series().to_numpy()
    segment = pl.col("anchor").fill_null(False).cum_sum()
    ref = frame.select(
        (pl.col("price") * pl.col("volume")).cum_sum().over(segment).alias("pv"),
        pl.col("volume").cum_sum().over(segment).alias("v"),
    )
    pv, v = ref["pv"].to_numpy(), ref["v"].to_numpy()
    with np.errstate(invalid="ignore", divide="ignore"):
        want = np.where(v == 0.0, 0.0, pv / v)
    oracle.compare(got, want, "E", name="anchored_vwap")
    assert (v == 0.0).any() and frame["anchor"].sum() > 10


# ---- references on 2,000 random bars ------------------------------------------------


@pytest.fixture(scope="module")
def walk() -> pl.DataFrame:
    b = oracle.ohlcv(2000, seed=137)
    return pl.DataFrame({c: b[c] for c in HLCV})


def window_means(x: np.ndarray, p: int) -> np.ndarray:
    return pl.Series(x).rolling_mean(p, min_samples=1).to_numpy()


@pytest.mark.parametrize("period,coef,vcoef,smoothing", [(130, 0.2, 2.5, 3), (20, 0.1, 1.5, 10), (1, 0.0, 1.0, 1)])
def test_vfi_against_numpy(walk, period, coef, vcoef, smoothing):
    """Class R: the indicator composed step by step in numpy: log returns of the typical
    price, their population deviation over the last 30, the cut-off, rolling volume
    means under the reference rule, capped signed flows, their rolling sums over the
    reference, and Polars' ewm_mean(adjust=False)."""
    high, low, close, volume = (walk[c].to_numpy() for c in HLCV)
    got = walk.select(plugin("vfi", *HLCV, kwargs={"period": period, "coef": coef, "vcoef": vcoef,
                                                   "smoothing_period": smoothing})).to_series().to_numpy()
    tp = (high + low + close) / 3
    r = np.concatenate([[0.0], np.diff(np.log(tp))])
    sd = np.array([np.std(r[max(0, i - 29): i + 1]) for i in range(len(r))])
    cutoff = close * (sd * coef)
    means = window_means(volume, period)  # the mean after each bar's volume entered
    before = np.concatenate([[0.0], means[:-1]])
    vave = np.where(before != 0.0, before, means)
    capped = np.fmin(volume, vcoef * vave)
    move = np.concatenate([[0.0], np.diff(tp)])
    flow = np.where(move > cutoff, capped, np.where(move < -cutoff, -capped, 0.0))
    sums = pl.Series(flow).rolling_sum(period, min_samples=1).to_numpy()
    raw = pl.Series(sums / vave)
    want = raw.ewm_mean(alpha=2 / (smoothing + 1), adjust=False).to_numpy()
    oracle.compare(got, want, "R", name="vfi")
    assert np.count_nonzero(flow > 0) > 50 and np.count_nonzero(flow < 0) > 50


def ultimate_smoother(x: np.ndarray, period: int) -> np.ndarray:
    """The two-pole ultimate smoother: the input for three bars, then scipy's lfilter
    from the fourth on, its state seeded from the first three."""
    a = math.exp(-4.442212012175967 / period)
    c2 = 2 * a * math.cos(4.442212012175967 / period)
    c3 = -a * a
    c1 = (1 + c2 - c3) / 4
    b_coefs, a_coefs = [1 - c1, 2 * c1 - c2, -(c1 + c3)], [1, -c2, -c3]
    zi = lfiltic(b_coefs, a_coefs, y=[x[2], x[1]], x=[x[2], x[1]])
    return np.concatenate([x[:3], lfilter(b_coefs, a_coefs, x[3:], zi=zi)[0]])


@pytest.mark.parametrize("period,smooth", [(30, 3), (14, 10), (2, 20)])
def test_vpn_against_rolling_means_and_lfilter(walk, period, smooth):
    """Class R: the exponential true range from Polars' ewm_mean, positive, negative and
    all volume averaged by rolling_mean, and the smoother by scipy.signal.lfilter."""
    high, low, close, volume = (walk[c].to_numpy() for c in HLCV)
    got = walk.select(plugin("vpn", *HLCV, kwargs={"period": period, "smooth_period": smooth})).to_series().to_numpy()
    prev = pl.col("close").shift(1)
    atr = walk.select(
        pl.max_horizontal(pl.col("high") - pl.col("low"), (pl.col("high") - prev).abs(), (pl.col("low") - prev).abs())
        .ewm_mean(alpha=2 / (period + 1), adjust=False)).to_series().to_numpy()
    tp = (high + low + close) / 3
    d = np.concatenate([[0.0], np.diff(tp)])
    t = 0.1 * atr
    vp = np.where(d > t, volume, 0.0)
    vn = np.where(d < -t, volume, 0.0)
    vp[0] = vn[0] = 0.0
    raw = (window_means(vp, period) - window_means(vn, period)) / window_means(volume, period) * 100
    oracle.compare(got, ultimate_smoother(raw, smooth), "R", scale=100.0, name="vpn")
    assert np.count_nonzero(vp) > 100 and np.count_nonzero(vn) > 100
