"""What the reference says of the plug-ins outside the TA-Lib-compatible families (the rows under
plugins/src/custom), by plug-in name (a `Doc` of scripts/doc_entry.py).

Each entry states what the plug-in's code does (its core type's header and the
row in plugins/src/custom): the keywords' accepted values (no keyword below is
refused unless its entry says so; an integer keyword takes 0 to 2^63 - 1), the
fields' meanings and signs, the cost and every behaviour a plain reading would
not expect."""
from __future__ import annotations

from doc_entry import VARIANCE_FLOOR, Doc, variance_cost

# Words shared by several entries.
_ATR = ("(the true range's exponential average, factor 2 / (`{p}` + 1), seeded with the first row's "
        "high - low)")
_NEVER_REFUSED = "any value"
_RETURNS = ("Feed one-bar returns as decimals (0.01 for a 1 % move), such as `pl.col(\"close\").pct_change()` or "
            "the difference of log prices, not prices and not percentages: the model's states are set for returns of "
            "that size")
_CODES_AS_SUMMARY = ("A missing code is left out (the codes around it count as neighbours) and, in a per-row result, "
                     "its row is missing")
_TOO_MANY_STATES = ("A `num_states` above 2,048 fails (\"num_states must be at most 2048, got ...\") before anything "
                    "is reserved: its matrix, and the up to 126 products of n^3 multiply-adds of a power (under 10 s "
                    "each at 2,048; times: bench/README.md), grow far past any count of regimes.")

# ta_var and ta_stddev keep their sums as `var` does (scripts/plugin_docs_talib.py says it at length).
TA_VARIANCE_SUMS = (
    "The sums are kept as `var` keeps them: added up afresh on every row for a window of up to 20 values, else "
    "running sums about a value of the window, +inf and -inf counted apart, added up again when their rounding may "
    "pass 4.7e-10 of the window's spread (its length times the variance), "
    "measured against the largest sum of squares since the last adding-up, so the bound holds on windows that fall "
    "steeply too. A window whose squares about that value could pass the largest double has its terms scaled down: "
    "its variance is within that bound wherever the window's length times it is below the largest double, +inf "
    "beyond (among prices near 5, in a window of 5: 1.4e154 gives its variance 3.136e307, 1e300 gives +inf), and a "
    "number again once those values have left. " + VARIANCE_FLOOR
)

# The stops over the average true range: what a row without a price gives.
_NAN_IN_BOTH_FIELDS = ("A row with a missing or NaN price gives NaN in both fields (not missing) and does not step the "
                       "indicator.")

