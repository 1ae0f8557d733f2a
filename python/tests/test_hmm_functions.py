"""The Gaussian HMM functions of tessaline_python through the loader: the failure
table, the clamps and conversions of the wrapper, hmmlearn's EM step, fit and
posteriors as the oracle of the fit and the diagnostics, scipy's generalised normal for
a model with a tail shape, numpy's matrix power and stationary distribution for the
forecasts; observations beyond every state, and the bounds on the number of states.

Tolerances, class R(tol): |ours - theirs| <= tol * (|theirs| + 1). Smoothed quantities
and one EM step R(1e-10): hmmlearn works in logarithms, we in scaled probabilities, so
only rounding differs. Residuals R(1e-9): the normal quantile magnifies rounding in the tails.
Forecasts R(1e-15): the same products, possibly in another summation order."""
from __future__ import annotations

import math
import os
import subprocess
import sys

import numpy as np
import pytest
from hmmlearn.hmm import GaussianHMM
from scipy.special import gamma as gamma_fn
from scipy.special import gammainc
from scipy.stats import gennorm, norm

import tessaline_python as tp
from tessaline_python import _wire

NAN, INF = float("nan"), float("inf")
P = tp.GaussianHmmParamsPy
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "core", "tests", "fixtures")
TWO = P(2, [0.5, 0.5], [0.9, 0.1, 0.2, 0.8], [-1.0, 1.0], [1.0, 1.0], [])


def close(ours, theirs, tol):
    ours, theirs = np.atleast_1d(np.asarray(ours, dtype=float)), np.atleast_1d(np.asarray(theirs, dtype=float))
    assert ours.shape == theirs.shape
    bad = np.nonzero(~(np.abs(ours - theirs) <= tol * (np.abs(theirs) + 1.0)))[0]
    assert not len(bad), f"{len(bad)} differ, first at {bad[0]}: {ours.flat[bad[0]]!r} vs {theirs.flat[bad[0]]!r}"


def failure(call) -> str:
    with pytest.raises(tp.TessalineError) as err:
        call()
    return str(err.value)


# ---- the failure table and the wrapper's rules ---------------------------------------

def with_(**fields):
    return TWO._replace(**fields)


INVALID = [
    (P(0, [], [], [], [], []), 'InvalidParams("n_states must be > 0")'),
    (with_(means=[0.0]), 'InvalidParams("parameter vector lengths must match n_states")'),
    (with_(lambdas=[1.0]), 'InvalidParams("parameter vector lengths must match n_states")'),
    (with_(n_states=2, delta=[0.5, 0.6], lambdas=[1.0, 0.0]), 'InvalidParams("lambdas[1] must be positive and finite")'),
    (with_(delta=[0.5, 0.6]), 'InvalidParams("delta must sum to 1, got 1.1")'),
    (with_(delta=[NAN, 0.5]), 'InvalidParams("delta must sum to 1, got NaN")'),
    (with_(gamma_flat=[0.9, 0.2, 0.2, 0.8]), 'InvalidParams("gamma row 0 must sum to 1, got 1.1")'),
    (with_(stds=[1.0, INF]), 'InvalidParams("stds[1] must be positive and finite")'),
    # delta decides n: a record whose n_states disagrees with it has the wrong number of rows,
    # whatever gamma_flat holds; it is not read.
    (with_(n_states=3, gamma_flat=[1.0 / 3] * 9), 'InvalidParams("parameter vector lengths must match n_states")'),
    (with_(n_states=5), 'InvalidParams("parameter vector lengths must match n_states")'),
    (with_(n_states=0), 'InvalidParams("parameter vector lengths must match n_states")'),
    (with_(n_states=4294967295, gamma_flat=[]), 'InvalidParams("parameter vector lengths must match n_states")'),
    (P(2, [], [0.5], [], [], []), 'InvalidParams("n_states must be > 0")'),
    # Probabilities below 0, standard deviations not above 0 and means that are not finite.
    (with_(gamma_flat=[1.5, -0.5, 0.2, 0.8]), 'InvalidParams("gamma[0][1] must be non-negative")'),
    (with_(delta=[-0.25, 1.25]), 'InvalidParams("delta[0] must be non-negative")'),
    (with_(stds=[-1.0, 1.0]), 'InvalidParams("stds[0] must be positive and finite")'),
    (with_(stds=[1.0, 0.0]), 'InvalidParams("stds[1] must be positive and finite")'),
    (with_(means=[-1.0, INF]), 'InvalidParams("means[1] must be finite")'),
    (with_(means=[NAN, 1.0]), 'InvalidParams("means[0] must be finite")'),
]


