"""The Gaussian HMM filter, the robustness evaluator and the Hurst features
object through the loader: the filter against a forward filter written in numpy,
its non-finite observations, the failures of its parameter record, the
evaluator's score rule, a method that returns nothing and an object without
`next`. The feature extractors and the system evaluator equal their batch
functions bar by bar in the conformance suite.

Tolerance, class R(tol): |ours - theirs| <= tol * (|theirs| + 1)."""

import ctypes
import json
import math
import os
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest

import tessaline_python as tp
from tessaline_python import _ffi

LIB = tp._lib
P = tp.GaussianHmmParamsPy
NAN, INF = float("nan"), float("inf")
POISON = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"
HOOK = os.path.join(os.path.dirname(LIB.path), "..", "..", "testlibs", "libtessaline_python_fault_hook.so")

TWO = P(2, [0.7, 0.3], [0.95, 0.05, 0.10, 0.90], [-1.0, 2.0], [0.5, 1.5], [])
THREE = P(3, [0.2, 0.5, 0.3], [0.90, 0.06, 0.04, 0.05, 0.90, 0.05, 0.10, 0.10, 0.80], [-2.0, 0.0, 3.0],
          [1.0, 0.5, 2.0], [])


def close(ours, theirs, tol):
    ours, theirs = np.asarray(ours, dtype=float), np.asarray(theirs, dtype=float)
    assert ours.shape == theirs.shape
    bad = np.argwhere(~(np.abs(ours - theirs) <= tol * (np.abs(theirs) + 1.0)))
    assert not len(bad), f"{len(bad)} differ, first at {bad[0]}: {ours[tuple(bad[0])]!r} vs {theirs[tuple(bad[0])]!r}"


def bits(rows):
    return [struct.pack(">%dd" % len(r), *r) for r in rows]


def draws(params, n, seed):
    """n observations of the model: a state path from delta and gamma, then one
    normal draw per step from the state's mean and std."""
    rng = np.random.default_rng(seed)
    k = params.n_states
    gamma = np.array(params.gamma_flat[:k * k]).reshape(k, k)
    s = rng.choice(k, p=params.delta)
    out = np.empty(n)
    for t in range(n):
        if t:
            s = rng.choice(k, p=gamma[s])
        out[t] = rng.normal(params.means[s], params.stds[s])
    return out


def numpy_filter(params, x):
    """The normalised forward filter with normal emissions, T x n."""
    k = params.n_states
    gamma = np.array(params.gamma_flat[:k * k]).reshape(k, k)
    means, stds = np.array(params.means), np.array(params.stds)
    dens = np.exp(-((x[:, None] - means) ** 2) / (2 * stds ** 2)) / np.sqrt(2 * np.pi * stds ** 2)
    out = np.empty((len(x), k))
    a = np.array(params.delta) * dens[0]
    out[0] = a / a.sum()
    for t in range(1, len(x)):
        a = (out[t - 1] @ gamma) * dens[t]
        out[t] = a / a.sum()
    return out


# ---- GaussianHmmFilterPy -------------------------------------------------------------

@pytest.mark.parametrize("params, seed", [(TWO, 1), (THREE, 2)], ids=["two states", "three states"])
def test_filter_equals_the_numpy_forward_filter(params, seed):
    x = draws(params, 2000, seed)
    f = tp.GaussianHmmFilterPy.from_params(params)
    assert f.state_probabilities() == params.delta
    got = [f.next(float(v)) for v in x]
    close(got, numpy_filter(params, x), 1e-12)
    assert f.state_probabilities() == got[-1]


