"""The figures that the reference's notes on the TA-Lib-compatible plug-ins state
(scripts/plugin_docs_talib.py), measured through Polars on the built plug-in library.

    PYTHONPATH=build/pkg .venv/bin/python tools/doc_figures_talib.py --figure cci-units
    PYTHONPATH=build/pkg .venv/bin/python tools/doc_figures_talib.py --figure variance-floor
    PYTHONPATH=build/pkg .venv/bin/python tools/doc_figures_talib.py --figure overflow
    PYTHONPATH=build/pkg .venv/bin/python tools/doc_figures_talib.py --figure hilbert
    PYTHONPATH=build/pkg .venv/bin/python tools/doc_figures_talib.py --figure talib-edges

Each figure prints a table; docs/robustness.md keeps the ranges measured with it (and the
options used) and the bound the reference states over them.

- cci-units: `cci` against its index computed exactly (Python integers and fractions over
  the typical prices as the plug-in forms them), by row kind: rows whose window's total or
  sum of deviations passes the largest double (their index comes from the prices scaled by
  2^-64, summed afresh) and rows that keep the running total. The error is given in index
  points and in units of 2^-53 x the window's largest |typical price| / (0.015 x its mean
  deviation), how far the prices' own rounding can move the index. The same bars times
  2^-64 keep their running total on every row.
- variance-floor: `var`, `ta_var`, `stddev`, `ta_stddev` and the band width of `bbands`
  against the exact population variance of each window, on walks scaled down decade by
  decade: the largest relative error by the decade of the variance; one walk by level and
  period beside TA-Lib's VAR; the walk times 1e-200; windows falling by a factor of 2 or 10
  a row.
- overflow: finite columns whose intermediate sums or products pass the largest double:
  where each plug-in differs from its call over the prices times 2^-64 (what it gives where
  nothing overflows), what it gives there and what TA-Lib gives; then `kama`, `bbands` and
  `correl` cases.
- hilbert: the `ht_*` plug-ins and `mama` after one huge or infinite price: how many rows
  are NaN (0 in `ht_trendmode`), and after how many rows every later row is within 1e-9
  (relative, or absolute below 1; the same mode for `ht_trendmode`) of the call without
  that price; and the spikes from which `ht_dcperiod` gives NaN.
- talib-edges: where TA-Lib departs, as the notes say: its EMA against `ema` on TA-Lib's
  first value; how long its VAR stays NaN past the window after one infinity; its CCI
  against `cci` over subnormal prices.

Nothing here is a test: it prints what it measures and asserts nothing.
"""
from __future__ import annotations

import argparse
import math
import os
import sys
from fractions import Fraction

import numpy as np
import polars as pl

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests"), os.path.join(ROOT, "scripts")]
import oracle  # noqa: E402
from plugin_host import plugin  # noqa: E402

BIG = sys.float_info.max


def call(name: str, columns: list, **kwargs):
    """Plug-in `name` over the columns (Float64) in one chunk: an array, or a dict of arrays by field."""
    frame = pl.DataFrame({f"c{i}": np.asarray(c, dtype=float) for i, c in enumerate(columns)})
    out = frame.select(plugin(name, *frame.columns, kwargs=kwargs or None)).to_series()
    if out.dtype == pl.Struct:
        return {f: out.struct.field(f).to_numpy() for f in out.struct.fields}
    return out.to_numpy().astype(float)


def log_walk_between(n: int, seed: int, lo: float, hi: float, step: float) -> np.ndarray:
    """A walk of relative steps of `step` (normal), reflected into [lo, hi]."""
    rng = np.random.default_rng(seed)
    a, b = math.log(lo), math.log(hi)
    v, out = a + (b - a) * rng.random(), np.empty(n)
    for i, s in enumerate(rng.normal(0.0, step, n)):
        v += s
        while v < a or v > b:
            v = 2 * a - v if v < a else 2 * b - v
        out[i] = math.exp(v)
    return out


# ---- cci -------------------------------------------------------------------------------------------------------------

