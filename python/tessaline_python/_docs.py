"""What each function and object of tessaline_python computes, in words: the one
source of help() texts (the compiled call module's documentation strings, headed
by the signature inspect.signature reads; the records' classes) and of the
binding's entries in docs/reference.md (scripts/reference.py).

The interface description fixes names, argument order and types and result
types; this module adds their meaning. Per item (a function and the object that
steps the same indicator share one row, by the function's name): what it
computes, its warm-up on clean data and what one NaN in a float input does.
Arguments and result fields are described by name, once for every item that
uses the name, with a row per item only where a name means something else
there.

Warm-up: the number of leading results that are empty on clean data (every
float NaN), as an expression in the item's arguments ("0": a value from the
first bar); WARM_UP_WORDS words one whose expression names a helper or reads
poorly, and ALL_EMPTY names the arguments at which every result is empty.

NaN rules, as measured by calling the item once with one NaN in one input
(python/tests/test_help_texts.py measures them again):
  skip          the bar gives the empty value and is not stepped: every later
                result is what a call without that bar gives
  repeat        the bar repeats the previous result and is not stepped
  window:EXPR   NaN on the bar and on bars while it stays in use (at most EXPR
                bars from it), then the results of clean data (to rounding)
  ignored       no NaN in the result; once the NaN is out of the window the
                results are those of clean data (to rounding)
  carried       no NaN in the result, but the bar is taken in with the NaN:
                later results differ from clean data's and from a call without
                the bar
A rule may differ per input: "high low: ignored; close: skip". Items over whole
vectors or scalars use: nan (every float of the result is NaN), some_nan (the
results that read the NaN are NaN), no_nan (no NaN comes out), raises
(TessalineError), none (no float input); where one of these words says less than
what happens, a rule of the item's own (in NAN_TEXT) says it, and NAN_MEASURED
gives the word its measurement shows."""

import math
import re

from . import _wire

# Shared notes of the streaming objects and the argument kinds.
OBJECT_NOTE = ("An object is stepped one bar per `next` call and keeps its state between calls; "
               "it gives what the function of the same name gives at that bar.")
INTEGER_NOTE = ("Integer arguments are >= 0 (a negative or too large value raises ValueError before the call); "
                "0 is accepted unless stated.")

# ---- arguments, by name (meaning, units, range as the code checks it) ----------------------------

ARGS = {
    "series": "the input values, oldest first (prices, unless stated)",
    "input": "the bar's value (a price, unless stated)",
    "price": "price per bar", "open": "open per bar", "high": "high per bar", "low": "low per bar",
    "close": "close per bar", "volume": "volume per bar", "highs": "the bars' highs", "lows": "the bars' lows",
    "anchor": "true on a bar that starts a new anchored period",
    "period": "window length in bars", "length": "window length in bars", "len": "window length in bars",
    "fast": "fast average's period in bars", "slow": "slow average's period in bars",
    "signal": "signal average's period in bars", "fastk": "%K window in bars", "slowk": "%K smoothing in bars",
    "slowd": "%D smoothing in bars", "v_factor": "volume factor (TA-Lib's vFactor, usually 0..1)",
    "acceleration": "acceleration factor step", "maximum": "acceleration factor limit",
    "bandwidth": "bandwidth as a fraction of the centre frequency", "poles": "number of poles, 1..4 (0 counts as 1, more than 4 as 4)",
    "hp_period": "high-pass cut-off period in bars", "ss_period": "super-smoother cut-off period in bars",
    "hp_len": "high-pass cut-off period in bars", "lp_len": "low-pass cut-off period in bars",
    "hp_length": "high-pass cut-off period in bars", "lp_length": "low-pass cut-off period in bars",
    "lp_period": "low-pass cut-off period in bars", "hp": "high-pass cut-off period in bars",
    "ss": "super-smoother cut-off period in bars", "gamma": "Laguerre damping factor, 0..1",
    "order": "number of Laguerre elements, 1..10 (0 counts as 1, more than 10 as 10)", "pedestal": "pedestal of the Hamming window in degrees",
    "rms_period": "RMS normalisation window in bars", "rms_len": "RMS normalisation window in bars",
    "short_length": "short average's length in bars", "dominant_cycle": "dominant cycle period in bars",
    "fast_len": "fast average's length in bars", "slow_len": "slow average's length in bars",
    "samp_per": "sampling interval in bars (one sample every samp_per bars)",
    "stoch_period": "stochastic window in bars", "norm_len": "normalisation window in bars",
    "period_min": "minimum cut-off period in bars", "beta": "speed coefficient (higher follows fast moves)",
    "cycle_period": "cycle (stochastic) window in bars", "fast_period": "fast MACD period in bars",
    "slow_period": "slow MACD period in bars", "num_lags": "number of lags", "delta": "half-bandwidth fraction",
    "fraction": "fraction of the peak/valley average that sets the bands", "window_len": "DFT window in bars",
    "fundamental": "fundamental cycle period in bars", "predict": "bars predicted ahead",
    "min_length": "shortest cycle period in bars", "max_length": "longest cycle period in bars (> 0)",
    "lower_bound": "shortest cycle period in bars", "upper_bound": "longest cycle period in bars",
    "lower": "shortest cycle period in bars", "upper": "longest cycle period in bars",
    "bars_fwd": "bars predicted ahead", "length1": "trend window in bars",
    "length2": "rate-of-change window in bars", "q": "prediction gain",
    "short_period": "short average's period in bars", "long_period": "long average's period in bars",
    "rsi_length": "RSI window in bars", "smooth_length": "smoothing window in bars",
    "gain_limit": "largest error-correcting gain tried (in tenths)", "d": "fractional differencing order",
    "highest_len": "window of the highest absolute derivative in bars", "avg_len": "averaging window in bars",
    "band_edge": "band edge period in bars", "num_sds": "band width in standard deviations",
    "str_length": "smoothed true range window in bars", "num_strs": "channel width in smoothed true ranges",
    "bins": "number of price bins", "tenkan": "conversion line window in bars", "kijun": "base line window in bars",
    "senkou_b": "leading span B window in bars", "ema_period": "middle line EMA period in bars",
    "atr_period": "ATR period in bars", "multiplier": "band distance in ATRs", "offset": "Gaussian centre, 0..1",
    "sigma": "Gaussian width", "mult_bb": "Bollinger band width in standard deviations",
    "mult_kc": "Keltner channel width in ATRs", "n1": "channel EMA period", "n2": "average EMA period",
    "n3": "signal SMA period", "fastlimit": "fastest alpha (0..1, not below slowlimit)",
    "slowlimit": "slowest alpha (0..1, not above fastlimit)", "swing_strength": "bars on each side of a swing point",
    "gain": "process noise q, added to the error variance each bar", "noise": "measurement noise r", "mode": "the filter's SwissMode",
    "observations": "the observations, oldest first: returns, not prices (non-finite ones are dropped)",
    "observation": "one observation: a return, not a price", "n_states": "number of hidden states",
    "max_iter": "most EM iterations", "fit_lambdas": "also fit a per-state scale lambda",
    "params": "a Gaussian HMM (GaussianHmmParamsPy, e.g. fit_gaussian_hmm(...).params)",
    "current_state_probs": "the current probability of each state (n_states finite values >= 0)",
    "horizon": "steps ahead (0 is taken as 1)", "regime_id": "0 bull, 1 bear, 2 high volatility, 3 low volatility, 4 + k other k (not BullBearHMM's codes)",
    "s": "underlying price", "k": "strike price", "r": "risk-free rate per year, continuously compounded, "
    "as a decimal (0.065 = 6.5 %)", "t": "time to expiry in years (<= 0: at expiry)",
    "is_call": "true for a call, false for a put", "market_price": "the option's market price",
    "spot": "underlying price", "strike": "strike price", "strikes": "the chain's strikes",
    "ce_ltp": "call last traded price per strike", "pe_ltp": "put last traded price per strike",
    "ce_oi": "call open interest per strike, in contracts", "pe_oi": "put open interest per strike, in contracts",
    "ce_gamma": "call gamma per strike (per unit of the underlying)", "pe_gamma": "put gamma per strike",
    "net_gex": "net gamma exposure per strike", "lot_size": "contract lot size in units",
    "n": "number of strikes wanted", "symbol": "NSE symbol, e.g. \"NIFTY\"",
    "net_profit": "one test's net profit",
}
# Where a name means something else in one item (a function and its object share the row).
BS_SIGMA = "volatility per year as a decimal (0.2 = 20 %; negative gives NaN)"
ITEM_ARGS = {**{n: {"sigma": BS_SIGMA} for n in ("bs_call_price", "bs_put_price", "bs_delta", "bs_gamma", "bs_theta",
                                                 "bs_rho", "bs_vega")},
             "fracdiff": {"threshold": "weight cut-off: weights below it in size are dropped"},
             "marketstate": {"threshold": "angle change in degrees a bar below which the market trends"},
             "systemevaluator": {"series": "closed-trade results (profit > 0, loss < 0)",
                                 "input": "one closed trade's result (profit > 0, loss < 0)"},
             "BullBearHMM": {"price": "one bar's return as a fraction (0.01 = 1 %), not a price"},
             "fit_gaussian_hmm": {"n_states": "number of hidden states, at most 64 (more fails before any work: "
                                              "\"n_states must be at most 64, got N\")"},
             **{n: {"params": "a Gaussian HMM (GaussianHmmParamsPy, e.g. fit_gaussian_hmm(...).params) of at "
                              "most 2048 states (more fails before any work: \"n_states must be at most 2048, "
                              "got N\")"}
                for n in ("gaussian_hmm_forecast_state", "gaussian_hmm_forecast_vol")}}


