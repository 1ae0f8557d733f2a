"""The filters defined in the plug-ins themselves, through real Polars:
kinematic_kalman, zlema, reverse_ema and obvm. Their shared contract (keywords,
types, lengths, the skip of missing and NaN rows) runs in test_custom_family.py;
here their own rows and their references (statsmodels' local-linear-trend filter,
Polars' ewm_mean, scipy's lfilter, a numpy on-balance volume)."""
from __future__ import annotations

import numpy as np
import polars as pl
import pytest
from scipy.signal import lfilter, lfilter_zi
from statsmodels.tsa.statespace.structural import UnobservedComponents

import oracle
from family_conformance import polars_error
from plugin_cases import INF, NAN, ComputedNaN, assert_rows, run
from plugin_host import plugin

KALMAN_ZERO_NOISE = {"q_pos": 0.0, "q_vel": 0.0, "r": 1.0}


def run_obvm(columns: dict, obvm_period: int, signal_period: int) -> tuple[list, list]:
    frame = pl.DataFrame({k: pl.Series(k, v, dtype=pl.Float64) for k, v in columns.items()})
    got = frame.select(plugin("obvm", *columns, kwargs={"obvm_period": obvm_period, "signal_period": signal_period}))
    s = got.to_series().struct.unnest()
    return s["obvm"].to_list(), s["signal"].to_list()


@pytest.fixture(scope="module")
def walk() -> np.ndarray:
    return oracle.random_walk(5000, seed=47, start=250.0)


# ---- rows ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name,values,kwargs,want", [
    ("kinematic_kalman", [3.5], KALMAN_ZERO_NOISE, [3.5]),
    ("kinematic_kalman", [None], KALMAN_ZERO_NOISE, [None]),
    # Gains 2/3 and 1/3 on both filtered rows.
    ("kinematic_kalman", [0.0, 1.0, 2.0], KALMAN_ZERO_NOISE, [0.0, 2 / 3, 1 + 2 / 3]),
    # Skipped rows (missing; NaN or infinite: NaN) leave the filter as it was; a
    # missing first row leaves the seeding to the next.
    ("kinematic_kalman", [None, 0.0, 1.0, INF, None, NAN, -INF, 2.0], KALMAN_ZERO_NOISE,
     [None, 0.0, 2 / 3, NAN, None, NAN, NAN, 1 + 2 / 3]),
    ("kinematic_kalman", [4.2] * 6, {"q_pos": 0.1, "q_vel": 0.1, "r": 1.0}, [4.2] * 6),
    # No noise at all: from row 3 on the predicted variance and s are 0, the gains 0 / 0.
    ("kinematic_kalman", [5.0, 6.0, 7.0, 8.0, 9.0], {"q_pos": 0.0, "q_vel": 0.0, "r": 0.0},
     [5.0, 6.0, 7.0, ComputedNaN(), ComputedNaN()]),
    ("zlema", [1.0, 2.0, 3.0], {"period": 3}, [1.0, 1.75, 2.75]),
    ("zlema", [1.0, 1.0, 1.0], {"period": 0}, [1.0, 1.0, 1.0]),
    ("zlema", [0.0, 1.0, 1.0], {"period": 0}, [0.0, 0.0, 4.0]),
    # A first infinity gives NaN and seeds nothing.
    ("zlema", [INF, 1.0, 2.0, 3.0], {"period": 3}, [NAN, 1.0, 1.75, 2.75]),
    ("zlema", [-INF, None, 1.0, NAN, 2.0, 3.0], {"period": 3}, [NAN, None, 1.0, NAN, 1.75, 2.75]),
    ("zlema", [3.0, None, 5.0, NAN, 7.0, INF, -2.0], {"period": 1}, [3.0, None, 5.0, NAN, 7.0, NAN, -2.0]),
    ("reverse_ema", [1.0, 2.0, 4.0, 8.0], {"alpha": 1.0}, [0.0, 1.0, 3.0, 7.0]),
    # alpha 1: the value minus the one eight stepped rows earlier, the first value
    # standing in for rows before it.
    ("reverse_ema", [float(v) for v in range(1, 11)], {"alpha": 1.0}, [0.0, 1, 2, 3, 4, 5, 6, 7, 8, 8]),
    ("reverse_ema", [None, 1.0, NAN, 2.0, 4.0, INF, 8.0], {"alpha": 1.0}, [None, 0.0, NAN, 1.0, 3.0, NAN, 7.0]),
    # alpha 0: the first value on every stepped row.
    ("reverse_ema", [5.0, 9.0, None, -2.0, 1e6], {"alpha": 0.0}, [5.0, 5.0, None, 5.0, 5.0]),
])
def test_rows(name, values, kwargs, want):
    assert_rows(run(name, {"x": values}, kwargs), want, f"{name} {kwargs}")


