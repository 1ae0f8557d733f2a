#!/usr/bin/env python3
"""What the binding's items whose work per bar (or per call) grows with an argument cost.

The figures behind the "Cost:" lines of help() and docs/reference.md (the COSTS table of
tessaline_python/_docs.py): each case calls one function (or steps one object) over a
random walk (series as lists), once per setting, and prints the seconds. Run after a release build:
`python bench/binding_costs.py --build build` (`--only 'wma|cci'` picks cases, `--long` adds
the settings that take minutes). Nothing here is a test.
"""
from __future__ import annotations

import argparse
import math
import re
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# The arguments every case shares, by name; a case sets its own beside them.
DEFAULTS = {
    "period": 14, "length": 14, "offset": 0.85, "sigma": 6.0, "pedestal": 10.0, "rsi_length": 10,
    "smooth_length": 8, "short_length": 8, "dominant_cycle": 27, "fast_len": 10, "slow_len": 20, "samp_per": 5,
    "bandwidth": 0.3, "predict": 3, "threshold": 9.0, "mult_bb": 2.0, "mult_kc": 1.5, "bins": 10, "d": 0.4,
    "swing_strength": 2, "gain_limit": 50.0, "num_lags": 20, "window_len": 48, "lower_bound": 18,
    "upper_bound": 40, "lower": 18, "upper": 40, "bars_fwd": 2, "lot_size": 75, "n": 5,
}

# (case, the function or object, bars, the setting varied: {argument: values}, the long settings).
# A function's other arguments come from DEFAULTS; its series from the walk.
K = 1000
SERIES = [
    ("wma", "wma", 10**5, {"period": [100, K]}, {"period": [10 * K]}),
    ("kama", "kama", 10**5, {"period": [100, K]}, {}),
    ("cci", "cci", 10**5, {"period": [100, K]}, {}),
    ("hma", "hma", 10**5, {"period": [100, K]}, {}),
    ("alma", "alma", 10**5, {"period": [100, K]}, {}),
    ("dsma", "dsma", 10**5, {"period": [100, K]}, {}),
    ("frama", "frama", 10**5, {"length": [100, K]}, {}),
    ("projectedmovingaverage", "projectedmovingaverage", 10**5, {"period": [100, K]}, {}),
    ("cg", "cg", 10**5, {"period": [100, K]}, {}),
    ("choppinessindex", "choppinessindex", 10**5, {"period": [100, K]}, {}),
    ("correlationtrend", "correlationtrend", 10**5, {"length": [100, K]}, {}),
    ("dmh", "dmh", 10**5, {"length": [100, K]}, {}),
    ("rocketrsi", "rocketrsi", 10**5, {"rsi_length": [100, K]}, {}),
    ("rsih", "rsih", 10**5, {"length": [100, K]}, {}),
    ("trendflex", "trendflex", 10**5, {"length": [100, K]}, {}),
    ("reflex", "reflex", 10**5, {"length": [100, K]}, {}),
    ("trendflex_features", "trendflex_features", 10**5, {"length": [100, K]}, {}),
    ("hurstexponent", "hurstexponent", 10**5, {"length": [100, K]}, {}),
    ("hurst_features", "hurst_features", 10**5, {"period": [100, K]}, {}),
    ("hamming", "hamming", 10**5, {"period": [100, K]}, {}),
    ("hann", "hann", 10**5, {"period": [100, K]}, {}),
    ("trianglefilter", "trianglefilter", 10**5, {"length": [100, K]}, {}),
    ("madh", "madh", 10**5, {"dominant_cycle": [100, K]}, {}),
    ("undersampleddoublema", "undersampleddoublema", 10**5, {"slow_len": [100, K]}, {}),
    ("truncatedbandpass", "truncatedbandpass", 10**5, {"length": [100, K]}, {}),
    ("vosspredictor", "vosspredictor", 10**5, {"predict": [100, K]}, {}),
    ("correlationcycle", "correlationcycle", 10**5, {"period": [100, K]}, {}),
    ("marketstate", "marketstate", 10**5, {"period": [100, K]}, {}),
    ("ttmsqueeze", "ttmsqueeze", 10**5, {"period": [100, K]}, {}),
    ("volumeprofile", "volumeprofile", 10**5, {"period": [100, K]}, {}),
    ("fracdiff", "fracdiff", 10**5, {"threshold": [1e-3, 1e-5]}, {"threshold": [1e-12]}),
    ("market_structure_batch (flat bars)", "market_structure_batch", 10**5, {"swing_strength": [100, K]}, {}),
    ("willr (falling, after a NaN)", "willr", 10**5, {"period": [100, K]}, {}),
    ("aroon (falling, after a NaN)", "aroon", 10**5, {"period": [100, K]}, {}),
    ("zerolag", "zerolag", 10**5, {"gain_limit": [50.0, 2.0**31]}, {}),
    ("noiseelimination", "noiseelimination", 10**4, {"period": [100, K]}, {}),
    ("ehlersfilter", "ehlersfilter", 10**4, {"length": [100, K]}, {}),
    ("ehlersautocorrelation (num_lags 100)", "ehlersautocorrelation", 10**5, {"length": [100, K]}, {}),
    ("fourierdominantcycle", "fourierdominantcycle", 10**5, {"window_len": [100, K]}, {}),
    ("griffithsspectrum (length 100)", "griffithsspectrum", 10**5, {"upper_bound": [118, 1018]}, {}),
    ("griffithsdominantcycle (length 100)", "griffithsdominantcycle", 10**5, {"upper_bound": [118, 1018]}, {}),
    ("griffiths_dominant_cycle_features (length 100)", "griffiths_dominant_cycle_features", 10**5,
     {"upper": [118, 1018]}, {}),
    ("griffithspredictor (length 100)", "griffithspredictor", 10**5, {"bars_fwd": [100, K]}, {}),
]
# Settings a case holds beside the varied one.
CASE_ARGS = {
    "ehlersautocorrelation": {"num_lags": 100},
    "griffithsspectrum": {"length": 100}, "griffithsdominantcycle": {"length": 100},
    "griffiths_dominant_cycle_features": {"length": 100}, "griffithspredictor": {"length": 100},
}