# ---- result fields, by record (per item where a field means something else) -----------------------

FIELDS = {
    "AlligatorResult": {"jaw": "13-bar smoothed mean as of 8 bars back", "teeth": "8-bar, as of 5 bars back",
                        "lips": "5-bar, as of 3 bars back"},
    "AroonResult": {"up": "Aroon up, 0..100", "down": "Aroon down, 0..100"},
    "AtrTsResult": {"stop": "the trailing stop", "direction": "1 long (stop below), -1 short (stop above)"},
    "BbandsResult": {"upper": "upper band", "middle": "middle band", "lower": "lower band"},
    "CyberCycleFeaturesResult": {"cycle": "Cyber Cycle", "trigger": "its trigger (the previous cycle)",
                                 "cycle_momentum": "cycle minus its previous value (0.0 while that is exactly 0.0)",
                                 "trigger_signal": "sign of cycle - trigger: 1.0 or -1.0 (the sign of a zero kept)"},
    "CyberCycleResult": {"value": "the cycle", "trigger": "its trigger line"},
    "CycleTrendAnalyticsResult": {"cycle": "x minus its simple average over min_length bars (fewer at the start)",
                                  "trend": "x minus its simple average over min_length + 1 bars"},
    "DonchianResult": {"upper": "highest high", "middle": "mid-point", "lower": "lowest low"},
    "EhlersLoopsResult": {"price_rms": "price in RMS units", "vol_rms": "volume in RMS units"},
    "EmdResult": {"trend": "band-passed trend", "upper": "peak average band", "lower": "valley average band"},
    "FlagPatternResult": {"id": "pattern number", "is_bull": "bull flag", "pole_start_bar": "bar index, from 0",
                          "pole_end_bar": "bar index, from 0", "flag_start_bar": "bar index, from 0",
                          "flag_end_bar": "the breakout bar's count, from 1 (its index + 1, as bar_index)",
                          "pole_length": "price move of the pole",
                          "pole_length_atr": "in average ranges", "breakout_confirmed": "flag broken",
                          "breakout_price": "price of the breakout"},
    "FlipEventResult": {"is_bearish": "flip to bearish", "price": "swing price", "bar": "bar index, from 0",
                        "structure_strength": "the flipped structure's higher-high (lower-low) count"},
    "FractalsResult": {"bearish": "the middle high of the last five bars is above the other four",
                       "bullish": "the middle low of the last five bars is below the other four"},
    "GaussianHmmDiagnosticsPy": {
        "pseudo_residuals": "per finite observation: the normal quantile of its filtered distribution function",
        "decode_weighted_means": "per finite observation: state-probability-weighted mean",
        "decode_weighted_vols": "per finite observation: mixture standard deviation",
        "decode_weighted_lambdas": "per finite observation: weighted lambda",
        "forecast_state_h1": "state probabilities one step after the last observation",
        "forecast_vol_h1": "mixture standard deviation one step ahead",
        "forecast_mean_h1": "expected observation one step ahead"},
    "GaussianHmmParamsPy": {"n_states": "n, the number of hidden states", "delta": "initial state probabilities (n)",
                            "gamma_flat": "transition matrix, row-major n x n: gamma_flat[i * n + j] = P(i -> j)",
                            "means": "per-state means (n)", "stds": "per-state standard deviations (n)",
                            "lambdas": "per-state scale (empty: 1.0 each, Gaussian)"},
    "GaussianHmmFitResultPy": {
        "params": "the fitted model", "log_likelihood": "log-likelihood of the finite observations",
        "aic": "Akaike information criterion", "bic": "Bayesian information criterion",
        "iterations": "EM iterations run",
        "viterbi_path": "most probable state per FINITE observation (shorter than the input when some were dropped)",
        "smooth_probs_flat": "smoothed state probabilities, row-major T x n (T finite observations)",
        "n_observations": "T, the finite observations used"},
    "SwingPointResult": {"bar": "bar index, from 0", "price": "swing price", "is_high": "a swing high"},
    "MarketStructureStateResult": {"bias": "0 neutral, 1 bullish, 2 bearish",
                                   "last_swing_high": "latest swing high or None",
                                   "last_swing_low": "latest swing low or None",
                                   "current_flip": "latest change of structure or None",
                                   "swing_depth_used": "the swing strength in use (saturates at 2^32 - 1)",
                                   "bar_index": "bars given so far, this one included (1 on the first bar)"},
    "HsPatternResult": {"id": "pattern number", "is_bearish": "head and shoulders (true) or inverse",
                        "height": "head to neckline", "height_atr": "in average ranges", "score": "quality score, 0..100",
                        "breakout_confirmed": "neckline broken"},
    "GeometricNextResult": {"market_structure": "the market-structure state", "flag": "a flag found at this bar",
                            "hs": "a head and shoulders found at this bar"},
    "GexResult": {"ce_gex": "call gamma exposure for a 1 % move", "pe_gex": "put gamma exposure (negative)",
                  "net_gex": "ce_gex + pe_gex"},
    "GriffithsDominantCycleFeaturesResult": {"dominant_cycle": "dominant cycle period in bars"},
    "HeikinAshiResult": {"open": "HA open", "high": "HA high", "low": "HA low", "close": "HA close"},
    "HtSineResult": {"sine": "sine of the dominant cycle phase", "leadsine": "sine 45 degrees ahead"},
    "HurstFeaturesResult": {"persistence": "Hurst exponent estimate",
                            "regime_label": "-1 below 0.45 (mean-reverting), 1 above 0.55 (trending), 0 between; "
                                            "-99 where the exponent is NaN"},
    "IchimokuResult": {"tenkan": "conversion line", "kijun": "base line", "senkou_a": "leading span A (not shifted)",
                       "senkou_b": "leading span B (not shifted)"},
    "InstantaneousTrendlineFeaturesResult": {"trend": "the trendline t",
                                             "strength": "min(|x - t| / max(|x|, 1e-8), 1)"},
    "KeltnerResult": {"upper": "middle + multiplier x ATR", "middle": "EMA of the typical price (H + L + C) / 3",
                      "lower": "middle - multiplier x ATR"},
    "MacdResult": {"macd": "fast EMA - slow EMA", "signal": "EMA of macd", "histogram": "macd - signal"},
    "MamaResult": {"mama": "MESA adaptive moving average", "fama": "following adaptive average"},
    "OIZonesResult": {"resistance_strikes": "strikes of the largest call open interest, largest first",
                      "support_strikes": "strikes of the largest put open interest, largest first"},
    "PairsRotationResult": {"ratio": "the close high-passed, super-smoothed, over its RMS",
                            "angle": "the same of the open"},
    "PhasorResult": {"in_phase": "in-phase component", "quadrature": "quadrature component"},
    "PivotPointsResult": {"p": "pivot (H + L + C) / 3 of the previous bar", "r1": "first resistance",
                          "s1": "first support", "r2": "second resistance", "s2": "second support"},
    "PmaResult": {"pma": "projected moving average", "predict": "its projection"},
    "RegimeFeaturesResult": {"regime_vector": "five slots, one of them 1.0", "regime_label": "regime_id"},
    "StochResult": {"k": "slow %K, 0..100", "d": "slow %D, 0..100"},
    "StraddleResult": {"atm_strike": "strike nearest to spot", "straddle_premium": "call + put price there",
                       "implied_move_pct": "premium as a percentage of spot"},
    "SuperTrendResult": {"value": "the lower band in an up trend, the upper band in a down trend",
                         "direction": "1 up trend, -1 down trend"},
    "SystemEvaluatorResult": {"average_win_loss_ratio": "average win / average loss",
                              "average_trade": "net result per trade", "profit_factor": "gross profit / gross loss",
                              "percent_winners": "winning fraction, 0..1",
                              "breakeven_profit_factor": "(1 - w) / w",
                              "weighted_average_trade": "average_trade x average_win_loss_ratio",
                              "theoretical_consecutive_losers": "losing streak of probability 0.27 %"},
    "TrendRocResult": {"trend": "trend value", "roc": "its rate of change"},
    "TrendflexFeaturesResult": {"trendflex": "Trendflex value"},
    "UdmaResult": {"fast": "fast average of the samples", "slow": "slow average of the samples"},
    "UltimateBandsResult": {"upper": "middle + num_sds deviations", "middle": "UltimateSmoother",
                            "lower": "middle - num_sds deviations"},
    "UltimateChannelResult": {"upper": "center + num_strs smoothed true ranges", "center": "UltimateSmoother",
                              "lower": "center - num_strs smoothed true ranges"},
    "VolumeProfileResult": {"poc": "point of control (price bin of most volume)", "vah": "always 0.0",
                            "val": "always 0.0"},
    "VortexResult": {"plus": "VI+", "minus": "VI-"},
    "VossPredictorResult": {"filt": "band-pass filter", "voss": "Voss predictor"},
    "WaveTrendResult": {"wt1": "WaveTrend line", "wt2": "signal: SMA of wt1 over n3 bars"},
    "ZeroLagResult": {"value": "zero-lag EMA", "trigger": "plain EMA"},
}
ITEM_FIELDS = {
    "ttmsqueeze": {"value": "momentum histogram", "direction": "1 squeezed (Bollinger inside Keltner), 0 not"},
}