def typical_price(high: float, low: float, close: float) -> float:
    """The typical price as the plug-in forms it: from the quarters where the sum overflows."""
    with np.errstate(all="ignore"):
        tp = (high + low + close) / 3.0
    if math.isfinite(tp) or not all(math.isfinite(v) for v in (high, low, close)):
        return tp
    return ((high * 0.25 + low * 0.25 + close * 0.25) / 3.0) * 4.0


def cci_errors(high, low, close, p: int) -> dict:
    """Per row kind ("scaled": the window's total or sum of deviations passes the largest double; "kept"): rows,
    the largest error in index points and in units (see the module's text). Every double is an integer multiple
    of 2^-1074, so the window's sums are exact in integers."""
    got = call("cci", [high, low, close], timeperiod=p)
    rows = [i for i in range(len(close)) if not any(math.isnan(v[i]) for v in (high, low, close))]
    ints = [int(Fraction(typical_price(high[i], low[i], close[i])) * 2**1074) for i in rows]
    largest = int(Fraction(BIG) * 2**1074)
    out = {"scaled": [0, 0.0, 0.0], "kept": [0, 0.0, 0.0]}
    total = sum(ints[:p - 1])
    for j in range(p - 1, len(ints)):
        total += ints[j] - (ints[j - p] if j >= p else 0)
        window = ints[j + 1 - p:j + 1]
        deviations = sum(abs(p * t - total) for t in window)  # p x the sum of |t - mean|
        if deviations == 0:
            continue  # a flat window: 0 by an exact test
        exact = Fraction((p * ints[j] - total) * p * 200, 3 * deviations)
        unit = Fraction(max(abs(t) for t in window) * p * p * 200, 3 * deviations) / 2**53
        error = abs(Fraction(got[rows[j]]) - exact)
        kind = out["scaled" if abs(total) > largest or deviations > p * largest else "kept"]
        kind[0] += 1
        kind[1] = max(kind[1], float(error))
        kind[2] = max(kind[2], float(error / unit))
    return out


def cci_mixes(seed: int, n: int) -> dict:
    """Bars (high, low, close) whose windows' sums pass the largest double, by name."""
    rng = np.random.default_rng(1000 + seed)
    walk = log_walk_between(n, seed, 1e308, 1.7e308, 0.01)
    slow = log_walk_between(n, seed, 1.6e308, 1.7e308, 0.001)
    bars = oracle.ohlcv(n, seed=seed)
    scale = 1.3e308 / bars["high"].max()
    near = oracle.random_walk(n, seed=seed)
    mixed = np.where(rng.random(n) < 0.2, rng.uniform(1e307, 1.7e308, n), near)
    holed = np.where(rng.random(n) < 0.05, np.nan, mixed)
    signs = np.where(rng.random(n) < 0.5, -1.0, 1.0) * rng.uniform(1e307, 1.7e308, n)
    return {
        "walk 1% in [1e308, 1.7e308]": (walk,) * 3,
        "walk 0.1% in [1.6e308, 1.7e308]": (slow,) * 3,
        "OHLC bars, highs up to 1.3e308": tuple(bars[k] * scale for k in ("high", "low", "close")),
        "near 100, 20% in [1e307, 1.7e308]": (mixed,) * 3,
        "the same, 5% NaN rows": (holed,) * 3,
        "+-[1e307, 1.7e308]": (signs,) * 3,
    }