def test_non_finite_observations_are_no_bar():
    x = [float(v) for v in draws(THREE, 300, 3)]
    plain = tp.GaussianHmmFilterPy.from_params(THREE)
    want = [plain.next(v) for v in x]
    f = tp.GaussianHmmFilterPy.from_params(THREE)
    # Before the first observation the skipped bar returns delta.
    assert f.next(NAN) == f.state_probabilities() == THREE.delta
    got = []
    for i, v in enumerate(x):
        if i in (10, 11, 150):
            for bad in (NAN, INF, -INF):
                assert bits([f.next(bad)]) == bits([f.state_probabilities()]) == bits([got[-1]])
        got.append(f.next(v))
    assert bits(got) == bits(want)


FAR = [(1e155, 0), (1e155, 120), (-1e200, 121), (1.7976931348623157e308, 299)]


@pytest.mark.parametrize("far, at", FAR, ids=[f"{v!r} at {k}" for v, k in FAR])
def test_an_observation_beyond_every_state_is_no_bar(far, at):
    # Its squared deviation overflows in every state: the filter returns the current
    # probabilities, moves nothing, and every later step is what it would have been
    # without it (before this, it turned NaN for good).
    x = [float(v) for v in draws(THREE, 300, 6)]
    plain = tp.GaussianHmmFilterPy.from_params(THREE)
    want = [plain.next(v) for v in x]
    f = tp.GaussianHmmFilterPy.from_params(THREE)
    got = [f.next(v) for v in x[:at]]
    assert bits([f.next(far)]) == bits([f.state_probabilities()]) == bits([got[-1] if got else THREE.delta])
    got += [f.next(v) for v in x[at:]]
    assert bits(got) == bits(want)


def test_filter_from_params_equals_the_core_rules():
    x = [float(v) for v in draws(TWO, 200, 4)]

    def run(params):
        f = tp.GaussianHmmFilterPy.from_params(params=params)
        return bits(f.next(v) for v in x)
    base = run(TWO)
    # Empty lambdas are shape 1.0 for every state; gamma_flat beyond n x n is ignored.
    assert run(TWO._replace(lambdas=[1.0, 1.0])) == base
    assert run(TWO._replace(gamma_flat=TWO.gamma_flat + [7.0, -3.0, NAN])) == base
    # A tail shape is passed on: the result differs.
    assert run(TWO._replace(lambdas=[1.5, 1.0])) != base


def failure(call):
    with pytest.raises(tp.TessalineError) as err:
        call()
    return str(err.value)


def invalid(debug):
    return "invalid HMM params: InvalidParams(\"%s\")" % debug


FROM_PARAMS_FAILURES = [
    (TWO._replace(delta=[0.5, 0.25, 0.25]), invalid("parameter vector lengths must match n_states")),
    (TWO._replace(gamma_flat=[0.9, 0.1, 0.2]), "index out of bounds: the len is 3 but the index is 3"),
    # The transition rows come first: a short gamma_flat is reported over any other fault.
    (P(2, [0.5, 0.5], [0.5], [], [], [0.0]), "index out of bounds: the len is 1 but the index is 1"),
    # Unless n_states is not delta's length: then no row can be valid, none is read, and
    # the validation says so, for n_states 0 and 5 alike.
    (P(4294967295, [1.0], [1.0, 0.0, 0.0, 1.0], [0.0], [1.0], []),
     invalid("parameter vector lengths must match n_states")),
    (TWO._replace(n_states=5), invalid("parameter vector lengths must match n_states")),
    (TWO._replace(n_states=0), invalid("parameter vector lengths must match n_states")),
    (P(2, [], [0.5], [], [], [0.0]), invalid("n_states must be > 0")),
    (P(0, [], [], [], [], []), invalid("n_states must be > 0")),
    (TWO._replace(stds=[1.0, 0.0]), invalid("stds[1] must be positive and finite")),
    (TWO._replace(gamma_flat=[1.25, -0.25, 0.1, 0.9]), invalid("gamma[0][1] must be non-negative")),
    (TWO._replace(means=[-1.0, -INF]), invalid("means[1] must be finite")),
]


@pytest.mark.parametrize("params, message", FROM_PARAMS_FAILURES, ids=[m for _, m in FROM_PARAMS_FAILURES])
def test_from_params_failures(params, message):
    assert failure(lambda: tp.GaussianHmmFilterPy.from_params(params)) == message