@pytest.mark.parametrize("params, debug", INVALID, ids=[d for _, d in INVALID])
def test_invalid_model_fails_before_any_work(params, debug):
    want = "invalid HMM params: " + debug
    assert failure(lambda: tp.gaussian_hmm_forecast_vol(params, [1.0, 0.0], 1)) == want
    assert failure(lambda: tp.gaussian_hmm_forecast_state(params, [], 0)) == want
    assert failure(lambda: tp.gaussian_hmm_diagnostics(params, [0.1, 0.2])) == want


def test_failure_messages():
    short = with_(gamma_flat=[0.9, 0.1, 0.2])
    for call in (lambda: tp.gaussian_hmm_forecast_state(short, [1.0, 0.0], 1),
                 lambda: tp.gaussian_hmm_forecast_vol(short, [1.0, 0.0], 1),
                 lambda: tp.gaussian_hmm_diagnostics(short, [0.3])):
        assert failure(call) == "index out of bounds: the len is 3 but the index is 3"
    assert failure(lambda: tp.gaussian_hmm_diagnostics(P(2, [0.5, 0.5], [], [], [], []), [])) == \
        "index out of bounds: the len is 0 but the index is 0"
    length = 'InvalidParams("current_probs length must match n_states")'
    assert failure(lambda: tp.gaussian_hmm_forecast_state(TWO, [], 1)) == "forecast state failed: " + length
    assert failure(lambda: tp.gaussian_hmm_forecast_vol(TWO, [1.0, 0.0, 0.0], 0)) == "forecast vol failed: " + length
    no_data = "hmm decode failed: InsufficientData { min: 1, got: 0 }"
    assert failure(lambda: tp.gaussian_hmm_diagnostics(TWO, [NAN, INF, -INF])) == no_data
    assert failure(lambda: tp.gaussian_hmm_diagnostics(TWO, [])) == no_data


CURRENT = [([NAN, 1.0], 0), ([1.0, -0.5], 1), ([INF, 0.0], 0), ([0.5, -INF], 1)]


@pytest.mark.parametrize("current, at", CURRENT, ids=[repr(c) for c, _ in CURRENT])
def test_current_probabilities_must_be_finite_and_not_negative(current, at):
    debug = f'InvalidParams("current_probs[{at}] must be non-negative and finite")'
    for horizon in (0, 1, 7):
        assert failure(lambda: tp.gaussian_hmm_forecast_state(TWO, current, horizon)) == "forecast state failed: " + debug
        assert failure(lambda: tp.gaussian_hmm_forecast_vol(TWO, current, horizon)) == "forecast vol failed: " + debug
    # Not a distribution, but probabilities: passed on.
    assert len(tp.gaussian_hmm_forecast_state(TWO, [-0.0, 3.0], 2)) == 2