# ---- costs: the items whose work per bar (or per call) grows with an argument ----------------------
# Every item without a row here does a fixed amount of work per bar whatever its arguments (over
# whole vectors: per element). A row names the arguments the work grows with (in backticks), the
# bound where the code enforces one, and times that are bounds with room (twice or more) over what
# bench/binding_costs.py measures (its cases start with the item's name; bench/README.md lists the
# times with their date), so that another machine or load stays inside them. One row per function;
# its object shares it, as above.

COST_TIMES = ("The times are bounds with room over those of bench/binding_costs.py on a shared 8-core Xeon (times: "
              "bench/README.md).")
# An object that steps a function's indicator shows the function's times.
OBJECT_COST_TIMES = ("The times are the function's of the same name: bounds with room over those of "
                     "bench/binding_costs.py on a shared 8-core Xeon (times: bench/README.md); each call of a method "
                     "from Python adds under 1 us for a float and under 2 us for a record, more for a row of values.")


def _walked(arg, how, small, large):
    """A window of `arg` values walked on every bar, timed at `arg` 100 and 1,000."""
    return "O(`%s`) per bar (%s); 10^5 bars: under %s s at `%s` 100, under %s s at 1,000" % (arg, how, small, arg,
                                                                                             large)


def _rescanned(small, large):
    """The extreme trackers of willr and aroon after their first NaN."""
    return ("O(1) per bar, amortised, until a high or low is NaN; from then on the window is rescanned whenever "
            "its extreme leaves it: up to O(`period`) per bar on a trending series; 10^5 falling bars after a NaN: "
            "under %s s at `period` 100, under %s s at 1,000" % (small, large))


def _griffiths(lower, upper, row, small, large):
    return ("O(`length` x P) per bar, P = `%s` - `%s` + 1 periods (the power at every period from the `length` "
            "coefficients%s); tables of 2 x `length` x P values, `length` x P at most 2^27 (2 GiB; more fails with "
            "\"capacity overflow\" once the window first fills; at that cap a bar takes under 1 s); 10^5 bars at "
            "`length` 100: under %s s at 101 periods, under %s s at 1,001" % (upper, lower, row, small, large))


FIR_BOUND = " at most 2^28 (more fails: \"capacity overflow\")"
FORECAST_COST = ("O(n^3 x log2(`horizon`)), n the states of `params`, at most 2,048 (more fails before any work): "
                 "the transition matrix is raised to `horizon` by repeated squaring, at most 62 products of n x n "
                 "matrices, fewer once the powers settle; 2,048 states: under 0.5 s at `horizon` 1, under 10 s at 2, "
                 "under a minute at 1,000 and under 5 minutes at 2^32 - 1 (a chain whose powers never settle)")
COSTS = {
    # windows walked on every bar
    "wma": _walked("period", "the weighted window is summed afresh, by the function many bars side by side in "
                             "vector lanes", "0.02", "0.03") + ", under 0.3 s at 10,000",
    "kama": _walked("period", "the one-bar changes of the window are added up again", "0.02", "0.03"),
    "cci": _walked("period", "the mean deviation is summed over the window", "0.05", "0.2"),
    "hma": _walked("period", "weighted averages of `period`, `period` / 2 and sqrt(`period`) values, each summed "
                             "afresh", "0.05", "0.3"),
    "alma": _walked("period", "the Gaussian-weighted window is summed afresh", "0.03", "0.3")
    + "; `period`" + FIR_BOUND,
    "dsma": _walked("period", "the mean square of the last `period` filtered values is summed afresh", "0.03",
                    "0.3"),
    "frama": _walked("length", "the highs and lows of both halves of the window are scanned", "0.1", "1"),
    "projectedmovingaverage": _walked("period", "the regression sums the window", "0.2", "0.5"),
    "cg": _walked("period", "the weighted sums run over the window", "0.05", "0.3"),
    "choppinessindex": _walked("period", "the window's true ranges are summed and its extremes scanned", "0.1",
                               "0.5"),
    "correlationtrend": _walked("length", "the correlation is summed over the window", "0.05", "0.5"),
    "dmh": _walked("length", "the Hann-weighted average is summed over the window", "0.03", "0.3"),
    "rocketrsi": _walked("rsi_length", "the window's rises and falls are summed afresh", "0.1", "0.5"),
    "rsih": _walked("length", "the Hann-weighted rises and falls are summed afresh", "0.1", "0.5"),
    "trendflex": _walked("length", "the deviations from the window's values are summed afresh", "0.05", "0.2"),
    "trendflex_features": _walked("length", "the deviations from the window's values are summed afresh", "0.2",
                                  "0.5"),
    "reflex": _walked("length", "the deviations from the window's line are summed afresh", "0.05", "0.5"),
    "hurstexponent": _walked("length", "the mean, the cumulative range and the deviation run over the window",
                             "0.2", "1"),
    "hurst_features": _walked("period", "the mean, the cumulative range and the deviation run over the window",
                              "0.2", "1"),
    "hamming": _walked("period", "the weighted window is summed afresh from bar `period` on", "0.05", "0.2")
    + "; `period`" + FIR_BOUND,
    "hann": _walked("period", "the weighted window is summed afresh from bar `period` on", "0.05", "0.2")
    + "; `period`" + FIR_BOUND,
    "trianglefilter": _walked("length", "the weighted window is summed afresh from bar `length` on", "0.05",
                              "0.2") + "; `length`" + FIR_BOUND,
    "madh": "O(`short_length` + `dominant_cycle`) per bar (Hann windows of `short_length` and `short_length` + "
            "`dominant_cycle` / 2 bars, each summed afresh); 10^5 bars at `short_length` 8: under 0.05 s at "
            "`dominant_cycle` 100, under 0.2 s at 1,000; each window" + FIR_BOUND,
    "undersampleddoublema": "O(`fast_len` + `slow_len`) per bar (two Hann windows, each summed afresh); 10^5 bars "
                            "at `fast_len` 10: under 0.2 s at `slow_len` 100, under 0.3 s at 1,000; each window"
                            + FIR_BOUND,
    "truncatedbandpass": _walked("length", "the band-pass is run afresh over the window", "0.1", "1"),
    "vosspredictor": "O(`predict`) per bar (a weighted sum of the last 3 x `predict` values); 10^5 bars: under 0.3 s "
                     "at `predict` 100, under 2 s at 1,000",
    "correlationcycle": _walked("period", "two correlations are summed over the window", "0.3", "2"),
    "marketstate": _walked("period", "the correlation cycle's two correlations are summed over the window", "0.2",
                           "1"),
    "ttmsqueeze": _walked("period", "the momentum's regression sums the window", "0.2", "0.5"),
    "volumeprofile": "O(`period` + `bins`) per bar (the window is binned afresh; O(`period` log `period`) when "
                     "`bins` exceeds the bars held); 10^5 bars at `bins` 10: under 0.5 s at `period` 100, under 3 s "
                     "at 1,000",
    "fracdiff": "O(L) per bar from bar L on, L the number of weights: more as `threshold` falls (at `d` 0.4: 55 at "
                "1e-3, 1,458 at 1e-5), at most 10,001 (`threshold` is raised to 1e-12, which at `d` 0.4 gives "
                "10,001); 10^5 bars at `d` 0.4: under 0.03 s at `threshold` 1e-3, under 1 s at 1e-5, under 3 s at "
                "1e-12",
    "market_structure_batch": "O(`swing_strength`) per bar (the window of 2 x `swing_strength` + 1 bars is "
                              "scanned for a rival of its middle bar, whole on flat bars); 10^5 flat bars: under 1 s "
                              "at `swing_strength` 100, under 2 s at 1,000",
    "GeometricPatternScanner": "O(`swing_strength`) per bar plus the living patterns (at most 80 pivots held; "
                               "memory bounded the same way); 10^5 steps of a random walk: under 0.5 s at "
                               "`swing_strength` 2, 100 and 1,000",
    "willr": _rescanned("0.1", "0.5"),
    "aroon": _rescanned("0.2", "0.5"),
    "zerolag": "O(log(`gain_limit`)) per bar: the best of the 2 x `gain_limit` + 1 gains is found by binary search "
               "(`gain_limit` saturates at 2^31 - 1: at most about 100 gains tried); 10^5 bars: under 0.2 s at "
               "`gain_limit` 50 and at 2^31",
    # quadratic windows, spectra and correlograms
    "noiseelimination": "O(`period`^2) per bar from bar `period` on (every pair of the window is compared); 10^4 "
                        "bars: under 0.2 s at `period` 100, under 20 s at 1,000",
    "ehlersfilter": "O(`length`^2) per bar from bar 2 x `length` - 1 on (each of the newest `length` values is "
                    "weighed by its distances to the `length` - 1 before it); 10^4 bars: under 0.3 s at `length` "
                    "100, under 20 s at 1,000",
    "ehlersautocorrelation": "O(`num_lags` x `length`) per bar (each lag's correlation is summed over the window; a "
                             "`length` beyond the bars seen costs what they cost), and a row of `num_lags` values "
                             "per bar; 10^5 bars at `num_lags` 100: under 10 s at `length` 100, under 100 s at 1,000",
    "fourierdominantcycle": "O(`window_len`) per bar with a large factor (the power at each of the 43 periods 8..50 "
                            "is summed over the window; tables of 86 x `window_len` values); 10^5 bars: under 2 s at "
                            "`window_len` 100, under 20 s at 1,000",
    "griffithsspectrum": _griffiths("lower_bound", "upper_bound", ", and a row of P values per bar", "5", "50"),
    "griffithsdominantcycle": _griffiths("lower_bound", "upper_bound", "", "3", "30"),
    "griffiths_dominant_cycle_features": _griffiths("lower", "upper", "", "3", "30"),
    "griffithspredictor": "O(`length` x `bars_fwd`) per bar (the predictor is run `bars_fwd` steps ahead, fewer once "
                          "its output repeats); `bars_fwd` at most 2^28 (more fails: \"capacity overflow\"); 10^5 "
                          "bars at `length` 100: under 3 s at `bars_fwd` 100, under 30 s at 1,000",
    # models and chains
    "fit_gaussian_hmm": "O(`max_iter` x T x n^2), T the finite `observations` and n the states (`n_states`, at most "
                        "64), plus O(`max_iter` x n x T) with `fit_lambdas` (about 150 passes over the observations "
                        "per state and iteration); fewer iterations once the likelihood settles; memory O(T x n); "
                        "20,000 observations, 100 iterations: under 1 s at 2 states, under 5 s at 8, under 100 s at 2 "
                        "with `fit_lambdas`; 20 iterations at 64 states: under 30 s",
    "gaussian_hmm_diagnostics": "O(T x n^2 + n^3), T the finite `observations` and n the states of `params` (the "
                                "forward, backward and Viterbi passes, then one-step forecasts), at most 2,048 states "
                                "(more fails before any work); memory O(T x n), 1.4 GB at 20,000 "
                                "observations and 2,048 states; 20,000 observations: under 10 s at 128 states, under "
                                "50 s at 256, under 200 s at 512, under 20 minutes at 1,024, under 2 hours at 2,048",
    "gaussian_hmm_forecast_state": FORECAST_COST,
    "gaussian_hmm_forecast_vol": FORECAST_COST,
    "GaussianHmmFilterPy": "O(n^2) per `next`, n the states of `params` (no cap beyond the record given); 1,000 "
                           "steps: under 0.01 s at 64 states, under 1 s at 512, under 30 s at 2,048",
    "max_pain": "O(s^2) for s `strikes` (each strike's payout is summed over the whole chain); under 0.01 s at 1,000 "
                "strikes, under 1 s at 10,000, under 100 s at 100,000",
    "oi_zones": "O(s log s) for s `strikes` (both sides are sorted by open interest); under 0.02 s at 100,000 "
                "strikes",
    "RobustnessEvaluator": "`add_test_result` O(1), but every result is kept (memory grows with them); "
                           "`calculate_score` sorts them all: O(k log k) for k results, under 0.5 s at 10^6",
}

