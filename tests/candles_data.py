"""Candle series and the TA-Lib comparison for the candlestick-pattern plug-ins.

Every cdl_* plug-in is checked the same way: its codes equal talib.CDL<NAME> on
every bar (tolerance class E: the same integers) of
  - `random_candles`: real-valued bars of every shape (dojis, tiny to very long
    bodies, missing to very long shadows, gaps), and
  - `crafted_candles`: bars on a quarter grid built from previous bars (opens at
    the previous close, open, high or low, inside or beyond the previous body;
    runs of one colour), so multi-candle formations and equal prices that touch a
    threshold are frequent and averages are exact sums.
Equal-price touching cases need exact arithmetic to be tested at all, which the
grid gives. Newer TA-Lib builds return +-80 for engulfing, harami and harami cross
when an edge only touches; `talib_codes(..., touching_as_zero=True)` reads those as 0.
"""
from __future__ import annotations

import functools

import numpy as np
import polars as pl

OHLC = ("open", "high", "low", "close")


def random_candles(n: int = 20_000, seed: int = 0) -> dict[str, np.ndarray]:
    """Real-valued bars around 100 with bodies and shadows of every size."""
    rng = np.random.default_rng(seed)
    mid = 100.0 + np.cumsum(rng.normal(0.0, 0.5, n))
    kind = rng.integers(0, 4, n)
    body = np.choose(
        kind,
        [rng.uniform(0, 0.02, n), rng.uniform(0, 0.3, n), rng.uniform(0.3, 1, n), rng.uniform(1, 3, n)],
    )
    body[rng.random(n) < 0.05] = 0.0
    sign = np.where(rng.random(n) < 0.5, 1.0, -1.0)
    open_ = mid - sign * body / 2
    close = mid + sign * body / 2

    def shadow() -> np.ndarray:
        k = rng.integers(0, 4, n)
        return np.choose(k, [np.zeros(n), rng.uniform(0, 0.05, n), rng.uniform(0.05, 0.8, n), rng.uniform(0.8, 3, n)])

    high = np.maximum(open_, close) + shadow()
    low = np.minimum(open_, close) - shadow()
    return {"open": open_, "high": high, "low": low, "close": close}


# ---- the crafted, pattern-rich series -------------------------------------------
#
# Bars in grid steps. A formation is a list of candles (open, body, upper, lower):
#   open: where the candle opens relative to the candle before it: "pc"/"po"/"ph"/"pl"
#         (its close/open/high/low), "in"/"inu"/"inl" (inside its body, upper or
#         lower half), "gu"/"gd" (beyond its high/low), "bgu"/"bgd" (beyond its
#         body), "bgu2"/"bgd2" (a wider body gap), "pc+"/"pc-"/"ph+"/"pl-" (a step or
#         two off), "o0"/"o1" (near the open of the formation's candle 0/1);
#   body: a signed length in long-body units, or where the close goes: "c<k>"/"o<k>"
#         (at formation candle k's close/open, mostly exactly), "l<k>"/"h<k>" (at or
#         below its low / at or above its high), "m<k>" (inside its body), "gap01"/
#         "gapdn01" (inside the body gap between candles 0 and 1);
#   upper, lower: shadows in long-body units.
# Lengths are jittered, so a formation sometimes misses on purpose (a near miss is
# as useful as a hit). Formations follow the classic descriptions of the patterns;
# the oracle decides what each one is.

def _top(x):
    return max(x[0], x[3])


def _bot(x):
    return min(x[0], x[3])


