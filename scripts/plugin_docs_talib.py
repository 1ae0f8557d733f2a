"""What the reference says of the TA-Lib-compatible plug-ins (the families under plugins/src/talib), by plug-in name (a `Doc`
of scripts/doc_entry.py).

A keyword value that decodes (an integer 0 .. 2^63 - 1, a float, an MA-type code 0 .. 255) is used as given; none is
refused for its size. A keyword's entry says which values give values, what the others give, and, for a window kept in
memory, from which length the call fails ("capacity overflow"; Polars shows "the plugin panicked", `POLARS_VERBOSE=1`
the reason). A window longer than the column costs only what the column costs. TA-Lib's default is given where TA-Lib
has one.
"""
from __future__ import annotations

from doc_entry import VARIANCE_FLOOR, Doc, variance_cost

# ---- shared phrases ---------------------------------------------------------------------------------------------------

# The least window length that fails, by how the plug-in keeps its window: `timeperiod` values, `timeperiod` + 1, or
# (trima) two windows of about half of it; the last length that works.
FAILS_AT = "2^59"
FAILS_AT_PLUS_ONE = "2^59 - 1"
OVERFLOW = 'fails with "capacity overflow"'
LAST_OK = {FAILS_AT: "2^59 - 1", FAILS_AT_PLUS_ONE: "2^59 - 2", "2^60 - 2": "2^60 - 3", None: "2^63 - 1"}


def period(role: str, least: int, default=None, below: str = "", fails=FAILS_AT, where: str = "") -> str:
    """An integer keyword: `role`, the values from `least` that give values, TA-Lib's default, what the values below
    `least` give, and the least value that fails (None: none does), `where` it does if not always."""
    text = f"integer {least} .. {LAST_OK[fails]}, {role}"
    if default is not None:
        text += f" (TA-Lib's default {default})"
    if below:
        text += f"; {below}"
    if fails:
        text += f"; {where}{fails} or more {OVERFLOW}"
    return text


NAN_BELOW_2 = "0 and 1 give NaN throughout"
NAN_AT_0 = "0 gives NaN throughout"

SIMPLE = "with the simple average, "  # an exponential stage keeps no window
MA_CODE = (
    "integer 0 .. 255, the kind of average: 1 the exponential average seeded by the mean of its first `period` "
    "inputs, every other code the simple average"
)
MA_CODES_NOTE = (
    "MA-type codes 2 to 8 (WMA, DEMA, TEMA, TRIMA, KAMA, MAMA, T3) select the simple average, as 0 and every code "
    "from 9 do; TA-Lib runs the named average."
)
ROUNDING = (
    "Agrees with TA-Lib to the last bits only: TA-Lib's build fuses a multiply and an add where this definition keeps "
    "two roundings."
)
NAN_NOT_IN_WINDOW = "A NaN row is not stepped, so it never enters the window (TA-Lib keeps a NaN in its window)."
WINDOW_RECOVERS = "An infinite input is data: it changes only the rows whose window holds it."


def inf_stays(after: str) -> str:
    return f"An infinite input is data, not skipped: it stays in the running state, and every later value is {after}."


INF_NAN = inf_stays("NaN")
# The variance and deviation rows (var, stddev, bbands' bands; the custom table's ta_var and ta_stddev say the same).
VARIANCE_SUMS = (
    "The sum and the sum of squares of a window of up to 20 values are added up afresh on every row, about its newest"
    " value; those of a longer window are running sums about a value of the window (the one nearest its mean when "
    "they were last added up), +inf and -inf counted apart, added up again from the window when the rounding they may"
    " carry could pass 4.7e-10 of the window's spread (its length times the variance), measured against the largest "
    "sum of squares since the last adding-up: a variance above 1e-312 stays within about 1e-9 relative of the exact "
    "one at any price level (steps of 50 near 1e8, a spread of 1e-6 of a level of 1e12) and on windows that fall "
    "steeply (within 3e-10 on prices falling by a factor of 2 or 10 a row), and a value whose square dwarfs the rest "
    "of its window (one 1e10 among prices near 10) leaves nothing behind when it leaves (it once gave 0 on every "
    "later row). " + VARIANCE_FLOOR
)
VARIANCE_HUGE = (
    "A window whose squares about that value could pass the largest double has its terms scaled down: its variance "
    "is within that bound wherever the window's length times it is below the largest double, +inf beyond, and a "
    "number again once the values that made it so have left (among prices near 5, in a window of 5: 1.4e154 gives "
    "its variance 3.136e307, 1.5e154 and 1e300 give +inf)."
)
WINDOW_SUM = (
    "An infinite input is data, not skipped: the rows whose window holds it are infinite or NaN, and the rows after "
    "are values again. The window's sum is a running sum that counts +inf and -inf apart from its finite terms (it "
    "is +inf or -inf while the window holds infinities of one sign, NaN while it holds both), so an infinity costs "
    "one row's work. It is added up again from the window when the rounding it may carry could pass about 7e-10 of "
    "the sum of the window's magnitudes: a value that dwarfs the rest (1e20 among prices near 100) leaves nothing "
    "behind once it has left (its rounding, and an infinity's NaN, once stayed in the sum for good). Finite values "
    "whose sum could pass the largest double are summed scaled down while the window holds them: the sum is +inf or "
    "-inf only while the window's exact sum passes the largest double (1e308, 1e308 and -1e308 sum to 1e308), and "
    "the average, that sum over the window's length, is infinite where the sum is."
)
# apo, ppo and macdext: code 1 runs seeded EMAs, every other code the simple average.
EMA_OR_WINDOW = (
    "An infinite input is data, not skipped: with code 1 it stays in the exponential averages, and every later value "
    "is NaN; with the simple average it changes only the rows whose windows hold it (the averages' running sums "
    "forget it, and any value that dwarfs the rest, once it has left, as in `sma`)."
)

# Finite values whose intermediate sums or products pass the largest double while the result would not (one sentence an
# entry; docs/robustness.md has the table, tools/doc_figures_talib.py --figure overflow the command).
SIX_BARS = "six bars between 1.1e308 and 1.6e308 among prices near 100"
NEAR_TOP = "prices near 1e308"
SEED_OVERFLOW = (
    f"Finite prices whose seeding sum passes the largest double ({NEAR_TOP}) seed the average with +inf, and every "
    "later value is NaN, as TA-Lib's is."
)
PARTIAL_SUM_OVERFLOW = (
    f"Finite prices whose partial sum passes the largest double ({NEAR_TOP}) give +inf though the result would be "
    "finite, as TA-Lib's do."
)

SUM_OR_SEED_OVERFLOW = (
    "Finite prices whose window sum passes the largest double make a simple average +inf while its window holds "
    f"them, and the oscillator NaN, +inf or -inf there ({SIX_BARS}); an exponential average seeded by their mean "
    f"is NaN for good ({NEAR_TOP}), as TA-Lib's is."
)

# ---- averages ----------------------------------------------------------------------------------------------------------

