"""The options-analytics functions of tessaline_python through the loader: published
Black-Scholes values, scipy's normal distribution in the closed forms, the edge cases
of the prices and labels, the option-chain aggregates against Python integers, a
stable sorted() and plain float loops, their short-vector failures, and the lot-size
table against Python's str.upper.

Tolerances: published values to the digits printed; the closed forms with scipy's
normal distribution R(1e-12) (|ours - theirs| <= 1e-12 (|theirs| + scale), the scale
of each value named in CLOSED_FORMS), since only the normal distribution function
differs in its last bits; the chain functions exactly: they are sums and products in a
fixed order."""
from __future__ import annotations

import ctypes
import math
import random
import struct

import mpmath as mp
import numpy as np
import pytest
from scipy.stats import norm

import tessaline_python as tp
from tessaline_python import _ffi, _wire

NAN, INF = float("nan"), float("inf")
LIB = tp._lib


def failure(call) -> str:
    with pytest.raises(tp.TessalineError) as err:
        call()
    return str(err.value)


class Raw:
    """An argument passed as, or a result returned as, the given bytes unchecked."""

    by_value = False

    @staticmethod
    def encode(value):
        return bytes(value)

    @staticmethod
    def decode(data):
        return data


def raw_call(name, args, raw_args=(), raw_result=False):
    """Export `name` with the arguments at the positions `raw_args` as raw bytes
    (an int at a bool position as its byte) and, if asked, the result buffer's bytes."""
    item = next(i for i in tp._items if i.name == name)
    types = [(_wire.I8 if t is _wire.BOOL else Raw()) if k in raw_args else t for k, (_, t) in enumerate(item.args)]
    ret = Raw() if raw_result else item.ret
    return LIB.call(LIB.bind("linkwell_tessaline_python_fn_func_" + name, types, ret), types, ret, args)


# ---- Black-Scholes ---------------------------------------------------------------------

# Published values, to the digits printed. Hull, Options, Futures and Other Derivatives:
# the call and put of S 42, K 40, r 0.1, sigma 0.2, T 0.5, and the greeks of a call with
# S 49, K 50, r 0.05, sigma 0.2, T 20/52 (theta -4.31 a year). Haug, The Complete Guide
# to Option Pricing Formulas: the call of S 60, K 65, T 0.25, r 0.08, sigma 0.3.
HULL = (49.0, 50.0, 0.05, 20.0 / 52.0, 0.2)
PUBLISHED = [
    ("Hull call", lambda: tp.bs_call_price(42.0, 40.0, 0.1, 0.5, 0.2), 2, 4.76),
    ("Hull put", lambda: tp.bs_put_price(42.0, 40.0, 0.1, 0.5, 0.2), 2, 0.81),
    ("Hull greeks price", lambda: tp.bs_call_price(*HULL), 2, 2.40),
    ("Hull delta", lambda: tp.bs_delta(*HULL, True), 3, 0.522),
    ("Hull gamma", lambda: tp.bs_gamma(*HULL), 3, 0.066),
    ("Hull vega", lambda: tp.bs_vega(*HULL), 1, 12.1),
    ("Hull theta per year", lambda: tp.bs_theta(*HULL, True) * 365.0, 2, -4.31),
    ("Hull rho", lambda: tp.bs_rho(*HULL, True), 2, 8.91),
    ("Haug call", lambda: tp.bs_call_price(60.0, 65.0, 0.08, 0.25, 0.3), 4, 2.1334),
]


@pytest.mark.parametrize("value, digits, printed", [p[1:] for p in PUBLISHED], ids=[p[0] for p in PUBLISHED])
def test_published_values(value, digits, printed):
    assert round(value(), digits) == printed


def closed_forms(s, k, r, t, sigma, call):
    sq = math.sqrt(t)
    d1 = (math.log(s / k) + (r + sigma * sigma / 2) * t) / (sigma * sq)
    d2 = d1 - sigma * sq
    disc = math.exp(-r * t)
    N, n = norm.cdf, norm.pdf
    return {
        "price": s * N(d1) - k * disc * N(d2) if call else k * disc * N(-d2) - s * N(-d1),
        "delta": N(d1) if call else N(d1) - 1.0,
        "gamma": n(d1) / (s * sigma * sq),
        "vega": s * n(d1) * sq,
        "theta": ((-s * n(d1) * sigma / (2 * sq) - r * k * disc * N(d2)) / 365 if call
                  else (-s * n(d1) * sigma / (2 * sq) + r * k * disc * N(-d2)) / 365),
        "rho": k * t * disc * N(d2) if call else -k * t * disc * N(-d2),
    }


