"""The feature-extractor functions and the regime one-hot encoding through the
loader: each extractor against the function of the indicator it wraps, its own
operations recomputed in numpy, the warm-up edges, and the regime table."""
from __future__ import annotations

import math

import numpy as np
import pytest

import oracle
import tessaline_python as tp

NAN = float("nan")
WALK = list(oracle.random_walk(300, seed=17, start=100.0, step=0.02))
# A flat start makes the cycle exactly 0.0 on bars 3 to 6, so the momentum rule
# for a zero previous cycle is met after bar 1 too; the 0.0 price after the
# trendline warm-up gives x = 0 with a non-zero trend.
SERIES = [5.0] * 8 + WALK[:60] + [0.0] + WALK[60:] + [NAN] + WALK[:100]


def fields(got, *names):
    return [np.array([getattr(e, n) for e in got], dtype=float) for n in names]


def test_cyber_cycle_features_add_momentum_and_signed_signal():
    for length in (0, 1, 10, 2**63):
        got = tp.cyber_cycle_features(length, SERIES)
        cycle, trigger, momentum, signal = fields(got, "cycle", "trigger", "cycle_momentum", "trigger_signal")
        ref_cycle, ref_trigger = fields(tp.cybercycle(length, SERIES), "value", "trigger")
        oracle.compare(cycle, ref_cycle, "E")
        oracle.compare(trigger, ref_trigger, "E")
        # The previous cycle of the extractor is the last stepped one (a NaN bar is not stepped).
        stepped = ~np.isnan(np.array(SERIES))
        prev = np.full(len(SERIES), NAN)
        prev[stepped] = np.concatenate([[0.0], cycle[stepped][:-1]])
        oracle.compare(momentum, np.where(prev == 0.0, 0.0, cycle - prev), "E")
        d = cycle - trigger
        oracle.compare(signal, np.where(np.isnan(d), NAN, np.copysign(1.0, d)), "E")
        assert momentum[0] == 0.0
    assert (prev[1:] == 0.0).any(), "the fixture never has a zero previous cycle after bar 1"


def test_cycle_equal_to_trigger_gives_signal_one():
    cycle, trigger, signal = fields(tp.cyber_cycle_features(10, [3.0] * 12), "cycle", "trigger", "trigger_signal")
    flat = cycle == trigger
    assert flat.sum() >= 4 and (signal[flat] == 1.0).all()


def test_signal_keeps_the_sign_of_a_zero_difference():
    # Bar 3 gives cycle (-0.0 - 2 * 0.0) + -0.0 = -0.0 against the trigger +0.0 of bar 2.
    got = tp.cyber_cycle_features(10, [-0.0, 0.0, -0.0])
    assert [math.copysign(1.0, e.cycle) for e in got] == [1.0, 1.0, -1.0]
    assert [e.trigger_signal for e in got] == [1.0, 1.0, -1.0]


@pytest.mark.parametrize("lower, upper, length", [(10, 48, 20), (8, 30, 12), (0, 0, 0)])
def test_griffiths_dominant_cycle_features_pass_the_arguments_in_order(lower, upper, length):
    (got,) = fields(tp.griffiths_dominant_cycle_features(lower, upper, length, SERIES), "dominant_cycle")
    oracle.compare(got, tp.griffithsdominantcycle(lower, upper, length, SERIES), "E")


def test_trendflex_features_are_trendflex():
    for length in (0, 1, 20):
        (got,) = fields(tp.trendflex_features(length, SERIES), "trendflex")
        oracle.compare(got, tp.trendflex(length, SERIES), "E")


@pytest.mark.parametrize("period, window", [(0, 2), (1, 2), (2, 2), (20, 20), (64, 64)])
def test_hurst_features_label_the_exponent(period, window):
    got = tp.hurst_features(period, SERIES)
    h, labels = fields(got, "persistence", "regime_label")
    oracle.compare(h, tp.hurstexponent(window, SERIES), "E")
    want = np.where(np.isnan(h), -99, np.where(h < 0.45, -1, np.where(h > 0.55, 1, 0)))
    assert labels.tolist() == want.tolist()
    assert all(isinstance(e.regime_label, int) for e in got)
    # The warm-up gives no label for bars 1 to window - 1, and a label from bar window on.
    assert (labels[: window - 1] == -99).all() and labels[window - 1] != -99
    # A NaN is held only while it is in the window.
    at = SERIES.index(0.0) + 241
    assert np.isnan(SERIES[at]) and (labels[at : at + window] == -99).all() and labels[at + window] != -99


class RawResult:
    """A result taken as its serialised bytes."""
    by_value = False

    @staticmethod
    def decode(data):
        return bytes(data)


def test_hurst_record_is_twelve_bytes():
    item = next(i for i in tp._items if i.name == "hurst_features")
    types = [t for _, t in item.args]
    fn = tp._lib.bind("linkwell_tessaline_python_fn_func_hurst_features", types, RawResult)
    size = [len(tp._lib.call(fn, types, RawResult, [20, [7.0] * n])) for n in (0, 25)]
    assert size[1] - size[0] == 25 * 12


def test_hurst_features_label_a_flat_window_random():
    # A window without variance has h = 0.5 exactly.
    got = tp.hurst_features(20, [7.0] * 25)
    assert [(e.persistence, e.regime_label) for e in got[19:]] == [(0.5, 0)] * 6


def test_instantaneous_trendline_features_add_the_deviation_strength():
    x = np.array(SERIES)
    trend, strength = fields(tp.instantaneous_trendline_features(SERIES), "trend", "strength")
    t = np.array(tp.instantaneoustrendline(SERIES))
    oracle.compare(trend, t, "E")
    with np.errstate(invalid="ignore"):
        want = np.minimum(np.abs(x - t) / np.maximum(np.abs(x), 1e-8), 1.0)
    oracle.compare(strength, np.where(np.isnan(x) | np.isnan(t), NAN, want), "E")
    # Bars 1 to 11 answer the input itself; x = 0 under a non-zero trend is as far as it goes.
    assert (trend[:11] == x[:11]).all() and (strength[:11] == 0.0).all()
    zero = SERIES.index(0.0)
    assert trend[zero] != 0.0 and strength[zero] == 1.0


def test_extractors_of_an_empty_series_are_empty():
    assert tp.cyber_cycle_features(10, []) == []
    assert tp.griffiths_dominant_cycle_features(10, 48, 20, []) == []
    assert tp.hurst_features(20, []) == []
    assert tp.instantaneous_trendline_features([]) == []
    assert tp.trendflex_features(20, []) == []


@pytest.mark.parametrize("regime_id, index, label", [
    (0, 0, 0), (1, 1, 1), (2, 2, 2), (3, 3, 3), (4, 0, 4), (5, 1, 5), (6, 2, 6), (7, 3, 7), (8, 4, 8),
    (100, 4, 100), (259, 4, 259), (260, 0, 4), (2**32 - 1, 4, 255),
])
def test_regime_to_features(regime_id, index, label):
    got = tp.regime_to_features(regime_id)
    want = [0.0] * 5
    want[index] = 1.0
    assert oracle.canonical(got.regime_vector) == oracle.canonical(want)
    assert got.regime_label == label