AVERAGES = {
    "sma": Doc(
        meaning="Simple moving average: the mean of the last `period` values; before the window is full, the mean of "
        "the values so far, so there is a value from the first row on.",
        keywords={"period": period("the window in rows", 1, 30, NAN_AT_0)},
        cost="O(1) per row (a running sum)",
        notes=("TA-Lib gives NaN for the first `period` - 1 rows; from then on the two agree.", WINDOW_SUM),
    ),
    "ema": Doc(
        meaning="Exponential moving average with factor alpha = 2 / (`period` + 1), unseeded: the first value is the "
        "first input, then alpha·x + (1 - alpha)·previous.",
        keywords={"period": "integer 0 .. 2^63 - 1, the span (TA-Lib's default 30); 1 returns the "
                  "input; 0 gives the factor 2 (2x minus the previous value: no average); no window is kept"},
        cost="O(1) per row",
        notes=(
            "Unseeded: equal to Polars' `ewm_mean(span=period, adjust=False)` up to the last bits. TA-Lib starts at "
            "row `period` - 1 from the simple mean of the first rows, so early values differ (by up to 3% at "
            "TA-Lib's first value for period 30 on random walks of 1% steps; measurements: docs/robustness.md); the "
            "difference shrinks by the factor 1 - 2 / (period + 1) per row.",
            inf_stays("infinite or NaN"),
        ),
    ),
    "wma": Doc(
        meaning="Linearly weighted moving average of the last `timeperiod` values, weights 1 (oldest) to `timeperiod` "
        "(newest); before the window is full, the weighted mean of the values so far (weights 1 .. rows seen).",
        keywords={"timeperiod": period("the window in rows", 1, 30, "0 gives 0 on every row")},
        cost="O(timeperiod) per row (the window is summed afresh, 64 windows side by side in vector lanes)",
        notes=("TA-Lib gives NaN for the first `timeperiod` - 1 rows; from then on the two agree to rounding.",
               WINDOW_RECOVERS,
               f"Finite values whose weighted sum passes the largest double ({NEAR_TOP}) give +inf while the window "
               "holds them, though the average would be finite, as TA-Lib's do."),
    ),
    "dema": Doc(
        meaning="Double exponential moving average 2·e1 - e2: e1 the EMA of the input, e2 the EMA of e1, each with "
        "factor 2 / (`timeperiod` + 1) and seeded by the mean of its first `timeperiod` inputs (TA-Lib's seeding).",
        keywords={"timeperiod": period("the period of both EMAs", 1, 30, "1 returns the input; " + NAN_AT_0,
                                       fails=None)},
        cost="O(1) per row",
        notes=(INF_NAN, SEED_OVERFLOW),
    ),
    "kama": Doc(
        meaning="Kaufman's adaptive moving average: each row moves the average toward the price by sc = (ER·(2/3 - "
        "2/31) + 2/31)^2, the efficiency ratio ER being |net change over `timeperiod` rows| / sum of the `timeperiod` "
        "absolute one-row changes; seeded by the price one row before the first value.",
        keywords={"timeperiod": period("the window of changes in rows", 1, 30, NAN_AT_0, fails=FAILS_AT_PLUS_ONE)},
        cost="O(timeperiod) per row (the sum of changes is added up again)",
        notes=(
            "A window without change (a sum of changes of 0) has an efficiency ratio of 0, the slowest factor "
            "(TA-Lib 1, the fastest); period 1 runs the adaptive step as any other period does.",
            INF_NAN,
            f"Finite prices whose sum of one-row changes passes the largest double move the average off the exact one "
            f"along its whole trace: {SIX_BARS} give 8.9e301 on row 399 of a 400-row column where the exact average is "
            "4.7e301 (TA-Lib's, 4.3e307, is off too).",
        ),
    ),
    "t3": Doc(
        meaning="Tillson's T3: six chained EMAs e1 .. e6 of factor 2 / (`timeperiod` + 1), each seeded by the mean of "
        "its first `timeperiod` inputs, combined as c1·e6 + c2·e5 + c3·e4 + c4·e3 with c1 = -v^3, c2 = 3v^2 + 3v^3, "
        "c3 = -6v^2 - 3v - 3v^3, c4 = 1 + 3v + v^3 + 3v^2 (v = `vfactor`).",
        keywords={
            "timeperiod": period("the period of the six EMAs", 1, 5, "1 returns the input; " + NAN_AT_0, fails=None),
            "vfactor": "float, the volume factor v (TA-Lib's default 0.7); used as given; NaN or infinite gives NaN "
            "throughout",
        },
        cost="O(1) per row",
        notes=(INF_NAN, SEED_OVERFLOW),
    ),
    "trima": Doc(
        meaning="Triangular moving average: a simple average of a simple average; an odd `timeperiod` n uses two "
        "windows of (n + 1) / 2, an even n windows of n / 2 and n / 2 + 1.",
        keywords={"timeperiod": period("the window in rows", 1, 30, "1 returns the input; " + NAN_AT_0,
                                       fails="2^60 - 2")},
        cost="O(1) per row (two running sums); a row whose sums are added up again from the windows (see the notes) "
        "costs O(`timeperiod`)",
        notes=("An infinite input is data, not skipped: the `timeperiod` rows whose windows hold it are infinite or "
               "NaN, and the rows after are values again.",
               "The two sums are running sums: +inf and -inf are counted apart from their finite terms, and each is "
               "added up again from its window when the rounding it may carry could pass about 7e-10 of the sum of "
               "the window's magnitudes: a value that dwarfs the rest (1e20 among prices near 100) leaves nothing "
               "behind once it has left both windows (its rounding, and an infinity's NaN, once stayed in the sums for "
               "good).",
               f"Finite values whose window's sum passes the largest double ({NEAR_TOP}) give +inf or -inf while a "
               "window holds them, though the average would be finite, as TA-Lib's do."),
    ),
    "midpoint": Doc(
        meaning="(highest + lowest) / 2 of the last `timeperiod` values.",
        keywords={"timeperiod": period("the window in rows", 1, 14, "0 works as 1 (the value itself)")},
        cost="O(1) per row, amortised (a monotonic queue of the window's candidates)",
        notes=(NAN_NOT_IN_WINDOW, WINDOW_RECOVERS, "Where highest + lowest passes the largest double (values above "
               "about 9e307) the result is +inf, as TA-Lib's is."),
    ),
    "midprice": Doc(
        meaning="(highest high + lowest low) / 2 over the last `timeperiod` rows.",
        keywords={"timeperiod": period("the window in rows", 1, 14, "0 works as 1 (the row's own (high + low) / 2)")},
        cost="O(1) per row, amortised (monotonic queues of the window's candidates)",
        notes=(NAN_NOT_IN_WINDOW, WINDOW_RECOVERS, "Where highest high + lowest low passes the largest double (prices "
               "above about 9e307) the result is +inf, as TA-Lib's is."),
    ),
}

# ---- the MACD and price oscillators ------------------------------------------------------------------------------------

MACD_FIELDS = {
    "macd": "the fast average minus the slow one: positive while the fast average is above the slow one",
    "signal": "the average of `macd` over the signal period",
    "hist": "`macd` - `signal`: positive while `macd` is above its signal",
}
SIGNAL_EMA = "1 makes the signal the `macd` line itself; 0 gives the factor 2 (no average)"
MIXED_SEEDS = (
    "With mixed codes each exponential stage is seeded by the mean of its own first `period` inputs (TA-Lib seeds the "
    "fast EMA later): early values differ, and agree to rounding after some hundred rows (from row 300 in the tests "
    "for 12/26/9)."
)
NOT_SWAPPED = "A fast period above the slow one is used as given, which flips the sign (TA-Lib swaps the two)."
# The keywords of the two price oscillators (apo, ppo): two averages of one kind.
FAST_SLOW_MA = {
    "fastperiod": period("the fast period", 1, 12, "0 in either period gives NaN throughout", where=SIMPLE),
    "slowperiod": period("the slow period", 1, 26, where=SIMPLE),
    "matype": MA_CODE,
}

OSCILLATORS = {
    "macd": Doc(
        meaning="MACD: the fast EMA minus the slow EMA of the input (factors 2 / (period + 1)), its EMA over `signal` "
        "rows, and their difference. The smaller of `fast` and `slow` drives the fast average, as in TA-Lib. Both "
        "price averages are seeded on the slow period's last warm-up row by plain means (the slow one over the first "
        "`slow` prices, the fast one over the last `fast` of them), the signal by the mean of its first `signal` "
        "MACD values.",
        keywords={
            "fast": period("the fast period", 1, 12,
                           "0 in `fast` or `slow` gives NaN throughout", fails=None),
            "slow": period("the slow period", 1, 26, fails=None),
            "signal": period("the signal period", 1, 9, SIGNAL_EMA, fails=None),
        },
        fields=MACD_FIELDS,
        cost="O(1) per row",
        notes=("Each average updates with one fused multiply-add, so values agree with TA-Lib to rounding.", INF_NAN,
               SEED_OVERFLOW),
    ),
    "macdext": Doc(
        meaning="MACD with each average chosen by an MA-type code: `macd` = fast average - slow average of the input, "
        "`signal` its average over `signalperiod` rows, `hist` their difference. With all three codes 1 it is exactly "
        "`macd` (the periods swapped when the fast one is larger); otherwise each stage is the seeded EMA (code 1) or "
        "the simple average (any other code), and the periods are used as given.",
        keywords={
            "fastperiod": period("the fast period", 1, 12, "0 in any period gives NaN throughout (with all three "
                                 "codes 1, a signal period of 0 acts as in `macd`)", where=SIMPLE),
            "fastmatype": MA_CODE + " (TA-Lib's default 0)",
            "slowperiod": period("the slow period", 1, 26, where=SIMPLE),
            "slowmatype": MA_CODE + " (TA-Lib's default 0)",
            "signalperiod": period("the signal period", 1, 9, where=SIMPLE),
            "signalmatype": MA_CODE + " (TA-Lib's default 0)",
        },
        fields=MACD_FIELDS,
        cost="O(1) per row",
        notes=(
            MA_CODES_NOTE,
            "A fast period above the slow one is used as given, which flips the sign, unless all three codes are 1 "
            "(TA-Lib swaps the two).",
            MIXED_SEEDS,
            EMA_OR_WINDOW,
            SUM_OR_SEED_OVERFLOW,
        ),
    ),
    "macdfix": Doc(
        meaning="MACD with the fixed periods 12 and 26 and TA-Lib's fixed factors 0.15 and 0.075 (not 2/13 and 2/27), "
        "its EMA signal over `signalperiod` rows and their difference; seeded as `macd` is.",
        keywords={"signalperiod": period("the signal period", 1, 9, SIGNAL_EMA, fails=None)},
        fields=MACD_FIELDS,
        cost="O(1) per row",
        notes=(INF_NAN, SEED_OVERFLOW),
    ),
    "apo": Doc(
        meaning="Absolute price oscillator: the fast average minus the slow average of the input, both of the kind "
        "`matype` selects.",
        keywords=FAST_SLOW_MA,
        cost="O(1) per row",
        notes=(MA_CODES_NOTE, NOT_SWAPPED, EMA_OR_WINDOW, SUM_OR_SEED_OVERFLOW),
    ),
    "ppo": Doc(
        meaning="Percentage price oscillator: 100·(fast average - slow average) / slow average, both of the kind "
        "`matype` selects.",
        keywords=FAST_SLOW_MA,
        cost="O(1) per row",
        notes=(MA_CODES_NOTE, NOT_SWAPPED, "A slow average of exactly 0 gives NaN (TA-Lib 0).", EMA_OR_WINDOW,
               SUM_OR_SEED_OVERFLOW),
    ),
}