def test_kinematic_kalman_without_observation_noise_follows_the_input():
    # r 0: a position gain of 1, so each row is x- + (z - x-).
    x = oracle.random_walk(200, seed=5)
    got = run("kinematic_kalman", {"x": x}, {"q_pos": 0.3, "q_vel": 0.1, "r": 0.0})
    oracle.compare(got, x, "R", scale=0.0, name="kinematic r 0")


@pytest.mark.parametrize("alpha", [0.01, 0.1, 0.5, 0.9])
def test_reverse_ema_of_a_constant(alpha):
    for c in (1.0, -37.5):
        got = np.array(run("reverse_ema", {"x": [c] * 40}, {"alpha": alpha}), dtype=float)
        want = (1.0 - alpha) ** 256 * c
        # The cascade sums terms of size up to 2^8 |c| to a value near 0.
        assert np.all(np.abs(got - want) <= 1e-12 * abs(c)), (alpha, c, got[:3])


def test_obvm_rows():
    p, q = 4, 3
    a1, a2 = 2.0 / (p + 1.0), 2.0 / (q + 1.0)
    # A single row gives (0, 0).
    assert run_obvm({"h": [5.0], "l": [4.0], "c": [4.5], "v": [100.0]}, p, q) == ([0.0], [0.0])
    # Row 1 rising with volume V: obvm = 2V / (p + 1), signal = 2 / (q + 1) x obvm.
    # Row 2 at the same typical price keeps the volume total; the line still moves towards it.
    # Row 3 falls: the volume is subtracted.
    obvm, signal = run_obvm({"h": [2.0, 3.0, 2.5, 1.0], "l": [1.0, 2.0, 2.5, 1.0], "c": [1.5, 2.5, 2.5, 1.0],
                             "v": [7.0, 60.0, 1e9, 15.0]}, p, q)
    line1 = a1 * 60.0
    line2 = line1 * (1.0 - a1) + a1 * 60.0
    line3 = line2 * (1.0 - a1) + a1 * 45.0
    assert_rows(obvm, [0.0, line1, line2, line3], "obvm")
    sig1 = a2 * line1
    sig2 = sig1 * (1.0 - a2) + a2 * line2
    assert_rows(signal, [0.0, sig1, sig2, sig2 * (1.0 - a2) + a2 * line3], "signal")


def test_obvm_skipped_rows_leave_the_volume_total():
    # A missing or NaN price or volume, or an infinite volume, gives a missing or NaN
    # row and no step: the next row compares with the last stepped typical price.
    base = {"h": [1.0, 2.0, 3.0], "l": [1.0, 2.0, 3.0], "c": [1.0, 2.0, 3.0], "v": [10.0, 20.0, 30.0]}
    want_o, want_s = run_obvm(base, 5, 3)
    for col, bad in (("h", None), ("c", NAN), ("v", None), ("v", NAN), ("v", INF), ("l", -INF)):
        cols = {k: v[:1] + [bad if k == col else 9.0] + v[1:] for k, v in base.items()}
        obvm, signal = run_obvm(cols, 5, 3)
        empty = None if bad is None else NAN
        assert_rows(obvm, [want_o[0], empty, *want_o[1:]], f"obvm {col} {bad}")
        assert_rows(signal, [want_s[0], empty, *want_s[1:]], f"signal {col} {bad}")


def test_obvm_close_two_rows_short_panics():
    frame = pl.DataFrame({k: [1.0, 2.0, 3.0, 4.0, 5.0] for k in ("h", "l", "c", "v")})
    expr = plugin("obvm", "h", "l", pl.col("c").head(3), "v", kwargs={"obvm_period": 3, "signal_period": 2})
    assert polars_error(frame, expr) == "PANIC"