def test_wrapper_rules():
    # Horizon 0 is 1; current_state_probs is passed on without a distribution check.
    assert tp.gaussian_hmm_forecast_state(TWO, [1.0, 0.0], 0) == tp.gaussian_hmm_forecast_state(TWO, [1.0, 0.0], 1) \
        == [0.9, 0.1]
    assert tp.gaussian_hmm_forecast_vol(TWO, [3.0, 4.0], 0) == tp.gaussian_hmm_forecast_vol(TWO, [3.0, 4.0], 1)
    h2 = tp.gaussian_hmm_forecast_state(TWO._replace(delta=[1.0, 0.0]), [1.0, 0.0], 2)
    close(h2, [0.83, 0.17], 1e-15)
    # gamma_flat beyond n x n is ignored; empty lambdas are ones.
    x = [0.3, -1.2, NAN, 2.5, 0.1, INF, -0.4]
    base = tp.gaussian_hmm_diagnostics(TWO, x)
    assert tp.gaussian_hmm_diagnostics(TWO._replace(gamma_flat=[0.9, 0.1, 0.2, 0.8, 7.0]), x) == base
    assert tp.gaussian_hmm_diagnostics(TWO._replace(lambdas=[1.0, 1.0]), x) == base
    # Non-finite observations are dropped, the rest kept in order.
    assert tp.gaussian_hmm_diagnostics(TWO, [v for v in x if math.isfinite(v)]) == base
    assert len(base.pseudo_residuals) == len(base.decode_weighted_vols) == 5
    close(base.decode_weighted_lambdas, [1.0] * 5, 1e-15)
    # The two-state mixture of means -1 and 1 with unit stds at equal weights.
    assert tp.gaussian_hmm_forecast_vol(TWO._replace(gamma_flat=[0.5] * 4), [0.5, 0.5], 1) == 1.4142135623730951


def test_lifting_failure_names_the_argument():
    item = next(i for i in tp._items if i.name == "gaussian_hmm_forecast_vol")
    types = [_Raw() if k == 0 else t for k, (_, t) in enumerate(item.args)]
    fn = tp._lib.bind("linkwell_tessaline_python_fn_func_gaussian_hmm_forecast_vol", types, item.ret)
    with pytest.raises(tp.TessalineError) as err:
        tp._lib.call(fn, types, item.ret, [b"\x00\x00\x00\x02\x00", [1.0, 0.0], 1])
    assert str(err.value).startswith("Failed to convert arg 'params':\n")


class _Raw:
    by_value = False

    @staticmethod
    def encode(value):
        return bytes(value)


# ---- diagnostics against hmmlearn and scipy -----------------------------------------------

