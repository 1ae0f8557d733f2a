"""The stochastic and Fisher-transform oscillators, the one-euro filter and the
trading-system evaluator through the loader: edge cases, and numpy, scipy and
pandas as the oracles of their stages."""
from __future__ import annotations

import math

import numpy as np
import pandas as pd
import pytest
from scipy import signal

import oracle
import tessaline_python as tp
from test_filter_functions import highpass, roofing, run_lfilter, supersmoother

NAN = float("nan")
WALK = oracle.random_walk(3000, seed=21, start=1000.0, step=0.5)


# ---- numpy forms of the stages ----------------------------------------------------------------

def extremes(v, n):
    """Highest and lowest of the newest min(i + 1, n) values at every i (no NaN here)."""
    hi = np.array([v[max(0, i + 1 - n):i + 1].max() for i in range(len(v))])
    lo = np.array([v[max(0, i + 1 - n):i + 1].min() for i in range(len(v))])
    return hi, lo


def ehlers_stochastic(x, hp, ss, n):
    f = roofing(hp, ss, x)
    hi, lo = extremes(f, n)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(hi == lo, 50.0, (f - lo) * 100.0 / (hi - lo))


def mesa_stochastic(x, n, hp, ss):
    f = roofing(hp, ss, x)
    hi, lo = extremes(f, n)
    with np.errstate(invalid="ignore", divide="ignore"):
        t = np.where(np.abs(hi - lo) > 1e-10, (f - lo) / (hi - lo) * 100.0, 0.0)
    return run_lfilter(*supersmoother(ss), t)


def stochastic_ema(v, n):
    hi, lo = extremes(v, n)
    with np.errstate(invalid="ignore", divide="ignore"):
        s = np.where(hi == lo, 0.0, (v - lo) * 100.0 / (hi - lo))
    s[: n - 1] = 0.0
    return pd.Series(s).ewm(alpha=0.5, adjust=False).mean().to_numpy()


def stc(x, cycle, fast, slow):
    s = pd.Series(x)
    m = (s.ewm(span=fast, adjust=False).mean() - s.ewm(span=slow, adjust=False).mean()).to_numpy()
    return stochastic_ema(stochastic_ema(m, cycle), cycle)


def fisher_high_pass(x, hp_len, n):
    h = run_lfilter(*highpass(hp_len), x)
    hi, lo = extremes(h, n)
    with np.errstate(invalid="ignore", divide="ignore"):
        q = np.where(hi == lo, 0.0, 2.0 * (h - lo) / (hi - lo) - 1.0)
    q[: n - 1] = 0.0
    s = np.clip((q + np.concatenate(([0.0], q[:-1])) + np.concatenate(([0.0, 0.0], q[:-2]))) / 3.0, -0.999, 0.999)
    out = 0.5 * np.log((1.0 + s) / (1.0 - s))
    out[: n - 1] = 0.0
    return out


ORACLE = [
    ("ehlersstochastic 48 10 20", lambda x: tp.ehlersstochastic(48, 10, 20, x), lambda x: ehlers_stochastic(x, 48, 10, 20)),
    ("ehlersstochastic 20 3 5", lambda x: tp.ehlersstochastic(20, 3, 5, x), lambda x: ehlers_stochastic(x, 20, 3, 5)),
    ("mesastochastic 20 48 10", lambda x: tp.mesastochastic(20, 48, 10, x), lambda x: mesa_stochastic(x, 20, 48, 10)),
    ("mesastochastic 8 30 4", lambda x: tp.mesastochastic(8, 30, 4, x), lambda x: mesa_stochastic(x, 8, 30, 4)),
    ("stc 10 23 50", lambda x: tp.stc(10, 23, 50, x), lambda x: stc(x, 10, 23, 50)),
    ("stc 3 5 12", lambda x: tp.stc(3, 5, 12, x), lambda x: stc(x, 3, 5, 12)),
    ("fisherhighpass 10 20", lambda x: tp.fisherhighpass(10, 20, x), lambda x: fisher_high_pass(x, 10, 20)),
    ("fisherhighpass 48 5", lambda x: tp.fisherhighpass(48, 5, x), lambda x: fisher_high_pass(x, 48, 5)),
]


# Class R(1e-12), scale 100 (the oscillators' range; the Fisher values are within 3.8 of
# it): the same stages, only the order of the filters' evaluation differs.
@pytest.mark.parametrize("ours, theirs", [c[1:] for c in ORACLE], ids=[c[0] for c in ORACLE])
def test_against_numpy_stages(ours, theirs):
    x = WALK.copy()
    oracle.compare(ours(list(x)), theirs(x), "R", scale=100.0, bound=1e-12)


def test_fisher_transforms_against_the_c_library():
    # Element by element through the C library's log and tanh, in the definition's order:
    # NumPy's vector log and tanh differ by an ulp or two between its SIMD levels.
    x = np.concatenate([np.linspace(-1.5, 1.5, 3001), [0.999, -0.999, 1e-300, -7.0, 40.0]])
    c = [min(max(v, -0.999), 0.999) for v in x.tolist()]
    oracle.compare(tp.fisher(list(x)), [0.5 * math.log((1.0 + v) / (1.0 - v)) for v in c], "E")
    oracle.compare(tp.inversefisher(list(x)), [math.tanh(v) for v in x.tolist()], "E")
    # Stateless: each element alone gives the same value.
    assert tp.fisher(list(x))[7] == tp.fisher([x[7]])[0]