# ---- single-series momentum --------------------------------------------------------------------------------------------

CHANGE_BACK = "x_back the value `timeperiod` rows back"


def momentum(formula: str, zero: str = "") -> Doc:
    """A member of the momentum family: the input against the input `timeperiod` rows back."""
    return Doc(
        meaning=f"{formula}, {CHANGE_BACK}" + (f"; {zero}" if zero else "") + ".",
        keywords={"timeperiod": period("the distance in rows", 1, 10, "0 compares each value with itself",
                                       fails=FAILS_AT_PLUS_ONE)},
        cost="O(1) per row",
        notes=(WINDOW_RECOVERS,),
    )


ZERO_BACK = "0 where x_back is exactly 0"

MOMENTUM = {
    "rsi": Doc(
        meaning="Wilder's relative strength index over `timeperiod` rows: 100 - 100 / (1 + avg gain / avg loss), that "
        "is 100·avg gain / (avg gain + avg loss), the averages of the one-row gains and losses seeded by their plain "
        "means over the first `timeperiod` changes, then smoothed by Wilder's rule (avg·(n - 1) + new) / n.",
        keywords={"timeperiod": period("the smoothing period", 2, 14, NAN_BELOW_2, fails=None)},
        cost="O(1) per row",
        notes=("An average loss of 0 gives 100, a flat window included (TA-Lib gives 0 when both averages are 0).",
               INF_NAN,
               f"Finite changes whose smoothed sums pass the largest double leave the index 0 for good: {SIX_BARS} "
               "give 0 on every later row where the exact index is 42.9, as TA-Lib's RSI does."),
    ),
    "cmo": Doc(
        meaning="Chande momentum oscillator: 100·(S+ - S-) / (S+ + S-), S+ and S- the sums of the one-row gains and "
        "losses, plain over the first `timeperiod` changes and then Wilder-smoothed (S - S / n + new); 0 where S+ + "
        "S- is not positive.",
        keywords={"timeperiod": period("the smoothing period", 2, 14, NAN_BELOW_2, fails=None)},
        cost="O(1) per row",
        notes=(inf_stays("0"),
               "Finite changes near the largest double give +inf or -inf where 100·(S+ - S-) passes it and 0 or NaN "
               f"where S+ + S- does, though the index is within -100 .. 100: {SIX_BARS} give +inf, 0 or NaN on every "
               f"later row, {NEAR_TOP} +inf or -inf on many rows (TA-Lib gives NaN or the index)."),
    ),
    "mom": momentum("Momentum: x - x_back"),
    "roc": momentum("Rate of change in percent: (x - x_back) / x_back·100", ZERO_BACK),
    "rocp": momentum("Rate of change as a fraction: (x - x_back) / x_back", ZERO_BACK),
    "rocr": momentum("Rate of change ratio: x / x_back", ZERO_BACK),
    "rocr100": momentum("Rate of change ratio in percent: x / x_back·100", ZERO_BACK),
    "trix": Doc(
        meaning="TRIX: the one-row rate of change, in percent, of a triple EMA (three chained EMAs of factor 2 / "
        "(`timeperiod` + 1), each seeded by the mean of its first `timeperiod` inputs); 0 where the previous triple "
        "average is exactly 0.",
        keywords={"timeperiod": period("the period of the three EMAs", 2, 30, NAN_BELOW_2, fails=None)},
        cost="O(1) per row",
        notes=("Period 1 gives NaN on every row (TA-Lib computes a value from the second row).", INF_NAN,
               SEED_OVERFLOW),
    ),
}

# ---- stochastics ---------------------------------------------------------------------------------------------------------

FAST_K = (
    "fast %K = 100·(close - lowest low) / (highest high - lowest low) over the last `fastk_period` rows, 50 where that "
    "range is not positive"
)
FLAT_K = "A window without range (flat prices) gives a fast %K of 50 (TA-Lib 0)."
STOCH_INF = (
    "An infinite input is data, not skipped: while the window of highs and lows holds it, the fast %K is 0 (a +inf "
    "high and a finite close: a finite distance over an infinite range) or NaN (a -inf low, an infinite close, +inf "
    "and -inf in the window: infinity over infinity). A NaN fast %K, or slow %K, is a value of the next average's "
    "window, which is NaN while it holds it (the exponential average, code 1, skips it), and the rows after are "
    "values again (the simple averages' running sums forget it, as in `sma`). Finite bars whose %K overflows act "
    "alike: among prices near 100, a close of 1.7e308 gives +inf on its own row, a low of -1.7e308 gives +inf on "
    "every row whose window holds it, and a window that holds both a high of 1.7e308 and a low of -1.7e308 gives "
    "NaN (its range overflows). An infinite fast %K (an "
    "infinite close against a finite range) that reaches an exponential stage stays in it: that line and those "
    "after it are NaN from then on. The fast %K is +inf also where 100·(close - lowest low) passes the largest double "
    "while the %K would not (a distance above about 1.8e306: prices near 1e308 with 1% ranges give it on many rows; "
    "TA-Lib gives the %K)."
)

STOCHASTICS = {
    "stoch": Doc(
        meaning=f"Slow stochastic: {FAST_K}; its average over `slowk_period` rows is `slowk`, whose average over "
        "`slowd_period` rows is `slowd`.",
        keywords={
            "fastk_period": period("the window of the highs and lows", 1, 5,
                                   "0 gives `slowk` NaN throughout (and `slowd` as with 1)"),
            "slowk_period": period("the rows `slowk` averages", 1, 3, NAN_AT_0, where=SIMPLE),
            "slowk_matype": MA_CODE + " (TA-Lib's default 0)",
            "slowd_period": period("the rows `slowd` averages", 1, 3, "0 gives `slowd` NaN throughout", where=SIMPLE),
            "slowd_matype": MA_CODE + " (TA-Lib's default 0)",
        },
        fields={"slowk": "the averaged fast %K, 0 .. 100", "slowd": "the average of `slowk`, 0 .. 100"},
        cost="O(1) per row, amortised (monotonic queues of the window's extremes)",
        notes=(MA_CODES_NOTE, FLAT_K, STOCH_INF),
    ),
    "stochf": Doc(
        meaning=f"Fast stochastic: `fastk` is the {FAST_K}; `fastd` its average over `fastd_period` rows.",
        keywords={
            "fastk_period": period("the window of the highs and lows", 1, 5,
                                   "0 gives `fastk` NaN throughout (and `fastd` as with 1)"),
            "fastd_period": period("the rows `fastd` averages", 1, 3, "0 gives `fastd` NaN throughout", where=SIMPLE),
            "fastd_matype": MA_CODE + " (TA-Lib's default 0)",
        },
        fields={"fastk": "the fast %K, 0 .. 100", "fastd": "the average of `fastk`, 0 .. 100"},
        cost="O(1) per row, amortised (monotonic queues of the window's extremes)",
        notes=(MA_CODES_NOTE, FLAT_K, STOCH_INF),
    ),
    "stochrsi": Doc(
        meaning="Stochastic RSI: `fastk` = 100·(RSI - lowest RSI) / (highest RSI - lowest RSI) over the last "
        "`fastk_period` values of the `timeperiod` RSI (50 where that range is not positive), `fastd` its average "
        "over `fastd_period` rows.",
        keywords={
            "timeperiod": period("the RSI's period", 2, 14, NAN_BELOW_2, fails=None),
            "fastk_period": period("the window of RSI values", 2, 5,
                                   "1 gives 50 throughout (one value has no range); 0 gives `fastk` NaN throughout and "
                                   "`fastd` 50"),
            "fastd_period": period("the rows `fastd` averages", 1, 3, "0 gives `fastd` NaN throughout", where=SIMPLE),
            "fastd_matype": MA_CODE + " (TA-Lib's default 0)",
        },
        fields={"fastk": "the fast %K of the RSI, 0 .. 100", "fastd": "the average of `fastk`, 0 .. 100"},
        cost="O(1) per row, amortised",
        notes=(
            MA_CODES_NOTE,
            FLAT_K + " Flat prices give a flat RSI of 100, itself a window without range.",
            "An infinite input after the first makes the RSI NaN for good, from the row after it; a window of RSI "
            "values that holds a NaN one gives a NaN `fastk`, and so `fastd`: every later row is NaN.",
            "Finite prices whose RSI sums pass the largest double leave that RSI 0 for good (see `rsi`), and `fastk` "
            "and `fastd` are those of that RSI.",
        ),
    ),
}

# ---- range oscillators ------------------------------------------------------------------------------------------------------

EXTREME_COST = "O(1) per row, amortised; the window is scanned again when its extreme leaves it"