def load(name):
    rows = {}
    with open(os.path.join(FIXTURES, name + ".txt")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            key, *vals = line.split()
            rows[key] = [float(v) for v in vals]
    n = len(rows["delta"])
    params = P(n, rows["delta"], rows["gamma"], rows["means"], rows["stds"], rows["lambdas"])
    return params, np.array(rows["obs"])


def hmmlearn_posteriors(params, x):
    """hmmlearn's smoothed probabilities, and its filtered ones as the last row of the
    posteriors of each prefix; T x n each."""
    n = params.n_states
    h = GaussianHMM(n_components=n, covariance_type="diag", init_params="", params="")
    h.startprob_ = np.array(params.delta)
    h.transmat_ = np.array(params.gamma_flat).reshape(n, n)
    h.means_ = np.array(params.means).reshape(n, 1)
    h.covars_ = (np.array(params.stds) ** 2).reshape(n, 1)
    X = x.reshape(-1, 1)
    smooth = h.predict_proba(X)
    filtered = np.array([h.predict_proba(X[: t + 1])[-1] for t in range(len(x))])
    return smooth, filtered


def generalised_posteriors(params, x):
    """The forward and backward passes in numpy over scipy's densities: the normal for
    lambda 1, otherwise the generalised normal of shape 2 / lambda and scale std."""
    n = params.n_states
    g = np.array(params.gamma_flat).reshape(n, n)
    dens = np.column_stack([norm.pdf(x, m, s) if lam == 1.0 else gennorm.pdf(x, 2.0 / lam, loc=m, scale=s)
                            for m, s, lam in zip(params.means, params.stds, params.lambdas)])
    f = np.empty_like(dens)
    a = np.array(params.delta) * dens[0]
    f[0] = a / a.sum()
    for t in range(1, len(x)):
        a = (f[t - 1] @ g) * dens[t]
        f[t] = a / a.sum()
    b = np.ones_like(dens)
    for t in range(len(x) - 1, 0, -1):
        s = g @ (dens[t] * b[t])
        b[t - 1] = s / s.sum()
    sm = f * b
    return sm / sm.sum(axis=1, keepdims=True), f


def cdf(params, x):
    """Each state's distribution function at each observation, T x n."""
    cols = []
    for m, s, lam in zip(params.means, params.stds, params.lambdas or [1.0] * params.n_states):
        if lam == 1.0:
            cols.append(norm.cdf(x, m, s))
        else:
            z = (x - m) / s
            beta = 2.0 / lam
            p = gammainc(1.0 / beta, np.abs(z) ** beta)
            cols.append(np.where(z >= 0, 0.5 + 0.5 * p, 0.5 - 0.5 * p))
    return np.column_stack(cols)


def variances(params):
    out = []
    for s, lam in zip(params.stds, params.lambdas or [1.0] * params.n_states):
        beta = 2.0 / lam
        out.append(s * s if lam == 1.0 else s * s * gamma_fn(3.0 / beta) / gamma_fn(1.0 / beta))
    return np.array(out)


def mixture_vol(w, params):
    means = np.array(params.means)
    m = (w @ means)[..., None]
    return np.sqrt(((variances(params) + (means - m) ** 2) * w).sum(axis=-1))


@pytest.mark.parametrize("name", ["hmm_n2", "hmm_n3", "hmm_n2_shape"])
def test_diagnostics_against_the_oracle(name):
    params, x = load(name)
    if params.lambdas:
        smooth, filtered = generalised_posteriors(params, x)
    else:
        smooth, filtered = hmmlearn_posteriors(params, x)
    n = params.n_states
    lambdas = np.array(params.lambdas or [1.0] * n)
    d = tp.gaussian_hmm_diagnostics(params, list(x))
    close(d.decode_weighted_means, smooth @ np.array(params.means), 1e-10)
    close(d.decode_weighted_vols, mixture_vol(smooth, params), 1e-10)
    close(d.decode_weighted_lambdas, smooth @ lambdas, 1e-10)
    u = np.clip((filtered * cdf(params, x)).sum(axis=1), 1e-12, 0.999999999999)
    close(d.pseudo_residuals, norm.ppf(u), 1e-9)
    g = np.array(params.gamma_flat).reshape(n, n)
    h1 = filtered[-1] @ g
    close(d.forecast_state_h1, h1, 1e-9)
    close(d.forecast_vol_h1, mixture_vol(h1, params), 1e-9)
    close(d.forecast_mean_h1, h1 @ np.array(params.means), 1e-9)


FAR = [1e155, -1e200, 1.7976931348623157e308]


@pytest.mark.parametrize("far", FAR)
def test_an_observation_beyond_every_state_is_passed_over(far):
    # Its squared deviation overflows in every state: it weighs nothing, and every
    # result at the other observations is that of the series without it.
    params, x = load("hmm_n3")
    x = list(x[:80])
    with_far = x[:40] + [far] + x[40:]
    d, want = tp.gaussian_hmm_diagnostics(params, with_far), tp.gaussian_hmm_diagnostics(params, x)
    for field in ("pseudo_residuals", "decode_weighted_means", "decode_weighted_vols", "decode_weighted_lambdas"):
        ours, theirs = getattr(d, field), getattr(want, field)
        assert ours[:40] + ours[41:] == theirs, field
        assert math.isfinite(ours[40]), field
    # At the far observation: the probabilities of the one before it.
    assert d.decode_weighted_means[40] == d.decode_weighted_means[39]
    assert d.pseudo_residuals[40] == pytest.approx(7.0344869100478356 if far > 0 else -7.034483825301131)
    assert (d.forecast_state_h1, d.forecast_vol_h1, d.forecast_mean_h1) == \
        (want.forecast_state_h1, want.forecast_vol_h1, want.forecast_mean_h1)
    assert tp.gaussian_hmm_diagnostics(params, x + [far]).forecast_state_h1 == want.forecast_state_h1


def test_an_observation_far_out_keeps_every_step_a_distribution():
    # 50 standard deviations from both means: every density of that step underflows.
    # The step is formed from log-densities, as hmmlearn does throughout.
    params, x = load("hmm_n3")
    x = x[:120].copy()
    x[60] = 1.5 + 50 * 0.8 + 3.0
    smooth, filtered = hmmlearn_posteriors(params, x)
    d = tp.gaussian_hmm_diagnostics(params, list(x))
    close(d.decode_weighted_means, smooth @ np.array(params.means), 1e-10)
    close(d.decode_weighted_vols, mixture_vol(smooth, params), 1e-10)
    u = np.clip((filtered * cdf(params, x)).sum(axis=1), 1e-12, 0.999999999999)
    close(d.pseudo_residuals, norm.ppf(u), 1e-9)


# ---- the fit --------------------------------------------------------------------------

FIT_FAILED = "gaussian HMM EM fit failed: "


def test_fit_failures():
    too_few = [
        ([], 2, "InsufficientData { min: 3, got: 0 }"),
        ([NAN, INF, -INF, NAN], 2, "InsufficientData { min: 3, got: 0 }"),
        ([NAN, 0.4, INF, -0.2, NAN], 0, "InsufficientData { min: 3, got: 2 }"),
        ([0.1, 0.2, 0.3, 0.4], 4, "InsufficientData { min: 5, got: 4 }"),
    ]
    for x, n, debug in too_few:
        assert failure(lambda: tp.fit_gaussian_hmm(x, n, 10, False)) == FIT_FAILED + debug, (x, n)
    # A start set that fails validation: infinite spread.
    assert failure(lambda: tp.fit_gaussian_hmm([1e308, -1e308] * 4, 2, 10, False)) == \
        FIT_FAILED + 'InvalidParams("stds[0] must be positive and finite")'
    # At most 64 states (with enough observations for more).
    x = [math.sin(0.37 * t) for t in range(300)]
    assert failure(lambda: tp.fit_gaussian_hmm(x, 65, 1, False)) == \
        FIT_FAILED + 'InvalidParams("n_states must be at most 64, got 65")'
    assert tp.fit_gaussian_hmm(x, 64, 1, False).params.n_states == 64
    item = next(i for i in tp._items if i.name == "fit_gaussian_hmm")
    types = [_wire.I8 if a == "fit_lambdas" else t for a, t in item.args]
    fn = tp._lib.bind("linkwell_tessaline_python_fn_func_fit_gaussian_hmm", types, item.ret)
    with pytest.raises(tp.TessalineError) as err:
        tp._lib.call(fn, types, item.ret, [[0.1, 0.2, 0.3], 2, 5, 2])
    assert str(err.value) == "Failed to convert arg 'fit_lambdas':\nunexpected byte for Boolean"


# 20,000 states over 20,001 observations (a 160 KB series) would ask for 9 GiB and
# hours: refused before any of it is reserved, here in a child whose address space
# is limited far below that; the process goes on fitting.
CHILD = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import tessaline_python as tp
try:
    tp.fit_gaussian_hmm([float(k % 7) for k in range(20001)], 20000, 1, False)
    print("value")
except tp.TessalineError as e:
    print("error", e)
print(tp.fit_gaussian_hmm([0.1, 0.5, -0.2, 0.3], 2, 1, False).n_observations)
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_a_fit_past_the_state_bound_is_refused_before_allocating():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "error " + FIT_FAILED + 'InvalidParams("n_states must be at most 64, got 20000")', "4"], out.stdout