# value: (ours, the scale that makes a cancellation's rounding relative to its terms)
CLOSED_FORMS = {
    "price": (lambda a, c: (tp.bs_call_price if c else tp.bs_put_price)(*a), lambda s, k, r, t: s + k),
    "delta": (lambda a, c: tp.bs_delta(*a, c), lambda s, k, r, t: 1.0),
    "gamma": (lambda a, c: tp.bs_gamma(*a), lambda s, k, r, t: 0.0),
    "vega": (lambda a, c: tp.bs_vega(*a), lambda s, k, r, t: 0.0),
    "theta": (lambda a, c: tp.bs_theta(*a, c), lambda s, k, r, t: (s + k * abs(r)) / 365),
    "rho": (lambda a, c: tp.bs_rho(*a, c), lambda s, k, r, t: k * t),
}
GRID = [(s, k, r, t, sigma) for s in (50.0, 100.0, 180.0) for k in (80.0, 100.0, 125.0)
        for r in (-0.01, 0.0, 0.065) for t in (0.01, 0.5, 3.0) for sigma in (0.05, 0.25, 1.2)]


@pytest.mark.parametrize("value", CLOSED_FORMS)
def test_closed_forms_with_scipys_normal_distribution(value):
    ours, scale = CLOSED_FORMS[value]
    for args in GRID:
        for call in (True, False):
            want = closed_forms(*args, call)[value]
            got = ours(args, call)
            assert abs(got - want) <= 1e-12 * (abs(want) + scale(*args[:4])), (value, args, call, got, want)


def test_put_call_parity():
    for s, k, r, t, sigma in GRID:
        gap = (tp.bs_call_price(s, k, r, t, sigma) - tp.bs_put_price(s, k, r, t, sigma)) - (s - k * math.exp(-r * t))
        assert abs(gap) <= 4 * np.finfo(float).eps * (s + k), (s, k, r, t, sigma, gap)


def test_deep_out_of_the_money_call_stays_positive():
    # d2 = (ln(100 / 300) - 0.005) / 0.1 is about -11: N(d2) comes from the series.
    args = (100.0, 300.0, 0.0, 1.0, 0.1)
    mp.mp.dps = 50
    s, k, r, t, sigma = map(mp.mpf, args)
    d1 = (mp.log(s / k) + (r + sigma**2 / 2) * t) / (sigma * mp.sqrt(t))
    want = s * mp.ncdf(d1) - k * mp.exp(-r * t) * mp.ncdf(d1 - sigma * mp.sqrt(t))
    got = tp.bs_call_price(*args)
    assert 0.0 < got and abs(got - float(want)) <= 1e-9 * float(want)