RANGE = {
    "willr": Doc(
        meaning="Williams' %R: -100·(highest high - close) / (highest high - lowest low) over the last `timeperiod` "
        "rows, in -100 .. 0; 0 where that range is not positive.",
        keywords={"timeperiod": period("the window in rows", 2, 14, NAN_BELOW_2)},
        cost=EXTREME_COST,
        notes=(WINDOW_RECOVERS,
               "The value is -inf where 100·(highest high - close) passes the largest double (a distance above about "
               "1.8e306), though it would be within -100 .. 0: prices near 1e308 with 1% ranges give it on many rows "
               "(TA-Lib gives the value)."),
    ),
    "cci": Doc(
        meaning="Commodity channel index: (tp - mean) / (0.015·mean absolute deviation) over the last `timeperiod` "
        "rows, tp = (high + low + close) / 3 the typical price; 0 where the mean deviation is 0.",
        keywords={"timeperiod": period("the window in rows", 2, 14, NAN_BELOW_2, fails=None)},
        cost="O(timeperiod) per row (the mean deviation is summed over the window; a row whose total is added up "
        "again, see the notes, sums it twice, and one whose total is not finite two or three times)",
        notes=(
            "A window of one repeated typical price gives 0, decided by an exact test (TA-Lib's running sums can leave "
            "rounding there: -66.67 seen).",
            "An infinite input is data, not skipped: a window holding infinite typical prices of one sign gives 0 "
            "(the running total is not finite) and the index again once they have left, as TA-Lib's does (TA-Lib "
            "gives NaN on the infinite row itself); a window whose mean has no value, one holding +inf and -inf or a "
            "NaN typical price (a +inf high and a -inf low in one bar), gives NaN, as TA-Lib's does. The typical price "
            "of three finite prices is finite (from their quarters where their sum "
            "overflows). A window of finite typical prices whose total or whose sum of deviations passes the largest "
            "double takes its index from the prices scaled by 2^-64 and summed afresh: that index is within 20 + "
            "`timeperiod` / 2 units of the index computed exactly (in rational arithmetic), a unit being 2^-53 of the "
            "window's largest typical price over 0.015 times its mean deviation (how far the prices' own rounding can "
            "move the index), and within 1e-10 index points on walks of 1% steps between 1e308 and 1.7e308 at periods "
            "14 and 50; the same walks times 2^-64, whose windows keep their running total, give an index within 2e-9 "
            "of it (walks and bars mixing prices near 100 and near the largest double, periods 2 to 1,000; "
            "measurements: docs/robustness.md). A window whose mean deviation is too "
            "small for 0.015 of it to be a normal number (subnormal prices) takes its index from the prices scaled by "
            "2^128. TA-Lib's index there drifts from that of the scaled "
            "prices as the prices lose digits (by up to 3e-9 near 1e-308 and 0.05 near 1e-315); it is 0 on no row "
            "near 1e-308 or 1e-315, on a third to nearly all of the rows near 1e-320 (by series) and on every row "
            "near 1e-322 (measurements: docs/robustness.md).",
            "The total of the typical prices is a running sum that counts +inf and -inf apart from its finite terms, "
            "added up again from the window when the rounding it may carry could pass about 7e-10 of the sum of the "
            "window's magnitudes, measured against the largest that sum has been since the last adding-up: the mean "
            "is then within about 7e-10 of the mean magnitude of the window's typical prices, and a typical price "
            "that dwarfs the rest (one 1e10 among prices near 10) leaves nothing behind when it leaves (it once moved "
            "every later index by up to 6e-5 of itself, one 1e20 over its whole range). Ordinary data keeps the "
            "total: no re-add came in a million rows of the benchmarks' walk, and the first in a walk of 1% steps "
            "came after 44,368 rows, its level 47 times below its peak.",
        ),
    ),
    "aroon": Doc(
        meaning="Aroon over the last `timeperiod` + 1 rows: `up` = 100·(`timeperiod` - rows since the highest high) / "
        "`timeperiod`, `down` the same for the lowest low; the latest of equal extremes counts.",
        keywords={"timeperiod": period("the lookback in rows", 2, 14, NAN_BELOW_2, fails=FAILS_AT_PLUS_ONE)},
        fields={"down": "0 .. 100; 100 when the lowest low is on this row",
                "up": "0 .. 100; 100 when the highest high is on this row"},
        cost=EXTREME_COST,
        notes=(WINDOW_RECOVERS,),
    ),
    "aroonosc": Doc(
        meaning="Aroon oscillator: Aroon up - Aroon down (see `aroon`), in -100 .. 100: positive while the highest high "
        "is more recent than the lowest low.",
        keywords={"timeperiod": period("the lookback in rows", 2, 14, NAN_BELOW_2, fails=FAILS_AT_PLUS_ONE)},
        cost=EXTREME_COST,
        notes=(WINDOW_RECOVERS,),
    ),
    "ultosc": Doc(
        meaning="Ultimate oscillator: 100·(4·A1 + 2·A2 + A3) / 7, Ak the sum of buying pressure over the sum of true "
        "range over the last `timeperiodk` rows (0 where that range sum is not positive); buying pressure = close - "
        "min(low, previous close), true range = max(high, previous close) - min(low, previous close).",
        keywords={
            "timeperiod1": period("the window weighted 4", 1, 7, "0 gives A1 = 0", fails=FAILS_AT_PLUS_ONE),
            "timeperiod2": period("the window weighted 2", 1, 14, "0 gives A2 = 0", fails=FAILS_AT_PLUS_ONE),
            "timeperiod3": period("the window weighted 1", 1, 28, "0 gives A3 = 0", fails=FAILS_AT_PLUS_ONE),
        },
        cost="O(1) per row (three sums moved by difference)",
        notes=(
            "The weights follow the order of the periods as given (TA-Lib sorts them, the shortest weighted 4).",
            "The first value comes one row later than TA-Lib's.",
            "An infinite input is data, not skipped: it changes only the rows whose windows hold it (an infinite "
            "close makes them NaN, +inf or -inf on its own row, and a low of -inf NaN; a high of +inf makes the ratio "
            "of each window that holds it 0, so the rows whose three windows hold it are 0 and the rows after them, "
            "until the longest window has passed it, weigh the other ratios alone: 27.0 where the call without it "
            "gives 44.6, at the default periods), and the rows after are values again. The six sums are running sums that count +inf and -inf apart from their finite "
            "terms, each added up again from its window when the rounding it may carry could pass about 7e-10 of the "
            "sum of the window's magnitudes: a price that dwarfs the rest (a high of 1e20 among prices near 100) "
            "leaves nothing behind once it has left (it once moved every later value, outside 0 .. 100 too).",
            "Finite bars near the largest double whose window's sum of true ranges passes it make that window's ratio "
            f"0, and NaN where its sum of buying pressure passes it too: {SIX_BARS} give 0, NaN or a value off on 30 "
            "of the rows whose windows hold them at the default periods (TA-Lib 0 or NaN).",
        ),
    ),
    "bop": Doc(
        meaning="Balance of power: (close - open) / (high - low), 0 where high - low is not positive.",
        cost="O(1) per row",
    ),
}

# ---- directional movement -----------------------------------------------------------------------------------------------

DI_NAN = "A smoothed true range of 0 gives NaN (TA-Lib 0)."
WILDER = "Wilder-smoothed over `timeperiod` rows (the plain sum of the first `timeperiod` - 1 values, then S - S / n + new)"


def moves(sign: str, move: str, other: str) -> Doc:
    return Doc(
        meaning=f"Smoothed {sign}DM: the {move} where it is positive and beats the {other}, else 0; {WILDER}.",
        keywords={"timeperiod": period("the smoothing period", 1, 14, NAN_AT_0, fails=None)},
        cost="O(1) per row",
        notes=(INF_NAN, "Finite bars whose smoothed sum passes the largest double give +inf there and NaN on rows "
               f"after it, as TA-Lib's do ({SIX_BARS} leave `minus_dm` NaN from the third row after them on)."),
    )


def indicator(meaning: str, least: int, notes: tuple) -> Doc:
    below = NAN_BELOW_2 if least == 2 else NAN_AT_0
    return Doc(meaning=meaning, keywords={"timeperiod": period("the smoothing period", least, 14, below, fails=None)},
               cost="O(1) per row", notes=notes)


DI = "100·smoothed {0}DM / smoothed true range, both " + WILDER
ADX_NOTE = (
    "A smoothed true range of 0 gives NaN (TA-Lib 0 and a frozen ADX); a flat start still seeds the ADX, on the first "
    "later row with a DX."
)
ADX_INF = "An infinite input is data: every later DX is 0, so the ADX decays toward 0."
DI_OVERFLOW = (
    "Finite bars near the largest double make 100·smoothed DM pass it: +inf, and NaN once the smoothed true range "
    f"passes it too ({SIX_BARS}: +inf or NaN on every later row; {NEAR_TOP}: +inf on most rows), though the "
    "indicator would be within 0 .. 100 (TA-Lib gives 0 or the indicator)."
)
DX_OVERFLOW = (
    f"Finite bars whose smoothed sums pass the largest double give {{}} ({SIX_BARS}: {{}} on every later row; "
    f"{NEAR_TOP}: NaN on every row), though the index would be finite (TA-Lib gives the index)."
)