def raw_from_params(data):
    """Handle, status code and message of the constructor fed `data` as its
    buffer; a handle made is freed."""
    ctor = LIB._fn("linkwell_tessaline_python_fn_constructor_gaussianhmmfilterpy_from_params",
                   [_ffi.ByteBuffer, ctypes.POINTER(_ffi.CallStatus)], ctypes.c_uint64)
    free = LIB._fn("linkwell_tessaline_python_fn_free_gaussianhmmfilterpy",
                   [ctypes.c_uint64, ctypes.POINTER(_ffi.CallStatus)], None)
    status = _ffi.CallStatus()
    handle = ctor(LIB.buffer_from(data), ctypes.byref(status))
    message = LIB.take_bytes(status.error_buf).decode() if status.code else ""
    if handle:
        free(handle, ctypes.byref(status))
        LIB.check(status)
    return handle != 0, status.code, message


def test_from_params_buffer_that_does_not_lift():
    (item,) = [i for i in tp._items if i.name == "from_params"]
    good = bytearray()
    item.args[0][1].write(TWO, good)
    good = bytes(good)
    assert raw_from_params(good) == (True, 0, "")
    lift = "Failed to convert arg 'params':\n"
    assert raw_from_params(good + b"\x00") == (False, 2, lift + "junk data left in buffer after lifting (count: 1)")
    assert raw_from_params(good[:-1]) == (False, 2, lift + "not enough bytes remaining in buffer (3 < 4)")
    negative = struct.pack(">Ii", 2, -1) + bytes(16)
    assert raw_from_params(negative) == (False, 2, lift + "out of range integral type conversion attempted")


MEMORY_SCRIPT = r"""
import json, resource, sys
import tessaline_python as tp
P = tp.GaussianHmmParamsPy
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    tp.GaussianHmmFilterPy.from_params(P(4294967295, [1.0], [1.0, 0.0], [0.0], [1.0], []))
    message = ""
except tp.TessalineError as e:
    message = str(e)
print(json.dumps([message, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before]))
"""


def test_a_huge_state_count_with_short_vectors_allocates_nothing_large():
    done = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT], capture_output=True, text=True, check=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(LIB.path))})
    message, grown_kib = json.loads(done.stdout)
    assert message == invalid("parameter vector lengths must match n_states")
    assert grown_kib < 16 * 1024


POISON_SCRIPT = r"""
import ctypes, json, sys
hook = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
import tessaline_python as tp
f = tp.GaussianHmmFilterPy.from_params(tp.GaussianHmmParamsPy(2, [0.5, 0.5], [0.9, 0.1, 0.1, 0.9], [0.0, 1.0],
                                                              [1.0, 1.0], []))
seen = []
for stage, x in ((0, 0.5), (None, float("nan")), (None, 0.5)):
    if stage is not None:
        hook.tessaline_fault_hook_arm(b"GaussianHmmFilterPy", stage)
    for call in (lambda: f.next(x), f.state_probabilities):
        try:
            seen.append(call())
        except tp.TessalineError as e:
            seen.append(str(e))
print(json.dumps(seen))
"""


def test_a_skipped_observation_reads_under_the_lock():
    # Unlike a step that never takes the lock, the skipped observation returns
    # what state_probabilities returns, on a poisoned object its failure.
    done = subprocess.run([sys.executable, "-c", POISON_SCRIPT, os.path.abspath(HOOK)], capture_output=True,
                          text=True, check=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(LIB.path))})
    assert json.loads(done.stdout) == ["injected failure"] + [POISON] * 5


# ---- RobustnessEvaluator -------------------------------------------------------------