def test_fit_wrapper_rules():
    x = [0.3, -1.2, NAN, 2.5, 0.1, INF, -0.4, 1.7, -2.2, 0.9, -INF, 0.05]
    finite = [v for v in x if math.isfinite(v)]
    r = tp.fit_gaussian_hmm(x, 2, 30, False)
    # Non-finite observations are dropped; n_states 0 and 1 fit two states.
    assert r == tp.fit_gaussian_hmm(finite, 2, 30, False) == tp.fit_gaussian_hmm(x, 0, 30, False) \
        == tp.fit_gaussian_hmm(x, 1, 30, False)
    T = len(finite)
    assert r.n_observations == T and r.params.n_states == 2
    assert len(r.viterbi_path) == T and len(r.smooth_probs_flat) == 2 * T
    assert len(r.params.gamma_flat) == 4 and r.params.lambdas == [1.0, 1.0]
    # max_iter 0 runs one iteration.
    one = tp.fit_gaussian_hmm(x, 2, 0, False)
    assert one == tp.fit_gaussian_hmm(x, 2, 1, False) and one.iterations == 1
    three = tp.fit_gaussian_hmm(x, 3, 2, True)
    assert three.params.n_states == 3 and len(three.smooth_probs_flat) == 3 * T and three.iterations == 2
    assert all(1.0 <= v <= 5.0 for v in three.params.lambdas)