def figure_cci_units(args) -> None:
    print(f"cci against its exact index; {args.rows} bars a series, seeds {args.seeds[0]} to {args.seeds[-1]}")
    print("worst over the seeds: rows, index points, units; 'x 2^-64': the same bars times 2^-64 (running total)")
    head = ("bars", "period", "scaled rows", "points", "units", "kept rows", "points", "units",
            "x 2^-64 rows", "points", "units")
    print("\t".join(head))
    overall = {}
    for name in cci_mixes(0, 10):
        for p in args.periods:
            worst = {k: [0, 0.0, 0.0] for k in ("scaled", "kept", "down")}
            for seed in args.seeds:
                h, lo, c = cci_mixes(seed, args.rows)[name]
                found = cci_errors(h, lo, c, p)
                k = 2.0**-64
                down = cci_errors(h * k, lo * k, c * k, p)
                found["down"] = [down["scaled"][0] + down["kept"][0], max(down["scaled"][1], down["kept"][1]),
                                 max(down["scaled"][2], down["kept"][2])]
                for kind in worst:
                    worst[kind] = [worst[kind][0] + found[kind][0], max(worst[kind][1], found[kind][1]),
                                   max(worst[kind][2], found[kind][2])]
            for kind, (_, points, units) in worst.items():
                old = overall.get(kind, (0.0, 0.0))
                overall[kind] = (max(old[0], points), max(old[1], units))
            print("\t".join([name, str(p)] + [f"{v:.3g}" for kind in ("scaled", "kept", "down") for v in worst[kind]]),
                  flush=True)
    for kind, (points, units) in overall.items():
        print(f"largest, {kind}: {points:.3g} index points, {units:.3g} units")


# ---- the variance family near the bottom of the range ----------------------------------------------------------------

def exact_variances(x: np.ndarray, p: int) -> list:
    """The population variance of each window of p values (None before the first), exactly: every double is an
    integer multiple of 2^-1074."""
    v = [int(Fraction(float(t)) * 2**1074) for t in x]
    out, s, q = [None] * len(v), 0, 0
    for j, t in enumerate(v):
        s, q = s + t, q + t * t
        if j >= p:
            s, q = s - v[j - p], q - v[j - p] ** 2
        if j >= p - 1:
            out[j] = Fraction(p * q - s * s, p * p * 2**2148)
    return out


def variance_columns(x: np.ndarray, p: int) -> dict:
    """Each variance plug-in's variance of the windows of x: var and ta_var, the squares of stddev, ta_stddev and of
    bbands' upper band minus its middle (one deviation)."""
    bands = call("bbands", [x], timeperiod=p, nbdevup=1.0, nbdevdn=1.0, matype=0)
    return {
        "var": call("var", [x], timeperiod=p, nbdev=1.0),
        "ta_var": call("ta_var", [x], period=p, nbdev=1.0),
        "stddev": call("stddev", [x], timeperiod=p, nbdev=1.0),
        "ta_stddev": call("ta_stddev", [x], period=p, nbdev=1.0),
        "bbands": bands["upper"] - bands["middle"],
    }


SQUARE_ROOTS = {"stddev", "ta_stddev", "bbands"}


def relative_error(got: float, exact: Fraction, root: bool) -> float:
    """|got - exact| / exact, for a deviation against the variance's square root."""
    if root:
        got2 = Fraction(got) ** 2
        return float(abs(got2 - exact) / exact) / 2 if got2 <= 2 * exact else float(abs(got2 - exact) / exact)
    return float(abs(Fraction(got) - exact) / exact)


def decade(f: Fraction) -> int:
    return math.floor(math.log10(f.numerator) - math.log10(f.denominator))