DIRECTIONAL = {
    "plus_dm": moves("+", "up move (high - previous high)", "down move (previous low - low)"),
    "minus_dm": moves("-", "down move (previous low - low)", "up move (high - previous high)"),
    "plus_di": indicator("Plus directional indicator: " + DI.format("+") + ".", 1, (DI_NAN, INF_NAN, DI_OVERFLOW)),
    "minus_di": indicator("Minus directional indicator: " + DI.format("-") + ".", 1, (DI_NAN, INF_NAN, DI_OVERFLOW)),
    "dx": indicator("Directional movement index: 100·|+DI - -DI| / (+DI + -DI), the DIs as in `plus_di`.", 1,
                    (DI_NAN, inf_stays("0"), DX_OVERFLOW.format("0 or NaN", "0 or NaN"))),
    "adx": indicator("Average directional index: the DX (see `dx`) averaged over `timeperiod` rows, seeded by the mean "
                     "of its first `timeperiod` values, then (DX + (n - 1)·ADX) / n.", 2,
                     (ADX_NOTE, ADX_INF, DX_OVERFLOW.format("NaN", "NaN"))),
    "adxr": indicator("Average directional movement rating: (ADX + the ADX `timeperiod` - 1 rows back) / 2.", 2,
                      (ADX_NOTE, ADX_INF, DX_OVERFLOW.format("NaN", "NaN"))),
}

# ---- volatility and bands -------------------------------------------------------------------------------------------------

TRUE_RANGE = "max(high - low, |high - previous close|, |low - previous close|)"
ATR_OVERFLOW = (
    f"Finite bars whose smoothing passes the largest double leave the result +inf on every later row: {SIX_BARS} "
    "give +inf from the fourth of them on, though the average would be finite (TA-Lib's stays finite)."
)

VOLATILITY = {
    "trange": Doc(meaning=f"True range: {TRUE_RANGE}; NaN on the first row, which has no previous close.",
                  cost="O(1) per row", notes=(WINDOW_RECOVERS,)),
    "atr": Doc(
        meaning=f"TA-Lib's average true range: the plain mean of the first `timeperiod` true ranges ({TRUE_RANGE}), "
        "then Wilder's smoothing (ATR·(n - 1) + TR) / n.",
        keywords={"timeperiod": period("the smoothing period", 1, 14, "1 gives the true range; " + NAN_AT_0, fails=None)},
        cost="O(1) per row",
        notes=(
            ROUNDING,
            "This is TA-Lib's ATR; the binding's `atr` function and `Atr` object are the exponential average true "
            "range, with a value from the first row.",
            inf_stays("infinite or NaN"),
            ATR_OVERFLOW,
        ),
    ),
    "natr": Doc(
        meaning="Normalised average true range: 100·ATR / close, the ATR as in `atr`; 0 for a close of exactly 0.",
        keywords={"timeperiod": period("the smoothing period", 1, 14, "1 gives 100·true range / close; " + NAN_AT_0,
                                       fails=None)},
        cost="O(1) per row",
        notes=(ROUNDING, inf_stays("infinite or NaN"), ATR_OVERFLOW),
    ),
    "sar": Doc(
        meaning="Wilder's parabolic stop-and-reverse: the stop moves toward the price by the acceleration factor "
        "times (extreme point - stop); the factor starts at `optinacceleration`, grows by it on every new extreme up "
        "to `optinmaximum`, and the position reverses when the price crosses the stop. The first row is NaN; the "
        "second picks the direction from the first two rows (short when their down move is the larger and positive).",
        keywords={
            "optinacceleration": "float, the initial factor and its step (TA-Lib's default 0.02); used "
            "as given, with no check",
            "optinmaximum": "float, the largest factor (TA-Lib's default 0.2); used as given, with no check",
        },
        cost="O(1) per row",
        notes=("An initial acceleration above its maximum is not clamped (TA-Lib clamps it).", ROUNDING),
    ),
    "bbands": Doc(
        meaning="Bollinger bands: a middle band that is the moving average of kind `matype` over `timeperiod` rows, and "
        "bands `nbdevup` and `nbdevdn` population standard deviations of the last `timeperiod` values above and below "
        "it.",
        keywords={
            "timeperiod": period("the window in rows", 2, 20, "1 gives three equal bands with `matype` 0 and NaN with "
                                 "the others; " + NAN_AT_0),
            "nbdevup": "float, the upper band's distance in standard deviations (TA-Lib's default 2.0); used as given "
            "(a negative one puts the band below the middle; NaN gives a NaN band)",
            "nbdevdn": "float, the lower band's distance in standard deviations (TA-Lib's default 2.0); used as given",
            "matype": "integer 0 .. 255, the middle band's average in TA-Lib's numbering and seeding (TA-Lib's default "
            "0): 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA (limits 0.5 and 0.05; `timeperiod` only "
            "sets the deviation's window), 8 T3 (volume factor 0.7); 9 or more: SMA",
        },
        fields={
            "upper": "`middle` + `nbdevup`·sigma, sigma the population standard deviation of the last `timeperiod` "
            "values (0 where rounding leaves no positive variance)",
            "middle": "the moving average of kind `matype`",
            "lower": "`middle` - `nbdevdn`·sigma",
        },
        cost="O(1) per row (amortised), O(`timeperiod`) with `matype` 2 (the weighted average is summed afresh); a "
        "row whose sums are added up again from the window (see the notes) costs O(`timeperiod`); memory "
        "O(`timeperiod`)",
        notes=(
            "Every MA-type code runs its named average here, with TA-Lib's seeding (unlike `macdext`, `apo`, `ppo` and "
            "the stochastics); kind 6 is TA-Lib's KAMA, whose window without change has the efficiency ratio 1, "
            "unlike the `kama` plug-in.",
            "Agrees with TA-Lib to rounding: a window of tiny variance magnifies the rounding of mean square minus "
            "squared mean in its square root on both sides.",
            "An infinite input is data, not skipped: the bands are infinite or NaN while the window holds it (the "
            "deviation is 0 there). With `matype` 0, 2, 5 and 7 they are values again once it has left (the running "
            "sums of the deviation and of the average count it apart; they once stayed NaN, the bands NaN or on the "
            "middle band, for good), and so after a finite value whose deviation passes the largest double (1e300 "
            "among prices near 5: bands of -inf and +inf while the window holds it); the other kinds' averages keep "
            "an infinity in their state, and every later row is NaN. The triangular average's sums, and KAMA's sum "
            "of one-row "
            "changes, are added up again from their windows when the rounding they may carry could pass about 7e-10 "
            "of the sum of the window's magnitudes: a value that dwarfs the rest leaves nothing in them once it has "
            "left (KAMA's average itself lets it fade as an exponential average does).",
            "Where the window's own sum passes the largest double (`[1.2e308, 1.3e308] * 12 + [1.25e308]` at period "
            "21, last row) the simple, weighted and triangular middle bands (`matype` 0, 2 and 5) are +inf, the upper "
            "band +inf and the lower NaN (TA-Lib: NaN, +inf, NaN); KAMA's middle (6) stays finite between bands of "
            "+inf and -inf, and the exponential kinds (1, 3, 4 and 8), seeded by the mean of such values, give NaN on "
            "every later row.",
            VARIANCE_SUMS,
        ),
    ),
}

# ---- volume -------------------------------------------------------------------------------------------------------------------

AD_LINE = (
    "the running total of volume·((close - low) - (high - close)) / (high - low), the close's location in the row's "
    "range (0 where the range is not positive)"
)

VOLUME = {
    "ad": Doc(meaning=f"Accumulation/distribution line: {AD_LINE}.", cost="O(1) per row",
              notes=(inf_stays("infinite or NaN"),)),
    "adosc": Doc(
        meaning=f"Chaikin oscillator: the EMA over `fastperiod` minus the EMA over `slowperiod` of the A/D line "
        f"({AD_LINE}), factors 2 / (period + 1), each seeded by the mean of its first `period` A/D values.",
        keywords={
            "fastperiod": period("the fast EMA's period", 1, 3, "0 in either period gives NaN throughout", fails=None),
            "slowperiod": period("the slow EMA's period", 1, 10, fails=None),
        },
        cost="O(1) per row",
        notes=(
            "TA-Lib seeds both averages with the first A/D value: early values differ, and agree to rounding from "
            "about 20·`slowperiod` rows on (row 200 in the tests for 3/10).",
            INF_NAN,
        ),
    ),
    "obv": Doc(
        meaning="On-balance volume: a running total that adds the volume on a row whose close rises, subtracts it on "
        "one whose close falls and keeps it on an equal close; the first row gives its own volume.",
        cost="O(1) per row",
        notes=("An infinite volume is data, not skipped: it stays in the running total, and every later value is "
               "infinite or NaN.",),
    ),
}

# ---- statistics ------------------------------------------------------------------------------------------------------------

LINE = "the least-squares line through the last `timeperiod` values (abscissa 0 at the oldest)"
FLAT_LINE = (
    "A window of one repeated value fits the flat line through it (slope 0, that value), decided by an exact test "
    "(TA-Lib's running sums can leave a non-zero slope there)."
)
REGRESSION_KEYWORDS = {"timeperiod": period("the window in rows", 2, 14, NAN_BELOW_2)}
REGRESSION_COST = "O(timeperiod) per row (the window's sums are added again, 32 windows side by side)"
LINE_OVERFLOW = (
    f"A window whose sums pass the largest double ({NEAR_TOP}, or a window holding {SIX_BARS}) gives NaN, +inf or "
    "-inf though its line is finite, as TA-Lib's does."
)


def regression(what: str) -> Doc:
    return Doc(meaning=f"{what} of {LINE}.", keywords=REGRESSION_KEYWORDS, cost=REGRESSION_COST,
               notes=(FLAT_LINE, WINDOW_RECOVERS, LINE_OVERFLOW))