def test_oneeurofilter_without_beta_is_an_exponential_average():
    x = WALK.copy()
    for period_min in (1, 10, 100):
        alpha = 6.283185307179586 / (period_min + 12.566370614359172)
        # Seeded with the first input: the state before row 1 is (1 - alpha) x[0].
        tail, _ = signal.lfilter([alpha], [1.0, -(1.0 - alpha)], x[1:], zi=[(1.0 - alpha) * x[0]])
        want = np.concatenate([[x[0]], tail])
        oracle.compare(tp.oneeurofilter(period_min, 0.0, list(x)), want, "R", scale=float(np.max(np.abs(x))), bound=1e-13)


def test_systemevaluator_against_numpy():
    rng = np.random.default_rng(4)
    r = np.round(rng.normal(0.2, 3.0, 400), 2)
    r[rng.random(400) < 0.1] = 0.0
    got = tp.systemevaluator(list(r))
    wins = np.cumsum(r > 0)
    losses = np.cumsum(r < 0)
    gp = np.cumsum(np.where(r > 0, r, 0.0))
    gl = np.cumsum(np.where(r < 0, -r, 0.0))
    n = wins + losses
    with np.errstate(invalid="ignore", divide="ignore"):
        w = wins / n
        ratio = np.where(losses > 0, np.where(wins > 0, gp / wins, 0.0) / (gl / losses), 0.0)
        avg = (gp - gl) / n
        want = {
            "average_win_loss_ratio": ratio,
            "average_trade": avg,
            "profit_factor": np.where(gl > 0, gp / gl, np.where(gp > 0, 100.0, 0.0)),
            "percent_winners": w,
            "breakeven_profit_factor": np.where(w > 0, (1 - w) / w, 100.0),
            "weighted_average_trade": avg * ratio,
            "theoretical_consecutive_losers": np.where(w < 1, math.log(0.0027) / np.log(1 - w), 0.0),
        }
    first = int(np.argmax(n > 0))
    for field, values in want.items():
        ours = np.array([getattr(e, field) for e in got])
        assert np.all(ours[:first] == 0.0)
        oracle.compare(ours[first:], values[first:], "R", scale=0.0, bound=1e-15, name=field)


EDGE_CASES = [
    ("ehlersstochastic bar 1 is 50", lambda: tp.ehlersstochastic(48, 10, 20, [101.0])[0], 50.0),
    ("mesastochastic starts at 0", lambda: tp.mesastochastic(20, 48, 10, [101.0, 102.0])[:2], [0.0, 0.0]),
    ("fisher of 1 and 5 and 0", lambda: tp.fisher([1.0, 5.0, 0.0]),
     [0.5 * math.log(1.999 / 0.001)] * 2 + [0.0]),
    ("inversefisher of zeros", lambda: tp.inversefisher([0.0, 0.0]), [0.0, 0.0]),
    ("stc bar 1 is 0", lambda: tp.stc(10, 23, 50, [101.0])[0], 0.0),
    ("fisherhighpass norm_len 1 stays 0", lambda: set(tp.fisherhighpass(10, 1, list(WALK[:200]))), {0.0}),
    ("fisherhighpass 0 until the window is full", lambda: tp.fisherhighpass(10, 20, list(WALK[:19])), [0.0] * 19),
    ("oneeurofilter passes its first input", lambda: tp.oneeurofilter(10, 0.5, [7.25, 9.0])[0], 7.25),
    ("oneeurofilter keeps a constant", lambda: set(tp.oneeurofilter(10, 0.5, [7.25] * 50)), {7.25}),
    ("window length 0", lambda: (set(tp.ehlersstochastic(48, 10, 0, list(WALK[:50]))),
                                 set(tp.mesastochastic(0, 48, 10, list(WALK[:50]))),
                                 set(tp.stc(0, 23, 50, list(WALK[:50]))),
                                 set(tp.fisherhighpass(10, 0, list(WALK[:50])))), ({50.0}, {0.0}, {0.0}, {0.0})),
    ("empty series", lambda: tp.stc(10, 23, 50, []), []),
]


@pytest.mark.parametrize("case, want", [c[1:] for c in EDGE_CASES], ids=[c[0] for c in EDGE_CASES])
def test_edge_cases(case, want):
    assert oracle.canonical(case()) == oracle.canonical(want)


def test_systemevaluator_edges():
    after = tp.systemevaluator([10.0, -5.0])[-1]
    assert (after.average_win_loss_ratio, after.average_trade, after.profit_factor, after.percent_winners,
            after.breakeven_profit_factor, after.weighted_average_trade) == (2.0, 2.5, 2.0, 0.5, 1.0, 5.0)
    assert after.theoretical_consecutive_losers == math.log(0.0027) / math.log(0.5)
    zeros = tp.systemevaluator([0.0, 0.0])[-1]
    assert [zeros.average_win_loss_ratio, zeros.average_trade, zeros.profit_factor, zeros.percent_winners,
            zeros.breakeven_profit_factor, zeros.weighted_average_trade, zeros.theoretical_consecutive_losers] == [0.0] * 7
    assert tp.systemevaluator([-1.0, -2.0])[-1].theoretical_consecutive_losers == math.inf
    # A NaN result counts as neither: the statistics stand.
    nan = tp.systemevaluator([10.0, -5.0, NAN])[-1]
    assert nan == after


@pytest.mark.parametrize("fn", [
    lambda v: tp.ehlersstochastic(48, 10, 20, v), lambda v: tp.mesastochastic(20, 48, 10, v),
    lambda v: tp.stc(10, 23, 50, v), lambda v: tp.fisherhighpass(10, 20, v), lambda v: tp.oneeurofilter(10, 0.5, v)],
    ids=["ehlersstochastic", "mesastochastic", "stc", "fisherhighpass", "oneeurofilter"])
def test_nan_is_not_stepped(fn):
    at, _ = oracle.nan_skipped(fn, list(WALK[:300]), 150)
    assert math.isnan(at)