def figure_variance_floor(args) -> None:
    import talib

    periods = args.periods
    print(f"largest relative error of the variance by its decade (all five plug-ins; the deviations' against the square"
          f" root), over walks of {args.rows} rows, steps 10%, 1% and 0.01%, seeds {args.seeds[0]} to "
          f"{args.seeds[-1]}, levels 1e-138 .. 1e-168, periods {periods}")
    worst: dict = {}
    for seed in args.seeds:
        for step in (0.1, 0.01, 0.0001):
            walk = oracle.random_walk(args.rows, seed=seed, step=step)
            for p in periods:
                for k in range(140, 171, 2):
                    x = walk * 10.0**-k
                    exact = exact_variances(x, p)
                    for name, got in variance_columns(x, p).items():
                        for g, e in zip(got, exact):
                            if e is None or e == 0:
                                continue
                            d = decade(e)
                            if -330 < d < -300:
                                err = relative_error(g, e, name in SQUARE_ROOTS)
                                worst[d] = max(worst.get(d, 0.0), err)
    print("variance decade\tlargest relative error")
    for d in sorted(worst):
        print(f"1e{d}\t{worst[d]:.3g}")

    print("\na walk of 1% steps from 100 (seed 3, 600 rows) times 10^-k: largest relative error of var by period, "
          "and TA-Lib's VAR")
    walk = oracle.random_walk(600, seed=3)
    print("\t".join(["k"] + [f"var {p}\tVAR {p}" for p in (5, 20, 21, 50)]))
    for k in range(150, 166):
        x = walk * 10.0**-k
        cells = []
        for p in (5, 20, 21, 50):
            exact = exact_variances(x, p)
            for got in (call("var", [x], timeperiod=p, nbdev=1.0), talib.VAR(x, p, 1.0)):
                cells.append(f"{max(relative_error(g, e, False) for g, e in zip(got, exact) if e):.3g}")
        print("\t".join([str(k)] + cells))

    print("\nthe same walk times 1e-200: rows that are exactly 0, of rows with a value")
    x = walk * 1e-200
    for p in (2, 5, 20, 21, 50, 200):
        cols = variance_columns(x, p)
        cols["TA-Lib VAR"] = talib.VAR(x, p, 1.0)
        print(f"period {p}: " + ", ".join(f"{n} {int((v[p - 1:] == 0).sum())}/{len(v) - p + 1}"
                                           for n, v in cols.items()))

    print("\nprices falling by a factor of 2 (2^(1000 - i), 1,600 rows) or 10 (10^(300 - i), 460 rows) a row: largest "
          "relative error of var where the variance lies in [1e-300, the largest double / period]")
    falls = {"2": np.array([2.0 ** (1000 - i) for i in range(1600)]),
             "10": np.array([10.0 ** (300 - i) for i in range(460)])}
    for name, x in falls.items():
        cells = []
        for p in (2, 5, 20, 21, 50, 100, 200, 250, 300, 500, 1000):
            exact = exact_variances(x, p)
            got = call("var", [x], timeperiod=p, nbdev=1.0)
            errs = [relative_error(g, e, False) for g, e in zip(got, exact)
                    if e is not None and Fraction(1, 10**300) <= e <= Fraction(BIG) / p]
            cells.append(f"{p}: {max(errs):.3g}" if errs else f"{p}: -")
        print(f"by {name}: " + ", ".join(cells))


# ---- overflow of intermediate sums and products ----------------------------------------------------------------------

# How each plug-in's result moves when every price is scaled by a power of two: not at all (a ratio, an index), by the
# same factor, or by its square. Scaling by 2^-64 is exact and changes no rounding, so the call over the prices times
# 2^-64, scaled back, is what the call over the prices gives wherever nothing passes the largest double.
SCALE_FREE = set("rsi cmo willr cci ultosc stoch stochf stochrsi plus_di minus_di dx adx adxr natr ta_natr correl "
                 "ta_correl mfi beta ta_beta bop aroon aroonosc trix ppo roc rocp rocr rocr100 ht_dcperiod ht_dcphase "
                 "ht_sine ht_trendmode maxindex minindex ad obv adosc".split())
SCALED = set("sma ema wma dema t3 tema trima kama midpoint midprice bbands stddev ta_stddev atr ta_atr trange "
             "ta_trange linearreg ta_linearreg linearreg_intercept ta_linearreg_intercept linearreg_slope "
             "ta_linearreg_slope tsf ta_tsf macd macdext macdfix apo mom plus_dm minus_dm sum max min ht_trendline "
             "ht_phasor avgprice medprice typprice wclprice mama".split())
SQUARED = {"var", "ta_var"}
KEYWORDS = {"timeperiod": 14, "period": 14, "fast": 12, "slow": 26, "signal": 9, "fastperiod": 12, "slowperiod": 26,
            "signalperiod": 9, "nbdevup": 2.0, "nbdevdn": 2.0, "nbdev": 1.0, "vfactor": 0.7, "fastk_period": 5,
            "slowk_period": 3, "slowd_period": 3, "fastd_period": 3, "timeperiod1": 7, "timeperiod2": 14,
            "timeperiod3": 28, "optinacceleration": 0.02, "optinmaximum": 0.2, "fastlimit": 0.5, "slowlimit": 0.05,
            "minperiod": 2, "maxperiod": 30}