def walk(bars, seed=7):
    """Bars of a log-price random walk (plain Python floats: the same on every machine)."""
    import random
    rng = random.Random(seed)
    close, x = [], 0.0
    for _ in range(bars):
        x += rng.gauss(0.0, 0.01)
        close.append(100.0 * math.exp(x))
    return {"close": close, "series": close, "price": close, "high": [c * 1.004 for c in close],
            "low": [c * 0.996 for c in close], "highs": [c * 1.004 for c in close],
            "lows": [c * 0.996 for c in close], "volume": [1000.0 + (i * 7919) % 99000 for i in range(bars)]}


def worst_bars(case, bars):
    """The bars of a case's worst case: flat for the market structure (every window is
    scanned whole), falling after one NaN for willr and aroon (the extreme leaves the
    window on every bar once a NaN has switched them to the rescanning tracker)."""
    if case.startswith("market_structure_batch"):
        flat = [100.0] * bars
        return {"highs": flat, "lows": flat}
    if case.startswith(("willr", "aroon")):
        falling = [200.0 - 100.0 * i / bars for i in range(bars)]
        high, low = [v * 1.004 for v in falling], [v * 0.996 for v in falling]
        high[5] = low[5] = math.nan
        return {"high": high, "low": low, "close": falling}
    return {}


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def series_case(tp, items, case, name, bars, varied, data):
    item = items[name]
    arg, values = next(iter(varied.items()))
    cols = {**data, **worst_bars(case, bars)}
    out = []
    for v in values:
        named = {**DEFAULTS, **CASE_ARGS.get(name, {}), arg: v}
        args = [cols[a] if a in cols else named[a] for a, _ in item.args]
        out.append((f"{arg} {v:g}", timed(lambda: getattr(tp, name)(*args))))
    return out


def hmm_params(tp, n):
    """n states: 0.9 on the diagonal, means spread over one unit, unit deviations."""
    off = 0.1 / (n - 1)
    gamma = [0.9 if i == j else off for i in range(n) for j in range(n)]
    means = [(j - (n - 1) / 2) / n for j in range(n)]
    return tp.GaussianHmmParamsPy(n_states=n, delta=[1.0 / n] * n, gamma_flat=gamma, means=means, stds=[1.0] * n,
                                  lambdas=[])


def cyclic_params(tp, n):
    """n - 1 states in one cycle (each moves to the next) and one that stays: for n a power
    of two the cycle's length is odd, so its powers never settle and a forecast squares the
    matrix for every bit of the horizon."""
    gamma = [1.0 if j == ((i + 1) % (n - 1) if i < n - 1 else i) else 0.0 for i in range(n) for j in range(n)]
    return tp.GaussianHmmParamsPy(n_states=n, delta=[1.0 / n] * n, gamma_flat=gamma, means=[0.0] * n,
                                  stds=[1.0] * n, lambdas=[])


def returns(count, seed=11):
    import random
    rng = random.Random(seed)
    return [rng.gauss(0.0, 1.0) for _ in range(count)]