def _open(rule, p, f, rng, u):
    """The open of a formation candle after candle p (f: the formation so far)."""
    gap = int(rng.integers(1, max(2, u // 2)))
    off = int(rng.integers(0, 3))
    top, bot = _top(p), _bot(p)
    fixed = {
        "pc": p[3], "po": p[0], "ph": p[1], "pl": p[2],
        "gu": p[1] + gap, "gd": p[2] - gap, "bgu": top + gap, "bgd": bot - gap,
        "bgu2": top + u // 2 + gap, "bgd2": bot - u // 2 - gap,
        "pc+": p[3] + off, "pc-": p[3] - off, "ph+": p[1] + off, "pl-": p[2] - off,
    }
    if rule in fixed:
        return fixed[rule]
    if rule == "in":
        return int(rng.integers(bot, top + 1))
    if rule == "inu":
        return int(rng.integers((bot + top) // 2, top + 1))
    if rule == "inl":
        return int(rng.integers(bot, (bot + top) // 2 + 1))
    if rule in ("o0", "o1"):
        return f[int(rule[1])][0] + int(rng.integers(-1, 2))
    raise ValueError(rule)


def _close(rule, op, f, rng, u):
    """The close of a formation candle opening at op."""
    if isinstance(rule, (int, float)):
        n = int(round(rule * u * rng.uniform(0.75, 1.25)))
        if rule != 0 and n == 0:
            n = 1 if rule > 0 else -1
        return op + n
    exact_or_near = 0 if rng.random() < 0.7 else int(rng.integers(-1, 2))
    off = int(rng.integers(0, 3))
    if rule in ("gap01", "gapdn01"):
        edges = (_top(f[0]), _bot(f[1])) if rule == "gap01" else (_bot(f[0]), _top(f[1]))
        lo, hi = sorted(edges)
        return int(rng.integers(lo, hi + 1))
    kind, k = rule[0], int(rule[1:])
    if kind == "c":
        return f[k][3] + exact_or_near
    if kind == "o":
        return f[k][0] + exact_or_near
    if kind == "l":
        return f[k][2] - off
    if kind == "h":
        return f[k][1] + off
    if kind == "m":
        return int(rng.integers(_bot(f[k]), _top(f[k]) + 1))
    raise ValueError(rule)


# (name, [(open rule, body or close rule, upper, lower), ...]); numbers in long-body units.
FORMATIONS = [
    ("three black crows", [("pc", 1.0, .2, .2), ("inu", -1.2, .05, 0), ("in", -1.2, .05, 0), ("in", -1.2, .05, 0)]),
    ("three white soldiers", [("pc", 1.2, .05, .2), ("inu", 1.2, .05, .1), ("inu", 1.2, .05, .1)]),
    ("identical three crows", [("pc", -1.2, .05, 0), ("pc", -1.2, .05, 0), ("pc", -1.2, .05, 0)]),
    ("advance block", [("pc", 1.5, .1, .1), ("inu", 1.0, .4, .1), ("inu", .6, .7, .1)]),
    ("stalled", [("pc", 1.5, .1, .1), ("inu", 1.5, .05, .1), ("pc", .2, .2, .1)]),
    ("mat hold", [("pc", 1.5, .1, .1), ("bgu", -.15, .1, .1), ("inl", -.25, .1, .1), ("inl", -.25, .1, .1), ("pc+", 1.8, .1, .1)]),
    ("rising three", [("pc", 1.5, .1, .1), ("inu", -.3, .1, .1), ("in", -.3, .1, .1), ("in", -.3, .1, .1), ("pc+", 1.8, .1, .1)]),
    ("falling three", [("pc", -1.5, .1, .1), ("inl", .3, .1, .1), ("in", .3, .1, .1), ("in", .3, .1, .1), ("pc-", -1.8, .1, .1)]),
    ("concealing baby swallow", [("pc", -1.5, 0, 0), ("in", -1.5, 0, 0), ("bgd", -.5, 1.2, 0), ("ph+", "l2", 0, 0)]),
    ("breakaway bearish", [("pc", 1.5, .1, .1), ("bgu", .5, .1, .1), ("pc", .5, .1, .1), ("pc", .5, .1, .1), ("pc", "gap01", .1, .1)]),
    ("breakaway bullish", [("pc", -1.5, .1, .1), ("bgd", -.5, .1, .1), ("pc", -.5, .1, .1), ("pc", -.5, .1, .1), ("pc", "gapdn01", .1, .1)]),
    ("ladder bottom", [("pc", -1.5, .1, .1), ("in", -1.5, .1, .1), ("in", -1.5, .1, .1), ("in", -.5, .8, .1), ("bgu", 1.5, .1, .1)]),
    ("three stars in the south", [("pc", -1.5, .05, 1.8), ("in", -.8, .05, .4), ("in", -.3, 0, 0)]),
    ("unique three river", [("pc", -1.5, .1, .1), ("in", -.4, .05, 1.5), ("pc-", .3, .1, .1)]),
    ("upside tasuki gap", [("pc", 1, .1, .1), ("bgu", .6, .1, .1), ("inu", "gap01", .1, .1)]),
    ("downside tasuki gap", [("pc", -1, .1, .1), ("bgd", -.6, .1, .1), ("inl", "gapdn01", .1, .1)]),
    ("side-by-side white", [("pc", 1, .1, .1), ("gu", 1, .1, .1), ("o1", 1, .1, .1)]),
    ("side-by-side white down", [("pc", -1, .1, .1), ("gd", 1, .1, .1), ("o1", 1, .1, .1)]),
    ("stick sandwich", [("pc", -1, .1, .1), ("pc+", 1, .1, .1), ("pc+", "c0", .1, .1)]),
    ("kicking bull", [("pc", -1.5, 0, 0), ("gu", 1.5, 0, 0)]),
    ("kicking bear", [("pc", 1.5, 0, 0), ("gd", -1.5, 0, 0)]),
    ("three line strike", [("pc", 1, .1, .1), ("pc", 1, .1, .1), ("pc", 1, .1, .1), ("pc+", "l0", .1, .1)]),
    ("three line strike down", [("pc", -1, .1, .1), ("pc", -1, .1, .1), ("pc", -1, .1, .1), ("pc-", "h0", .1, .1)]),
    ("morning star", [("pc", -1.5, .1, .1), ("bgd", -.1, .1, .1), ("bgu", "m0", .1, .1)]),
    ("evening star", [("pc", 1.5, .1, .1), ("bgu", .1, .1, .1), ("bgd", "m0", .1, .1)]),
    ("morning doji star", [("pc", -1.5, .1, .1), ("bgd", 0, .2, .2), ("bgu", "m0", .1, .1)]),
    ("evening doji star", [("pc", 1.5, .1, .1), ("bgu", 0, .2, .2), ("bgd", "m0", .1, .1)]),
    ("abandoned baby bull", [("pc", -1.5, .1, .1), ("gd", 0, .1, .1), ("gu", 1.2, .1, .1)]),
    ("abandoned baby bear", [("pc", 1.5, .1, .1), ("gu", 0, .1, .1), ("gd", -1.2, .1, .1)]),
    ("two crows", [("pc", 1.5, .1, .1), ("bgu2", -.4, .1, .1), ("in", "m0", .1, .1)]),
    ("upside gap two crows", [("pc", 1.5, .1, .1), ("bgu2", -.3, .1, .1), ("ph", "gap01", .1, .1)]),
    ("upside gap three methods", [("pc", 1, .1, .1), ("bgu", 1, .1, .1), ("in", "m0", .1, .1)]),
    ("downside gap three methods", [("pc", -1, .1, .1), ("bgd", -1, .1, .1), ("in", "m0", .1, .1)]),
    ("counterattack bull", [("pc", -1.5, .1, .1), ("gd", "c0", .1, .1)]),
    ("counterattack bear", [("pc", 1.5, .1, .1), ("gu", "c0", .1, .1)]),
    ("separating lines bull", [("pc", -1.5, .1, .1), ("o0", 1.5, .1, 0)]),
    ("separating lines bear", [("pc", 1.5, .1, .1), ("o0", -1.5, 0, .1)]),
    ("on neck", [("pc", -1.5, .1, .1), ("gd", "l0", .1, .1)]),
    ("in neck", [("pc", -1.5, .1, .1), ("gd", "c0", .1, .1)]),
    ("thrusting", [("pc", -1.5, .1, .1), ("gd", "m0", .1, .1)]),
    ("piercing", [("pc", -1.5, .1, .1), ("pl-", "m0", .1, .1)]),
    ("dark cloud cover", [("pc", 1.5, .1, .1), ("ph+", "m0", .1, .1)]),
    ("homing pigeon", [("pc", -1.5, .1, .1), ("in", -.4, .1, .1)]),
    ("harami", [("pc", 1.5, .1, .1), ("in", -.4, .1, .1), ("pc", -1, .1, .1)]),
    ("harami cross", [("pc", -1.5, .1, .1), ("in", 0, .1, .1), ("pc", 1, .1, .1)]),
    ("engulfing", [("pc", -.5, .1, .1), ("pc-", "h0", .1, .1), ("pc", 1, .1, .1)]),
    ("matching low", [("pc", -1.5, .1, .1), ("in", "c0", .1, .1)]),
    ("tristar", [("pc", 0, .2, .2), ("gu", 0, .2, .2), ("gd", 0, .2, .2)]),
    ("doji star", [("pc", 1.5, .1, .1), ("bgu", 0, .2, .2)]),
    ("belt hold", [("pc", -1, .1, .1), ("pl-", 1.5, .1, 0)]),
    ("hammer", [("pc", -1, .1, .1), ("pc", -1, .1, .1), ("pc-", .2, 0, 1.2)]),
    ("shooting star", [("pc", 1, .1, .1), ("bgu", -.2, 1.2, 0)]),
    ("hikkake mod", [("pc", 1, .3, .3), ("in", .4, .1, .1), ("in", -.2, .05, 0), ("pc", -1.5, .1, .5)]),
    ("hikkake mod up", [("pc", -1, .3, .3), ("in", -.4, .1, .1), ("in", .2, 0, .05), ("pc", 1.5, .5, .1)]),
    ("hikkake", [("pc", 1, .3, .3), ("in", .2, .1, .1), ("in", -.2, .1, .1), ("pc", -1.5, .1, .5)]),
]


def crafted_candles(n: int = 12_000, seed: int = 0, step: float = 0.25,
                    formations: list | None = None) -> dict[str, np.ndarray]:
    """Pattern-rich bars on a grid of `step`: random bars that open at or near the
    bar before, with a formation (FORMATIONS, or `formations`) about every fourth
    start; prices are multiples of `step`, so averages are exact sums and equal
    prices touching a threshold are frequent."""
    formations = FORMATIONS if formations is None else formations
    rng = np.random.default_rng(seed)
    bodies = np.array([0, 0, 1, 1, 2, 2, 3, 4, 6])
    shadows = np.array([0, 0, 0, 1, 1, 2, 3, 4, 8])
    out = []
    price = 400
    colour = 1
    while len(out) < n:
        p = out[-1] if out else (price, price, price, price)
        if out and rng.random() < 0.25:
            _, shapes = formations[rng.integers(len(formations))]
            u = int(rng.integers(6, 13))
            f = []
            for op_rule, body, up, dn in shapes:
                prev = f[-1] if f else p
                op = _open(op_rule, prev, f, rng, u)
                cl = _close(body, op, f, rng, u)
                hi = max(op, cl) + int(round(up * u * rng.uniform(0.5, 1.5)))
                lo = min(op, cl) - int(round(dn * u * rng.uniform(0.5, 1.5)))
                f.append((op, hi, lo, cl))
            out.extend(f)
            continue
        if rng.random() < 0.3:
            colour = -colour
        if p[3] < 150:  # keep prices far from 0
            colour = 1
        elif p[3] > 650:
            colour = -1
        k = rng.integers(0, 5)
        if k < 2:
            op = p[3]
        elif k == 2:
            op = p[0]
        elif k == 3:
            op = int(rng.integers(_bot(p), _top(p) + 1))
        else:
            op = p[3] + int(rng.integers(-3, 4))
        cl = op + colour * int(rng.choice(bodies))
        out.append((op, max(op, cl) + int(rng.choice(shadows)), min(op, cl) - int(rng.choice(shadows)), cl))
    a = np.array(out[:n], dtype=float) * step
    return {"open": a[:, 0], "high": a[:, 1], "low": a[:, 2], "close": a[:, 3]}


@functools.lru_cache(maxsize=None)
def series(kind: str) -> dict[str, np.ndarray]:
    """The two standard series, built once per session (do not modify them):
    "random" (20,000 bars) and "crafted" (12,000 bars)."""
    if kind == "random":
        return random_candles(20_000, seed=18)
    if kind == "crafted":
        return crafted_candles(12_000, seed=18)
    raise ValueError(kind)


def frame(data: dict[str, np.ndarray]) -> pl.DataFrame:
    return pl.DataFrame({k: np.asarray(data[k], dtype=float) for k in OHLC})


def talib_codes(pattern: str, data: dict[str, np.ndarray], touching_as_zero: bool = False) -> np.ndarray:
    """talib.CDL<PATTERN> over the whole series, as floats; +-80 read as 0 on request."""
    import talib

    fn = getattr(talib, "CDL" + pattern.upper())
    codes = fn(*(np.asarray(data[k], dtype=float) for k in OHLC)).astype(float)
    if touching_as_zero:
        codes[np.abs(codes) == 80] = 0.0
    return codes


def plugin_codes(pattern: str, data: dict[str, np.ndarray] | pl.DataFrame) -> np.ndarray:
    """The cdl_<pattern> plug-in over the four columns, through real Polars."""
    from plugin_host import plugin

    df = data if isinstance(data, pl.DataFrame) else frame(data)
    out = df.select(plugin("cdl_" + pattern.lower(), *OHLC).alias("code")).to_series()
    assert out.dtype == pl.Float64
    return out.to_numpy()


def assert_matches_talib(pattern: str, data: dict[str, np.ndarray], touching_as_zero: bool = False,
                         min_hits: int = 5) -> None:
    """Class E: the plug-in's code equals TA-Lib's on every bar, and the series
    shows the pattern at least `min_hits` times (a comparison of zeros proves little)."""
    ours = plugin_codes(pattern, data)
    theirs = talib_codes(pattern, data, touching_as_zero)
    assert ours.shape == theirs.shape
    bad = np.nonzero(ours != theirs)[0]
    if len(bad):
        i = bad[0]
        bar = {k: float(data[k][i]) for k in OHLC}
        raise AssertionError(
            f"cdl_{pattern}: {len(bad)} bars differ; first bar {i}: ours={ours[i]} talib={theirs[i]} {bar}"
        )
    assert np.count_nonzero(theirs) >= min_hits, f"cdl_{pattern}: the series shows the pattern too rarely"