# ---- items: what each computes, its warm-up, its NaN rule ---------------------------------------
# One row per function; the object stepping the same indicator shares it (object_row).

SKIP, REPEAT, IGNORED, CARRIED = "skip", "repeat", "ignored", "carried"

ITEMS = {
    # averages
    "sma": ("simple moving average of the last `period` values (of all so far before `period` are in)", "0", SKIP),
    "ema": ("exponential moving average, alpha 2 / (period + 1), started at the first value", "0", SKIP),
    "wma": ("linearly weighted moving average of the last `period` values (of all so far before `period` are "
            "in)", "0", "window:period"),
    "dema": ("double exponential moving average, 2 EMA - EMA(EMA)", "2 * period - 2", SKIP),
    "tema": ("triple exponential moving average", "0", SKIP),
    "t3": ("Tillson T3: six EMAs combined with the volume factor", "6 * period - 6", SKIP),
    "kama": ("Kaufman adaptive moving average", "period", SKIP),
    "hma": ("Hull moving average: WMA(2 WMA(n/2) - WMA(n), sqrt n)", "0", "window:period + isqrt(period) - 1"),
    "alma": ("Arnaud Legoux moving average: Gaussian weights over `period` values", "0", "window:period"),
    "dsma": ("deviation-scaled moving average (Ehlers): alpha follows the scaled deviation", "0", SKIP),
    "frama": ("fractal adaptive moving average of the close, from high and low ranges", "0", SKIP),
    "mama": ("MESA adaptive moving average and its following average", "0", SKIP),
    "alligator": ("Bill Williams' alligator: smoothed means of 13, 8 and 5 bars, shifted 8, 5 and 3 bars into "
                  "the past", "7", SKIP),
    "ehlerswma4": ("four-bar weighted average (4 x + 3 x1 + 2 x2 + x3) / 10", "0", "window:4"),
    "projectedmovingaverage": ("projected moving average: SMA plus its regression slope", "0", "window:period + 2"),
    "undersampleddoublema": ("fast and slow Hann filters of the price sampled every `samp_per` bars (and on the "
                             "first bar), held in between", "0", IGNORED),
    "zerolag": ("zero-lag EMA: EMA plus the error-correcting gain that fits best", "0", SKIP),
    # momentum
    "adx": ("average directional index (Wilder)", "2 * period - 1", SKIP),
    "aroon": ("Aroon up and down: bars since the highest high and the lowest low", "period", IGNORED),
    "cci": ("commodity channel index of the typical price", "period - 1", SKIP),
    "macd": ("MACD of EMAs, its signal and histogram", "max(fast, slow) + signal - 2 if signal else max(fast, slow)",
             SKIP),
    "mom": ("momentum: value minus the value `period` bars back", "period", "window:period + 1"),
    "roc": ("rate of change in percent over `period` bars", "period", "window:period + 1"),
    "rsi": ("relative strength index (Wilder), 0..100", "period", SKIP),
    "stoch": ("slow stochastic %K and %D, 0..100", "max(fastk, 1) + slowk + max(slowd, 1) - 3",
              "high low: ignored; close: skip"),
    "willr": ("Williams %R, -100..0", "period - 1", "high low: ignored; close: window:1"),
    "amdetector": ("AM detector (Ehlers): mean of the last `avg_len` envelopes, each the largest |close - open| "
                   "of the last `highest_len` bars", "0", IGNORED),
    "cg": ("centre of gravity (Ehlers): -sum (i + 1) v_i / sum v_i over the last `period` values", "0",
           "window:period"),
    "choppinessindex": ("choppiness index, 0..100: high choppy, low trending", "0", IGNORED),
    "continuationindex": ("continuation index (Ehlers), -1..1", "0", SKIP),
    "correlationtrend": ("correlation of the values with a rising line over `length` bars, -1..1", "0", IGNORED),
    "cyberneticoscillator": ("cybernetic oscillator (Ehlers): band-passed, RMS-normalised", "0", SKIP),
    "dmh": ("directional movement with Hann window (Ehlers)", "0", SKIP),
    "ehlersstochastic": ("Ehlers' stochastic of the roofing-filtered series", "0", SKIP),
    "ehlersultimateoscillator": ("Ehlers' ultimate oscillator", "0", SKIP),
    "fisher": ("Fisher transform of the normalised series", "0", SKIP),
    "fisherhighpass": ("Fisher transform of the high-passed, normalised series", "0", SKIP),
    "fmdemodulator": ("FM demodulator (Ehlers): 10 x (close - open) limited to -1..1, super-smoothed", "0", SKIP),
    "inversefisher": ("inverse Fisher transform", "0", SKIP),
    "laguerreoscillator": ("Laguerre oscillator (Ehlers), RMS-normalised", "0", SKIP),
    "laguerrersi": ("Laguerre RSI, 0..1", "0", SKIP),
    "mad": ("moving average difference (Ehlers), percent", "0", SKIP),
    "madh": ("moving average difference with Hann windows (Ehlers)", "0", IGNORED),
    "mesastochastic": ("MESA stochastic of the roofing-filtered series", "0", SKIP),
    "ocpricersi": ("Wilder's RSI of the open-close midpoint", "period", SKIP),
    "recursivemedianoscillator": ("recursive median oscillator (Ehlers)", "0", SKIP),
    "reflex": ("reflex oscillator (Ehlers)", "0", SKIP),
    "reversionindex": ("reversion index (Ehlers) and its rate of change", "0", SKIP),
    "rocketrsi": ("Rocket RSI (Ehlers): Fisher transform of a smoothed RSI", "0", SKIP),
    "rsih": ("RSI with Hann-weighted differences (Ehlers), -1..1", "0", IGNORED),
    "stc": ("Schaff trend cycle, 0..100", "0", SKIP),
    "syntheticoscillator": ("synthetic oscillator (Ehlers)", "0", SKIP),
    "trendflex": ("trendflex oscillator (Ehlers)", "0", SKIP),
    "universaloscillator": ("universal oscillator (Ehlers)", "0", SKIP),
    "usi": ("ultimate strength index (Ehlers)", "0", SKIP),
    "vortex": ("vortex indicator VI+ and VI-", "0", "high low: skip; close: ignored"),
    "wavetrend": ("WaveTrend oscillator and its signal", "0", SKIP),
    # volatility, bands and stops
    "atr": ("average true range, exponentially smoothed (alpha 2 / (period + 1)), seeded by the first true "
            "range", "0", SKIP),
    "atrts": ("ATR trailing stop: `multiplier` ATRs from the close, only tightening", "0",
              SKIP),
    "donchian": ("Donchian channel of the last `period` highs and lows", "0", IGNORED),
    "ichimoku": ("Ichimoku lines (spans not shifted ahead)", "0", IGNORED),
    "keltner": ("Keltner channel: EMA of the typical price +- multiplier x exponential average true range", "0",
                SKIP),
    "sar": ("parabolic SAR", "1", IGNORED),
    "supertrend": ("SuperTrend: `multiplier` ATRs around the bar's midpoint, bands that only tighten", "0",
                   SKIP),
    "ttmsqueeze": ("TTM squeeze: momentum histogram and whether Bollinger bands sit inside the Keltner channel",
                   "0", SKIP),
    "ultimate_bands": ("UltimateSmoother with deviation bands (Ehlers)", "0", SKIP),
    "ultimate_channel": ("UltimateSmoother with smoothed true range channel (Ehlers)", "0", SKIP),
    # volume
    "ad": ("Chaikin accumulation/distribution line", "0", SKIP),
    "adosc": ("Chaikin A/D oscillator: fast EMA - slow EMA of the A/D line", "max(fast, slow) - 1", SKIP),
    "anchored_vwap": ("volume-weighted average price since the last anchor", "0", SKIP),
    "ehlersloops": ("Ehlers loops: price and volume in RMS units", "0", SKIP),
    "obv": ("on-balance volume", "0", SKIP),
    "volumeprofile": ("rolling volume profile: point of control over `period` bars in `bins` bins", "0", IGNORED),
    # statistics
    "fracdiff": ("fractional differencing of order d (weights down to the threshold)", "fracdiff_weights(d, threshold) - 1",
                 SKIP),
    "hurstexponent": ("Hurst exponent ln(R / S) / ln(n) of the last `length` values (0.5 for a flat window)",
                      "length - 1", "window:length"),
    # cycles and filters
    "bandpass": ("two-pole band-pass filter (Ehlers)", "0", SKIP),
    "butterworth2": ("two-pole Butterworth low-pass filter", "0", SKIP),
    "butterworth3": ("three-pole Butterworth low-pass filter", "0", SKIP),
    "channelcycle": ("channel cycle (Ehlers) and its trigger", "0", SKIP),
    "classiclaguerre": ("classic four-element Laguerre filter", "0", SKIP),
    "correlationcycle": ("correlation cycle (Ehlers): correlation with a cosine and a sine", "0", IGNORED),
    "cybercycle": ("Cyber Cycle (Ehlers) and its trigger", "0", SKIP),
    "cycletrendanalytics": ("the value minus its simple averages over min_length and min_length + 1 bars",
                            "0", SKIP),
    "ehlersautocorrelation": ("autocorrelation at lags 1..num_lags over `length` bars: a row per bar", "0", SKIP),
    "ehlersfilter": ("Ehlers' nonlinear filter", "0", "window:2 * length - 1"),
    "emd": ("empirical mode decomposition (Ehlers): band-passed trend and peak/valley bands", "0", SKIP),
    "fourierdominantcycle": ("dominant cycle period, 8..50 bars, from a DFT of the high-passed price", "0", SKIP),
    "fourierseries": ("Fourier series model of the fundamental and two harmonics", "0", SKIP),
    "gaussian": ("Gaussian low-pass filter of 1 to 4 poles", "0", SKIP),
    "generalizedlaguerre": ("generalised Laguerre filter", "0", SKIP),
    "griffithsdominantcycle": ("dominant cycle from the Griffiths spectrum", "0", SKIP),
    "griffithspredictor": ("Griffiths predictor `bars_fwd` bars ahead", "0", SKIP),
    "griffithsspectrum": ("Griffiths spectrum per period lower_bound..upper_bound: a row per bar", "0", SKIP),
    "hamming": ("FIR filter with a Hamming window", "0", "window:period"),
    "hann": ("FIR filter with a Hann window", "0", "window:period"),
    "highpass": ("two-pole high-pass filter: keeps cycles shorter than about `period` bars (0.0 on bars 1-3)",
                 "0", SKIP),
    "homodynediscriminator": ("dominant cycle period by the homodyne discriminator", "0", SKIP),
    "htdcperiod": ("Hilbert transform dominant cycle period (TA-Lib HT_DCPERIOD)", "32", SKIP),
    "htdcphase": ("Hilbert transform dominant cycle phase (HT_DCPHASE)", "63", SKIP),
    "htphasor": ("Hilbert transform phasor components (HT_PHASOR)", "32", SKIP),
    "htsine": ("Hilbert transform sine wave (HT_SINE)", "63", SKIP),
    "httrendmode": ("Hilbert transform trend mode: 1 trend, 0 cycle (HT_TRENDMODE)", "63", SKIP),
    "instantaneoustrendline": ("instantaneous trendline (Ehlers)", "0", SKIP),
    "kalmanfilter": ("scalar Kalman smoother of a random-walk level; the first value passes", "0", SKIP),
    "laguerrefilter": ("Laguerre filter (Ehlers, 2022)", "0", SKIP),
    "marketstate": ("market state (Ehlers): +1 or -1 (the angle's sign) while the correlation-cycle angle moves "
                    "less than `threshold` degrees a bar, else 0", "0", IGNORED),
    "noiseelimination": ("noise elimination technology (Ehlers): Kendall correlation", "0", IGNORED),
    "oneeurofilter": ("one-euro filter: a low-pass whose cut-off rises with speed", "0", SKIP),
    "pairsrotation": ("pairs rotation (Ehlers): close and open each band-limited and RMS-normalised", "0", SKIP),
    "phasor": ("phasor analysis (Ehlers): in-phase and quadrature", "0", "window:16"),
    "precisiontrend": ("precision trend analysis (Ehlers): trend and its rate of change", "0", SKIP),
    "recursivemedian": ("recursive median filter (Ehlers)", "0", SKIP),
    "roofingfilter": ("roofing filter: high-pass then super smoother", "0", SKIP),
    "simplepredictor": ("simple predictor (Ehlers)", "0", SKIP),
    "sinewave": ("sine wave indicator (Ehlers): sine and lead sine", "0", "window:16"),
    "supersmoother": ("two-pole super smoother (Ehlers)", "0", SKIP),
    "swiss_army_knife": ("Swiss army knife filter (Ehlers) in the chosen mode", "0", SKIP),
    "trianglefilter": ("FIR filter with a triangular window", "0", "window:length"),
    "truncatedbandpass": ("band-pass filter truncated to `length` bars", "0", "window:length + 2"),
    "ultimatesmoother": ("UltimateSmoother (Ehlers)", "0", SKIP),
    "vosspredictor": ("Voss predictor and its band-pass filter", "0", SKIP),
    # regimes and features
    "cyber_cycle_features": ("features of the Cyber Cycle", "0", SKIP),
    "griffiths_dominant_cycle_features": ("dominant cycle feature", "0", SKIP),
    "hurst_features": ("Hurst persistence and its regime label", "max(period, 2) - 1", "window:period"),
    "instantaneous_trendline_features": ("trendline and price's distance from it", "0", SKIP),
    "trendflex_features": ("Trendflex feature", "0", SKIP),
    "regime_to_features": ("five-slot one-hot vector of a regime: regime_id 0 bull, 1 bear, 2 high volatility, "
                           "3 low volatility, 4 + k other k; the 1.0 sits at slot regime_id for 0..3 and at "
                           "slot min(k, 4) for other k", None, "none"),
    "fit_gaussian_hmm": ("fits a Gaussian HMM to returns by expectation-maximisation (Baum-Welch)", None, "no_nan"),
    "gaussian_hmm_diagnostics": ("model checks of a fitted HMM over returns: pseudo-residuals, weighted "
                                 "summaries, one-step forecasts", None, "no_nan"),
    "gaussian_hmm_forecast_state": ("state probabilities `horizon` steps ahead: current_state_probs x "
                                    "gamma^horizon", None, "raises"),
    "gaussian_hmm_forecast_vol": ("the standard deviation of the observation `horizon` steps ahead: with p = "
                                  "current_state_probs x gamma^horizon and m = sum p_i mean_i, "
                                  "sqrt(sum p_i (var_i + (mean_i - m)^2)), var_i = std_i^2 (the variance of "
                                  "the state's generalised normal when lambdas are given)", None, "raises"),
    "systemevaluator": ("running statistics of closed-trade results", "0", REPEAT),
    # market structure and patterns
    "fractals": ("Bill Williams fractals", None, IGNORED),
    "market_structure_batch": ("market structure: swing points, bias and changes of structure", "0", IGNORED),
    "pivot_points": ("classic pivot points of the previous bar", "0", "window:2"),
    "heikin_ashi": ("Heikin-Ashi candles", "0", SKIP),
    # options
    "bs_call_price": ("Black-Scholes price of a European call, no dividends", None, "nan"),
    "bs_put_price": ("Black-Scholes price of a European put, no dividends", None, "nan"),
    "bs_delta": ("Black-Scholes delta", None, "nan"),
    "bs_gamma": ("Black-Scholes gamma", None, "nan"),
    "bs_theta": ("Black-Scholes theta per calendar day (the yearly rate / 365)", None, "nan"),
    "bs_rho": ("Black-Scholes rho per unit of r (not per percentage point)", None, "nan"),
    "bs_vega": ("Black-Scholes vega per unit of sigma (not per percentage point)", None, "nan"),
    "implied_vol": ("implied volatility per year as a decimal; None where no volatility gives the price", None,
                    "nan"),
    "atm_straddle": ("the straddle at the strike nearest to spot", None,
                     "spot: straddle_spot; ce_ltp pe_ltp: some_nan; strikes: straddle_strikes"),
    "chain_pcr": ("put/call open interest ratio of the chain (0 with no call open)", None, "none"),
    "strike_pcr": ("put/call open interest ratio per strike", None, "none"),
    "gex_per_strike": ("gamma exposure per strike for a 1 % move: oi x gamma x spot x lot x 0.01", None,
                       "spot: nan; ce_gamma pe_gamma: some_nan; strikes: no_nan"),
    "gex_flip_strike": ("the lower strike of the first sign change of net_gex", None,
                        "strikes: flip_strike; net_gex: no_nan"),
    "max_pain": ("the strike at which option holders' total payout is smallest", None, "pain_strike"),
    "moneyness": ("a call's view of `strike`: \"ITM\" below 0.998 spot, \"OTM\" above 1.002 spot, else \"ATM\"", None,
                  "no_nan"),
    "nse_lot_size": ("NSE lot size of a symbol, None if unknown", None, "none"),
    "nse_risk_free_rate": ("the risk-free rate used for NSE options, per year as a decimal", None, "none"),
    "oi_zones": ("the `n` strikes of largest call and put open interest", None, "some_nan"),
    "synthetic_futures": ("put-call parity price per strike: ce_ltp - pe_ltp + strike", None, "some_nan"),
    # objects without a function of their own
    "BullBearHMM": ("two-state regime of one-bar returns (Viterbi score so far, never revised): 1 bull, 2 bear", "0",
                    SKIP),
    "GaussianHmmFilterPy": ("forward filter of a Gaussian HMM: state probabilities after each observation", "0",
                            REPEAT),
    "GeometricPatternScanner": ("market structure with bull/bear flags and head-and-shoulders patterns", "0",
                                IGNORED),
    "RobustnessEvaluator": ("score of repeated tests: median net profit (of an even count, the lower middle one) / "
                            "best (0 when the best is not positive)", "0", CARRIED),
}
# What prices near the largest double give where an intermediate sum or product passes it (the
# same bars times 2^-64 give the exact values): tools/doc_figures_custom.py overflow.
MEASURED_IN_ROBUSTNESS = " (measurements: docs/robustness.md)."
OVERFLOWS = {n: text + MEASURED_IN_ROBUSTNESS for n, text in {
    "willr": "Prices near the largest double overflow its arithmetic: the result is -inf where 100 x (highest high - "
             "close) passes the largest double (most bars of a walk between 1e308 and 1.7e308, whose index is "
             "-100 to 0) and NaN where the window's range does (a high of 1.7e308 with a low of -1.7e308), and a "
             "value again once such bars have left the window",
    "stoch": "Prices near the largest double overflow its arithmetic: %K and %D are +inf where 100 x (close - lowest "
             "low) passes the largest double (most bars of a walk between 1e308 and 1.7e308) and NaN where the "
             "window's range does (a high of 1.7e308 with a low of -1.7e308), and values again once such bars have "
             "left the windows",
    "rsi": "A one-bar change that passes the largest double (a close of 0.9e308 next to one of -0.9e308) makes the "
           "smoothed loss or gain +inf for good: every later result is 0 after such a fall, 100 after such a rise and "
           "NaN after both, where the exact index moves on",
    "adx": "Bars near the largest double overflow its smoothed sums for good: after one bar of 1.7e308 among prices "
           "near 100 every result is NaN, over closes of both signs near 1e308 every result is 0, and after a high of "
           "1.7e308 with a low of -1.7e308 every result is off the exact index",
    "kama": "Where the window's sum of one-bar changes passes the largest double (a close of 0.9e308 next to one of "
            "-0.9e308) the efficiency ratio is taken as 0 and the average moves at its slowest, so every later result "
            "is off the exact average",
    "atr": "A bar whose true range passes the largest double (a high of 1.7e308 with a low of -1.7e308, or a close of "
           "0.9e308 next to one of -0.9e308) makes the average +inf for good, where the exact average is finite",
    "atrts": "A bar whose true range passes the largest double (a high of 1.7e308 with a low of -1.7e308, or a close "
             "of 0.9e308 next to one of -0.9e308) makes the average true range +inf for good, and every later stop "
             "+inf or -inf",
    "supertrend": "Bars near the largest double overflow it: the value is +inf where high + low passes the largest "
                  "double (every bar of a walk between 1e308 and 1.7e308), and a bar whose true range passes it (a "
                  "high of 1.7e308 with a low of -1.7e308) makes the average true range +inf for good and every later "
                  "value +inf, -inf or NaN",
    "keltner": "Bars near the largest double overflow it for good: a bar whose high + low + close passes the largest "
               "double (one bar of 1.7e308 among prices near 100) makes every later field infinite or NaN, and a bar "
               "whose true range passes it (a high of 1.7e308 with a low of -1.7e308) every later band +inf or -inf, "
               "where the exact ones are finite",
    "sma": "A window whose sum passes the largest double gives +inf or -inf though its mean is finite (a window of 14 "
           "values whose mean is above about 1.3e307)",
    "wma": "A window whose weighted sum passes the largest double gives +inf, -inf or NaN while it holds those values "
           "(from the fifth bar of a walk between 1e307 and 1.7e307 at `period` 14 on, and while the window holds "
           "one value of 1.7e308 among prices near 100)",
    "dema": "Prices whose first `period` values sum past the largest double (a walk between 1e307 and 1.7e307 at "
            "`period` 14) give NaN on every row: that sum seeds its first average, and so both",
    "tema": "NaN where 3 x its first average passes the largest double (every bar of a walk between 1e308 and "
            "1.7e308)",
    "macd": "Prices whose first `slow` values sum past the largest double (a walk between 1e307 and 1.7e307 at 12, 26 "
            "and 9) give NaN on every row: that sum seeds the slow average",
    "donchian": "`middle` is +inf where `upper` + `lower` passes the largest double (every bar of a walk between "
                "1e308 and 1.7e308), though the midpoint is finite",
}.items()}