ATM = (100.0, 100.0, 0.0, 1.0, 0.2)
EDGES = [
    ("call at expiry", lambda: tp.bs_call_price(110.0, 100.0, 0.05, 0.0, 0.2), 10.0),
    ("put at expiry", lambda: tp.bs_put_price(110.0, 100.0, 0.05, 0.0, 0.2), 0.0),
    ("put past expiry", lambda: tp.bs_put_price(90.0, 100.0, 0.05, -1.0, 0.2), 10.0),
    ("call delta at expiry", lambda: tp.bs_delta(110.0, 100.0, 0.05, 0.0, 0.2, True), 1.0),
    ("put delta at expiry", lambda: tp.bs_delta(110.0, 100.0, 0.05, 0.0, 0.2, False), 0.0),
    ("put delta at expiry in the money", lambda: tp.bs_delta(90.0, 100.0, 0.05, 0.0, 0.2, False), -1.0),
    ("call delta at expiry, s = k", lambda: tp.bs_delta(100.0, 100.0, 0.05, 0.0, 0.2, True), 0.0),
    ("put delta at expiry, s = k", lambda: tp.bs_delta(100.0, 100.0, 0.05, 0.0, 0.2, False), 0.0),
    ("gamma at expiry", lambda: tp.bs_gamma(110.0, 100.0, 0.05, 0.0, 0.2), 0.0),
    ("gamma at s = 0", lambda: tp.bs_gamma(0.0, 100.0, 0.05, 1.0, 0.2), 0.0),
    ("vega at expiry", lambda: tp.bs_vega(110.0, 100.0, 0.05, 0.0, 0.2), 0.0),
    ("theta at expiry", lambda: tp.bs_theta(110.0, 100.0, 0.05, 0.0, 0.2, True), 0.0),
    ("rho at expiry", lambda: tp.bs_rho(110.0, 100.0, 0.05, 0.0, 0.2, False), 0.0),
    ("theta per day", lambda: tp.bs_theta(*ATM, True), -norm.pdf(0.1) * 100 * 0.2 / 2 / 365),
    # sigma 0 before expiry: the discounted intrinsic value.
    ("call with sigma 0", lambda: tp.bs_call_price(110.0, 100.0, 0.0, 1.0, 0.0), 10.0),
    ("call with sigma -0.0", lambda: tp.bs_call_price(110.0, 100.0, 0.0, 1.0, -0.0), 10.0),
    ("call with NaN spot", lambda: tp.bs_call_price(NAN, 100.0, 0.05, 1.0, 0.2), NAN),
    ("call with NaN time", lambda: tp.bs_call_price(110.0, 100.0, 0.05, NAN, 0.2), NAN),
    ("gamma with NaN spot", lambda: tp.bs_gamma(NAN, 100.0, 0.05, 1.0, 0.2), NAN),
    # At expiry too: no price of 0 for an unknown spot or strike.
    ("call at expiry with NaN spot", lambda: tp.bs_call_price(NAN, 100.0, 0.05, 0.0, 0.2), NAN),
    ("put at expiry with NaN strike", lambda: tp.bs_put_price(90.0, NAN, 0.05, 0.0, 0.2), NAN),
    ("delta at expiry with NaN spot", lambda: tp.bs_delta(NAN, 100.0, 0.05, 0.0, 0.2, True), NAN),
]
# A negative volatility is no volatility: NaN from every function, before expiry and at it
# (the values it gave once looked like prices: -26.07, -28.54, a gamma of -0.0052).
NEGATIVE_SIGMA = [(name, args) for name in ("bs_call_price", "bs_put_price", "bs_gamma", "bs_vega", "bs_delta",
                                            "bs_theta", "bs_rho")
                  for args in [(100.0, 110.0, 0.065, 0.5, -0.25), (100.0, 100.0, 0.0, 1.0, -1e-300),
                               (110.0, 100.0, 0.05, 0.0, -0.2), (0.0, 100.0, 0.05, 1.0, -0.2),
                               (100.0, 100.0, 0.05, 1.0, -INF)]]


@pytest.mark.parametrize("name, args", NEGATIVE_SIGMA, ids=[f"{n}{a}" for n, a in NEGATIVE_SIGMA])
def test_a_negative_volatility_gives_nan(name, args):
    flags = [()] if name in ("bs_call_price", "bs_put_price", "bs_gamma", "bs_vega") else [(True,), (False,)]
    for flag in flags:
        assert math.isnan(getattr(tp, name)(*args, *flag)), (name, args, flag)


LABELS = [((100.0, 99.8), "ATM"), ((100.0, 99.79), "ITM"), ((100.0, 100.21), "OTM"), ((100.0, 95.0), "ITM"),
          ((100.0, 105.0), "OTM"), ((100.0, 100.1), "ATM"), ((NAN, 100.0), "ATM"), ((100.0, NAN), "ATM")]


@pytest.mark.parametrize("value, want", [e[1:] for e in EDGES], ids=[e[0] for e in EDGES])
def test_edge_cases(value, want):
    got = value()
    assert got == pytest.approx(want, rel=1e-15, nan_ok=True) and math.isnan(got) == math.isnan(want)


def test_moneyness_labels():
    for (spot, strike), label in LABELS:
        assert raw_call("moneyness", [spot, strike], raw_result=True) == label.encode(), (spot, strike)
        assert tp.moneyness(spot, strike) == label


def test_unguarded_exports_leave_the_status_untouched():
    for name, args in [("bs_vega", (100.0, 100.0, 0.0, 1.0, 0.2)), ("nse_risk_free_rate", ())]:
        f = LIB.bind("linkwell_tessaline_python_fn_func_" + name, [_wire.F64] * len(args), _wire.F64)
        st = _ffi.CallStatus(5)
        assert f(*args, ctypes.byref(st)) == getattr(tp, name)(*args)
        assert st.code == 5
    assert tp.nse_risk_free_rate() == 0.065


@pytest.mark.parametrize("name", ["bs_delta", "bs_theta", "bs_rho"])
def test_a_flag_byte_above_one_fails(name):
    assert failure(lambda: raw_call(name, [100.0, 100.0, 0.0, 1.0, 0.2, 2], raw_args=(5,))) == \
        "Failed to convert arg 'is_call':\nunexpected byte for Boolean"


# ---- implied volatility ------------------------------------------------------------------

def iv(market_price, s, k, r, t, is_call):
    return tp.implied_vol(market_price, s, k, r, t, is_call)