DEVIATION_NOTES = (
    ROUNDING,
    "A window of one repeated value gives 0, decided by an exact test (TA-Lib's running sums can leave a non-zero "
    "deviation there).",
    "A window holding an infinity gives NaN (as TA-Lib and NumPy do), and values again once it has left: the running "
    "sums count it apart, so its entering and leaving cost one row each. TA-Lib stays NaN past the window, up to a "
    "row that depends on the period and on where the infinity was (from a few rows to some thousands past it at "
    "periods 2 to 100; measurements: docs/robustness.md), and then gives the values of the call without it.",
    VARIANCE_SUMS,
    VARIANCE_HUGE,
)

STATISTICS = {
    "linearreg": regression("Linear regression: the value at the newest row"),
    "linearreg_slope": regression("Linear regression slope: the slope per row"),
    "linearreg_intercept": regression("Linear regression intercept: the value at the oldest row of the window"),
    "linearreg_angle": regression("Linear regression angle: atan(slope) in degrees"),
    "tsf": regression("Time series forecast: the value one row past the newest"),
    "stddev": Doc(
        meaning="Population standard deviation of the last `timeperiod` values, times `nbdev`.",
        keywords={
            "timeperiod": period("the window in rows", 1, 5, "0 works as 1 (a one-value window: 0)"),
            "nbdev": "float, the factor (TA-Lib's default 1.0); used as given (a negative one gives negative values, "
            "NaN gives NaN)",
        },
        cost=variance_cost("timeperiod"),
        notes=DEVIATION_NOTES,
    ),
    "var": Doc(
        meaning="Population variance of the last `timeperiod` values.",
        keywords={
            "timeperiod": period("the window in rows", 1, 5, "0 works as 1 (a one-value window: 0)"),
            "nbdev": "float, accepted and not used",
        },
        cost=variance_cost("timeperiod"),
        notes=DEVIATION_NOTES,
    ),
    "correl": Doc(
        meaning="Pearson correlation of `real0` (x) and `real1` (y) over the last `timeperiod` rows.",
        keywords={"timeperiod": period("the window in rows", 2, 30, NAN_BELOW_2)},
        cost="O(timeperiod) per row (the window's sums are added again, 16 windows side by side)",
        notes=(
            "A window without spread in either input (every value equal, an exact test) gives NaN (TA-Lib 0).",
            "A window whose raw sums leave no correct digit in a variance term, or give a value outside [-1, 1], is "
            "recomputed from centred sums and clamped to [-1, 1] (TA-Lib gave 1.39 on a two-row window differing in "
            "its last bits).",
            WINDOW_RECOVERS,
            "A window whose sums of squared deviations from its newest pair pass the largest double (walks of 1% "
            "steps from about 1e155 up, at period 14) gives NaN where both inputs' do and 0 or -0.0 where one "
            "input's does, though its correlation is finite (TA-Lib gives 0 or -0.0 there, and from about 1e154).",
        ),
    ),
    "beta": Doc(
        meaning="Beta: the least-squares slope of `real1`'s one-row returns regressed on `real0`'s, over the last "
        "`timeperiod` returns: cov(r0, r1) / var(r0).",
        keywords={"timeperiod": period("the window of returns", 1, 5,
                                       "0 works as 1 (one return has no slope: 0)")},
        cost=variance_cost("timeperiod"),
        notes=(
            ROUNDING,
            "A row whose previous value of either input is exactly 0 gives NaN and records no return (TA-Lib records "
            "one), so the next window skips it.",
            "A window whose `real0` returns are all one value (an exact test) gives 0 (TA-Lib's running sums can leave "
            "1.33 there).",
            "An infinite input changes only the windows whose returns it enters. A return that is not finite, or "
            "large enough for a window of squares about another return to pass the largest double (at or above "
            "sqrt(2^1020 / `timeperiod`) in magnitude, 1.5e153 at `timeperiod` 5), is counted apart from the running "
            "sums, and a window holding one gives 0, as a zero denominator does (at `timeperiod` 5, a price of 1e160 "
            "among prices near 10 gives 0 on the 5 rows whose windows hold its return into it, an infinite price on the 6 "
            "whose windows hold its returns into it and out of it).",
            "The sums of the returns, of their squares and of their products are running sums taken about a return "
            "of the window in each input (the one nearest the window's mean, placed when the window is added up and "
            "when it first fills), so a window of nearly equal returns keeps its spread: a steadily compounding pair "
            "(`real0` 100 x 1.001^i, `real1` twice it) gives 1 on every row (TA-Lib's BETA too). They are added up "
            "again from the window when the rounding they may carry could pass about 3e-9 of either input's spread "
            "(the sum of its returns' squared deviations from their mean, what the slope divides by), measured "
            "against the largest sum of squares since the last adding-up: a price that dwarfs the others (one 1e8 "
            "among prices near 10, in either input) leaves nothing behind when its returns leave (they once decided "
            "every later beta), and a window whose `real1` returns are all 0 gives exactly 0. The slope is then "
            "within about 3e-9 x (|beta| + sqrt(var(r1) / var(r0))) of the window's. Short windows, whose spread can "
            "be a sliver of their sum of squares, re-add sooner: over the benchmarks' million-row walk the first "
            "re-add came at row 38 in a window of 2 (19,049 in all), 4,315 in one of 5 (264), 69,762 in one of 14 "
            "(14) and 117,591 in one of 20 (7).",
        ),
    ),
}

# ---- window extremes and sums ---------------------------------------------------------------------------------------------

POSITION_NOTES = (
    "The position counts the stepped rows only, from 0, as TA-Lib numbers the rows it is given: after a missing or NaN "
    "row it is not the frame's row number.",
    "Float64, NaN during the warm-up (TA-Lib: integers, 0 there).",
    WINDOW_RECOVERS,
)
EXTREME_KEYWORDS = {"timeperiod": period("the window in rows", 1, 30, "0 works as 1 (the value itself)")}
QUEUE_COST = "O(1) per row, amortised (a monotonic queue of the window's candidates)"

ROLLING = {
    "max": Doc(meaning="Highest of the last `timeperiod` values.", keywords=EXTREME_KEYWORDS, cost=QUEUE_COST,
               notes=(NAN_NOT_IN_WINDOW, WINDOW_RECOVERS)),
    "min": Doc(meaning="Lowest of the last `timeperiod` values.", keywords=EXTREME_KEYWORDS, cost=QUEUE_COST,
               notes=(NAN_NOT_IN_WINDOW, WINDOW_RECOVERS)),
    "sum": Doc(meaning="Sum of the last `timeperiod` values.", keywords=EXTREME_KEYWORDS, cost="O(1) per row",
               notes=(WINDOW_SUM,)),
    "maxindex": Doc(
        meaning="Position of the highest of the last `timeperiod` values; of equal maxima the oldest.",
        keywords={"timeperiod": period("the window in rows", 1, 30, NAN_AT_0)},
        cost=QUEUE_COST,
        notes=("Ties take the oldest equal extreme (1, 5, 3, 5, 2 with period 3 gives 1, 1, 3; TA-Lib 1, 3, 3).",)
        + POSITION_NOTES,
    ),
    "minindex": Doc(
        meaning="Position of the lowest of the last `timeperiod` values; of equal minima the oldest.",
        keywords={"timeperiod": period("the window in rows", 1, 30, NAN_AT_0)},
        cost=QUEUE_COST,
        notes=("Ties take the oldest equal extreme (TA-Lib can report a newer one).",) + POSITION_NOTES,
    ),
}

# ---- Hilbert-transform cycle tools ---------------------------------------------------------------------------------------

HILBERT_INF = (
    "An infinite input, or a finite one from about 2^512 in magnitude (2^509 to 2^513 among prices near 100, "
    "depending on the rows before it), is data the Hilbert steps cannot carry: no step is made while the transforms "
    "hold it, so the 22 rows from it are NaN, and the rows after are values again, the period going on from where it "
    "was: among prices near 100 they are within 1e-9 of the call without it at most 700 rows after it. A smaller "
    "value is stepped: from about 2^500 (2^498 to 2^502) the transforms' products overflow on some of those 22 rows, "
    "which are NaN, and its trace fades at the rate of the 0.2/0.8 smoothing (2^500 among prices near 100: within "
    "1e-9 of the call without it at most 6,000 rows after it; measurements: docs/robustness.md)."
)
PERIOD_OF = "the dominant cycle period of `ht_dcperiod`"