NOTES = {
    "fracdiff": "d is clamped to 0..1 and the threshold raised to at least 1e-12; at most 10,001 weights.",
    "cycletrendanalytics": "Only the lengths min_length and min_length + 1 are computed; max_length not above "
                           "min_length fails (TessalineError \"index out of bounds\").",
    "griffithsspectrum": "lower_bound above upper_bound + 1 fails from the first bar (TessalineError \"capacity "
                         "overflow\"); lower_bound = upper_bound + 1 gives empty rows.",
    "mama": "slowlimit above fastlimit (or a NaN limit) fails from the sixth bar: TessalineError; an object "
            "is then poisoned and every later call raises.",
    "pivot_points": "The first bar has no previous bar: every field is 0.0 there.",
    "fit_gaussian_hmm": "Feed returns, not prices, e.g. percent log returns: "
                        "`r = 100 * numpy.diff(numpy.log(close)); m = fit_gaussian_hmm(r, 2, 100, False)`. "
                        "Non-finite observations are dropped first: viterbi_path and smooth_probs_flat cover "
                        "the T finite observations only. To align them with dates (`dates[1:]` as r has one value "
                        "less than close): `keep = numpy.isfinite(r); "
                        "states = dict(zip(dates[1:][keep], m.viterbi_path))`; "
                        "`numpy.reshape(m.smooth_probs_flat, (m.n_observations, m.params.n_states))` is T x n.",
    "gaussian_hmm_diagnostics": "Non-finite observations are dropped first: the per-observation fields cover "
                                "the finite observations only.",
    "BullBearHMM": "Feed one-bar returns as fractions, not prices: prices sit far from both states' means and "
                   "give bear for ever. Example: `h = BullBearHMM.bull_bear(); "
                   "codes = [h.next(c1 / c0 - 1) for c0, c1 in zip(closes, closes[1:])]`. A NaN bar gives 0 "
                   "(the empty value) and leaves the scores.",
    "GaussianHmmFilterPy": "Feed the returns the model was fitted on (same scale). Example: "
                           "`m = fit_gaussian_hmm(r, 2, 100, False); f = GaussianHmmFilterPy.from_params(m.params); "
                           "p = [f.next(x) for x in r]`.",
    "RobustnessEvaluator": "A NaN net profit is kept and sorts after every number: it counts in the median's "
                           "position for good.",
    "volumeprofile": "vah and val are always 0.0 (point of control only).",
    "moneyness": "A NaN spot or strike gives \"ATM\".",
    "implied_vol": "A NaN argument gives NaN, not None.",
    "zerolag": "gain_limit is in tenths: 50 tries gains -5.0..5.0.",
    "hurst_features": "A warm-up result is persistence NaN and regime_label -99.",
    "ichimoku": "The leading spans are given at the bar they are computed, not shifted `kijun` bars ahead.",
    "stoch": "A window without range (flat prices) gives %K 50 (TA-Lib 0). " + OVERFLOWS["stoch"],
    "rsi": "A window without change (flat prices) gives 100 (TA-Lib 0). " + OVERFLOWS["rsi"],
    "adx": "A window without range (flat prices) gives NaN (TA-Lib 0). " + OVERFLOWS["adx"],
    **{n: OVERFLOWS[n] for n in ("willr", "kama", "atr", "atrts", "supertrend", "keltner", "sma", "wma", "dema", "tema",
                                 "macd", "donchian")},
    **{n: ("The window's running sum of squares is added up again from the window when the rounding it may carry "
           "could pass about 7e-10 of it (such a bar costs O(window)); a square that is not finite is counted apart, "
           "the sum being +inf or NaN while the window holds it: a value that dwarfs the rest (one 1e10 among prices "
           "near 10) leaves nothing behind once it has left the window (its rounding once stayed in the sum for "
           "good).")
       for n in ("ultimate_bands", "laguerreoscillator", "cyberneticoscillator", "ehlersultimateoscillator",
                 "syntheticoscillator")},
    "continuationindex": "The window's running sum of |d| is added up again from the window when the rounding it may "
                         "carry could pass about 7e-10 of it (such a bar costs O(length)); a |d| that is not finite "
                         "is counted apart: a |d| that dwarfs the rest leaves nothing behind in that sum once it has "
                         "left the window. The index itself keeps a huge value's trace while the two smoothers whose "
                         "difference is d carry it (they decay, they do not forget): one 1e10 among prices near 10 "
                         "moves it by more than 0.1 on at most 8 x `length` rows after it, and by more than 1e-9 on at "
                         "most 13 x `length`, at `length` 20 to 80 with `gamma` 0.5 (`order` 2) or 0.8 (`order` 4); "
                         "where the Laguerre elements decay more slowly than the window the trace is longer: by more "
                         "than 0.1 on at most 180 rows at `length` 10 with `gamma` 0.8, and 450 at `length` 10 to 40 "
                         "with `gamma` 0.9 and `order` 8 (measurements: docs/robustness.md).",
    "ttmsqueeze": "The deviation's sum and sum of squares of the close are running sums about a value of the "
                  "window, added up again from it when their rounding may pass 4.7e-10 of the window's spread (such a "
                  "bar costs O(period)): a close that dwarfs the rest (one 1e10 among prices near 10) leaves nothing "
                  "behind once it has left the window (it once held the squeeze flag at 0 for good). The average of "
                  "the close is a running sum that is added up again from its window when its rounding may pass "
                  "7e-10 of the window's magnitude: a close of 1e20 among prices near 10 leaves nothing behind in the "
                  "momentum once it has left.",
    "fourierseries": "The band powers are running sums over `fundamental` bars that forget a value once it has left. "
                     "The band-passes are recursive filters: an infinity stays in them as in an exponential average "
                     "(the next result is infinite, every later one NaN), and a finite value gives NaN for as long as "
                     "a band's trace of it squared overflows (1,341 bars for 1e200 at `fundamental` 9). A finite value "
                     "that dwarfs the rest (1e20 among prices near 100) fades as they decay, below 1e-9 of the "
                     "result's typical size (the median |result| of the call without it) within 250 x `fundamental` "
                     "bars, except with `fundamental` 3 to 8, where a band of period 1 or 2 has its pole on the unit "
                     "circle and never decays: the result keeps such a 1e20's trace for good, at a size that varies "
                     "by series, and 20,000 bars later still differs from the call without it by more than its "
                     "typical size (measurements: docs/robustness.md).",
    "cci": "The running total of the typical prices is added up again from the window when the rounding it may "
           "carry could pass about 7e-10 of the sum of their magnitudes; an infinite typical price is counted apart "
           "(0 while the window holds infinite ones of one sign, NaN while it holds both or a NaN one, from a +inf "
           "high and a -inf low): a typical price that dwarfs the rest (one 1e10 among prices near 10) leaves "
           "nothing behind once it has left the window (it once moved every later value by up to 6e-5 of it). Bars "
           "of finite prices give a finite typical price, and a window whose total or whose sum of deviations "
           "passes the largest double takes its value from its prices scaled by 2^-64: within 20 + `period` / 2 "
           "units of 2^-53 x the window's largest typical price / (0.015 x its mean deviation) of the value "
           "computed exactly, in rational arithmetic, and within 1e-10 on walks of 1% steps between 1e308 and "
           "1.7e308 at periods 14 and 50; the same walks times 2^-64, whose windows keep their running total, give "
           "a value within 2e-9 of it (measurements: docs/robustness.md).",
}