PARTS = (100.0, 110.0, 0.065, 0.5, 0.25)  # s, k, r, t, sigma
IV_EDGES = [
    ("call premium at the spot (the forward once grown)", lambda: iv(100.0, 100.0, 90.0, 0.05, 1.0, True), None),
    ("call premium above the forward", lambda: iv(150.0, 100.0, 100.0, 0.0, 1.0, True), None),
    ("put premium at the strike", lambda: iv(110.0, 100.0, 110.0, 0.0, 1.0, False), None),
    ("out-of-the-money call at 0", lambda: iv(0.0, 100.0, 110.0, 0.0, 1.0, True), 0.0),
    ("in-the-money put at its intrinsic value", lambda: iv(10.0, 100.0, 110.0, 0.0, 2.0, False), 0.0),
    ("in-the-money put below intrinsic, t 0.5", lambda: iv(9.0, 100.0, 110.0, 0.0, 0.5, False), None),
    ("in-the-money put below intrinsic, t 2", lambda: iv(9.0, 100.0, 110.0, 0.0, 2.0, False), None),
    ("negative premium", lambda: iv(-1.0, 100.0, 110.0, 0.0, 1.0, True), None),
    # s = k, r = 0: the closed form s = -2 Phi^-1((1 - beta) / 2), beta = premium / s.
    ("at the money", lambda: iv(100.0 * float(1 - 2 * mp.ncdf(-mp.mpf(0.3) / 2)), 100.0, 100.0, 0.0, 1.0, True), 0.3),
    ("call of bs_call_price", lambda: iv(tp.bs_call_price(*PARTS), *PARTS[:4], True), 0.25),
    ("put of bs_put_price", lambda: iv(tp.bs_put_price(*PARTS), *PARTS[:4], False), 0.25),
    ("t 0", lambda: iv(5.0, 100.0, 100.0, 0.0, 0.0, True), None),
    ("t 0 with a NaN premium", lambda: iv(NAN, 100.0, 100.0, 0.0, 0.0, True), None),
    ("t below 0", lambda: iv(5.0, 100.0, 100.0, 0.0, -1.0, True), None),
    ("NaN premium", lambda: iv(NAN, 100.0, 110.0, 0.0, 1.0, True), NAN),
    ("NaN t", lambda: iv(5.0, 100.0, 110.0, 0.0, NAN, True), NAN),
    ("NaN rate", lambda: iv(5.0, 100.0, 110.0, NAN, 1.0, False), NAN),
]


@pytest.mark.parametrize("value, want", [e[1:] for e in IV_EDGES], ids=[e[0] for e in IV_EDGES])
def test_implied_vol_edge_cases(value, want):
    got = value()
    if want is None:
        assert got is None
    else:
        assert got == pytest.approx(want, rel=1e-14, nan_ok=True) and math.isnan(got) == math.isnan(want)


def test_implied_vol_wire_and_flag():
    assert raw_call("implied_vol", [5.0, 100.0, 100.0, 0.0, 0.0, True], raw_result=True) == b"\x00"
    assert raw_call("implied_vol", [0.0, 100.0, 110.0, 0.0, 1.0, True], raw_result=True) == b"\x01" + bytes(8)
    assert failure(lambda: raw_call("implied_vol", [5.0, 100.0, 100.0, 0.0, 1.0, 2], raw_args=(5,))) == \
        "Failed to convert arg 'is_call':\nunexpected byte for Boolean"


def mp_premium(s, k, r, t, sigma, call):
    """The Black-Scholes premium at 50 digits of the doubles given."""
    s, k, r, t, sigma = map(mp.mpf, (s, k, r, t, sigma))
    w = sigma * mp.sqrt(t)
    if w == 0:
        return max(mp.mpf(0), (s - k * mp.exp(-r * t)) if call else (k * mp.exp(-r * t) - s))
    d1 = (mp.log(s / k) + r * t) / w + w / 2
    disc = mp.exp(-r * t)
    if call:
        return s * mp.ncdf(d1) - k * disc * mp.ncdf(d1 - w)
    return k * disc * mp.ncdf(w - d1) - s * mp.ncdf(-d1)


def time_value_is_normal(s, k, r, t, sigma, call):
    """Whether the premium less its intrinsic value is at least 1e-300 of the spot:
    below that its rounding alone exceeds the bounds of the round trip."""
    intrinsic = max(mp.mpf(0), (s - k * mp.exp(-mp.mpf(r) * t)) if call else (k * mp.exp(-mp.mpf(r) * t) - s))
    return mp_premium(s, k, r, t, sigma, call) - intrinsic >= 1e-300 * s