DOCS: dict[str, Doc] = {
    # ---- bands and stops over the exponential average true range -------------------------------------------
    "supertrend": Doc(
        meaning="SuperTrend: bands `multiplier` average true ranges " + _ATR.format(p="period") + " above and "
                "below the row's midpoint (high + low) / 2. The upper band only moves down and the "
                "lower band only up, unless the previous close broke through it; the trend turns down when the "
                "close falls below the lower band and up when it rises above the upper band.",
        keywords={"period": _NEVER_REFUSED + "; the average true range's period (0 makes its factor 2)",
                  "multiplier": "any value; the band distance in average true ranges"},
        fields={"supertrend": "the lower band in an up trend (below the price), the upper band in a down trend",
                "direction": "+1.0 up trend, -1.0 down trend; the first row is +1.0"},
        cost="O(1) per row",
        notes=(_NAN_IN_BOTH_FIELDS,
               "Unlike many charting tools it has no warm-up: the first row already has bands and a direction.",
               "An infinite price makes the average true range infinite for good, and every later band with it."),
    ),
    "atr_trailing_stop": Doc(
        meaning="ATR trailing stop: a stop `multiplier` average true ranges " + _ATR.format(p="period") + " from "
                "the close, below it while long and above it while short. While long the stop only rises, while "
                "short it only falls; a close beyond the stop (not equal to it) flips the side and restarts the stop "
                "from that close. The first row goes long with the stop at close - `multiplier` x (high - low).",
        keywords={"period": _NEVER_REFUSED + "; the average true range's period (0 makes its factor 2)",
                  "multiplier": "any value; the stop's distance in average true ranges"},
        fields={"stop": "the stop price: below the close while long, above it while short",
                "direction": "+1.0 long, -1.0 short; the first row is +1.0"},
        cost="O(1) per row",
        notes=(_NAN_IN_BOTH_FIELDS,
               "An infinite price makes the average true range infinite for good, and every later stop with it."),
    ),
    "keltner_channels": Doc(
        meaning="Keltner channels: the exponential average (factor 2 / (`ema_period` + 1), seeded with the first "
                "value) of the typical price (high + low + close) / 3 as the middle line, and bands `multiplier` "
                "average true ranges " + _ATR.format(p="atr_period") + " above and below it.",
        keywords={"ema_period": _NEVER_REFUSED + "; the middle line's period",
                  "atr_period": _NEVER_REFUSED + "; the average true range's period",
                  "multiplier": "any value; the band distance in average true ranges"},
        fields={"upper": "middle + multiplier x average true range", "middle": "the typical price's average",
                "lower": "middle - multiplier x average true range"},
        cost="O(1) per row",
        notes=("Both averages are seeded by the first row, so there is no warm-up.",
               "An infinite price makes the average true range infinite for good, and every later band with it."),
    ),
    # ---- price channels, fractals, bar transforms -----------------------------------------------------------
    "donchian_channels": Doc(
        meaning="Donchian channels: the highest high and the lowest low of the last `period` rows (fewer at first) "
                "and their midpoint.",
        keywords={"period": _NEVER_REFUSED + "; the window (0 gives a window without values)"},
        fields={"upper": "the highest high of the window", "middle": "(upper + lower) / 2",
                "lower": "the lowest low of the window"},
        cost="O(1) per row (amortised); memory O(`period`) at most, growing with the rows",
        notes=("A window with no usable value (`period` 0, or only NaN or -inf highs) gives upper "
               "-1.7976931348623157e308 and lower +1.7976931348623157e308, and a middle of 0.0; with only one of "
               "them, the middle is half of that extreme.",
               "Of equal extremes the oldest wins; a NaN high or low inside the window never wins."),
    ),
    "ichimoku_cloud": Doc(
        meaning="Ichimoku lines for the row just given: tenkan, kijun and senkou B are the midpoints (highest high "
                "+ lowest low) / 2 of the last `p1`, `p2` and `p3` rows (fewer at first), senkou A the mean of "
                "tenkan and kijun. Nothing is shifted forward and there is no lagging line: shift the columns "
                "yourself to plot the cloud ahead.",
        keywords={"p1": _NEVER_REFUSED + "; the tenkan window (9 is usual)",
                  "p2": _NEVER_REFUSED + "; the kijun window (26 is usual)",
                  "p3": _NEVER_REFUSED + "; the senkou B window (52 is usual)"},
        fields={"tenkan": "midpoint of the last `p1` rows", "kijun": "midpoint of the last `p2` rows",
                "senkou_a": "(tenkan + kijun) / 2", "senkou_b": "midpoint of the last `p3` rows"},
        cost="O(1) per row (amortised); memory O(max(`p1`, `p2`, `p3`)) at most",
        notes=("A row with a missing or NaN price gives NaN in every field (not missing) and does not step the "
               "indicator.",
               "A window length of 0 gives a midpoint of 0.0; a window with no usable value gives the midpoint of "
               "the scan's start values as in `donchian_channels` (0.0 when neither side has a value)."),
    ),
    "bill_williams_fractals": Doc(
        meaning="Bill Williams fractals: a five-row peak (the middle high strictly above the two highs on each side) "
                "or trough (the middle low strictly below the two lows on each side), flagged on the row that "
                "completes the five rows, two rows after the peak or trough.",
        fields={"bearish": "true on the row two rows after a five-row peak of the highs",
                "bullish": "true on the row two rows after a five-row trough of the lows"},
        cost="O(1) per row",
        notes=("Ties give no flag (every comparison is strict), and neither does a NaN among the five.",
               "The first four stepped rows are (false, false).",
               "A row with a missing or NaN price gives missing flags (Boolean fields have no NaN) and does not step "
               "the indicator."),
    ),
    "heikin_ashi": Doc(
        meaning="Heikin-Ashi candles: the close is the mean of the row's four prices; the open the mean of the "
                "previous candle's open and close (of the row's own open and close on the first row); the high and "
                "low are the row's high and low widened to take in the candle's open and close.",
        fields={"ha_open": "the candle's open", "ha_high": "max(high, ha_open, ha_close)",
                "ha_low": "min(low, ha_open, ha_close)", "ha_close": "(open + high + low + close) / 4"},
        cost="O(1) per row",
        notes=("A missing or NaN price never reaches the candles (the row gives missing or NaN fields): the next "
               "open continues from the last stepped candle.",),
    ),
    "pivot_points": Doc(
        meaning="Classic floor pivots of the previous row: P = (high + low + close) / 3 of that row, its first two "
                "resistance and support levels. The row's own prices are only remembered for the next row.",
        fields={"p": "the pivot (H + L + C) / 3 of the previous row", "r1": "2 P - L", "s1": "2 P - H",
                "r2": "P + (H - L)", "s2": "P - (H - L)"},
        cost="O(1) per row",
        notes=("The first row is 0.0 in all five fields (no previous row).",
               "The struct delivered is named \"pivot_output\"; its field export reports \"pivot_points\"."),
    ),
    # ---- adaptive averages --------------------------------------------------------------------------------------
    "alma": Doc(
        meaning="Arnaud Legoux moving average: a Gaussian-weighted average of the last `period` values, weight "
                "exp(-(i - m)^2 / d) for the value i rows after the oldest, m = (`period` - 1) x `offset`, "
                "d = 2 (`period` / `sigma`)^2, divided by the sum of all `period` weights. Before the window is full "
                "the values held take the newest weights and are divided by the weights used.",
        keywords={"period": "0 to 2^28 (above: \"capacity overflow\"); the window; 0 gives 0.0 on every row",
                  "offset": "any value; the weight curve's centre as a share of the window (0.85 is usual; 1 the "
                            "newest value)",
                  "sigma": "any value; the curve's sharpness: larger is flatter (6 is usual)"},
        cost="O(`period`) per row; memory O(`period`) at most, the weights computed as the window reaches them",
        notes=("Every row divides by the sum of all `period` weights, so the first row sums them: one pass over "
               "the period (under 10 s at 2^28; times: bench/README.md), nothing for a column without rows.",
               "A long period on a short column holds only what the column holds."),
    ),
    "adaptive_ema": Doc(
        meaning="Adaptive exponential average of the close: the factor 2 / (`period` + 1) is multiplied by "
                "1 + |(close - LL) - (HH - close)| / (HH - LL), where HH and LL are the highest high and lowest low "
                "of the last `pds` rows: one to two times as fast as the plain average, fastest at the edges of the "
                "range (1 when the range is 0). The first row gives the close.",
        keywords={"period": _NEVER_REFUSED + "; the base average's period",
                  "pds": _NEVER_REFUSED + "; the high-low window (0: an empty window, so a factor of 1)"},
        cost="O(`pds`) per row (the window's extremes are scanned on every row); memory O(`pds`)",
        notes=("A row whose step is not finite (an infinite close, an overflow) reports that value; the average "
               "goes on from its last finite value.",
               "A bad row's trace fades at the average's own rate: at `period` 10 and `pds` 10 over walks near 100, "
               "later rows are within 1e-9 of the call with the row's ordinary value (relative to the larger of "
               "that value and the median result) at most 100 rows after an infinite close, high or low (a skipped "
               "step), 500 after a close of 1e20 and 4,000 after a bar of 1e300 in high, low and close, which the "
               "average takes in as an exponential average does (measurements: docs/robustness.md)."),
    ),
    "tradj_ema": Doc(
        meaning="True-range-adjusted exponential average of the close: the factor 2 / (`period` + 1) is multiplied "
                "by 1 + `mltp` x (TR - lo) / (hi - lo), where TR is the row's true range and hi and lo the largest "
                "and smallest of the last `pds` true ranges (the adjustment is 0 when they are equal). The first row "
                "gives the close.",
        keywords={"period": _NEVER_REFUSED + "; the base average's period",
                  "pds": _NEVER_REFUSED + "; the window of true ranges",
                  "mltp": "any value; how much a wide bar speeds the average up"},
        cost="O(`pds`) per row (the window's extremes are scanned on every row); memory O(`pds`)",
        notes=("A row whose step is not finite (an infinite close, an overflow) reports that value; the average "
               "goes on from its last finite value.",),
    ),
    "autotune_filter": Doc(
        meaning="Auto-tuning band-pass filter (after Ehlers): a two-pole high-pass of period `window` removes the "
                "trend; on every row the dominant cycle is estimated as twice the lag (1 to `window`) at which the "
                "newest `window` high-passed values are most anti-correlated with those that many rows older "
                "(Pearson r; the estimate moves at most 2 per row and never below 2), and a band-pass of relative "
                "width `bandwidth` centred on that cycle filters the raw price.",
        keywords={"window": "0 to 2^58 - 1 (2^58 and above: \"capacity overflow\"); the high-pass period and the "
                            "correlation window",
                  "bandwidth": "any value; the band-pass width relative to the cycle (0.25 is usual)"},
        cost="O(`window`^2) per row from row 2 x `window` on (each row correlates `window` lags over `window` "
             "values; the cross products side by side in vector lanes), so rows x `window`^2 in all: 2 x 10^4 rows "
             "take under 2 s at `window` 256 and under 30 s at 1,024 (times: bench/README.md); memory O(`window`)",
        notes=("0.0 on the first 2 x `window` - 1 rows (warm-up rows hold 0).",
               "An infinite price reports what the filter gives for it on its row and leaves the filter as it was."),
    ),
    # ---- deviation and squeeze bands ------------------------------------------------------------------------------
    "exp_dev_bands": Doc(
        meaning="Exponential deviation bands: a middle line (a simple average of `period` values with `use_sma`, "
                "else an exponential average with factor 2 / (`period` + 1) seeded with the first value) and bands "
                "`multiplier` times the exponentially smoothed absolute deviation |middle - value| (same factor, "
                "seeded with the first deviation) above and below it.",
        keywords={"period": _NEVER_REFUSED + "; the average's period and the deviation's smoothing",
                  "multiplier": "any value; the band distance in smoothed deviations",
                  "use_sma": "boolean; true: a simple average as the middle line, false: an exponential one"},
        fields={"upper": "middle + multiplier x deviation", "middle": "the average",
                "lower": "middle - multiplier x deviation"},
        cost="O(1) per row; memory O(`period`) with `use_sma`",
        notes=("An infinite value counts as NaN.",
               "With `use_sma` and `period` 0: NaN on every row."),
    ),
    "sve_volatility_bands": Doc(
        meaning="SVE volatility bands (after Vervoort): bands around the weighted average w of the close over "
                "`bands_period`, at the mean true range of the last 2 x `bands_period` - 1 rows (of every row so far "
                "with `bands_period` 0) relative to the close: s = mean true range x `bands_deviation`, upper = w + "
                "(s / close) x w, lower = w - (s x `low_band_adjust` / close) x w; the middle line is the weighted "
                "average of the typical price over `mid_line_length`.",
        keywords={"bands_period": _NEVER_REFUSED + "; the close average and half the true-range window",
                  "bands_deviation": "any value; the band width in mean true ranges",
                  "low_band_adjust": "any value; an extra factor on the lower band's distance",
                  "mid_line_length": _NEVER_REFUSED + "; the typical-price average (the middle line)"},
        fields={"upper": "the upper band", "middle": "the typical price's weighted average",
                "lower": "the lower band"},
        cost="O(`bands_period` + `mid_line_length`) per row (each weighted average is summed over its window on "
             "every row); memory O(`bands_period` + `mid_line_length`)",
        notes=("A close of 0.0 gives non-finite `upper` and `lower` on that row only.",
               "`bands_period` 0 gives bands of 0.0, and `mid_line_length` 0 a `middle` of 0.0.",
               "An infinite value counts as NaN.",
               "The true ranges' sum is a running sum that is added up again from its window when its rounding may "
               "pass 7e-10 of the window's magnitude: a close of 1e20 among prices near 100 leaves nothing behind "
               "once its true ranges have left the window."),
    ),
    "ttm_squeeze": Doc(
        meaning="TTM squeeze: a momentum histogram, the linear-regression value at the newest row (over `period` "
                "rows) of close - (Donchian middle + simple average of the close) / 2, and a flag set while the "
                "Bollinger band (average -/+ `multiplier_bb` population standard deviations) lies strictly inside "
                "the Keltner channel (average -/+ `multiplier_kc` average true ranges, factor 2 / (`period` + 1)).",
        keywords={"period": _NEVER_REFUSED + "; every window (regression, average, deviation, channel) and the "
                            "true-range smoothing",
                  "multiplier_bb": "any value; the Bollinger width in standard deviations (2 is usual)",
                  "multiplier_kc": "any value; the Keltner width in average true ranges (1.5 is usual)"},
        fields={"histogram": "the momentum: positive while the close runs above the midpoint of the Donchian "
                             "middle and the average",
                "is_squeezed": "true while the Bollinger band lies inside the Keltner channel"},
        cost="O(`period`) per row (the regression sums its window on every row); memory O(`period`)",
        notes=("On a NaN or infinite row `histogram` is NaN and `is_squeezed` missing; neither steps the indicator.",
               "`period` 0 gives NaN and false.",
               "An infinite value counts as NaN.",
               "The deviation's sum and sum of squares of the close are running sums about a value of the window "
               "(as `var` keeps those of a window of more than 20 values), added up again when their rounding may "
               "pass 4.7e-10 of the window's spread: a close whose square dwarfs the rest (one 1e10 among prices near 10) leaves nothing behind "
               "when it leaves (it once widened the Bollinger band, and held `is_squeezed` false, for good). The "
               "average of the close is a running sum that is added up again from its window when its rounding may "
               "pass 7e-10 of the window's magnitude: a close of 1e20 among prices near 10 leaves nothing behind in "
               "`histogram` once it has left."),
    ),
    # ---- smoothers -----------------------------------------------------------------------------------------------
    "hma": Doc(
        meaning="Hull moving average: a linearly weighted average over floor(sqrt(`period`)) rows of "
                "2 x WMA(`period` / 2) - WMA(`period`) (integer halving; 1 for `period` 1). Each weighted average "
                "reports from its first row, so there is no warm-up: the first row gives the price.",
        keywords={"period": _NEVER_REFUSED + "; 0 gives 0.0 on every stepped row, 1 the price itself"},
        cost="O(`period`) per row (the three weighted averages are summed over their windows on every row); memory "
             "O(`period`)",
        notes=("An infinite value makes the output non-finite for `period` + floor(sqrt(`period`)) - 1 rows, then "
               "numbers again (it leaves the windows like any value).",),
    ),
    "tema": Doc(
        meaning="Triple exponential average 3 e1 - 3 e2 + e3, with e1 the exponential average (factor 2 / "
                "(`period` + 1)) of the values, e2 that of e1 and e3 that of e2, each seeded with its first input.",
        keywords={"period": _NEVER_REFUSED + "; the three averages' period"},
        cost="O(1) per row",
        notes=("Unlike TA-Lib's TEMA (the TA-Lib-compatible plug-in of that family) it has no warm-up: the first "
               "row gives the price.",
               "An infinite value gives NaN on its row and leaves the indicator as it was (one would otherwise "
               "spoil every later row).",
               "Finite values from about 6e307 up make 3 e1 pass the largest double, which gives +inf or NaN though "
               "the average would be finite: six bars between 1.1e308 and 1.6e308 among prices near 100 give +inf on "
               "3 rows, prices near 1e308 NaN on every row."),
    ),
    "kalman": Doc(
        meaning="Scalar Kalman filter of a random-walk level: the error variance grows by `q` before each update, "
                "and the gain (variance) / (variance + `r`) weighs the new value. The first value sets the estimate "
                "(variance 1) and is returned unchanged.",
        keywords={"q": "any value; the process noise (how fast the level may move)",
                  "r": "any value; the measurement noise (how much each value is trusted: larger is smoother)"},
        cost="O(1) per row",
        notes=("An infinite value gives NaN on its row and leaves the filter as it was.",
               "`q` = `r` = 0 gives NaN from the third stepped row on (0 / 0 gains)."),
    ),
    "mama": Doc(
        meaning="MESA adaptive moving average and its following average (after Ehlers): a Hilbert transform of the "
                "smoothed price estimates the dominant cycle and its phase; the phase's rate of change sets the "
                "smoothing factor between `slowlimit` and `fastlimit`.",
        keywords={"fastlimit": "not below `slowlimit` (see the notes; 0.5 is usual); the fastest factor",
                  "slowlimit": "not above `fastlimit` (0.05 is usual); the slowest factor"},
        fields={"mama": "the adaptive average", "fama": "the following average (half the factor, of mama)"},
        cost="O(1) per row",
        notes=("Its first five stepped rows give the price in both fields, so the first values differ from TA-Lib's "
               "MAMA; the two converge as the start is forgotten.",
               "With `slowlimit` above `fastlimit`, or a NaN limit, the call fails (\"the plugin panicked\") from "
               "the sixth stepped row.",
               "An infinite value, or a finite one beyond 2^492 in magnitude (its Hilbert transforms' products "
               "would overflow), gives NaN on its row and leaves the indicator as it was."),
    ),
    # ---- swing, gap and ADX oscillators -----------------------------------------------------------------------------
    "rodc": Doc(
        meaning="Rate of directional change: the number of swings (reversals of at least `threshold` against the "
                "running extreme) in the newest `window_size` + 1 values, as 100 x swings / `window_size`, averaged "
                "over the last `smooth_period` rows. The walk over the window starts rising at its oldest value "
                "with one swing counted.",
        keywords={"window_size": _NEVER_REFUSED + "; the swing window",
                  "threshold": "any value; the smallest move against the extreme that counts as a swing, in price "
                               "units",
                  "smooth_period": _NEVER_REFUSED + "; the simple average of the rates"},
        cost="O(`window_size`) per row (the window is walked on every row); memory O(`window_size` + "
             "`smooth_period`)",
        notes=("The first `window_size` rows hold 0.0, not NaN.",
               "`window_size` 0 gives +inf on every row; `smooth_period` 0 gives NaN once the window is full "
               "(from the first row with `window_size` 0).",
               "A NaN never reaches the window (the row is skipped)."),
    ),
    "gap_momentum": Doc(
        meaning="Gap momentum: the gap of a row is its open minus the previous close (0.0 on the first row); the "
                "ratio is 100 x the sum of the up-gaps over the sum of the down-gap sizes of the last `period` rows, "
                "with a simple-average signal line over `signal_period` ratios.",
        keywords={"period": _NEVER_REFUSED + "; the gap window",
                  "signal_period": _NEVER_REFUSED + "; the signal average's window"},
        fields={"gap_ratio": "100 x up-gap sum / down-gap sum; above 100 when up-gaps dominate",
                "gap_signal": "the mean of the last `signal_period` ratios"},
        cost="O(1) per row",
        notes=("`gap_ratio` is exactly 1.0 when the window holds no down-gap (the running sums are reset to 0.0 "
               "once no gap is left in them, so rounding leftovers never make a huge ratio).",
               "`period` 0 gives 1.0 on every row; `signal_period` 0 gives a NaN signal.",
               "An infinite price counts only while it is in the window."),
    ),
    "harrington_adx": Doc(
        meaning="Harrington's ADX oscillator: the average directional index (Wilder averages, factor 1 / "
                "`adx_length`, of the true range and the directional movements; DX averaged from 0.0), negated while "
                "the mean of the last `adx_smooth_length` +DI values is below that of the -DI values.",
        keywords={"adx_length": _NEVER_REFUSED + "; the Wilder period (0 gives NaN after the first row)",
                  "adx_smooth_length": _NEVER_REFUSED + "; the window of the +DI and -DI means"},
        cost="O(1) per row",
        notes=("Sign: positive while +DI leads (up trend), negative while -DI leads; the size is the trend's "
               "strength.",
               "The row count comes from the close (the third input).",
               "The first row is 0.0; the value grows towards the full ADX over about `adx_length` rows (the ADX "
               "average starts at 0.0).",
               "With `adx_smooth_length` 0 it is always -ADX.",
               "An infinite price stays in its exponential averages for good."),
    ),
    # ---- after TA-Lib functions ------------------------------------------------------------------------------------
    "mavp": Doc(
        meaning="Moving average with a variable period: each row brings a value and the period to average it over; "
                "the result is the simple mean of the last p values, p the row's period rounded and clamped to "
                "[`minperiod`, `maxperiod`].",
        keywords={"minperiod": "not above `maxperiod` (see the notes); the shortest period",
                  "maxperiod": _NEVER_REFUSED + "; the longest period and the warm-up; 0 gives NaN on every row",
                  "matype": "any value (TA-Lib's MA-type codes 0 to 8); accepted and ignored: every code averages "
                            "simply"},
        cost="O(p) per row, at most O(`maxperiod`); memory O(`maxperiod`)",
        notes=("Rounds the period half away from zero (TA-Lib truncates) and averages with equal weights whatever "
               "`matype` is (TA-Lib runs the named average).",
               "With `minperiod` above `maxperiod` the call fails (\"the plugin panicked\") once `maxperiod` rows "
               "have been used."),
    ),
    "mfi": Doc(
        meaning="Money flow index over `period` typical-price changes: 100 - 100 / (1 + positive flow / negative "
                "flow), where a row's flow is volume x typical price (high + low + close) / 3, positive when the "
                "typical price rose and negative when it fell.",
        keywords={"period": _NEVER_REFUSED + "; the window of typical-price changes; below 2 gives NaN on every "
                            "row"},
        cost="O(1) per row (amortised); a row whose sums are added up again from the window (see the notes) costs "
             "O(`period`); memory O(`period`)",
        notes=("Gives 100 for a window with no negative flow, a flat typical price included (TA-Lib 0), and 0 for "
               "one with negative flow only; which flows a window holds is counted, so the rounding its running sums "
               "keep after moving rows leave never shows.",
               "A NaN or infinite volume on a moving row gives NaN while the window holds it; the sums count such a "
               "flow apart, so it spoils no later row.",
               "The positive and negative sums are running sums, each added up again from the window when the "
               "rounding it may carry could pass about 7e-10 of the window's flow (the sum of its flows' "
               "magnitudes), measured against the largest that sum has been since the last adding-up: a flow that "
               "dwarfs the rest (a volume of 1e300) leaves nothing behind once it has left. A window of finite flows "
               "whose sum passes the largest double takes its value from its flows scaled by 2^-64. "
               "With prices and volumes of one sign every value lies in [0, 100]. On ordinary data a re-add comes "
               "after 2^21 (some 2.1 million) rows at a steady flow, or when the flow falls a thousandfold after "
               "thousands of rows at its level; flows of both signs that cancel (negative prices or volumes) are no "
               "exception, the rule being measured against their magnitudes.",
               "Finite bars whose typical price times volume passes the largest double give NaN or a value off "
               "while a window holds them, though the index would lie in [0, 100]: six bars between 1.1e308 and "
               "1.6e308 among prices near 100 give NaN or a value off on the 19 rows whose windows hold them, and "
               "bars near 1e308 with volumes of 1e3 to 1e5 give 100 on every row (TA-Lib gives NaN there)."),
    ),
    "sarext": Doc(
        meaning="Parabolic SAR with separate long and short acceleration schedules, a forced start and an offset on "
                "reversal (TA-Lib's SAREXT).",
        keywords={"startvalue": "any value; 0 lets the first rows choose the side, > 0 starts long at that stop, "
                                "< 0 starts short at its absolute value",
                  "offsetonreverse": "any value; the share of the stop added on a reversal",
                  "accelerationinitlong": "any value; the long side's first factor",
                  "accelerationlong": "any value; the long side's factor step",
                  "accelerationmaxlong": "any value; the long side's largest factor",
                  "accelerationinitshort": "any value; the short side's first factor",
                  "accelerationshort": "any value; the short side's factor step",
                  "accelerationmaxshort": "any value; the short side's largest factor"},
        cost="O(1) per row",
        notes=("Sign: the value is positive while long and negative while short (its absolute value is the stop), "
               "the switching row included.",
               "Uses its eight settings as given: an initial factor above its maximum is not clamped.",
               "The result has the shorter input's length."),
    ),
    "ta_stddev": Doc(
        meaning="Population standard deviation of the last `period` values, times `nbdev`.",
        keywords={"period": _NEVER_REFUSED + "; the window (0 acts as a window of one value)",
                  "nbdev": "any value; the factor on the deviation"},
        cost=variance_cost("period"),
        notes=("A window holding an infinity gives NaN, and values again once it has left.", TA_VARIANCE_SUMS,
               "A window of equal values gives exactly 0."),
    ),
    "ta_var": Doc(
        meaning="Population variance of the last `period` values.",
        keywords={"period": _NEVER_REFUSED + "; the window (0 acts as a window of one value)",
                  "nbdev": "any value; required and ignored (TA-Lib's VAR takes it too)"},
        cost=variance_cost("period"),
        notes=("A window holding an infinity gives NaN, and values again once it has left.", TA_VARIANCE_SUMS,
               "A window of equal values gives exactly 0."),
    ),
    # ---- volume-weighted tools ---------------------------------------------------------------------------------------
    "vfi": Doc(
        meaning="Volume flow indicator (after Katsanos): a row's volume, capped at `vcoef` x the average volume of "
                "the `period` rows before it, counts as inflow when the typical price rose by more than close x "
                "`coef` x the standard deviation of the last 30 log changes of the typical price, as outflow when "
                "it fell by more; the sum of the last `period` flows over the average volume, smoothed by an "
                "exponential average over `smoothing_period`.",
        keywords={"period": _NEVER_REFUSED + "; the flow and volume window",
                  "coef": "any value; the cut-off in standard deviations (0.2 is usual)",
                  "vcoef": "any value; the volume cap in average volumes (2.5 is usual)",
                  "smoothing_period": _NEVER_REFUSED + "; the exponential smoothing's period"},
        cost="O(1) per row; memory O(`period`)",
        notes=("Sign: positive while inflow dominates.",
               "`period` 0 gives NaN on every row.",
               "An infinite value counts as NaN.",
               "The deviation of the log changes keeps its sums as `var` keeps those of a window of more than 20 "
               "values (running sums about a value of the window, added up again when their rounding may pass "
               "4.7e-10 of the window's spread): a window of 30 "
               "log changes that are all 0 has a deviation of exactly 0, so a negative `coef` then gives a cut-off of "
               "-0.0 (the running sums left a tiny deviation there). The flow sum and the volume average are running "
               "sums that forget a value once it has left, as `sma`'s."),
    ),
    "vpn": Doc(
        meaning="Volume positive-negative indicator (after Markos Katsanos): a row's volume counts as positive when "
                "the typical price rose by more than 0.1 x the average true range (factor 2 / (`period` + 1)), as "
                "negative when it fell by more; (mean positive - mean negative) / mean volume x 100 over the last "
                "`period` rows, through Ehlers' ultimate smoother of period `smooth_period`.",
        keywords={"period": _NEVER_REFUSED + "; the averages' window",
                  "smooth_period": _NEVER_REFUSED + "; the ultimate smoother's period"},
        cost="O(1) per row; memory O(`period`)",
        notes=("Sign: positive while volume on rising rows dominates.",
               "A mean volume of 0 or below is replaced by 1.0; `period` 0 gives NaN on every row.",
               "An infinite value counts as NaN."),
    ),
    "anchored_vwap": Doc(
        meaning="Volume-weighted average price since the latest anchor row: sum(price x volume) / sum(volume) from "
                "the last row whose `anchor` is true (that row restarts both sums with itself), or from the first "
                "row.",
        cost="O(1) per row",
        notes=("0.0 while the volume sum is exactly 0.0.",
               "A missing anchor is false: it never restarts the average; an anchor on a row with a missing or NaN "
               "price or volume is not applied (that row is skipped).",
               "An infinite price stays in the sums until the next anchor."),
    ),
    # ---- oscillators -------------------------------------------------------------------------------------------------
    "vortex_indicator": Doc(
        meaning="Vortex indicator: the sums over the last `period` rows of the upward movement |high - previous "
                "low| and of the downward movement |low - previous high|, each divided by the sum of the true "
                "ranges over those rows.",
        keywords={"period": _NEVER_REFUSED + "; the window"},
        fields={"vi_plus": "upward movement over true range; above `vi_minus` in an up trend",
                "vi_minus": "downward movement over true range"},
        cost="O(1) per row; memory O(`period`) at most, growing with the rows",
        notes=("(1.0, 1.0) whenever the true-range sum over the window is exactly 0 (the first row, a flat series, "
               "`period` 0).",
               "The struct delivered is named \"vortex_output\"; its field export reports \"vortex\".",
               "An infinite price counts only while it is in the window."),
    ),
    "wavetrend": Doc(
        meaning="WaveTrend: with ap the typical price, e its exponential average over `n1` and d the exponential "
                "average over `n1` of |ap - e|, the channel index (ap - e) / (0.015 d) is smoothed exponentially over "
                "`n2` (wt1), and wt1 is averaged simply over `n3` (wt2). Averages are seeded with their first input.",
        keywords={"n1": _NEVER_REFUSED + "; the channel's period (10 is usual)",
                  "n2": _NEVER_REFUSED + "; wt1's smoothing (21 is usual)",
                  "n3": _NEVER_REFUSED + "; wt2's window (4 is usual); 0 makes every `wt2` NaN"},
        fields={"wt1": "the smoothed channel index: positive above the average", "wt2": "the signal, wt1's mean"},
        cost="O(1) per row; memory O(`n3`)",
        notes=("The first row is (0, 0): the deviation average starts at 0, and a deviation of 0 gives an index "
               "of 0.",),
    ),
    "rsmk": Doc(
        meaning="Relative strength of a series against a benchmark (after Markos Katsanos): 100 x the exponential "
                "average over `ema_length` of the `length`-row change of ln(series / benchmark).",
        keywords={"length": _NEVER_REFUSED + "; the change's span in accepted rows",
                  "ema_length": _NEVER_REFUSED + "; the exponential average's period"},
        cost="O(1) per row; memory O(`length`)",
        notes=("Sign: positive while the series outperforms the benchmark.",
               "A row whose series or benchmark is 0 or below gives 0.0 and does not count.",
               "The first `length` accepted rows give 0.0 (warm-up rows hold 0)."),
    ),
    "sdo": Doc(
        meaning="Standardised distance oscillator: the move m = |x - the value `period` rows back| is scaled into "
                "the range of the last `lookback_period` moves, (m - lowest) / (highest - lowest), signed by the "
                "move's direction, and 100 x its exponential average over `ema_pds` is the result.",
        keywords={"lookback_period": _NEVER_REFUSED + "; the window of moves that sets the scale",
                  "period": _NEVER_REFUSED + "; the move's span",
                  "ema_pds": _NEVER_REFUSED + "; the exponential average's period"},
        cost="O(1) per row (amortised); memory O(`period` + `lookback_period`)",
        notes=("Sign: positive while the value is above the value `period` rows back.",
               "A row with a missing or NaN value gives NaN (not missing) and does not step the indicator.",
               "The first `period` stepped rows give 0.0, and a falling move with a scaled size of 0 gives -0.0."),
    ),
    # ---- filters without a core type ------------------------------------------------------------------------------
    "kinematic_kalman": Doc(
        meaning="Two-state Kalman filter of a constant-velocity motion: the hidden state is a position and its "
                "change per row; each value observes the position. Transition [[1, 1], [0, 1]], process noise "
                "diag(`q_pos`, `q_vel`), observation noise `r`. The first value passes through and sets the "
                "position; the filter then starts from velocity 0 and covariance [[1, 0], [0, 1]].",
        keywords={"q_pos": "any value; the position's process noise", "q_vel": "any value; the velocity's process "
                  "noise", "r": "any value; the observation noise (larger is smoother)"},
        cost="O(1) per row",
        notes=("No noise is validated: with all three 0 the gains become 0 / 0 once the position variance has gone "
               "to 0 (NaN from then on).",
               "The first stepped row seeds the filter."),
    ),
    "zlema": Doc(
        meaning="Zero-lag exponential average 2 x EMA - EMA(EMA): e1 the exponential average of the values and e2 "
                "that of e1, both with factor 2 / (`period` + 1) and seeded with the first value.",
        keywords={"period": _NEVER_REFUSED + "; 0 gives the factor 2"},
        cost="O(1) per row",
        notes=("This is 2 x EMA - EMA(EMA), not Ehlers' lag-compensated price form.",
               "The first stepped row seeds the filter and is returned."),
    ),
    "reverse_ema": Doc(
        meaning="Reverse EMA wave (after Ehlers): the exponential average E (factor `alpha`) of the values minus "
                "`alpha` times an eight-stage cascade over it, stage k adding its input's previous value to its "
                "input's new value weighted by (1 - `alpha`)^(2^(k-1)).",
        keywords={"alpha": "any value; the smoothing factor (0.1 is usual)"},
        cost="O(1) per row",
        notes=("The state is seeded as if the first value had always been the input, so a constant c gives "
               "about (1 - `alpha`)^256 x c (nearly 0 for a usual `alpha`): the wave, not the level.",),
    ),
    "obvm": Doc(
        meaning="On-balance volume of the typical price (high + low + close) / 3 (the volume added when it rose, "
                "subtracted when it fell), smoothed by an exponential average over `obvm_period`, with a signal line "
                "that averages the smoothed line exponentially over `signal_period`.",
        keywords={"obvm_period": _NEVER_REFUSED + "; the smoothing's period",
                  "signal_period": _NEVER_REFUSED + "; the signal's period"},
        fields={"obvm": "the smoothed on-balance volume: rising while volume comes on rising rows",
                "signal": "its exponential average"},
        cost="O(1) per row",
        notes=("Both averages start from 0.0, not from a first value; the first stepped row only sets the previous "
               "typical price and gives (0, 0).",),
    ),
    # ---- regime models over returns ------------------------------------------------------------------------------
    "hmm_bull_bear": Doc(
        meaning="Bull or bear regime of each row by a two-state hidden Markov model with normal emissions (a calm "
                "rising state: mean 0.001, standard deviation 0.01; a volatile falling one: mean -0.002, deviation "
                "0.02; stay probabilities 0.95 and 0.9): the end state of the most probable state path so far, "
                "found online (Viterbi scores without backtracking), so a code once given is never revised. "
                + _RETURNS + ".",
        cost="O(1) per row",
        notes=("Codes: 1 bull, 2 bear, never 0.",
               "A price level fed instead of a return is ranked by its log-density, so it comes out bear.",
               "A NaN row is missing (the row is skipped); an infinite return, or one whose square overflows, is "
               "explained by no state and repeats the previous row's code (1 before any).",
               "Each row's scores count from the previous row's best, so one huge return (1e20 scores about -1e43) "
               "does not drown the later rows: they are labelled as without it once the best paths meet again."),
    ),
    "regimes_hsmm": Doc(
        meaning="Low or high volatility regime by a two-state hidden semi-Markov filter (means 0.001 and -0.002, "
                "standard deviations 0.01 and 0.02, Poisson durations of rate 5 and 2): at each row it keeps the "
                "current state or switches, whichever weighs more given the state's duration so far. "
                + _RETURNS + ".",
        cost="O(1) per row",
        notes=("Codes: 0 the low-volatility state, 1 the high-volatility one; but they follow the fixed duration "
               "rule, not the returns' volatility. From the second stepped row a run of 0 lasts exactly one row "
               "(staying at its first row would need the calm state's density to be 7.8 times the volatile one's, and "
               "it is at most 2.03 times), and a run of 1 at least four rows (the column's end aside), going on past "
               "its fourth only while the "
               "return is far from zero: below -0.0107 or above 0.0147 on its fifth row, below -0.0195 or above "
               "0.0235 on its sixth, below -0.0262 or above 0.0302 on its seventh, and so on. Returns near zero, a "
               "column of zero returns included, give 0 1111 0 1111 ... (1 on 80% of rows), and normal returns of "
               "standard deviation up to 0.05 give 1 on 80% to 90% of rows (measurements: docs/robustness.md); a "
               "calm stretch reads as high volatility on four rows in five.",
               "A return above 0.7701 or below -0.7741, where both densities underflow, keeps the current state, "
               "and one between about 0.39 and those, where only the calm state's does, gives 1: a price level fed "
               "instead of returns gives 0 on every row while it stays above 0.7701 (or below -0.7741), and 1 from "
               "the first row that comes inside, then on every row except some below about 0.39 in size, where the "
               "duration rule works as on returns: a constant level of 0.39 to 0.77 gives 1 on every row but the "
               "first (measurements: docs/robustness.md).",
               "The first stepped row is 0 whatever its value."),
    ),
    "regimes_hmm_gas": Doc(
        meaning="Low or high volatility regime by a two-state forward filter whose stay probabilities follow a "
                "score-driven (GAS) recursion on their logits (means 0.001 and -0.002, standard deviations 0.01 and "
                "0.02). " + _RETURNS + ".",
        cost="O(1) per row",
        notes=("Codes: 0 low volatility (the calm state more probable), 1 otherwise, ties included; 2 never occurs.",
               "A row where both densities underflow is computed from log-densities, so the codes carry on."),
    ),
    "regimes_ms_garch": Doc(
        meaning="Markov-switching GARCH(1,1) filter with a calm and a turbulent state (zero-mean normal emissions; "
                "variance recursions h <- beta h + omega + alpha x^2 with (omega, alpha, beta) = (1e-6, 0.05, 0.9) "
                "and (0.0001, 0.15, 0.8); stay probabilities 0.98 and 0.95): the state probabilities are updated by "
                "Bayes' rule each row, then every state's variance. " + _RETURNS + ".",
        fields={"regime": "the most probable state: 0 calm (low volatility), 1 turbulent (high volatility)",
                "estimated_vol": "the probability-weighted volatility sqrt(sum p_j h_j), in return units"},
        cost="O(1) per row",
        notes=("The first stepped row is {0, 0.01} without using its value.",
               "A row whose squared return is not finite (an infinity, an overflow) repeats the previous row; a NaN "
               "row gives a missing `regime` and a NaN `estimated_vol` and is skipped.",
               "A row where every likelihood underflows is computed from log-likelihoods, so the codes carry on."),
    ),
    # ---- regime classifiers --------------------------------------------------------------------------------------
    "regimes_tar": Doc(
        meaning="Threshold regimes: each value is placed among the thresholds, sorted ascending, on its own (no "
                "state between rows): with k the number of thresholds at or below the value, code 0 below every "
                "threshold, 1 above the highest, and k + 4 in between or on a threshold.",
        keywords={"thresholds": "any order, repeats allowed; none may be NaN (two or more with "
                                "a NaN fail the call, one NaN fails at the first row)"},
        cost="O(log(number of thresholds)) per row",
        notes=("A value equal to the highest threshold gives k + 4, not 1.",
               "Bands of 256 or more travel modulo 256 (band 260 gives code 8).",
               "No thresholds: code 0 on every row."),
    ),
    "volatility_clusterer": Doc(
        meaning="Volatility regimes by online clustering: the average true range (factor 2 / (`atr_period` + 1)) "
                "is kept in a window of `window_size` values and each value is assigned to the nearest of `k` "
                "centres (a one-dimensional k-means with a shrinking step, seeded from the sorted window); the code "
                "is that centre's position among all centres by value.",
        keywords={"atr_period": _NEVER_REFUSED + "; the average true range's period",
                  "window_size": _NEVER_REFUSED + "; the window of average true ranges",
                  "k": "2 or more (below: the call fails at the first row); the number of clusters"},
        cost="O(`k`) per row (at most the centres reached so far); memory O(`window_size` + `k`)",
        notes=("Codes: 0 the lowest centre, 3 the highest, p + 4 for the centre at position p between them; 1 and 2 "
               "never occur.",
               "Code 0 for the first max(`window_size`, 10 x `k`) - 1 rows, and on every row when `window_size` < "
               "10 x `k`.",
               "An infinite row is skipped like NaN."),
    ),
    "regimes_ensemble": Doc(
        meaning="Weighted vote over several regime-code columns, row by row: equal codes pool their inputs' "
                "weights and the greatest total wins.",
        keywords={"weights": "any values, taken as they are; input i weighs `weights`[i], 1.0 beyond the "
                             "list"},
        cost="O(inputs^2) per row",
        notes=("Codes follow the one-to-one table: 0 low volatility, 1 high volatility, 2 bull, 3 bear, k + 4 "
               "other; codes of 260 or more come back as ((c - 4) mod 256) + 4.",
               "One or more UInt32 inputs; a missing code votes as 0.",
               "On a tie the code seen first wins; a NaN total never wins over a number."),
    ),
    "gmm": Doc(
        meaning="A regime column of 0 on every row: no model is fitted. Of its input, of any type, only the length "
                "is read.",
        keywords={"k": "any value; decoded (a malformed dictionary still fails) and unused"},
        cost="O(1) per row",
    ),
    # ---- market structure and patterns ---------------------------------------------------------------------------
    "market_structure": Doc(
        meaning="Market structure: swing highs and lows confirmed by a symmetric window (a row's high is a swing "
                "high when no other high among the `swing_strength` rows on either side is strictly greater, "
                "confirmed `swing_strength` rows later; lows likewise), the latest of each, and the bias they imply: "
                "two successive higher highs make it bullish, two lower lows bearish. A lower high in a bullish "
                "structure, or a higher low in a bearish one, is a structure flip.",
        keywords={"swing_strength": "0 to 2^63 - 3 (0 acts as 1; above: \"the plugin panicked\"); the rows on "
                                    "each side of a swing point"},
        fields={"bias": "0 neutral, 1 bullish, 2 bearish",
                "last_high_price": "the last recorded swing high's price (NaN before the first)",
                "last_high_bar": "its row among the stepped rows, from 0 (0 before the first)",
                "last_low_price": "the last recorded swing low's price (NaN before the first)",
                "last_low_bar": "its row among the stepped rows, from 0 (0 before the first)",
                "has_flip": "true on the row whose swing point flipped the structure",
                "flip_bearish": "true when that flip turned a bullish structure bearish",
                "flip_price": "the swing point that caused the flip (NaN without one)",
                "flip_bar": "its row among the stepped rows (0 without one)",
                "flip_strength": "the flipped structure's higher-high (lower-low) count (0 without one)",
                "swing_depth": "the swing strength in use, saturating at 4,294,967,295",
                "bar_index": "the rows stepped so far, this one included"},
        cost="O(`swing_strength`) per row; memory O(`swing_strength`)",
        notes=("A row whose high is below its low is stepped with the two swapped.",
               "The higher-high and lower-low counts are never reset, so a structure that flipped bearish turns "
               "bullish again at its next higher high.",
               "Swing points closer than 2 x `swing_strength` rows to the last one of their kind, or at its price, "
               "are ignored."),
        warm_up="no swing point yet: `bias`, the bars and `flip_strength` hold 0, `has_flip` and `flip_bearish` "
                "false, the prices NaN, while `swing_depth` and `bar_index` have their values from the first row",
    ),
    "geometric_patterns": Doc(
        meaning="Geometric pattern scanner: flags (a sharp three-row impulse, a shallow consolidation, a breakout "
                "beyond the pole) and head-and-shoulders tops and inverse bottoms over the swing points of a market "
                "structure of strength `swing_strength`; one struct per row holding the flag and the "
                "head-and-shoulders pattern confirmed on that row. Fixed settings: a pole of at least one average "
                "range (14-row), a flag retracing at most 61.8 % after at least 4 rows, shoulders at least 10 rows "
                "apart and within 2 % of the head's price of each other, a head at least 1.5 average ranges beyond "
                "the neckline and a score of at least 60.",
        keywords={"swing_strength": "0 to 2^63 - 3 (0 acts as 1; above: \"the plugin panicked\"); the market "
                                    "structure's strength"},
        fields={"flag": "the flag confirmed on the row: `id` (from 1, 0 without one), `is_bull`, `pole_length` "
                        "(price units), `pole_length_atr` (in average ranges), `breakout_confirmed`, "
                        "`breakout_price` (the breakout row's midpoint); 0, false and NaN without one",
                "hs": "the head-and-shoulders pattern confirmed on the row: `id`, `is_bearish` (true for a top), "
                      "`height`, `height_atr`, `score` (60 to 100), `breakout_confirmed`; 0, false and NaN without "
                      "one"},
        cost="O(`swing_strength`) per row plus the living patterns (at most 80 pivots held); memory bounded the same "
             "way",
        notes=("Ids start at 1 and are shared by both kinds; an expired pattern uses up an id that is never "
               "reported.",
               "Only bullish impulses and bull flags occur (`is_bull` is true wherever a flag is reported): the "
               "scanner counts every row's midpoint as up pressure, so a bearish impulse needs rows whose high lies "
               "below their low and, having strength 0, `pole_min_atr` <= 0; the plug-in swaps such rows. (The "
               "scanner, shared with the `GeometricPatternScanner` object, gives a flag's end bar as the bar count, "
               "one past the breakout bar's index.)",
               "A head-and-shoulders pattern is confirmed on a later row whose midpoint crosses the neckline, "
               "evaluated at the row count, and expires once its right shoulder is more than 60 rows back. A top's "
               "shoulder difference is measured against max(|head|, 1e-8), like an inverse bottom's.",
               "A row whose high lies below its low is stepped with the two swapped."),
    ),
    # ---- regime analytics ----------------------------------------------------------------------------------------
    "regimes_transition_matrix": Doc(
        meaning="Transition matrix of the regime codes present: row a, column b is the share of the transitions "
                "out of code a that go to code b, one list row per code below `num_states`.",
        keywords={"num_states": "0 to 2,048 (above: fails before anything is reserved); the matrix size"},
        cost="O(rows + `num_states`^2); memory O(`num_states`^2)",
        notes=(_CODES_AS_SUMMARY + ".",
               "Returns `num_states` rows, whatever the input's length.",
               "Pairs with a code of `num_states` or more are not counted; a row without transitions is all 0.0.",
               "The column delivered is named \"transition_matrix\"; its field export reports "
               "\"regime_transition_matrix\".",
               _TOO_MANY_STATES),
    ),
    "regimes_next_state_prob": Doc(
        meaning="For each row, the distribution of the code `steps` transitions later: that row's code's row of the "
                "transition matrix (as `regimes_transition_matrix`) raised to the power `steps`.",
        keywords={"num_states": "0 to 2,048 (above: fails before anything is reserved); the matrix size",
                  "steps": "any value; 0 gives the identity's rows"},
        cost="O(`num_states`^3 x log2(`steps`)) once (the power, by repeated squaring, at most 126 products) plus "
             "O(rows x `num_states`)",
        notes=(_CODES_AS_SUMMARY + "; a code of `num_states` or more gives `num_states` zeros.",
               "Every row stays a distribution (summing to 1 within 2^-46): squaring stops once a square equals the "
               "one before it within rounding (the chain has settled; huge step counts reach the stationary "
               "distribution, a periodic chain its cycle), and a row that has drifted by 2^-46 is divided by its "
               "sum. Rows that reach a code never left fade.",
               _TOO_MANY_STATES),
    ),
    "regimes_stability_score": Doc(
        meaning="One score for the whole column, on every row with a code: 1 - (number of code changes) / (codes - "
                "1), 1.0 below two codes.",
        cost="O(rows)",
        notes=(_CODES_AS_SUMMARY + ".",),
    ),
    "regimes_duration_stats": Doc(
        meaning="Run-length statistics per code: one struct row per code below `num_states` that occurs, in "
                "ascending code order (a run is a maximal stretch of one code).",
        keywords={"num_states": _NEVER_REFUSED + "; codes of `num_states` or more are left out"},
        fields={"regime_id": "the code", "mean_duration": "the mean run length, in rows",
                "median_duration": "the upper median run length (the run length at index count / 2 of the sorted "
                                   "lengths)",
                "std_duration": "the population standard deviation of the run lengths",
                "max_duration": "the longest run (saturating at 4,294,967,295)",
                "total_observations": "the rows with this code (saturating at 4,294,967,295)"},
        cost="O(rows log rows) (the run lengths are sorted for the median)",
        notes=(_CODES_AS_SUMMARY + ".", "Its row count is the number of codes that occur, not the input's."),
    ),
    # ---- change points -------------------------------------------------------------------------------------------
    "pelt": Doc(
        meaning="Change points of the level (mean) of a series by PELT (pruned exact linear time): the split that "
                "minimises the sum, over the segments, of the squared deviations from each segment's mean (ruptures' "
                "\"l2\" cost) plus `penalty` per change point, every segment holding at least `min_dist` values. "
                "Each row where a new segment begins is flagged 1, every other row 0.",
        keywords={"penalty": "any value; the cost of one change point, in squared units of the series (ruptures' "
                             "`pen`): larger gives fewer change points",
                  "min_dist": _NEVER_REFUSED + "; the shortest segment, in finite values (ruptures' `min_size`; 0 "
                              "acts as 1)"},
        cost="O(n^2) on a series without change points (a flat series, or noise under a penalty that finds "
             "none), where nothing is pruned: under 2 minutes at 10^5 rows and some 100 times as long at 10^6 (times: "
             "bench/README.md); near O(n) when change points are frequent; memory O(n)",
        notes=("The change points are those of `ruptures.Pelt(model=\"l2\", min_size=max(min_dist, 1), "
               "jump=1).fit(x).predict(pen=penalty)` without its final index (the series' length), on a series of "
               "finite values: compared in the tests for `min_dist` 0 and 1. For every `min_dist` the search "
               "returns the exact minimum.",
               "Segments the finite values only: missing, NaN and infinite rows are flagged 0 and left out, a change "
               "point is the first finite row of its segment, and `min_dist` counts finite values.",
               "Row 0 is never flagged; fewer than 2 x `min_dist` finite values give no change point."),
    ),
}