# Warm-ups whose expression names a helper or reads poorly, in words (the expression is what the
# tests measure).
WARM_UP_WORDS = {
    "macd": "the first max(`fast`, `slow`) + `signal` - 2 results are empty on clean data (max(`fast`, `slow`) at "
            "`signal` 0)",
    "fracdiff": "the first K - 1 results are empty on clean data, K being the number of weights: w_0 = 1, then "
                "w_k = -w_(k-1) x (d - k + 1) / k for k = 1, 2, ... while |w_k| is at least the threshold, at most "
                "10,001 weights (K is 1 at d = 0, 2 at d = 1, 55 at d = 0.4 with threshold 1e-3, 282 with 1e-4)",
}


# Arguments at which every result is empty on clean data (a window of no value, or of too few
# for the indicator): the condition, and the same in words.
ALL_EMPTY = {
    **{n: ("period == 0", "`period` 0") for n in ("sma", "dema", "t3", "kama", "bandpass", "channelcycle", "emd",
                                                   "projectedmovingaverage", "swiss_army_knife", "ttmsqueeze",
                                                   "vosspredictor")},
    **{n: ("period < 2", "`period` 0 or 1") for n in ("rsi", "adx", "aroon", "cci", "willr", "ocpricersi",
                                                       "choppinessindex", "noiseelimination")},
    "macd": ("fast == 0 or slow == 0", "`fast` or `slow` 0"),
    "adosc": ("fast == 0 or slow == 0", "`fast` or `slow` 0"),
    "stoch": ("slowk == 0", "`slowk` 0"),
    "amdetector": ("highest_len == 0 or avg_len == 0", "`highest_len` or `avg_len` 0"),
    "mad": ("short_period == 0 or long_period == 0", "`short_period` or `long_period` 0"),
    "syntheticoscillator": ("lower_bound == 0 or upper_bound == 0", "`lower_bound` or `upper_bound` 0"),
    "continuationindex": ("length == 0", "`length` 0"),
    "hurstexponent": ("length == 0", "`length` 0"),
    "recursivemedianoscillator": ("hp_period == 0", "`hp_period` 0"),
    "fourierseries": ("fundamental < 3", "`fundamental` 0, 1 or 2"),
    "ehlersautocorrelation": ("num_lags == 0", "`num_lags` 0 (rows without values)"),
}