SIX = [1.2e308, 1.5e308, 1.1e308, 1.6e308, 1.3e308, 1.4e308]


def overflow_columns(n: int, seed: int) -> dict:
    """OHLCV bars by name: six bars near 1e308 among prices near 100 (open, high, low and close equal), and bars
    whose highs reach 1e308."""
    six = oracle.ohlcv(n, seed=seed)
    for k in ("open", "high", "low", "close"):
        six[k][n // 2:n // 2 + 6] = SIX
    level = oracle.ohlcv(n, seed=seed)
    top = level["high"].max()
    for k in ("open", "high", "low", "close"):
        level[k] = level[k] * (1e308 / top)
    return {"six bars near 1e308 among prices near 100": six, "bars up to 1e308": level}


def inputs_of(row: dict, bars: dict) -> list:
    """The plug-in's inputs from the bars: a single series is the close, a second one the open."""
    names = {"real": "close", "real0": "close", "real1": "open", "series": "close"}
    return [np.full(len(bars["close"]), 10.0) if i["name"] == "periods" else bars[names.get(i["name"], i["name"])]
            for i in row["inputs"]]


def talib_call(row: dict, bars: dict, kwargs: dict):
    """TA-Lib's outputs (a list, in the order of the plug-in's fields) over the same bars, or None."""
    from talib import abstract

    if not row["talib"]:
        return None
    function = abstract.Function(row["talib"])
    renames = dict(tuple(x.strip() for x in pair.split("=")) for pair in (row["talib_keywords"] or "").split(",")
                   if "=" in pair)
    function.set_input_arrays({**bars, "real": bars["close"], "real0": bars["close"], "real1": bars["open"],
                               "periods": np.full(len(bars["close"]), 10.0)})
    function.set_parameters({renames.get(k, k): v for k, v in kwargs.items() if renames.get(k, k) in
                             function.parameters})
    out = function.run()
    return out if isinstance(out, list) else [out]


def kinds(values) -> str:
    """What a set of values holds: +inf, -inf, NaN, 0, -0.0 and other finite values ("values")."""
    seen = set()
    for v in values:
        if math.isnan(v):
            seen.add("NaN")
        elif math.isinf(v):
            seen.add("+inf" if v > 0 else "-inf")
        elif v == 0:
            seen.add("-0.0" if math.copysign(1.0, v) < 0 else "0")
        else:
            seen.add("values")
    return ", ".join(sorted(seen))


def figure_overflow(args) -> None:
    import reference

    rows = {r["name"]: r for r in reference.plugin_rows()}
    names = [n for n in rows if n in SCALE_FREE | SCALED | SQUARED]
    print("rows where a plug-in differs (beyond 1e-9 relative) from its call over the prices times 2^-64 while that "
          "call is finite; default keywords (14, MA type 0, ...)")
    print("\t".join(("bars", "seed", "plug-in", "rows", "first..last", "gives", "would give", "TA-Lib gives")))
    for seed in args.seeds:
        for bars_name, bars in overflow_columns(args.rows, seed).items():
            down = {k: v * 2.0**-64 if k != "volume" else v for k, v in bars.items()}
            for name in names:
                row = rows[name]
                kwargs = {k["name"]: KEYWORDS.get(k["name"], 0) for k in row["keywords"]}
                with np.errstate(all="ignore"):
                    got = call(name, inputs_of(row, bars), **kwargs)
                    want = call(name, inputs_of(row, down), **kwargs)
                got, want = (got, want) if isinstance(got, dict) else ({"": got}, {"": want})
                factor = 1.0 if name in SCALE_FREE else 2.0**128 if name in SQUARED else 2.0**64
                theirs = talib_call(row, bars, kwargs)
                for j, field in enumerate(got):
                    with np.errstate(all="ignore"):
                        g, w = got[field], want[field] * factor
                        same = (g == w) | (np.isnan(g) & np.isnan(w)) | (np.abs(g - w) <= 1e-9 * np.abs(w))
                    off = np.nonzero(~same & np.isfinite(w))[0]
                    if len(off) == 0:
                        continue
                    label = name + ("." + field if field else "")
                    print("\t".join((bars_name, str(seed), label, str(len(off)), f"{off[0]}..{off[-1]}", kinds(g[off]),
                                     f"{np.min(w[off]):.4g} .. {np.max(w[off]):.4g}",
                                     kinds(theirs[j][off]) if theirs is not None else "-")), flush=True)
    kama_example()
    bands_example()
    correl_example()


def kama_example() -> None:
    """kama on the last row after the six bars (seed 1, 400 rows): the plug-in, its call over the prices times 2^-64
    scaled back, and TA-Lib's KAMA."""
    import talib

    close = overflow_columns(400, 1)["six bars near 1e308 among prices near 100"]["close"]
    got = call("kama", [close], timeperiod=14)[-1]
    want = call("kama", [close * 2.0**-64], timeperiod=14)[-1] * 2.0**64
    print(f"\nkama(14), six bars near 1e308 (seed 1), row 399: {got:.4g}, exact {want:.4g}, "
          f"TA-Lib {talib.KAMA(close, 14)[-1]:.4g}")


def bands_example() -> None:
    """The bands where the window's own sum passes the largest double, and 60 rows of prices near 100 later."""
    x = np.array([1.2e308, 1.3e308] * 12 + [1.25e308] + list(oracle.random_walk(60, seed=1)))
    print("\nbbands over [1.2e308, 1.3e308] * 12 + [1.25e308] then 60 prices near 100, period 21, 2 deviations "
          "(upper, middle, lower) on row 24 and on the last row:")
    for matype in range(9):
        b = call("bbands", [x], timeperiod=21, nbdevup=2.0, nbdevdn=2.0, matype=matype)
        print(f"  matype {matype}: " + ", ".join(f"{b[f][24]:.6g}" for f in ("upper", "middle", "lower")) + "; "
              + ", ".join(f"{b[f][-1]:.6g}" for f in ("upper", "middle", "lower")))
    import talib

    print("  TA-Lib, matype 0: " + ", ".join(f"{v[24]:.6g}" for v in talib.BBANDS(x, 21, 2.0, 2.0, 0)))


def correl_example() -> None:
    """correl (period 14) over two walks of 1% steps scaled to a level, and over the first scaled against the second
    near 100: what it gives on the rows with a value, TA-Lib's CORREL, and the exact correlation's range."""
    import talib

    x0, y0 = oracle.random_walk(200, seed=5), oracle.random_walk(200, seed=6)
    print("\ncorrel(14) over walks of 1% steps (seeds 5 and 6, 200 rows) scaled to a level: rows by what they hold")
    for level in (1e154, 1e155, 2e155, 4e155, 1e156, 1e200, 1e300):
        for label, y in (("both scaled", y0 * (level / 100)), ("second near 100", y0)):
            x = x0 * (level / 100)
            got = call("correl", [x, y], timeperiod=14)[13:]
            exact = [exact_correlation(x[j - 13:j + 1], y[j - 13:j + 1]) for j in range(13, 200)]
            print(f"  {level:.0e}, {label}: {counts(got)}; TA-Lib {counts(talib.CORREL(x, y, 14)[13:])}; exact "
                  f"{min(exact):.3f} .. {max(exact):.3f}")


def counts(values) -> str:
    """How many values are NaN, 0, -0.0 and other numbers."""
    seen: dict = {}
    for v in values:
        k = kinds([v])
        seen[k] = seen.get(k, 0) + 1
    return ", ".join(f"{k} {n}" for k, n in sorted(seen.items()))


def exact_correlation(x, y) -> float:
    """The Pearson correlation of x and y, exactly up to its final rounding."""
    fx, fy = [Fraction(float(v)) for v in x], [Fraction(float(v)) for v in y]
    mx, my = sum(fx) / len(fx), sum(fy) / len(fy)
    sxy = sum((a - mx) * (b - my) for a, b in zip(fx, fy))
    sxx, syy = sum((a - mx) ** 2 for a in fx), sum((b - my) ** 2 for b in fy)
    return math.copysign(math.sqrt(sxy * sxy / (sxx * syy)), 1 if sxy >= 0 else -1)


# ---- where TA-Lib departs --------------------------------------------------------------------------------------------

def figure_talib_edges(args) -> None:
    import talib

    gaps = []
    for seed in args.seeds:
        x = oracle.random_walk(200, seed=seed)
        ours, theirs = call("ema", [x], period=30), talib.EMA(x, 30)
        gaps.append(abs(ours[29] - theirs[29]) / theirs[29])
    print(f"ema(30) against TA-Lib's EMA on its first value (row 29), random walks of 1% steps, seeds {args.seeds[0]} "
          f"to {args.seeds[-1]}: {100 * min(gaps):.3g}% .. {100 * max(gaps):.3g}%")

    past = []
    for p in (2, 3, 5, 10, 14, 20, 30, 50, 100):
        for seed in args.seeds[:3]:
            walk = oracle.random_walk(6000, seed=seed)
            for at in (100, 517, 1234, 2001):
                x = walk.copy()
                x[at] = math.inf
                nan = np.nonzero(np.isnan(talib.VAR(x, p, 1.0)))[0]
                past.append(int(nan.max()) - (at + p - 1))
    last = args.seeds[min(2, len(args.seeds) - 1)]
    print(f"TA-Lib's VAR after one +inf (walks of 6,000 rows, seeds {args.seeds[0]} to {last}, periods 2 to 100, "
          f"4 rows): NaN up to {min(past)} .. {max(past)} rows past the window")

    print("TA-Lib's CCI(14) over a walk of 1% steps near 100 times a factor, against `cci` (the index of the prices "
          "scaled up): largest difference, and the share of rows where TA-Lib gives 0, by seed range")
    for factor in (1e-10, 1e-17, 1e-22, 1e-24):  # times 1e-300: prices near 1e-308, 1e-315, 1e-320, 1e-322
        diffs, zeros = [], []
        for seed in args.seeds:
            x = oracle.random_walk(1000, seed=seed) * 1e-300 * factor
            ours, theirs = call("cci", [x, x, x], timeperiod=14)[13:], talib.CCI(x, x, x, 14)[13:]
            diffs.append(float(np.nanmax(np.abs(ours - theirs))))
            zeros.append(float(np.mean(theirs == 0)))
        print(f"  near {1e-298 * factor:.0e}: largest difference {min(diffs):.3g} .. {max(diffs):.3g}, TA-Lib 0 on "
              f"{100 * min(zeros):.3g}% .. {100 * max(zeros):.3g}% of the rows")


# ---- the Hilbert steps after a huge value ----------------------------------------------------------------------------

HILBERT = ["ht_dcperiod", "ht_dcphase", "ht_phasor", "ht_sine", "ht_trendline", "ht_trendmode", "mama"]


def hilbert_fields(name: str, x: np.ndarray) -> np.ndarray:
    """The plug-in's fields over x as columns of one array (ht_trendmode's missing rows as NaN)."""
    kwargs = {"fastlimit": 0.5, "slowlimit": 0.05} if name == "mama" else {}
    frame = pl.DataFrame({"x": x})
    out = frame.select(plugin(name, "x", kwargs=kwargs or None)).to_series()
    if out.dtype == pl.Struct:
        return np.column_stack([out.struct.field(f).to_numpy().astype(float) for f in out.struct.fields])
    return out.cast(pl.Float64).to_numpy().reshape(-1, 1)


def after_spike(name: str, walk: np.ndarray, at: int, spike: float):
    """(rows from the spike on that hold no value: NaN, or 0 in ht_trendmode; rows after the spike until every later
    row is within 1e-9 (relative, absolute below 1) of the call without it, the same mode in ht_trendmode)."""
    x = walk.copy()
    x[at] = spike
    got = hilbert_fields(name, x)
    want = hilbert_fields(name, np.delete(walk, at))
    empty = 0
    for r in range(at, len(x)):
        row = got[r]
        if not (np.isnan(row).all() or (name == "ht_trendmode" and row[0] == 0)):
            break
        empty += 1
    later, base = got[at + 1:], want[at:]
    with np.errstate(all="ignore"):
        if name == "ht_trendmode":
            differ = ~(later == base).all(axis=1)
        else:
            close = np.abs(later - base) <= 1e-9 * np.maximum(1.0, np.abs(base))
            differ = ~(close | (np.isnan(later) & np.isnan(base))).all(axis=1)
    back = int(np.nonzero(differ)[0][-1]) + 2 if differ.any() else 0  # rows after the spike, the spike's own row 1
    return empty, back


def figure_hilbert(args) -> None:
    spikes = {"1e300": 1e300, "+inf": math.inf, "-inf": -math.inf, "2^500": 2.0**500, "1e20": 1e20}
    print(f"after one value among a random walk near 100 of 1% steps ({args.rows} rows), spike at rows "
          f"{', '.join(map(str, args.at))}, seeds {args.seeds[0]} to {args.seeds[-1]}:")
    print("empty rows from the spike (NaN; 0 in ht_trendmode) and rows after it until the call without it is met "
          "(min .. max over seeds and rows)")
    print("\t".join(["plug-in"] + [f"{s}: empty\tback" for s in spikes]))
    for name in HILBERT:
        cells = []
        for value in spikes.values():
            found = [after_spike(name, oracle.random_walk(args.rows, seed=seed), at, value)
                     for seed in args.seeds for at in args.at]
            e, b = [f[0] for f in found], [f[1] for f in found]
            cells += [f"{min(e)}..{max(e)}", f"{min(b)}..{max(b)}"]
        print("\t".join([name] + cells), flush=True)
    first_nan, all_nan = [], []
    for seed in args.seeds:
        walk = oracle.random_walk(2500, seed=seed)
        for at in args.at:
            seen = {"nan": None, "22": None}
            for k in np.arange(494.0, 515.5, 0.5):
                x = walk.copy()
                x[at] = 2.0**k
                period = hilbert_fields("ht_dcperiod", x)[:, 0]
                if seen["nan"] is None and np.isnan(period[at:at + 30]).any():
                    seen["nan"] = k
                if seen["22"] is None and np.isnan(period[at:at + 22]).all():
                    seen["22"] = k
            first_nan.append(seen["nan"])
            all_nan.append(seen["22"])
    print(f"ht_dcperiod over walks of 2,500 rows, a spike of 2^k (k from 494 in halves): the first NaN from 2^"
          f"{min(first_nan)} .. 2^{max(first_nan)}, 22 NaN rows from 2^{min(all_nan)} .. 2^{max(all_nan)}")


# ---- main ------------------------------------------------------------------------------------------------------------

FIGURES = {
    "cci-units": figure_cci_units,
    "variance-floor": figure_variance_floor,
    "overflow": figure_overflow,
    "hilbert": figure_hilbert,
    "talib-edges": figure_talib_edges,
}


def ints(text: str) -> list:
    """'1-20' or '2,5,14' as a list of integers."""
    if "-" in text:
        a, b = text.split("-")
        return list(range(int(a), int(b) + 1))
    return [int(v) for v in text.split(",")]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--figure", choices=sorted(FIGURES), required=True)
    ap.add_argument("--seeds", type=ints, default=ints("1-10"), help="seeds of the series, e.g. 1-10 or 3,7")
    ap.add_argument("--rows", type=int, default=5000, help="rows of each series")
    ap.add_argument("--at", type=ints, default=ints("300,1000,1777"), help="rows of the spike (hilbert)")
    ap.add_argument("--periods", type=ints, default=ints("2,3,5,14,20,50,200"), help="periods, e.g. 14,50")
    args = ap.parse_args(argv)
    FIGURES[args.figure](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