CYCLES = {
    "ht_dcperiod": Doc(
        meaning="Dominant cycle period in rows, by Ehlers' Hilbert transform with TA-Lib's steps and constants: the "
        "price smoothed 4-3-2-1 over four rows, the Hilbert transforms of the detrended smoothed price, and the "
        "homodyne period estimate, held within 0.67 and 1.5 times the previous one and within 6 and 50 rows, smoothed "
        "0.2/0.8 and then 0.33/0.67.",
        cost="O(1) per row",
        notes=(ROUNDING, HILBERT_INF),
    ),
    "ht_phasor": Doc(
        meaning="The in-phase and quadrature components of the Hilbert step behind `ht_dcperiod`.",
        fields={"inphase": "I1, the detrended smoothed price three rows back",
                "quadrature": "Q1, the Hilbert transform of the detrended smoothed price"},
        cost="O(1) per row",
        notes=(ROUNDING, HILBERT_INF),
    ),
    "ht_dcphase": Doc(
        meaning="Dominant cycle phase in degrees: the angle of the smoothed prices' Fourier term over the last "
        f"dominant cycle ({PERIOD_OF}, at most 50 rows), plus 90 + 360 / period (180 more where the cosine part is "
        "negative); a value above 315 is wrapped down by 360.",
        cost="O(1) per row (at most 50 terms)",
        notes=(ROUNDING, HILBERT_INF),
    ),
    "ht_sine": Doc(
        meaning="The sine wave of the dominant cycle phase of `ht_dcphase`.",
        fields={"sine": "sin(phase)", "leadsine": "sin(phase + 45 degrees)"},
        cost="O(1) per row (at most 50 terms)",
        notes=(ROUNDING, HILBERT_INF),
    ),
    "ht_trendline": Doc(
        meaning=f"Instantaneous trendline: the mean of the raw prices over the last dominant cycle ({PERIOD_OF}, at "
        "most 50 rows), smoothed 4-3-2-1 over the last four such means.",
        cost="O(1) per row (at most 50 terms)",
        notes=(HILBERT_INF, "Where the sum of the raw prices over the cycle passes the largest double (after a run of "
               f"{SIX_BARS}, once the Hilbert steps step again) the trendline is +inf though it would be finite "
               "(TA-Lib gives 0)."),
    ),
    "ht_trendmode": Doc(
        meaning="Trend (1) or cycle (0) mode, as an Int32: 1 unless the sine and lead sine of `ht_sine` crossed within "
        "the last half dominant cycle or the phase advances at about the cycle's rate (between 0.67 and 1.5 times 360 "
        "degrees / period per row); 1 whenever the smoothed price is 1.5% or more away from the trendline of "
        "`ht_trendline`.",
        cost="O(1) per row (at most 50 terms)",
        notes=("The warm-up rows hold 0, as TA-Lib's; a NaN row is missing (an Int32 has no NaN).",
               "An infinite input, or a finite one from about 2^512 in magnitude (see `ht_dcperiod`), is data the "
               "Hilbert steps cannot carry: the 22 rows from it are 0 (no mode is decided), and the rows after are "
               "values again, the modes of the call without it at most 700 rows after it (measurements: "
               "docs/robustness.md). From about 2^500 some of those rows are 0.",
               "Where the trendline is +inf (see `ht_trendline`) the mode is 0."),
    ),
}

# ---- element-wise math, operators and price transforms -------------------------------------------------------------------

ELEMENTWISE = {
    "acos": "Arc cosine of each value, in radians (C math library); NaN outside [-1, 1]",
    "asin": "Arc sine of each value, in radians (C math library); NaN outside [-1, 1]",
    "atan": "Arc tangent of each value, in radians (C math library)",
    "cos": "Cosine of each value, an angle in radians (C math library)",
    "sin": "Sine of each value, an angle in radians (C math library)",
    "tan": "Tangent of each value, an angle in radians (C math library)",
    "cosh": "Hyperbolic cosine of each value (C math library); infinite beyond about |x| = 710",
    "sinh": "Hyperbolic sine of each value (C math library); infinite beyond about |x| = 710",
    "tanh": "Hyperbolic tangent of each value (C math library)",
    "exp": "e to the power of each value (C math library); infinite beyond about 709.78",
    "ln": "Natural logarithm of each value (C math library `log`); -inf at 0, NaN below",
    "log10": "Base-10 logarithm of each value (C math library); -inf at 0, NaN below",
    "sqrt": "IEEE 754 square root of each value; NaN below 0",
    "ceil": "Each value rounded up to a whole number",
    "floor": "Each value rounded down to a whole number",
}
OPERATORS = {"add": "`real0` + `real1`", "sub": "`real0` - `real1`", "mult": "`real0`·`real1`", "div": "`real0` / `real1`"}
PRICES = {
    "avgprice": "Average price: (((open + high) + low) + close)·0.25",
    "medprice": "Median price: (high + low)·0.5",
    "typprice": "Typical price: ((high + low) + close) / 3.0 (a division, not a multiplication by a third)",
    "wclprice": "Weighted close price: ((close + close) + (high + low))·0.25",
}
ZERO_DIVISOR = ("A zero divisor gives an infinity or NaN, returned as it is.",)

ROW_FORMULAS = (
    {n: Doc(meaning=f"{d}.", cost="O(1) per row") for n, d in ELEMENTWISE.items()}
    | {n: Doc(meaning=f"{d}, row by row: one IEEE 754 operation.", cost="O(1) per row",
              notes=ZERO_DIVISOR if n == "div" else ()) for n, d in OPERATORS.items()}
    | {n: Doc(meaning=f"{d}, row by row, each step one IEEE 754 operation in the grouping shown.", cost="O(1) per row",
              notes=(PARTIAL_SUM_OVERFLOW,)) for n, d in PRICES.items()}
)

# ---- candlestick patterns ----------------------------------------------------------------------------------------------