def round_trip_points():
    """2,000 options with ln(F/K) in [-3, 3] and sigma sqrt(t) in [1e-3, 3] (calls and
    puts) whose time value is a normal double, then the solver's far branches: ln(F/K)
    beyond -190 and -580 (and the puts beyond +190 and +580), and premiums just below
    the forward."""
    mp.mp.dps = 50
    rng = random.Random(61)
    points = []
    while len(points) < 2000:
        x, w = rng.uniform(-3.0, 3.0), math.exp(rng.uniform(math.log(1e-3), math.log(3.0)))
        r, t = rng.uniform(-0.01, 0.1), rng.uniform(0.02, 3.0)
        point = (100.0, 100.0 * math.exp(r * t - x), r, t, w / math.sqrt(t), rng.random() < 0.5)
        if time_value_is_normal(*point):
            points.append(point)
    for x in (-200.0, -300.0, -600.0, -650.0, 200.0, 600.0):
        for m in (0.7, 0.95, 1.0, 1.05, 1.2):
            points.append((1.0, math.exp(-x), 0.0, 1.0, m * math.sqrt(2 * abs(x)), x < 0))
    for w in (6.0, 9.0, 12.0, 16.0):
        points += [(100.0, k, 0.0, 1.0, w, True) for k in (50.0, 100.0, 150.0)]
    return points


def test_implied_vol_round_trip_of_mpmath_premiums():
    """Well-conditioned premiums (vega sigma / premium >= 1e-2) give sigma back within
    1e-12; elsewhere the mpmath premium of the sigma returned is the premium given within
    1e-13, or, for a premium within 1e-13 of its intrinsic value or of its upper bound,
    the result may be absent (rounding may have put the premium beyond the bound that
    the solver computes from the rounded forward)."""
    mp.mp.dps = 50
    for s, k, r, t, sigma, call in round_trip_points():
        exact = mp_premium(s, k, r, t, sigma, call)
        premium = float(exact)
        got = tp.implied_vol(premium, s, k, r, t, call)
        d1 = (mp.log(mp.mpf(s) / k) + r * t) / (sigma * mp.sqrt(t)) + sigma * mp.sqrt(t) / 2
        vega = s * mp.npdf(d1) * mp.sqrt(t)
        case = (s, k, r, t, sigma, call, premium, got)
        if vega * sigma / exact >= 1e-2:
            assert got is not None and abs(got - sigma) <= 1e-12 * sigma, case
        elif got is None:  # only a premium that rounding may have put beyond one of its bounds
            intrinsic = (s - k * mp.exp(-mp.mpf(r) * t)) if call else (k * mp.exp(-mp.mpf(r) * t) - s)
            upper = s if call else k * mp.exp(-mp.mpf(r) * t)
            assert min(abs(premium - intrinsic), abs(premium - upper)) <= 1e-13 * premium, case
        else:
            assert abs(mp_premium(s, k, r, t, got, call) - premium) <= 1e-13 * premium, case


def near_the_money_at_small_total_volatility():
    """Options whose total volatility w = sigma sqrt(t) is 1e-14 to 1e-4, with
    ln(F/K) within three w of the money and, mostly, a rate: there the price moves by
    about half the spot per unit of ln(F/K), so one rounding of the forward s exp(r t)
    (or of s / k) alone is a relative error of about 1e-16 / w in the premium's time
    value. The volatility is fixed well (vega sigma / premium is near 1)."""
    rng = random.Random(85)
    points = []
    for _ in range(300):
        w = math.exp(rng.uniform(math.log(1e-14), math.log(1e-4)))
        h = rng.uniform(-3.0, 3.0)
        r = rng.choice([0.065, -0.01, 0.03, 0.1, 0.0, rng.uniform(-0.05, 0.2)])
        t = rng.choice([1e-4, 0.02, 0.5, 2.0, rng.uniform(1e-3, 3.0)])
        s = rng.choice([100.0, 17000.0, 1.0, rng.uniform(1.0, 1e4)])
        points.append((s, s * math.exp(r * t - h * w), r, t, w / math.sqrt(t), rng.random() < 0.5))
    return points


def test_implied_vol_near_the_money_at_small_total_volatility():
    mp.mp.dps = 50
    for s, k, r, t, sigma, call in near_the_money_at_small_total_volatility():
        premium = float(mp_premium(s, k, r, t, sigma, call))
        got = tp.implied_vol(premium, s, k, r, t, call)
        assert got is not None and abs(got - sigma) <= 1e-12 * sigma, (s, k, r, t, sigma, call, premium, got)


# ---- option-chain aggregates -------------------------------------------------------------