def start_model(x, n, n_iter, params):
    """hmmlearn's GaussianHMM with neutral priors, started where our fit starts."""
    m = x.mean()
    s = max(math.sqrt(((x - m) ** 2).mean()), 1e-4)
    h = GaussianHMM(n_components=n, covariance_type="diag", n_iter=n_iter, tol=1e-6, params=params,
                    init_params="", min_covar=0.0, covars_prior=0.0, covars_weight=1.0)
    h.startprob_ = np.full(n, 1.0 / n)
    g = np.full((n, n), 0.09999999999999998 / (n - 1))
    np.fill_diagonal(g, 0.9)
    h.transmat_ = g
    h.means_ = ((np.arange(n) - (n - 1) * 0.5) * s * 0.5 + m).reshape(n, 1)
    h.covars_ = np.full((n, 1), s * s)
    return h


def hmmlearn_fitted(x, n, n_iter):
    h = start_model(x, n, n_iter, "stmc")
    h.fit(x.reshape(-1, 1))
    return h


@pytest.mark.parametrize("name", ["hmm_n2", "hmm_n3"])
def test_one_iteration_equals_hmmlearn(name):
    # Return-like data (hmm_n2, means near 0) and three states away from 0.
    _, x = load(name)
    n = 3 if name == "hmm_n3" else 2
    r = tp.fit_gaussian_hmm(list(x), n, 1, False)
    h = hmmlearn_fitted(x, n, 1)
    close(r.params.delta, h.startprob_, 1e-10)
    close(r.params.gamma_flat, h.transmat_.ravel(), 1e-10)
    close(r.params.means, h.means_.ravel(), 1e-10)
    close(r.params.stds, np.sqrt(h.covars_.ravel()), 1e-10)


def test_decoded_fit_equals_hmmlearn():
    _, x = load("hmm_n3")
    r = tp.fit_gaussian_hmm(list(x), 3, 200, False)
    n, T = 3, len(x)
    h = start_model(x, n, 0, "")
    h.startprob_ = np.array(r.params.delta)
    h.transmat_ = np.array(r.params.gamma_flat).reshape(n, n)
    h.means_ = np.array(r.params.means).reshape(n, 1)
    h.covars_ = (np.array(r.params.stds) ** 2).reshape(n, 1)
    X = x.reshape(-1, 1)
    close(r.smooth_probs_flat, h.predict_proba(X).ravel(), 1e-10)  # time-major
    close(r.log_likelihood, h.score(X), 1e-10)
    assert r.viterbi_path == h.decode(X, algorithm="viterbi")[1].tolist()
    k = n * n + 3 * n - 2
    assert r.aic == 2.0 * -r.log_likelihood + 2.0 * k
    assert r.bic == 2.0 * -r.log_likelihood + k * math.log(T)


def test_fit_recovers_a_known_model():
    truth, x = load("hmm_fit_n2")
    r = tp.fit_gaussian_hmm(list(x), 2, 500, False)
    order = np.argsort(r.params.means)  # our states by mean; the truth's the same way
    want = np.argsort(truth.means)
    for field in ("means", "stds"):
        ours, theirs = np.array(getattr(r.params, field))[order], np.array(getattr(truth, field))[want]
        assert np.all(np.abs(ours - theirs) <= 0.1 * np.abs(theirs)), (field, ours, theirs)
    # hmmlearn from the same start stops near the same point (both stop once the
    # log-likelihood moves by less than 1e-6).
    h = hmmlearn_fitted(x, 2, 500)
    close(r.params.means, h.means_.ravel(), 1e-5)
    close(r.params.stds, np.sqrt(h.covars_.ravel()), 1e-5)
    shaped = tp.fit_gaussian_hmm(list(x), 2, 500, True)
    assert all(1.0 <= v <= 5.0 for v in shaped.params.lambdas)
    k = 4 + 6 - 2 + 2
    assert shaped.bic == 2.0 * -shaped.log_likelihood + k * math.log(len(x))