# One line per pattern: the shape, then the code it gives on the row that completes it (0 on every other row).
CANDLES = {
    "2crows": "Two crows: a long white candle, a black one whose body gaps up from it, and a black one opening inside "
    "the second body and closing inside the first: -100.",
    "3blackcrows": "Three black crows: a white candle, then three black ones with very short lower shadows, each "
    "opening inside the previous black body and closing lower, the first closing below the white high: -100.",
    "3inside": "Three inside up/down: a harami (a long body, then a short one strictly inside it) confirmed by a third "
    "candle of the other colour than the first closing beyond the first candle's open: +100 after a black first "
    "candle, -100 after a white one.",
    "3linestrike": "Three-line strike: three candles of one colour, each opening inside or near the previous body and "
    "closing beyond the previous close, then one of the other colour opening beyond the third close and closing "
    "beyond the first open: +100 after three white candles, -100 after three black ones.",
    "3outside": "Three outside up/down: an engulfing pair confirmed by a third candle closing beyond the second one's "
    "close in its direction: +100 after a white engulfing candle, -100 after a black one.",
    "3starsinsouth": "Three stars in the south: three black candles, a long one with a long lower shadow; a smaller one "
    "opening above its close within its range, trading below its close but not below its low, with a lower shadow; a "
    "small marubozu inside the second candle's range: +100.",
    "3whitesoldiers": "Three advancing white soldiers: three white candles with very short upper shadows and rising "
    "closes, each opening above the previous open and not far above the previous close, no body far shorter than the "
    "one before, the last longer than short: +100.",
    "abandonedbaby": "Abandoned baby: a long candle, a doji whose whole range gaps away from it, and a candle of the "
    "other colour, longer than short, gapping back and closing into the first body by more than 0.3 of it: +100 after "
    "a black first candle, -100 after a white one.",
    "advanceblock": "Advance block: three white candles with rising closes, each opening above the previous open and "
    "not far above the previous close, the first long with a short upper shadow, and the advance weakening (bodies "
    "shrinking far, or shrinking with long upper shadows on the later candles): -100.",
    "belthold": "Belt hold: a long body opening on (or very near) its extreme, a white candle without a lower shadow or "
    "a black one without an upper shadow: +100 white, -100 black.",
    "breakaway": "Breakaway: a long candle; a second of the same colour whose body gaps away from it; a third and a "
    "fourth going further (higher highs and lows, lower after a black start), the fourth of the same colour; a fifth "
    "of the other colour closing inside the gap between the first two bodies: +100 after a black start, -100 after a "
    "white one.",
    "closingmarubozu": "Closing marubozu: a long body without (or with a very short) shadow at its closing end: +100 "
    "white, -100 black.",
    "concealbabyswall": "Concealing baby swallow: four black candles, two marubozu; a third whose body gaps down and "
    "whose upper shadow reaches into the second body; a fourth engulfing the third, shadows included: +100.",
    "counterattack": "Counterattack: two long candles of opposite colours closing at (within the equal distance of) the "
    "same price: the second one's colour, +100 or -100.",
    "darkcloudcover": "Dark cloud cover: a long white candle, then a black one opening above its high and closing "
    "inside its body, below its close by more than 0.5 of the body: -100.",
    "doji": "Doji: a real body of at most a tenth of the average high - low range of the 10 rows before: +100.",
    "dojistar": "Doji star: a long candle, then a doji whose body gaps away in the long candle's direction: -100 after "
    "a white candle, +100 after a black one.",
    "dragonflydoji": "Dragonfly doji: a doji with no (or a very short) upper shadow and a lower shadow that is not very "
    "short: +100.",
    "engulfing": "Engulfing: the second body engulfs the first, of the other colour, both edges strictly beyond: +100 "
    "white over black, -100 black over white.",
    "eveningdojistar": "Evening doji star: the evening star (see `cdl_eveningstar`) with a doji in the middle: -100.",
    "eveningstar": "Evening star: a long white candle, a short one whose body gaps up, and a black one closing into the "
    "white body by more than 0.3 of it: -100.",
    "gapsidesidewhite": "Up/down-gap side-by-side white lines: two white candles of about the same size opening at about "
    "the same price, both bodies gapping away from the candle before: +100 for a gap up, -100 for a gap down.",
    "gravestonedoji": "Gravestone doji: a doji with no (or a very short) lower shadow and an upper shadow that is not "
    "very short: +100.",
    "hammer": "Hammer: a small body, a long lower shadow and a very short upper shadow, the body at or near the low of "
    "the candle before: +100.",
    "hangingman": "Hanging man: the hammer's shape with the body at or near the high of the candle before: -100.",
    "harami": "Harami: a long body, then a short one strictly inside it: -100 after a white candle, +100 after a black "
    "one.",
    "haramicross": "Harami cross: a harami whose second candle is a doji: -100 after a white candle, +100 after a black "
    "one.",
    "highwave": "High-wave candle: a short body with both shadows very long: +100 white, -100 black.",
    "hikkake": "Hikkake: an inside bar, then a bar with a lower high and lower low (+100) or a higher high and higher "
    "low (-100); +200 / -200 on the first of the next three bars that closes above the inside bar's high / below its "
    "low (a newer pattern replaces a pending one).",
    "hikkakemod": "Modified hikkake: two inside bars in a row, the first closing near its low (bullish form) or near its "
    "high (bearish), then the hikkake's breakout (+100 / -100), confirmed as the hikkake's is, against the second "
    "inside bar (+200 / -200).",
    "homingpigeon": "Homing pigeon: a long black candle, then a short black one whose body lies inside it: +100.",
    "identical3crows": "Identical three crows: three black candles with very short lower shadows and falling closes, "
    "each opening at (within the equal distance of) the previous close: -100.",
    "inneck": "In-neck: a long black candle, then a white one opening below its low and closing at or just above the "
    "black close (within the equal distance): -100.",
    "invertedhammer": "Inverted hammer: a small body, a long upper shadow and a very short lower shadow, the body "
    "gapping down from the body before: +100.",
    "kicking": "Kicking: two marubozu of opposite colours with a gap between them: the second one's colour, +100 or "
    "-100.",
    "kickingbylength": "Kicking by length: the kicking pair, signed by the colour of the longer marubozu (the first one "
    "on equal bodies): +100 or -100.",
    "ladderbottom": "Ladder bottom: three black candles with falling opens and closes, a fourth black one with an upper "
    "shadow, and a white one opening above the fourth body and closing above its high: +100.",
    "longleggeddoji": "Long-legged doji: a doji with at least one long shadow: +100.",
    "longline": "Long line: a long body with short shadows: +100 white, -100 black.",
    "marubozu": "Marubozu: a long body with no or very short shadows: +100 white, -100 black.",
    "matchinglow": "Matching low: two black candles closing at (within the equal distance of) the same price: +100.",
    "mathold": "Mat hold: a long white candle; a short black one whose body gaps up; two more short candles sliding "
    "down, their bodies dipping into the white body by less than 0.5 of it; a white candle opening above the last "
    "close and closing above the highs of the three small ones: +100.",
    "morningdojistar": "Morning doji star: the morning star (see `cdl_morningstar`) with a doji in the middle: +100.",
    "morningstar": "Morning star: a long black candle, a short one whose body gaps down, and a white one closing into "
    "the black body by more than 0.3 of it: +100.",
    "onneck": "On-neck: a long black candle, then a white one opening below its low and closing at (within the equal "
    "distance of) the black low: -100.",
    "piercing": "Piercing: a long black candle, then a long white one opening below its low and closing inside its "
    "body, above its midpoint: +100.",
    "rickshawman": "Rickshaw man: a doji with two long shadows, the body near the middle of the high - low range: +100.",
    "risefall3methods": "Rising/falling three methods: a long candle, three short ones of the other colour drifting "
    "against it with their bodies inside its range, and a long one of the first colour opening beyond the last close "
    "and closing beyond the first close: +100 rising (white start), -100 falling (black start).",
    "separatinglines": "Separating lines: two candles of opposite colours opening at (within the equal distance of) the "
    "same price, the second a long belt hold (no or a very short shadow at its opening end): the second one's colour, "
    "+100 or -100.",
    "shootingstar": "Shooting star: the inverted hammer's shape with the body gapping up from the body before: -100.",
    "shortline": "Short line: a short body with short shadows: +100 white, -100 black.",
    "spinningtop": "Spinning top: a short body with both shadows longer than the body: +100 white, -100 black.",
    "stalledpattern": "Stalled pattern: three white candles with rising closes, two long ones (the second opening inside "
    "or just above the first body, with a very short upper shadow), then a small one riding on the second one's "
    "shoulder: -100.",
    "sticksandwich": "Stick sandwich: a black candle, a white one trading above its close, and a black one closing at "
    "(within the equal distance of) the first close: +100.",
    "takuri": "Takuri: a dragonfly doji with a very long lower shadow: +100.",
    "tasukigap": "Tasuki gap: a candle, a second whose body gaps away from it, and a third of the other colour, of about "
    "the second one's size, opening inside the second body and closing inside the gap: +100 upside (white second "
    "candle), -100 downside.",
    "thrusting": "Thrusting: a long black candle, then a white one opening below its low and closing into the black "
    "body, beyond the in-neck zone but not above its midpoint: -100.",
    "tristar": "Tri-star: three dojis, the middle one's body gapping away from the first and the third turning back: "
    "-100 when the middle gaps up and the third body tops below it, +100 when it gaps down and the third body bottoms "
    "above it.",
    "unique3river": "Unique three river: a long black candle, a black harami-like candle (body inside the first's close "
    "and open) with a lower low, and a short white candle opening above that low: +100.",
    "upsidegap2crows": "Upside gap two crows: a long white candle, a short black one whose body gaps up from it, and a "
    "black one engulfing the second body while still closing above the first close: -100.",
    "xsidegap3methods": "Up/down-gap three methods: two candles of one colour with a body gap between them, and a third "
    "of the other colour opening inside the second body and closing inside the first: +100 upside (white), -100 "
    "downside (black).",
}
CODE_NOTE = "The code (Float64) marks the row that completes the pattern; every other row is 0."
NOT_A_CANDLE = "a missing or NaN row is not a candle: the rows around it are adjacent"
CANDLE_NOTES = (
    CODE_NOTE,
    "Measured with TA-Lib's default candle settings (see `cdl_doji`) over the last 32 stepped rows, which reach back "
    f"far enough for every pattern; {NOT_A_CANDLE}.",
)
SETTINGS_NOTES = (
    "The codes of the candlestick plug-ins are 0 and +-100 (+100 bullish, -100 bearish), and +-200 only for the "
    "hikkake confirmations.",
    "Long, short, doji, near, far and equal are TA-Lib's default candle settings: a long body exceeds the average real "
    "body of the 10 rows before the candle (very long: 3 times it), a short one is below it (or not above it, as the "
    "pattern's TA-Lib rule says); a doji's body is at most 0.1 of the average high - low range of the 10 rows before, "
    "a very short shadow below 0.1 of it; a long shadow exceeds the candle's own body (very long: twice it); a short "
    "shadow is below half the average total shadow (upper + lower) of the 10 rows before; near, far and equal are "
    "0.2, 0.6 and 0.05 of the average range of the 5 rows before. The averages round as TA-Lib's do.",
)
TOUCHING_NOTE = "An edge that only touches (equal prices) is not the pattern (0); newer TA-Lib builds report +-80."
PENETRATION_NOTE = "TA-Lib's `penetration` keyword is not taken: the default {} is fixed."
PENETRATION = {"abandonedbaby": 0.3, "darkcloudcover": 0.5, "eveningdojistar": 0.3, "eveningstar": 0.3, "mathold": 0.5,
               "morningdojistar": 0.3, "morningstar": 0.3}
TOUCHING = {"engulfing", "harami", "haramicross"}


def candle(name: str, meaning: str) -> Doc:
    notes = CANDLE_NOTES
    if name in TOUCHING:
        notes += (TOUCHING_NOTE,)
    if name in PENETRATION:
        notes += (PENETRATION_NOTE.format(PENETRATION[name]),)
    return Doc(meaning=meaning, cost="O(1) per row (a window of 32 rows)", notes=notes)


PATTERNS = {f"cdl_{name}": candle(name, meaning) for name, meaning in CANDLES.items()}
PATTERNS["cdl_doji"] = Doc(
    meaning=CANDLES["doji"],
    cost="O(1) per row (a running total of the 10 ranges before)",
    notes=(CODE_NOTE, f"The average covers the 10 stepped rows before the candle; {NOT_A_CANDLE}.",
           "The total is a running total that counts an infinite range apart from the finite ones, added up again "
           "from the 10 ranges when the rounding it may carry could pass about 7e-10 of the sum of their "
           "magnitudes: an infinite range, or one that dwarfs the rest, decides only the 10 rows after it (an "
           "infinite one once left no doji on any later row).") + SETTINGS_NOTES,
)

# ---- second names ---------------------------------------------------------------------------------------------------------

SECOND_NAMES = ["atr", "natr", "trange", "linearreg", "linearreg_angle", "linearreg_intercept", "linearreg_slope", "tsf",
                "beta", "correl"]
ALIASES = {f"ta_{n}": Doc(meaning=f"A second name of `{n}`, with the same behaviour and facts.") for n in SECOND_NAMES}

DOCS: dict[str, Doc] = (
    AVERAGES | OSCILLATORS | MOMENTUM | STOCHASTICS | RANGE | DIRECTIONAL | VOLATILITY | VOLUME | STATISTICS | ROLLING
    | CYCLES | ROW_FORMULAS | PATTERNS | ALIASES
)