def all_empty(name, args):
    """Whether every result of the item is empty on clean data at these arguments (by name)."""
    rule = ALL_EMPTY.get(row_name(name))
    return rule is not None and warm_up(rule[0], args)


def fracdiff_weights(d, threshold):
    """The number of fractional differencing weights (as FracDiff counts them)."""
    d = min(max(d, 0.0), 1.0) if d == d else d
    threshold = max(threshold, 1e-12)
    w, count = 1.0, 1
    for k in range(1, 10001):
        w = -w * (d - k + 1.0) / k
        if abs(w) < threshold:
            break
        count += 1
    return count


def warm_up_text(name):
    """The warm-up sentence of an item, or None for one without a warm-up."""
    warm = row(name)[1]
    if warm is None:
        return None
    if row_name(name) in WARM_UP_WORDS:
        text = WARM_UP_WORDS[row_name(name)] + "."
    elif warm == "0":
        text = "a value from the first bar."
    else:
        text = "the first `%s` results are empty on clean data." % warm
    rule = ALL_EMPTY.get(row_name(name))
    return text + (" Every result is empty at %s." % rule[1] if rule else "")


def warm_up(expression, args):
    """The warm-up expression's value at the given arguments (by name)."""
    return eval(expression, {"__builtins__": {}, "isqrt": math.isqrt, "max": max, "fracdiff_weights": fracdiff_weights},
                dict(args))


# ---- rendering ---------------------------------------------------------------------------------------

NAN_TEXT = {
    SKIP: "the bar gives the empty value (NaN; 0 in integer fields, false in flags) and the indicator is not "
          "stepped: every later result is what a call without that bar gives",
    REPEAT: "the bar repeats the previous result and the indicator is not stepped",
    IGNORED: "no NaN comes out (the bars whose window holds the NaN are computed around it), and once it is out "
             "of the window the results are those of clean data (to rounding)",
    CARRIED: "no NaN comes out, but the bar is taken in with the NaN (compared or counted around it), so later "
             "results differ from clean data's and from a call without that bar",
    "window": "NaN on that bar and on later bars while it is in use, at most {k} bars from it; then the results "
              "of clean data (to rounding)",
    "nan": "NaN in every float of the result",
    "some_nan": "NaN in the results that read it",
    "no_nan": "no NaN comes out",
    "raises": "the call raises TessalineError",
    "none": "none: it takes no float",
    # Rules of one item each, whose outcome the words above would only half say.
    "straddle_spot": "every distance to it is NaN, so no strike is nearer than another and the first is taken: "
                     "its `atm_strike` and `straddle_premium`, with a NaN `implied_move_pct`",
    "straddle_strikes": "a strike at a NaN or infinite distance from spot is never the nearest, so no NaN comes out "
                        "unless no strike is at a finite distance (the first strike is then taken, a NaN "
                        "`atm_strike` if it is NaN)",
    "flip_strike": "NaN when the first sign change starts at the NaN strike (the one returned), and a NaN strike "
                   "elsewhere is not read",
    "pain_strike": "a NaN strike is neither above nor below any expiry, so its payout is 0 and it is the result "
                   "(NaN) unless an earlier strike's payout is 0 too, and it adds nothing to the other strikes' "
                   "payouts",
}
# What one NaN (the second element of a vector) gives under an item's own rule, in the words
# above: the outcome python/tests/test_help_texts.py measures.
NAN_MEASURED = {"straddle_spot": "some_nan", "straddle_strikes": "no_nan", "flip_strike": "nan", "pain_strike": "nan"}