def test_delivered_and_reported_names():
    frame = pl.DataFrame({"x": [1.0, 2.0, 4.0]})
    for name, kwargs in (("kinematic_kalman", KALMAN_ZERO_NOISE), ("zlema", {"period": 3}),
                         ("reverse_ema", {"alpha": 0.5})):
        lazy = frame.lazy().select(plugin(name, "x", kwargs=kwargs))
        assert lazy.collect_schema() == pl.Schema({"x": pl.Float64}) == lazy.collect().schema, name
    ohlcv = pl.DataFrame({k: [1.0, 2.0] for k in ("h", "l", "c", "v")})
    lazy = ohlcv.lazy().select(plugin("obvm", "h", "l", "c", "v", kwargs={"obvm_period": 3, "signal_period": 2}))
    want = pl.Schema({"h": pl.Struct({"obvm": pl.Float64, "signal": pl.Float64})})
    assert lazy.collect_schema() == want == lazy.collect().schema


# ---- references (class R: only the rounding of the same recursions differs) ----------------

@pytest.mark.parametrize("q_pos,q_vel,r", [(0.01, 0.001, 1.0), (1.0, 0.5, 0.25), (0.0, 1e-4, 4.0), (0.2, 0.0, 0.0)])
def test_kinematic_kalman_against_statsmodels_local_linear_trend(walk, q_pos, q_vel, r):
    got = np.array(run("kinematic_kalman", {"x": walk}, {"q_pos": q_pos, "q_vel": q_vel, "r": r}), dtype=float)
    assert got[0] == walk[0]
    model = UnobservedComponents(walk[1:], level="lltrend")
    # The prediction for row 1 from the seed: state (z0, 0), covariance F I F' + Q.
    model.initialize_known(np.array([walk[0], 0.0]), np.array([[2.0 + q_pos, 1.0], [1.0, 1.0 + q_vel]]))
    model.ssm.tolerance = 0.0  # no switch to a steady-state gain
    assert model.param_names == ["sigma2.irregular", "sigma2.level", "sigma2.trend"]
    res = model.filter(np.array([r, q_pos, q_vel]))
    oracle.compare(got[1:], res.filtered_state[0], "R", scale=0.0, name=f"kinematic {q_pos} {q_vel} {r}")


@pytest.mark.parametrize("period", [1, 2, 5, 14, 50])
def test_zlema_against_two_ewm_means(walk, period):
    alpha = 2.0 / (period + 1)
    e1 = pl.Series(walk).ewm_mean(alpha=alpha, adjust=False)
    e2 = e1.ewm_mean(alpha=alpha, adjust=False)
    got = run("zlema", {"x": walk}, {"period": period})
    oracle.compare(got, (2.0 * e1 - e2).to_numpy(), "R", scale=0.0, name=f"zlema {period}")


@pytest.mark.parametrize("alpha", [0.02, 0.1, 0.3, 0.7])
def test_reverse_ema_against_lfilter(walk, alpha):
    beta = 1.0 - alpha
    # P(z^-1) = product of (beta^(2^k) + z^-1), k = 0 ... 7, as coefficients of rising powers.
    p = np.array([1.0])
    for k in range(8):
        p = np.convolve(p, [beta ** (2**k), 1.0])
    b = -alpha * alpha * p
    b[0] += alpha
    a = np.array([1.0, -beta])
    want, _ = lfilter(b, a, walk, zi=lfilter_zi(b, a) * walk[0])
    got = run("reverse_ema", {"x": walk}, {"alpha": alpha})
    # The cascade's terms reach 2^8 times the input before they cancel.
    oracle.compare(got, want, "R", scale=float(np.abs(walk).max()), name=f"reverse_ema {alpha}")


@pytest.mark.parametrize("obvm_period,signal_period", [(20, 9), (1, 1), (3, 50)])
def test_obvm_against_numpy_obv_and_ewm_means(obvm_period, signal_period):
    bars = oracle.ohlcv(5000, seed=470)
    h, lo, c, v = bars["high"], bars["low"], bars["close"], bars["volume"]
    tp = ((h + lo) + c) / 3.0
    obv = np.concatenate([[0.0], np.cumsum(np.sign(np.diff(tp)) * v[1:])])
    line = pl.Series(obv).ewm_mean(alpha=2.0 / (obvm_period + 1), adjust=False)
    signal = line.ewm_mean(alpha=2.0 / (signal_period + 1), adjust=False)
    got_line, got_signal = run_obvm({"h": h, "l": lo, "c": c, "v": v}, obvm_period, signal_period)
    scale = float(np.abs(obv).max())
    oracle.compare(got_line, line.to_numpy(), "R", scale=scale, name="obvm")
    oracle.compare(got_signal, signal.to_numpy(), "R", scale=scale, name="signal")