CHAIN_EDGES = [
    ("chain_pcr without calls", lambda: tp.chain_pcr([0, 0], [5, 7]), 0.0),
    ("chain_pcr whole vectors", lambda: tp.chain_pcr([100, 300], [200]), 0.5),
    ("strike_pcr shorter length", lambda: tp.strike_pcr([0, 10], [5, 20, 30]), [0.0, 2.0]),
    ("strike_pcr zero call", lambda: tp.strike_pcr([10, 0, 5], [20, 7]), [2.0, 0.0]),
    ("oi_zones n 0", lambda: tp.oi_zones([100.0, 110.0], [1, 2], [3, 4], 0), tp.OIZonesResult([], [])),
    ("oi_zones ties keep strike order", lambda: tp.oi_zones([100.0, 110.0, 120.0], [5, 5, 1], [0, 2, 2], 2),
     tp.OIZonesResult([100.0, 110.0], [110.0, 120.0])),
    ("oi_zones n past the chain", lambda: tp.oi_zones([100.0, 110.0, 120.0], [1, 3], [4, 2, 9], 10),
     tp.OIZonesResult([110.0, 100.0], [120.0, 100.0, 110.0])),
    ("gex_flip_strike up", lambda: tp.gex_flip_strike([100.0, 110.0], [-5.0, 3.0]), 100.0),
    ("gex_flip_strike through zero", lambda: tp.gex_flip_strike([1.0, 2.0, 3.0], [-1.0, 0.0, 1.0]), None),
    ("gex_flip_strike down", lambda: tp.gex_flip_strike([1.0, 2.0, 3.0], [2.0, 1.0, -1.0]), 2.0),
    ("gex_flip_strike NaN has no sign", lambda: tp.gex_flip_strike([1.0, 2.0, 3.0], [-1.0, NAN, 1.0]), None),
    ("gex_flip_strike one strike", lambda: tp.gex_flip_strike([1.0], [-1.0, 1.0]), None),
    ("gex_flip_strike one value", lambda: tp.gex_flip_strike([1.0, 2.0], [-1.0]), None),
    ("gex_flip_strike no values", lambda: tp.gex_flip_strike([1.0, 2.0], []), None),
    ("atm_straddle first of equals", lambda: tp.atm_straddle(105.0, [100.0, 110.0], [3.0, 1.0], [2.0, 4.0]),
     tp.StraddleResult(100.0, 5.0, 5.0 / 105.0 * 100.0)),
    ("atm_straddle empty chain", lambda: tp.atm_straddle(105.0, [], [1.0], []), tp.StraddleResult(0.0, 0.0, 0.0)),
    ("atm_straddle NaN distance never wins", lambda: tp.atm_straddle(100.0, [NAN, 120.0], [1.0, 2.0], [3.0, 4.0]),
     tp.StraddleResult(120.0, 6.0, 6.0)),
    ("max_pain single strike", lambda: tp.max_pain([100.0], [7], [9], 50), 100.0),
    ("max_pain ties keep the first", lambda: tp.max_pain([100.0, 110.0, 120.0], [10, 0, 0], [0, 0, 10], 1), 100.0),
    ("max_pain empty chain", lambda: tp.max_pain([], [1], [2], 50), 0.0),
    # Every pain is inf * 0: none wins, the first strike stands.
    ("max_pain NaN pains", lambda: tp.max_pain([INF, 100.0], [0, 0], [0, 0], 1), INF),
    ("gex_per_strike empty chain", lambda: tp.gex_per_strike(100.0, [], [1.0], [], [5], [], 50), []),
    ("synthetic_futures one per strike", lambda: tp.synthetic_futures([100.0], [7.0, 1.0], [2.0, 1.0]), [105.0]),
]


@pytest.mark.parametrize("value, want", [c[1:] for c in CHAIN_EDGES], ids=[c[0] for c in CHAIN_EDGES])
def test_chain_edge_cases(value, want):
    assert value() == want


def test_chain_pcr_sums_past_two_to_the_64():
    big = 2**64 - 1
    assert tp.chain_pcr([big, big, 2], [big] * 3) == float(3 * big) / float(2 * big + 2)
    assert tp.chain_pcr([big, 1], [big]) == float(big) / float(big + 1)