SCORES = [
    ([], 0.0),
    ([2.0], 1.0),
    ([3.0, 1.0], 1.0 / 3.0),            # largest first: [3, 1], element 1
    ([2.0, 5.0, 4.0], 4.0 / 5.0),       # [5, 4, 2], element 1
    ([1.0, 4.0, 2.0, 3.0], 2.0 / 4.0),  # [4, 3, 2, 1], element 2
    ([-1.0, -2.0], 0.0),                # the maximum is at most 0
    ([0.0, -3.0, 0.0], 0.0),
    ([-1.0, 5.0, -4.0], -1.0 / 5.0),    # a negative median over a positive best
    # NaN sorts after every number.
    ([NAN, 4.0, 2.0], 2.0 / 4.0),
    ([4.0, NAN, NAN], NAN),
    ([NAN, -1.0], 0.0),
    ([NAN], NAN),
    ([INF, 1.0, 2.0], 0.0),             # 2 / inf
]


@pytest.mark.parametrize("results, score", SCORES, ids=[str(r) for r, _ in SCORES])
def test_robustness_score(results, score):
    e = tp.RobustnessEvaluator()
    assert [e.add_test_result(r) for r in results] == [None] * len(results)
    first = e.calculate_score()
    assert bits([[first]]) == bits([[score]])
    assert bits([[e.calculate_score()]]) == bits([[first]])  # reading changes nothing


def test_robustness_evaluator_keeps_every_result_from_every_thread():
    values = [float(v) for v in np.random.default_rng(5).normal(1.0, 2.0, 8 * 500)]
    shared = tp.RobustnessEvaluator()

    def add(t):
        for v in values[t::8]:
            shared.add_test_result(net_profit=v)
    workers = [threading.Thread(target=add, args=(t,)) for t in range(8)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    serial = tp.RobustnessEvaluator()
    for v in values:
        serial.add_test_result(v)
    ordered = sorted(values, reverse=True)
    assert shared.calculate_score() == serial.calculate_score() == ordered[len(values) // 2] / ordered[0]


def test_an_object_without_next():
    e = tp.RobustnessEvaluator()
    assert not hasattr(e, "next")
    assert not hasattr(LIB.cdll, "linkwell_tessaline_python_fn_method_robustnessevaluator_next")
    with pytest.raises(TypeError, match="takes 1 arguments, got 2"):
        e.add_test_result(1.0, 2.0)
    with pytest.raises(TypeError, match="takes 0 arguments, got 1"):
        e.calculate_score(1.0)
    # The export of a method without a result returns nothing and writes no status.
    add = LIB._fn("linkwell_tessaline_python_fn_method_robustnessevaluator_add_test_result",
                  [ctypes.c_uint64, ctypes.c_double, ctypes.POINTER(_ffi.CallStatus)], None)
    clone = LIB._fn("linkwell_tessaline_python_fn_clone_robustnessevaluator",
                    [ctypes.c_uint64, ctypes.POINTER(_ffi.CallStatus)], ctypes.c_uint64)
    status = _ffi.CallStatus()
    assert add(clone(e._handle, ctypes.byref(status)), 4.0, ctypes.byref(status)) is None and status.code == 0
    assert add(0, 4.0, ctypes.byref(status)) is None and status.code == 2
    assert LIB.take_bytes(status.error_buf) == b"invalid object handle"
    assert e.calculate_score() == 1.0


# ---- HurstFeatureExtractor -----------------------------------------------------------

def test_hurst_label_is_the_sentinel_until_the_core_gives_one():
    x = [float(v) for v in np.cumsum(np.random.default_rng(6).normal(size=200)) + 100.0]
    h = tp.HurstFeatureExtractor(20)
    out = [h.next(v) for v in x]
    warm = [i for i, r in enumerate(out) if math.isnan(r.persistence)]
    assert warm and warm == list(range(len(warm)))
    assert all(out[i].regime_label == -99 for i in warm)
    for r in out[len(warm):]:
        assert r.regime_label == (-1 if r.persistence < 0.45 else 1 if r.persistence > 0.55 else 0)