# ---- forecasts against numpy -----------------------------------------------------------------

def test_forecasts_against_matrix_power():
    rng = np.random.default_rng(3)
    g = rng.uniform(0.05, 1.0, size=(3, 3))
    g /= g.sum(axis=1, keepdims=True)
    flat = [float(v) for v in g.ravel()]
    # Rows that sum to 1 within the model's tolerance of 1e-8.
    params = P(3, [0.2, 0.3, 0.5], flat, [-0.5, 0.1, 0.7], [0.4, 0.9, 1.6], [1.0, 1.4, 2.5])
    start = [0.1, 0.6, 0.3]
    # Long horizons: the two powers square in different orders, and rounding grows
    # with the number of products.
    for h, tol in ((1, 1e-15), (2, 1e-15), (3, 1e-15), (7, 1e-15), (12, 1e-15), (64, 1e-15), (1000, 1e-12),
                   (123457, 1e-10)):
        want = np.array(start) @ np.linalg.matrix_power(np.array(flat).reshape(3, 3), h)
        close(tp.gaussian_hmm_forecast_state(params, start, h), want, tol)
        close(tp.gaussian_hmm_forecast_vol(params, start, h), mixture_vol(want, params), 10 * tol)
    # The furthest horizons give the stationary distribution (numpy's least-squares
    # solution of pi (G - I) = 0, sum pi = 1: a well-conditioned 3 x 3 system).
    g = np.array(flat).reshape(3, 3)
    pi = np.linalg.lstsq(np.vstack([(g - np.eye(3)).T, np.ones(3)]), np.r_[np.zeros(3), 1.0], rcond=None)[0]
    for h in (2**31, 4294967295):
        far = tp.gaussian_hmm_forecast_state(params, start, h)
        assert abs(sum(far) - 1.0) <= 2.0**-46 + 4 * 2.0**-53
        close(far, pi, 1e-13)
        close(tp.gaussian_hmm_forecast_vol(params, start, h), mixture_vol(pi, params), 1e-13)


def test_far_forecasts_stay_distributions():
    # Rows 5e-9 above 1 (within the model's 1e-8) and a chain of period 3 whose
    # squares never settle: every forecast sums to 1 within 2^-46 and the rounding
    # of one product (before: 1650447 and 1 + 1.6e-7 at 2^32 - 1).
    third = 1.0 / 3.0
    cyc = np.zeros((6, 6))
    for a in (0, 2, 4):
        b = (a + 2) % 6
        cyc[a, b], cyc[a, b + 1], cyc[a + 1, b], cyc[a + 1, b + 1] = third, 2 * third, 0.7, 0.3
    models = [P(2, [0.5, 0.5], [0.9, 0.1 + 5e-9, 0.2, 0.8], [-1.0, 1.0], [1.0, 1.0], []),
              P(6, [1.0 / 6] * 6, [float(v) for v in cyc.ravel()], [0.0] * 6, [1.0] * 6, [])]
    for params in models:
        n = params.n_states
        for h in (12345, 2**31 + 5, 4294967295):
            for i in range(n):
                row = tp.gaussian_hmm_forecast_state(params, [float(i == j) for j in range(n)], h)
                assert abs(sum(row) - 1.0) <= 2.0**-46 + (n + 1) * 2.0**-53, (n, h, i, sum(row))


def test_forecast_state_bound():
    # A power of 2048 states is taken, of 2049 refused (horizon 1 takes no product).
    for n, want in ((2048, None), (2049, 'InvalidParams("n_states must be at most 2048, got 2049")')):
        u = 1.0 / n
        params = P(n, [u] * n, [u] * (n * n), [0.0] * n, [1.0] * n, [])
        if want is None:
            assert len(tp.gaussian_hmm_forecast_state(params, [u] * n, 1)) == n
        else:
            assert failure(lambda: tp.gaussian_hmm_forecast_state(params, [u] * n, 1)) == "forecast state failed: " + want