S3 = [100.0, 110.0, 120.0]
# Every position a function reads, in its order of checks: the message names the
# length of the short vector and the position wanted.
SHORT = [
    ("atm_straddle ce_ltp", lambda: tp.atm_straddle(108.0, [100.0, 110.0], [1.0], [1.0, 2.0]), 1, 1),
    ("atm_straddle pe_ltp", lambda: tp.atm_straddle(108.0, [100.0, 110.0], [1.0, 2.0], [1.0]), 1, 1),
    ("atm_straddle ce_ltp read first", lambda: tp.atm_straddle(108.0, [100.0, 110.0], [], [1.0]), 0, 1),
    ("gex_per_strike pe_gamma", lambda: tp.gex_per_strike(100.0, S3, [0.1] * 3, [0.1] * 2, [1] * 3, [1] * 3, 50), 2, 2),
    ("gex_per_strike ce_oi", lambda: tp.gex_per_strike(100.0, S3, [0.1] * 3, [0.1] * 3, [1], [1] * 3, 50), 1, 1),
    ("gex_per_strike ce_gamma", lambda: tp.gex_per_strike(100.0, S3, [], [0.1] * 3, [1] * 3, [1] * 3, 50), 0, 0),
    ("gex_per_strike pe_oi", lambda: tp.gex_per_strike(100.0, S3, [0.1] * 3, [0.1] * 3, [1] * 3, [1, 1], 50), 2, 2),
    ("gex_per_strike by position", lambda: tp.gex_per_strike(100.0, S3, [0.1] * 3, [], [1], [1] * 3, 50), 0, 0),
    ("gex_flip_strike strikes", lambda: tp.gex_flip_strike([1.0, 2.0], [1.0, 1.0, 1.0, -1.0]), 2, 2),
    ("max_pain pe_oi", lambda: tp.max_pain(S3, [1] * 3, [5], 1), 1, 1),
    ("max_pain ce_oi", lambda: tp.max_pain(S3, [], [1] * 3, 1), 0, 0),
    ("synthetic_futures ce_ltp", lambda: tp.synthetic_futures(S3, [1.0, 2.0], [1.0] * 3), 2, 2),
    ("synthetic_futures pe_ltp", lambda: tp.synthetic_futures(S3, [1.0] * 3, []), 0, 0),
]


@pytest.mark.parametrize("call, length, index", [s[1:] for s in SHORT], ids=[s[0] for s in SHORT])
def test_a_short_parallel_vector_fails_with_its_position(call, length, index):
    assert failure(call) == f"index out of bounds: the len is {length} but the index is {index}"


def random_chain(rng: random.Random, n: int) -> dict:
    """Strikes 50 apart (some off the grid, some chains unsorted); open interest with
    zeros and ties; gammas and premiums uniform."""
    strikes = [17000.0 + 50.0 * i + rng.choice([0.0, 0.0, 12.5]) for i in range(n)]
    if rng.random() < 0.3:
        rng.shuffle(strikes)

    def oi():
        return [rng.choice([0, 0, 50, 50, 75]) if rng.random() < 0.3 else rng.randrange(2**40) for _ in range(n)]
    return {"strikes": strikes, "ce_oi": oi(), "pe_oi": oi(),
            "ce_gamma": [rng.uniform(0.0, 1e-3) for _ in range(n)], "pe_gamma": [rng.uniform(0.0, 1e-3) for _ in range(n)],
            "ce_ltp": [rng.uniform(0.0, 500.0) for _ in range(n)], "pe_ltp": [rng.uniform(0.0, 500.0) for _ in range(n)],
            "spot": rng.uniform(17000.0, 17000.0 + 50.0 * n), "lot": rng.choice([0, 15, 50, 75])}


def reference(c: dict) -> dict:
    """The chain functions in Python: integers for the open-interest sums, sorted() (stable)
    for the zones, float operations in the functions' order for the rest."""
    k, lot = c["strikes"], float(c["lot"])
    ce = [float(v) * g * c["spot"] * lot * 0.01 for v, g in zip(c["ce_oi"], c["ce_gamma"])]
    pe = [float(v) * g * c["spot"] * lot * -0.01 for v, g in zip(c["pe_oi"], c["pe_gamma"])]
    net = [a + b for a, b in zip(ce, pe)]
    flips = [k[i] for i in range(len(net) - 1) if (net[i] < 0 < net[i + 1]) or (net[i] > 0 > net[i + 1])]

    def pain(e):
        return sum((float(c["ce_oi"][i]) * (e - s) * lot if e > s else float(c["pe_oi"][i]) * (s - e) * lot
                    if e < s else 0.0) for i, s in enumerate(k))
    pains = [pain(e) for e in k]
    atm = min(range(len(k)), key=lambda i: (abs(k[i] - c["spot"]), i))
    zones = [[s for s, _ in sorted(zip(k, c[side]), key=lambda p: -p[1])[:5]] for side in ("ce_oi", "pe_oi")]
    premium = c["ce_ltp"][atm] + c["pe_ltp"][atm]
    return {
        "chain_pcr": float(sum(c["pe_oi"])) / float(sum(c["ce_oi"])) if sum(c["ce_oi"]) else 0.0,
        "strike_pcr": [float(p) / float(q) if q else 0.0 for q, p in zip(c["ce_oi"], c["pe_oi"])],
        "gex_per_strike": [tp.GexResult(*g) for g in zip(ce, pe, net)],
        "gex_flip_strike": flips[0] if flips and len(k) >= 2 else None,
        "synthetic_futures": list(np.asarray(c["ce_ltp"]) - np.asarray(c["pe_ltp"]) + np.asarray(k)),
        "oi_zones": tp.OIZonesResult(*zones),
        "atm_straddle": tp.StraddleResult(k[atm], premium, premium / c["spot"] * 100.0),
        "max_pain": k[pains.index(min(pains))],
    }