def row(name):
    """The item's row: (meaning, warm-up, NaN rule); an object's is its function's."""
    if row_name(name) not in ITEMS:
        raise KeyError("tessaline_python/_docs.py has no row for %s" % name)
    return ITEMS[row_name(name)]


def row_name(name):
    """The name of the row an item uses: its own, or the function's an object steps."""
    return name if name in ITEMS else object_row(name)


SNAKE_OBJECTS = {"AnchoredVwap", "HeikinAshi", "PivotPoints", "SwissArmyKnife", "UltimateBands", "UltimateChannel"}


def object_row(name):
    """The function an object shares its row with."""
    snake = re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()
    if name == "MarketStructure":
        return "market_structure_batch"
    if name.endswith("FeatureExtractor"):
        return re.sub(r"(?<!^)(?=[A-Z])", "_", name[:-len("FeatureExtractor")]).lower() + "_features"
    return snake if name in SNAKE_OBJECTS else name.lower()


def nan_rules(name):
    """{input name or None: rule}: None covers every input not named."""
    rule = row(name)[2]
    if ":" not in rule or rule.startswith("window:"):
        return {None: rule}
    out = {}
    for part in rule.split(";"):
        names, r = part.split(":", 1)
        for n in names.split():
            out[n] = r.strip()
    return out


def rule_text(rule):
    if rule.startswith("window:"):
        return NAN_TEXT["window"].format(k="`%s`" % rule[len("window:"):])
    return NAN_TEXT[rule]


def nan_text(name):
    rules = nan_rules(name)
    if list(rules) == [None]:
        return rule_text(rules[None])
    by_rule = {}
    for n, r in rules.items():
        by_rule.setdefault(r, []).append(n)
    return "; ".join("in %s: %s" % (" or ".join("`%s`" % n for n in names), rule_text(r))
                     for r, names in by_rule.items())


def arg_meaning(item_name, arg):
    meaning = ITEM_ARGS.get(row_name(item_name), {}).get(arg) or ARGS.get(arg)
    if meaning is None:
        raise KeyError("tessaline_python/_docs.py does not say what %s's argument %s is" % (item_name, arg))
    return meaning


def record_of(t):
    """The record a result type holds (through sequences and optionals), or None."""
    while isinstance(t, (_wire.Sequence, _wire.Optional)):
        t = t.element if isinstance(t, _wire.Sequence) else t.inner
    return t if isinstance(t, _wire.RecordType) else None


def field_meaning(record, field, item=None):
    """What a record's field holds (in the results of `item`, where it means something else there)."""
    own = ITEM_FIELDS.get(row_name(item), {}) if item else {}
    return own.get(field, FIELDS.get(record, {}).get(field.rstrip("_"), ""))


def field_lines(name, ret):
    rec = record_of(ret)
    if rec is None:
        return []
    return ["  %s (%r): %s" % (f, t, field_meaning(rec.name, f, name)) for f, t in rec.fields]


def record_places(items):
    """{record name: (returned by, taken by, held in)}: the labels of the calls that
    return it (alone or in a sequence), of the calls that take it, and the record
    fields that hold it, for every record the items use."""
    places = {}

    def add(types, slot, label):
        for name in dict.fromkeys(rec.name for rec in map(record_of, types) if rec is not None):
            places.setdefault(name, ([], [], []))[slot].append(label)

    for i in items:
        if i.kind in (0, 1, 7):  # function, method, constructor
            label = i.name if i.kind == 0 else i.owner if i.name == "new" else "%s.%s" % (i.owner, i.name)
            add([i.ret], 0, label)
            add([t for _, t in i.args], 1, label)
        elif i.kind == 2:  # record
            for f, t, _ in i.fields:
                add([t], 2, "%s.%s" % (i.name, f))
    return {name: [sorted(labels, key=lambda label: (label[:1].isupper(), label)) for labels in lists]
            for name, lists in places.items()}


UNUSED_RECORD = ("Returned by no function or method: the library's interface description declares it (the loader "
                 "checks that description whole), but nothing returns it; Bollinger bands are the `bbands` "
                 "plug-in's.")


def record_text(name, fields, places):
    """A record's text, help()'s and the reference's: where it occurs (from
    record_places), then [(field, type, meaning)] of its `fields` [(name, type)] in order."""
    returned, taken, held = places.get(name, ([], [], []))
    where = ["%s %s." % (what, ", ".join("`%s`" % p for p in labels))
             for what, labels in (("Returned by", returned), ("Taken by", taken), ("Held in", held)) if labels]
    users = list(dict.fromkeys(label.split(".")[0] for label in returned))
    rows = []
    for f, t in fields:
        others = {}
        for u in users:
            if f in ITEM_FIELDS.get(row_name(u), {}):
                others.setdefault(field_meaning(name, f, u), []).append("`%s`" % u)
        rows.append((f, t, "; ".join([field_meaning(name, f)] + ["from %s: %s" % (" and ".join(us), m)
                                                                 for m, us in others.items()])))
    return " ".join(where) or UNUSED_RECORD, rows


def record_doc(where, rows):
    """help() of a record class (a named tuple), from record_text: where it occurs, then its fields in order."""
    return "\n".join([where, "", "Fields, in order:"] + ["  %s (%r): %s" % r for r in rows])


def signature(label, args, ret):
    return "%s(%s) -> %r" % (label, ", ".join("%s: %r" % a for a in args), ret)


def text_signature(name, args, bound=None):
    """The call's signature as CPython reads it from the head of a built-in's
    documentation, for inspect.signature and editors: `name(a, b)` and a line `--`.
    Every argument is positional or keyword and none is optional; `bound` is "$self"
    for a method and "$type" for a class method (left out of the bound call's
    signature)."""
    return "%s(%s)\n--\n\n" % (name, ", ".join(([bound] if bound else []) + [a for a, _ in args]))


def call_lines(name, calls):
    """Each call's arguments under its label, then the result fields."""
    lines = []
    for label, call_args, _ in calls:
        if call_args:
            lines += ["", "%s arguments, in order:" % label]
            lines += ["  %s (%r): %s" % (a, t, arg_meaning(name, a)) for a, t in call_args]
    fields = [line for _, _, ret in calls for line in field_lines(name, ret)]
    return lines + (["", "Result fields:"] + fields if fields else [])


def body(name, calls):
    """The text after the signatures: meaning, arguments of each call, result fields,
    warm-up, NaN rule, cost and notes. `calls` is [(label, args, ret)] in order."""
    meaning, warm, _ = row(name)
    lines = [meaning[0].upper() + meaning[1:] + "."] + call_lines(name, calls) + [""]
    if warm is not None:
        lines += ["Warm-up: " + warm_up_text(name), ""]
    lines.append("NaN in an input: %s." % nan_text(name))
    if row_name(name) in COSTS:
        times = OBJECT_COST_TIMES if is_paired_object(name) else COST_TIMES
        lines += ["", "Cost: %s. %s" % (COSTS[row_name(name)], times)]
    notes = [NOTES[n] for n in dict.fromkeys((name, row_name(name))) if n in NOTES]
    if any(repr(t) in ("u32", "u64") for _, args, _ in calls for _, t in args):
        notes.append(INTEGER_NOTE)
    return lines + [line for note in notes for line in ("", note)]


def function_doc(item):
    return text_signature(item.name, item.args) + "\n".join(
        [signature(item.name, item.args, item.ret), ""] + body(item.name, [(item.name, item.args, item.ret)]))


def object_calls(name, members):
    """(label, args, ret) of each constructor and method of an object, constructors first."""
    ctors = [m for m in members if m.owner == name and m.kind == 7]
    methods = [m for m in members if m.owner == name and m.kind == 1]
    return ([(name if m.name == "new" else "%s.%s" % (name, m.name), m.args, m.ret) for m in ctors] +
            [(m.name, m.args, m.ret) for m in methods])


def is_paired_object(name):
    """An object that steps the indicator of a function (and gives what it gives)."""
    return name not in ITEMS and name[:1].isupper()


def object_doc(name, members):
    """The class's text; the class call's signature heads it where the object has a `new`
    constructor (an object made only by a named constructor cannot be called)."""
    calls = object_calls(name, members)
    new = [m for m in members if m.owner == name and m.kind == 7 and m.name == "new"]
    note = ["", OBJECT_NOTE] if is_paired_object(name) else []
    return (text_signature(name, new[0].args) if new else "") + "\n".join(
        [signature(*c) for c in calls] + [""] + body(name, calls) + note)


def method_doc(name, member):
    """A method's or named constructor's own text: its arguments and result fields;
    the rest is the class's."""
    named = member.kind == 7
    label = "%s.%s" % (name, member.name) if named else member.name
    return text_signature(member.name, member.args, "$type" if named else "$self") + "\n".join(
        [signature(label, member.args, member.ret)] + call_lines(name, [(label, member.args, member.ret)]) +
        ["", "See help(%s) for what it computes, its warm-up and its NaN rule." % name])