def model_cases(tp, long):
    """The Gaussian HMM family, the option chain, the robustness score and the pattern
    scanner: (case, a function that sets the case up and returns the call to time)."""
    r = returns(20_000)
    cases = []
    for n, iters in ((2, 100), (8, 100), (64, 20)):
        cases.append((f"fit_gaussian_hmm 20,000 obs, {n} states, max_iter {iters}",
                      lambda n=n, iters=iters: lambda: tp.fit_gaussian_hmm(r, n, iters, False)))
    cases.append(("fit_gaussian_hmm 20,000 obs, 2 states, max_iter 100, fit_lambdas",
                  lambda: lambda: tp.fit_gaussian_hmm(r, 2, 100, True)))
    for n in (128, 256, 512) + ((1024, 2048) if long else ()):
        cases.append((f"gaussian_hmm_diagnostics 20,000 obs, {n} states",
                      lambda n=n: (lambda p: lambda: tp.gaussian_hmm_diagnostics(p, r))(hmm_params(tp, n))))
    for fn in ("gaussian_hmm_forecast_state", "gaussian_hmm_forecast_vol"):
        for n in (512, 2048):
            for h in (1, 2, 1000, 2**32 - 1):
                cases.append((f"{fn} {n} states, horizon {h}",
                              lambda fn=fn, n=n, h=h: (lambda p: lambda: getattr(tp, fn)(p, [1.0 / n] * n, h))(
                                  cyclic_params(tp, n))))

    def filter_steps(n):
        p = hmm_params(tp, n)

        def steps():
            f = tp.GaussianHmmFilterPy.from_params(p)
            for x in r[:1000]:
                f.next(x)
        return steps
    for n in (64, 512, 2048):
        cases.append((f"GaussianHmmFilterPy 1,000 steps, {n} states", lambda n=n: filter_steps(n)))

    def chain(n):
        return ([100.0 + i for i in range(n)], [(i * 7919) % 5000 for i in range(n)],
                [(i * 104729) % 5000 for i in range(n)])
    for n in (1000, 10_000, 100_000):
        cases.append((f"max_pain {n:,} strikes", lambda n=n: (lambda c: lambda: tp.max_pain(*c, 75))(chain(n))))
        cases.append((f"oi_zones {n:,} strikes", lambda n=n: (lambda c: lambda: tp.oi_zones(*c, 5))(chain(n))))

    def evaluator(k):
        ev = tp.RobustnessEvaluator()
        for x in returns(k):
            ev.add_test_result(x)
        return ev.calculate_score
    for k in (10_000, 1_000_000):
        cases.append((f"RobustnessEvaluator.calculate_score over {k:,} results", lambda k=k: evaluator(k)))

    def scanner(s):
        hl = walk(10**5)

        def scan():
            g = tp.GeometricPatternScanner(s)
            for h, lo in zip(hl["high"], hl["low"]):
                g.next(h, lo)
        return scan
    for s in (2, 100, 1000):
        cases.append((f"GeometricPatternScanner 10^5 steps, swing_strength {s}", lambda s=s: scanner(s)))
    if long:
        # 128 coefficients x 2^20 periods: tables of 2^27 pairs (2 GiB), the most accepted;
        # 101 bars after the window fills.
        x = walk(228)["close"]
        cases.append(("griffithsdominantcycle 228 bars at the table cap, length 128 x 2^20 periods",
                      lambda: lambda: tp.griffithsdominantcycle(18, 18 + 2**20 - 1, 128, x)))
    return cases


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build-bench"))
    ap.add_argument("--only", default="", help="a regular expression; a case runs when its name matches")
    ap.add_argument("--long", action="store_true", help="also the settings that take minutes")
    args = ap.parse_args()
    sys.path.insert(0, str(Path(args.build) / "pkg"))
    import tessaline_python as tp
    from tessaline_python import _interface
    items = {i.name: i for i in tp._items if i.kind == _interface.KIND_FUNCTION}
    wanted = (lambda case: re.search(args.only, case) is not None)
    data = {}
    for case, name, bars, varied, long_varied in SERIES:
        if not wanted(case):
            continue
        if bars not in data:
            data[bars] = walk(bars)
        settings = {a: v + long_varied.get(a, []) if args.long else v for a, v in varied.items()}
        figures = series_case(tp, items, case, name, bars, settings, data[bars])
        print(f"{case}, {bars:,} bars: " + ", ".join(f"{s} {t:.3g} s" for s, t in figures), flush=True)
    for case, setup in model_cases(tp, args.long):
        if wanted(case):
            print(f"{case}: {timed(setup()):.3g} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