def ours(c: dict) -> dict:
    net = [g.net_gex for g in tp.gex_per_strike(c["spot"], c["strikes"], c["ce_gamma"], c["pe_gamma"], c["ce_oi"],
                                                c["pe_oi"], c["lot"])]
    return {
        "chain_pcr": tp.chain_pcr(c["ce_oi"], c["pe_oi"]),
        "strike_pcr": tp.strike_pcr(c["ce_oi"], c["pe_oi"]),
        "gex_per_strike": tp.gex_per_strike(c["spot"], c["strikes"], c["ce_gamma"], c["pe_gamma"], c["ce_oi"],
                                            c["pe_oi"], c["lot"]),
        "gex_flip_strike": tp.gex_flip_strike(c["strikes"], net),
        "synthetic_futures": tp.synthetic_futures(c["strikes"], c["ce_ltp"], c["pe_ltp"]),
        "oi_zones": tp.oi_zones(c["strikes"], c["ce_oi"], c["pe_oi"], 5),
        "atm_straddle": tp.atm_straddle(c["spot"], c["strikes"], c["ce_ltp"], c["pe_ltp"]),
        "max_pain": tp.max_pain(c["strikes"], c["ce_oi"], c["pe_oi"], c["lot"]),
    }


def test_chain_functions_on_random_chains():
    rng = random.Random(60)
    for n in [1, 2, 3, 8, 40, 120] * 4:
        c = random_chain(rng, n)
        got, want = ours(c), reference(c)
        for name in want:
            assert got[name] == want[name], (name, n)


# ---- lot sizes ----------------------------------------------------------------------------

LOTS = {"NIFTY": 50, "BANKNIFTY": 15, "FINNIFTY": 40, "MIDCPNIFTY": 75, "SENSEX": 10}
# Every code point whose full upper case is ASCII text (the letters a..z among them).
TO_ASCII = [chr(c) for c in range(0x110000)
            if not 0xD800 <= c <= 0xDFFF and chr(c).upper().isascii() and chr(c).upper() != chr(c)]


def test_lot_sizes_follow_pythons_upper_case():
    assert {"\u00df", "\u0131", "\u017f", "\ufb03"} <= set(TO_ASCII)
    texts = ["banknifty", "BankNifty", "NIFTY", "nifty", "FINNIFTY", "midcpnifty", "SENSEX", "BANK NIFTY", " NIFTY",
             "NIFTY ", "", "NIFTY\x00", "\u212aNIFTY", "NIFTYX", "NIFT", "Sensex\u0307"]
    for key in LOTS:
        for ch in TO_ASCII:
            upper = ch.upper()
            at = key.find(upper)
            while at >= 0:
                texts.append(key[:at] + ch + key[at + len(upper):])
                at = key.find(upper, at + 1)
    for text in texts:
        assert tp.nse_lot_size(text) == LOTS.get(text.upper()), repr(text)
    assert tp.nse_lot_size("\ufb01nnifty") == 40 and tp.nse_lot_size("\u017fen\u017fex") == 10


def test_lot_size_serialisation_and_invalid_utf8():
    assert raw_call("nse_lot_size", [b"midcpnifty"], raw_args=(0,), raw_result=True) == b"\x01\x00\x00\x00\x4b"
    assert raw_call("nse_lot_size", [b"NIFTY "], raw_args=(0,), raw_result=True) == b"\x00"
    # Stray, overlong, surrogate, out-of-range and cut-short sequences are absent.
    for data in [b"NIFTY\xff", b"\xc3NIFTY", b"NIF\xc1\x99TY", b"NIFTY\xed\xa0\x80", b"NIFTY\xf4\x90\x80\x80",
                 b"NIFTY\xc3", b"NIFTY\xe2\x82", b"\x80"]:
        assert raw_call("nse_lot_size", [data], raw_args=(0,)) is None, data
    assert raw_call("nse_lot_size", [b"\xef\xac\x81nnifty"], raw_args=(0,)) == 40  # U+FB01 well formed
