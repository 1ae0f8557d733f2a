// The item table of tessaline_python: the one place where every item of the
// interface is declared. Each row below is expanded by several passes (this file
// has no include guard on purpose; include it only through interface.hpp and
// exports.cpp):
//
//   types pass    (interface.hpp)  record structs, the enumeration, their codecs
//   decls pass    (interface.hpp)  the internal batch function of each function row
//   exports pass  (exports.cpp)    the C exports, the LINKWELL_META_* description
//                                  symbols and the checksum exports
//
// After adding or changing a row, rebuild and regenerate the loader's golden list
// (python python/tessaline_python/_golden.py <path to libtessaline_python.so>),
// then review its diff: the Python module refuses a library that differs from it.
//
// Spelling: interface types are f64, u32, u64, i8, i32, boolean, text, seq<T>,
// opt<T>, a record name or an enumeration name. Names are written as the
// interface declares them; the upper-case spelling that the exported symbol
// names need is given beside them and checked against the first at compile time.
//
// Adding a plain function is ONE row:
//
//   TL_FUNCTION(sma, SMA, seq<f64>, (u64, period), (seq<f64>, series))
//
//   name, NAME, result type, then the arguments (type, name) in declared order.
//   The row declares `seq<f64> tessaline_python::sma(u64, seq<f64>)`; define it in
//   any source of this directory (arguments by value: the function owns them) and
//   the export linkwell_tessaline_python_fn_func_sma follows, running the call
//   guard (lifting in declared order, failures as status 2). A function that steps
//   a core indicator over its vectors is one line through the batch frame:
//
//     seq<f64> sma(u64 period, seq<f64> series) { return batch(SMA(period), as_is, nan_skipped(series)); }
//
//   (batch.hpp; functions_classic.cpp holds the classic ones). A function that runs
//   without the guard and never writes its status uses TL_FUNCTION_UNGUARDED;
//   its arguments must all be plain scalars.
//
// Rows for records and the enumeration:
//
//   TL_RECORD(SwingPointResult, SWINGPOINTRESULT, (u64, bar), (f64, price), (boolean, is_high))
//   TL_ENUM(SwissMode, SWISSMODE, EMA, SMA, ...)        variants in wire order from 1
//
//   A record field may carry documentation as a third element: (i32, regime_label, "...").
//   A record must come after the records it holds.
//
// Streaming objects join this table as ONE row each, in this shape:
//
//   TL_OBJECT(Macd, macd, MACD, documented, MACD,
//             (new, NEW, (u64, fast), (u64, slow), (u64, signal)),
//             (next, NEXT, MacdResult, macd_fields, (f64, input, nan_skipped)))
//
//   class name, its lower- and upper-case export spellings, `documented` (the
//   shared object documentation, meta::kObjectDoc) or `undocumented`, the core
//   type the object holds (as objects.cpp names it; a core named like its object
//   goes by its place under `ind`, e.g. ind::high_pass::HighPass), then the constructor (name, NAME, arguments: the core
//   is built from them in this order) and each method (name, NAME, result, the
//   selection that turns the core's step output into the result, arguments).
//   A method's arguments are the core's step input in declared order: one value
//   as it is, two, three or four numbers as the core's Pair, HLC or HLCV, or
//   whatever a core's `next` takes as they are. An argument written
//   (f64, name, nan_skipped) is one whose NaN the core would keep for good: a
//   NaN there gives the result's empty value and the core is not stepped (as
//   `nan_skipped` does in the batch functions). Optional hooks (a custom build
//   of the core from the lifted constructor arguments, a test before the lock)
//   are specialisations of objects::ObjectHooks, see objects.hpp.
//   The outer list expands with TL_FOR_EACH_B and each argument list with
//   TL_FOR_EACH (item_macros.hpp), so the two nest. objects.cpp expands the rows
//   into the INTERFACE_/CONSTRUCTOR_/METHOD_ description symbols, the checksum
//   exports of the constructor and the methods, and the constructor, method,
//   clone and free exports of the object frame (objects.hpp). The default below
//   keeps the other passes quiet.

#ifndef TL_RECORD
#define TL_RECORD(...)
#endif
#ifndef TL_ENUM
// Expands a row to nothing when the including pass has not defined this macro itself; the decls
// pass in interface.hpp defines only the function macros, so without this default the enumeration
// row would be left as ordinary tokens there and fail to compile. The variadic parameter takes a
// row of any length, whatever its variant count. The #undef lines at the end of this file remove
// every row macro, so the next inclusion starts from these defaults again and each pass picks up
// only the rows it defines.
#define TL_ENUM(...)
#endif
#ifndef TL_FUNCTION
// The types pass in interface.hpp defines only TL_RECORD and TL_ENUM, so here every function row,
// guarded or not, expands to nothing. That keeps the types pass to record structs, the enumeration
// and their reflection, with no function declarations. In the decls pass, interface.hpp defines
// TL_FUNCTION_UNGUARDED as TL_FUNCTION, so both kinds of row declare their function the same way
// there. A pass that wants function rows must define this macro before including the table.
#define TL_FUNCTION(...)
#endif
#ifndef TL_FUNCTION_UNGUARDED
// Needs its own default even in a pass that defines TL_FUNCTION, because the #ifndef checks each
// macro separately. Without it, a row such as the one for nse_risk_free_rate would stay an
// undefined function-like name at namespace scope and break the build. A pass that treats
// unguarded rows like guarded ones defines this macro in terms of TL_FUNCTION, as the decls pass
// in interface.hpp does. A pass that needs the difference defines it separately.
#define TL_FUNCTION_UNGUARDED(...)
#endif
#ifndef TL_OBJECT
// Neither pass in interface.hpp defines TL_OBJECT, so every object row vanishes there. The
// variadic parameter takes the whole row as it stands: nested parenthesised constructor and method
// lists with inner commas, a constructor with no arguments such as (new, NEW), or an object with
// several methods. A pass that defines TL_OBJECT has to handle all of these shapes through
// TL_FOR_EACH_B for the outer list and TL_FOR_EACH for each argument list.
#define TL_OBJECT(...)
#endif

// ---- Records (a record after the records it holds) -----------------------------

TL_RECORD(AlligatorResult, ALLIGATORRESULT, (f64, jaw), (f64, teeth), (f64, lips))
TL_RECORD(AroonResult, AROONRESULT, (f64, up), (f64, down))
TL_RECORD(AtrTsResult, ATRTSRESULT, (f64, stop), (i8, direction))
TL_RECORD(BbandsResult, BBANDSRESULT, (f64, upper), (f64, middle), (f64, lower))
TL_RECORD(CyberCycleFeaturesResult, CYBERCYCLEFEATURESRESULT, (f64, cycle), (f64, trigger), (f64, cycle_momentum),
          (f64, trigger_signal))
TL_RECORD(CyberCycleResult, CYBERCYCLERESULT, (f64, value), (f64, trigger))
TL_RECORD(CycleTrendAnalyticsResult, CYCLETRENDANALYTICSRESULT, (f64, cycle), (f64, trend))
TL_RECORD(DonchianResult, DONCHIANRESULT, (f64, upper), (f64, middle), (f64, lower))
TL_RECORD(EhlersLoopsResult, EHLERSLOOPSRESULT, (f64, price_rms), (f64, vol_rms))
TL_RECORD(EmdResult, EMDRESULT, (f64, trend), (f64, upper), (f64, lower))
TL_RECORD(FlagPatternResult, FLAGPATTERNRESULT, (u32, id), (boolean, is_bull), (u64, pole_start_bar),
          (u64, pole_end_bar), (u64, flag_start_bar), (u64, flag_end_bar), (f64, pole_length),
          (f64, pole_length_atr), (boolean, breakout_confirmed), (f64, breakout_price))
TL_RECORD(FlipEventResult, FLIPEVENTRESULT, (boolean, is_bearish), (f64, price), (u64, bar),
          (u32, structure_strength))
TL_RECORD(FractalsResult, FRACTALSRESULT, (boolean, bearish), (boolean, bullish))
TL_RECORD(GaussianHmmDiagnosticsPy, GAUSSIANHMMDIAGNOSTICSPY, (seq<f64>, pseudo_residuals),
          (seq<f64>, decode_weighted_means), (seq<f64>, decode_weighted_vols), (seq<f64>, decode_weighted_lambdas),
          (seq<f64>, forecast_state_h1), (f64, forecast_vol_h1), (f64, forecast_mean_h1))
TL_RECORD(GaussianHmmParamsPy, GAUSSIANHMMPARAMSPY, (u32, n_states), (seq<f64>, delta), (seq<f64>, gamma_flat),
          (seq<f64>, means), (seq<f64>, stds),
          (seq<f64>, lambdas, "Per-state \u03bb (empty \u2192 1.0 per state, Gaussian mode)."))
TL_RECORD(GaussianHmmFitResultPy, GAUSSIANHMMFITRESULTPY, (GaussianHmmParamsPy, params), (f64, log_likelihood),
          (f64, aic), (f64, bic), (u32, iterations), (seq<u32>, viterbi_path), (seq<f64>, smooth_probs_flat),
          (u32, n_observations))
TL_RECORD(SwingPointResult, SWINGPOINTRESULT, (u64, bar), (f64, price), (boolean, is_high))
TL_RECORD(MarketStructureStateResult, MARKETSTRUCTURESTATERESULT, (u32, bias),
          (opt<SwingPointResult>, last_swing_high), (opt<SwingPointResult>, last_swing_low),
          (opt<FlipEventResult>, current_flip), (u32, swing_depth_used), (u64, bar_index))
TL_RECORD(HsPatternResult, HSPATTERNRESULT, (u32, id), (boolean, is_bearish), (f64, height), (f64, height_atr),
          (f64, score), (boolean, breakout_confirmed))
TL_RECORD(GeometricNextResult, GEOMETRICNEXTRESULT, (MarketStructureStateResult, market_structure),
          (opt<FlagPatternResult>, flag), (opt<HsPatternResult>, hs))
TL_RECORD(GexResult, GEXRESULT, (f64, ce_gex), (f64, pe_gex), (f64, net_gex))
TL_RECORD(GriffithsDominantCycleFeaturesResult, GRIFFITHSDOMINANTCYCLEFEATURESRESULT, (f64, dominant_cycle))
TL_RECORD(HeikinAshiResult, HEIKINASHIRESULT, (f64, open), (f64, high), (f64, low), (f64, close))
TL_RECORD(HtSineResult, HTSINERESULT, (f64, sine), (f64, leadsine))
TL_RECORD(HurstFeaturesResult, HURSTFEATURESRESULT, (f64, persistence),
          (i32, regime_label,
           "-1 mean-reverting, 0 random, +1 trending (or None -> -99 sentinel for FFI simplicity in some consumers)"))
TL_RECORD(IchimokuResult, ICHIMOKURESULT, (f64, tenkan), (f64, kijun), (f64, senkou_a), (f64, senkou_b))
TL_RECORD(InstantaneousTrendlineFeaturesResult, INSTANTANEOUSTRENDLINEFEATURESRESULT, (f64, trend), (f64, strength))
TL_RECORD(KeltnerResult, KELTNERRESULT, (f64, upper), (f64, middle), (f64, lower))
TL_RECORD(MacdResult, MACDRESULT, (f64, macd), (f64, signal), (f64, histogram))
TL_RECORD(MamaResult, MAMARESULT, (f64, mama), (f64, fama))
TL_RECORD(OIZonesResult, OIZONESRESULT, (seq<f64>, resistance_strikes), (seq<f64>, support_strikes))
TL_RECORD(PairsRotationResult, PAIRSROTATIONRESULT, (f64, ratio), (f64, angle))
TL_RECORD(PhasorResult, PHASORRESULT, (f64, in_phase), (f64, quadrature))
TL_RECORD(PivotPointsResult, PIVOTPOINTSRESULT, (f64, p), (f64, r1), (f64, s1), (f64, r2), (f64, s2))
TL_RECORD(PmaResult, PMARESULT, (f64, pma), (f64, predict))
TL_RECORD(RegimeFeaturesResult, REGIMEFEATURESRESULT, (seq<f64>, regime_vector), (i32, regime_label))
TL_RECORD(StochResult, STOCHRESULT, (f64, k), (f64, d))
TL_RECORD(StraddleResult, STRADDLERESULT, (f64, atm_strike), (f64, straddle_premium), (f64, implied_move_pct))
TL_RECORD(SuperTrendResult, SUPERTRENDRESULT, (f64, value), (i8, direction))
TL_RECORD(SystemEvaluatorResult, SYSTEMEVALUATORRESULT, (f64, average_win_loss_ratio), (f64, average_trade),
          (f64, profit_factor), (f64, percent_winners), (f64, breakeven_profit_factor),
          (f64, weighted_average_trade), (f64, theoretical_consecutive_losers))
TL_RECORD(TrendRocResult, TRENDROCRESULT, (f64, trend), (f64, roc))
TL_RECORD(TrendflexFeaturesResult, TRENDFLEXFEATURESRESULT, (f64, trendflex))
TL_RECORD(UdmaResult, UDMARESULT, (f64, fast), (f64, slow))
TL_RECORD(UltimateBandsResult, ULTIMATEBANDSRESULT, (f64, upper), (f64, middle), (f64, lower))
TL_RECORD(UltimateChannelResult, ULTIMATECHANNELRESULT, (f64, upper), (f64, center), (f64, lower))
TL_RECORD(VolumeProfileResult, VOLUMEPROFILERESULT, (f64, poc), (f64, vah), (f64, val))
TL_RECORD(VortexResult, VORTEXRESULT, (f64, plus), (f64, minus))
TL_RECORD(VossPredictorResult, VOSSPREDICTORRESULT, (f64, filt), (f64, voss))
TL_RECORD(WaveTrendResult, WAVETRENDRESULT, (f64, wt1), (f64, wt2))
TL_RECORD(ZeroLagResult, ZEROLAGRESULT, (f64, value), (f64, trigger))

// ---- Enumeration ---------------------------------------------------------------

TL_ENUM(SwissMode, SWISSMODE, EMA, SMA, Gauss, Butterworth, Smooth, HighPass, TwoPoleHighPass, BandPass, BandStop)

// ---- Functions ---------------------------------------------------------------

TL_FUNCTION_UNGUARDED(nse_risk_free_rate, NSE_RISK_FREE_RATE, f64)
TL_FUNCTION(ad, AD, seq<f64>, (seq<f64>, high), (seq<f64>, low), (seq<f64>, close), (seq<f64>, volume))
TL_FUNCTION(adosc, ADOSC, seq<f64>, (seq<f64>, high), (seq<f64>, low), (seq<f64>, close), (seq<f64>, volume),
            (u64, fast), (u64, slow))
TL_FUNCTION(adx, ADX, seq<f64>, (u64, period), (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(aroon, AROON, seq<AroonResult>, (u64, period), (seq<f64>, high), (seq<f64>, low))
TL_FUNCTION(cci, CCI, seq<f64>, (u64, period), (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(dema, DEMA, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(ema, EMA, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(fit_gaussian_hmm, FIT_GAUSSIAN_HMM, GaussianHmmFitResultPy, (seq<f64>, observations), (u32, n_states),
            (u32, max_iter), (boolean, fit_lambdas))
TL_FUNCTION(gaussian_hmm_diagnostics, GAUSSIAN_HMM_DIAGNOSTICS, GaussianHmmDiagnosticsPy,
            (GaussianHmmParamsPy, params), (seq<f64>, observations))
TL_FUNCTION(gaussian_hmm_forecast_state, GAUSSIAN_HMM_FORECAST_STATE, seq<f64>, (GaussianHmmParamsPy, params),
            (seq<f64>, current_state_probs), (u32, horizon))
TL_FUNCTION(gaussian_hmm_forecast_vol, GAUSSIAN_HMM_FORECAST_VOL, f64, (GaussianHmmParamsPy, params),
            (seq<f64>, current_state_probs), (u32, horizon))
TL_FUNCTION(htdcperiod, HTDCPERIOD, seq<f64>, (seq<f64>, series))
TL_FUNCTION(htdcphase, HTDCPHASE, seq<f64>, (seq<f64>, series))
TL_FUNCTION(htphasor, HTPHASOR, seq<PhasorResult>, (seq<f64>, series))
TL_FUNCTION(htsine, HTSINE, seq<HtSineResult>, (seq<f64>, series))
TL_FUNCTION(httrendmode, HTTRENDMODE, seq<f64>, (seq<f64>, series))
TL_FUNCTION(kama, KAMA, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(macd, MACD, seq<MacdResult>, (u64, fast), (u64, slow), (u64, signal), (seq<f64>, series))
TL_FUNCTION(mom, MOM, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(obv, OBV, seq<f64>, (seq<f64>, price), (seq<f64>, volume))
TL_FUNCTION(roc, ROC, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(rsi, RSI, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(sar, SAR, seq<f64>, (f64, acceleration), (f64, maximum), (seq<f64>, high), (seq<f64>, low))
TL_FUNCTION(sma, SMA, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(stoch, STOCH, seq<StochResult>, (seq<f64>, high), (seq<f64>, low), (seq<f64>, close),
            (u64, fastk), (u64, slowk), (u64, slowd))
TL_FUNCTION(t3, T3, seq<f64>, (u64, period), (f64, v_factor), (seq<f64>, series))
TL_FUNCTION(tema, TEMA, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(willr, WILLR, seq<f64>, (u64, period), (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(wma, WMA, seq<f64>, (u64, period), (seq<f64>, series))

// Recursive filters
TL_FUNCTION(bandpass, BANDPASS, seq<f64>, (u64, period), (f64, bandwidth), (seq<f64>, series))
TL_FUNCTION(butterworth2, BUTTERWORTH2, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(butterworth3, BUTTERWORTH3, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(gaussian, GAUSSIAN, seq<f64>, (u64, period), (u64, poles), (seq<f64>, series))
TL_FUNCTION(highpass, HIGHPASS, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(roofingfilter, ROOFINGFILTER, seq<f64>, (u64, hp_period), (u64, ss_period), (seq<f64>, series))
TL_FUNCTION(supersmoother, SUPERSMOOTHER, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(ultimatesmoother, ULTIMATESMOOTHER, seq<f64>, (u64, period), (seq<f64>, series))

// Laguerre filters and windowed FIR filters
TL_FUNCTION(classiclaguerre, CLASSICLAGUERRE, seq<f64>, (f64, gamma), (seq<f64>, series))
TL_FUNCTION(continuationindex, CONTINUATIONINDEX, seq<f64>, (f64, gamma), (u64, order), (u64, length),
            (seq<f64>, series))
TL_FUNCTION(ehlersfilter, EHLERSFILTER, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(generalizedlaguerre, GENERALIZEDLAGUERRE, seq<f64>, (u64, length), (f64, gamma), (u64, order),
            (seq<f64>, series))
TL_FUNCTION(hamming, HAMMING, seq<f64>, (u64, period), (f64, pedestal), (seq<f64>, series))
TL_FUNCTION(hann, HANN, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(laguerrefilter, LAGUERREFILTER, seq<f64>, (u64, length), (f64, gamma), (seq<f64>, series))
TL_FUNCTION(laguerreoscillator, LAGUERREOSCILLATOR, seq<f64>, (u64, length), (f64, gamma), (u64, rms_period),
            (seq<f64>, series))
TL_FUNCTION(laguerrersi, LAGUERRERSI, seq<f64>, (f64, gamma), (seq<f64>, series))
TL_FUNCTION(madh, MADH, seq<f64>, (u64, short_length), (u64, dominant_cycle), (seq<f64>, series))
TL_FUNCTION(trianglefilter, TRIANGLEFILTER, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(undersampleddoublema, UNDERSAMPLEDDOUBLEMA, seq<UdmaResult>, (u64, fast_len), (u64, slow_len),
            (u64, samp_per), (seq<f64>, series))

// Stochastic and Fisher-transform oscillators, one-euro filter, system evaluator
TL_FUNCTION(ehlersstochastic, EHLERSSTOCHASTIC, seq<f64>, (u64, hp_period), (u64, ss_period), (u64, stoch_period),
            (seq<f64>, series))
TL_FUNCTION(fisher, FISHER, seq<f64>, (seq<f64>, series))
TL_FUNCTION(fisherhighpass, FISHERHIGHPASS, seq<f64>, (u64, hp_len), (u64, norm_len), (seq<f64>, series))
TL_FUNCTION(inversefisher, INVERSEFISHER, seq<f64>, (seq<f64>, series))
TL_FUNCTION(mesastochastic, MESASTOCHASTIC, seq<f64>, (u64, len), (u64, hp), (u64, ss), (seq<f64>, series))
TL_FUNCTION(oneeurofilter, ONEEUROFILTER, seq<f64>, (u64, period_min), (f64, beta), (seq<f64>, series))
TL_FUNCTION(stc, STC, seq<f64>, (u64, cycle_period), (u64, fast_period), (u64, slow_period), (seq<f64>, series))
TL_FUNCTION(systemevaluator, SYSTEMEVALUATOR, seq<SystemEvaluatorResult>, (seq<f64>, series))

// Band-pass, Fourier and correlation cycle tools
TL_FUNCTION(channelcycle, CHANNELCYCLE, seq<CyberCycleResult>, (u64, period), (seq<f64>, series))
TL_FUNCTION(correlationcycle, CORRELATIONCYCLE, seq<PhasorResult>, (u64, period), (seq<f64>, series))
TL_FUNCTION(ehlersautocorrelation, EHLERSAUTOCORRELATION, seq<seq<f64>>, (u64, length), (u64, num_lags),
            (seq<f64>, series))
TL_FUNCTION(emd, EMD, seq<EmdResult>, (u64, period), (f64, delta), (f64, fraction), (seq<f64>, series))
TL_FUNCTION(fourierdominantcycle, FOURIERDOMINANTCYCLE, seq<f64>, (u64, window_len), (seq<f64>, series))
TL_FUNCTION(fourierseries, FOURIERSERIES, seq<f64>, (u64, fundamental), (seq<f64>, series))
TL_FUNCTION(truncatedbandpass, TRUNCATEDBANDPASS, seq<f64>, (u64, period), (f64, bandwidth), (u64, length),
            (seq<f64>, series))
TL_FUNCTION(vosspredictor, VOSSPREDICTOR, seq<VossPredictorResult>, (u64, period), (u64, predict),
            (seq<f64>, series))

// Griffiths predictor tools, trend and state estimators
TL_FUNCTION(correlationtrend, CORRELATIONTREND, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(cycletrendanalytics, CYCLETRENDANALYTICS, seq<CycleTrendAnalyticsResult>, (seq<f64>, series),
            (u64, min_length), (u64, max_length))
TL_FUNCTION(griffithsdominantcycle, GRIFFITHSDOMINANTCYCLE, seq<f64>, (u64, lower_bound), (u64, upper_bound),
            (u64, length), (seq<f64>, series))
TL_FUNCTION(griffithspredictor, GRIFFITHSPREDICTOR, seq<f64>, (u64, lower_bound), (u64, upper_bound), (u64, length),
            (u64, bars_fwd), (seq<f64>, series))
TL_FUNCTION(griffithsspectrum, GRIFFITHSSPECTRUM, seq<seq<f64>>, (u64, lower_bound), (u64, upper_bound),
            (u64, length), (seq<f64>, series))
TL_FUNCTION(hurstexponent, HURSTEXPONENT, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(marketstate, MARKETSTATE, seq<f64>, (u64, period), (f64, threshold), (seq<f64>, series))
TL_FUNCTION(precisiontrend, PRECISIONTREND, seq<TrendRocResult>, (u64, length1), (u64, length2), (seq<f64>, series))
TL_FUNCTION(simplepredictor, SIMPLEPREDICTOR, seq<f64>, (u64, hp_len), (u64, lp_len), (f64, q), (seq<f64>, series))

// Options analytics
TL_FUNCTION(atm_straddle, ATM_STRADDLE, StraddleResult, (f64, spot), (seq<f64>, strikes), (seq<f64>, ce_ltp),
            (seq<f64>, pe_ltp))
TL_FUNCTION(bs_call_price, BS_CALL_PRICE, f64, (f64, s), (f64, k), (f64, r), (f64, t), (f64, sigma))
TL_FUNCTION(bs_delta, BS_DELTA, f64, (f64, s), (f64, k), (f64, r), (f64, t), (f64, sigma), (boolean, is_call))
TL_FUNCTION(bs_gamma, BS_GAMMA, f64, (f64, s), (f64, k), (f64, r), (f64, t), (f64, sigma))
TL_FUNCTION(bs_put_price, BS_PUT_PRICE, f64, (f64, s), (f64, k), (f64, r), (f64, t), (f64, sigma))
TL_FUNCTION(bs_rho, BS_RHO, f64, (f64, s), (f64, k), (f64, r), (f64, t), (f64, sigma), (boolean, is_call))
TL_FUNCTION(bs_theta, BS_THETA, f64, (f64, s), (f64, k), (f64, r), (f64, t), (f64, sigma), (boolean, is_call))
TL_FUNCTION_UNGUARDED(bs_vega, BS_VEGA, f64, (f64, s), (f64, k), (f64, r), (f64, t), (f64, sigma))
TL_FUNCTION(chain_pcr, CHAIN_PCR, f64, (seq<u64>, ce_oi), (seq<u64>, pe_oi))
TL_FUNCTION(gex_flip_strike, GEX_FLIP_STRIKE, opt<f64>, (seq<f64>, strikes), (seq<f64>, net_gex))
TL_FUNCTION(gex_per_strike, GEX_PER_STRIKE, seq<GexResult>, (f64, spot), (seq<f64>, strikes), (seq<f64>, ce_gamma),
            (seq<f64>, pe_gamma), (seq<u64>, ce_oi), (seq<u64>, pe_oi), (u32, lot_size))
TL_FUNCTION(implied_vol, IMPLIED_VOL, opt<f64>, (f64, market_price), (f64, s), (f64, k), (f64, r), (f64, t),
            (boolean, is_call))
TL_FUNCTION(max_pain, MAX_PAIN, f64, (seq<f64>, strikes), (seq<u64>, ce_oi), (seq<u64>, pe_oi), (u32, lot_size))
TL_FUNCTION(moneyness, MONEYNESS, text, (f64, spot), (f64, strike))
TL_FUNCTION(nse_lot_size, NSE_LOT_SIZE, opt<u32>, (text, symbol))
TL_FUNCTION(oi_zones, OI_ZONES, OIZonesResult, (seq<f64>, strikes), (seq<u64>, ce_oi), (seq<u64>, pe_oi), (u64, n))
TL_FUNCTION(strike_pcr, STRIKE_PCR, seq<f64>, (seq<u64>, ce_oi), (seq<u64>, pe_oi))
TL_FUNCTION(synthetic_futures, SYNTHETIC_FUTURES, seq<f64>, (seq<f64>, strikes), (seq<f64>, ce_ltp),
            (seq<f64>, pe_ltp))

// Adaptive and offset moving averages, RSI-style oscillators
TL_FUNCTION(alligator, ALLIGATOR, seq<AlligatorResult>, (seq<f64>, series))
TL_FUNCTION(dmh, DMH, seq<f64>, (u64, length), (seq<f64>, high), (seq<f64>, low))
TL_FUNCTION(dsma, DSMA, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(frama, FRAMA, seq<f64>, (u64, length), (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(mad, MAD, seq<f64>, (u64, short_period), (u64, long_period), (seq<f64>, series))
TL_FUNCTION(ocpricersi, OCPRICERSI, seq<f64>, (u64, period), (seq<f64>, close), (seq<f64>, open))
TL_FUNCTION(projectedmovingaverage, PROJECTEDMOVINGAVERAGE, seq<PmaResult>, (u64, period), (seq<f64>, series))
TL_FUNCTION(rocketrsi, ROCKETRSI, seq<f64>, (u64, rsi_length), (u64, smooth_length), (seq<f64>, series))
TL_FUNCTION(rsih, RSIH, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(usi, USI, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(zerolag, ZEROLAG, seq<ZeroLagResult>, (u64, length), (f64, gain_limit), (seq<f64>, series))

// Cycle and trend oscillators, fractional differencing
TL_FUNCTION(cg, CG, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(cybercycle, CYBERCYCLE, seq<CyberCycleResult>, (u64, length), (seq<f64>, series))
TL_FUNCTION(fracdiff, FRACDIFF, seq<f64>, (f64, d), (f64, threshold), (seq<f64>, series))
TL_FUNCTION(noiseelimination, NOISEELIMINATION, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(recursivemedian, RECURSIVEMEDIAN, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(recursivemedianoscillator, RECURSIVEMEDIANOSCILLATOR, seq<f64>, (u64, lp_period), (u64, hp_period),
            (seq<f64>, series))
TL_FUNCTION(reflex, REFLEX, seq<f64>, (u64, length), (seq<f64>, series))
TL_FUNCTION(reversionindex, REVERSIONINDEX, seq<TrendRocResult>, (u64, period), (seq<f64>, series))
TL_FUNCTION(trendflex, TRENDFLEX, seq<f64>, (u64, length), (seq<f64>, series))

// Swiss-army-knife filter, AM/FM demodulators, ultimate bands and channel, pairs rotation,
// choppiness index, rolling volume profile
TL_FUNCTION(amdetector, AMDETECTOR, seq<f64>, (u64, highest_len), (u64, avg_len), (seq<f64>, close),
            (seq<f64>, open))
TL_FUNCTION(choppinessindex, CHOPPINESSINDEX, seq<f64>, (u64, period), (seq<f64>, high), (seq<f64>, low),
            (seq<f64>, close))
TL_FUNCTION(fmdemodulator, FMDEMODULATOR, seq<f64>, (u64, period), (seq<f64>, close), (seq<f64>, open))
TL_FUNCTION(pairsrotation, PAIRSROTATION, seq<PairsRotationResult>, (u64, hp_len), (u64, lp_len),
            (seq<f64>, close), (seq<f64>, open))
TL_FUNCTION(swiss_army_knife, SWISS_ARMY_KNIFE, seq<f64>, (seq<f64>, series), (SwissMode, mode), (u64, period),
            (f64, delta))
TL_FUNCTION(ultimate_bands, ULTIMATE_BANDS, seq<UltimateBandsResult>, (seq<f64>, series), (u64, length),
            (f64, num_sds))
TL_FUNCTION(ultimate_channel, ULTIMATE_CHANNEL, seq<UltimateChannelResult>, (seq<f64>, high), (seq<f64>, low),
            (seq<f64>, close), (u64, length), (u64, str_length), (f64, num_strs))
TL_FUNCTION(volumeprofile, VOLUMEPROFILE, seq<VolumeProfileResult>, (seq<f64>, price), (seq<f64>, volume),
            (u64, period), (u64, bins))
// Hilbert-transform cycle tools, band-limited normalised oscillators
TL_FUNCTION(cyberneticoscillator, CYBERNETICOSCILLATOR, seq<f64>, (u64, hp_length), (u64, lp_length),
            (u64, rms_len), (seq<f64>, series))
TL_FUNCTION(ehlersloops, EHLERSLOOPS, seq<EhlersLoopsResult>, (u64, lp_period), (u64, hp_period),
            (seq<f64>, price), (seq<f64>, volume))
TL_FUNCTION(ehlersultimateoscillator, EHLERSULTIMATEOSCILLATOR, seq<f64>, (u64, band_edge), (f64, bandwidth),
            (seq<f64>, series))
TL_FUNCTION(ehlerswma4, EHLERSWMA4, seq<f64>, (seq<f64>, series))
TL_FUNCTION(homodynediscriminator, HOMODYNEDISCRIMINATOR, seq<f64>, (seq<f64>, series))
TL_FUNCTION(instantaneoustrendline, INSTANTANEOUSTRENDLINE, seq<f64>, (seq<f64>, series))
TL_FUNCTION(phasor, PHASOR, seq<PhasorResult>, (seq<f64>, series))
TL_FUNCTION(sinewave, SINEWAVE, seq<PhasorResult>, (seq<f64>, series))
TL_FUNCTION(syntheticoscillator, SYNTHETICOSCILLATOR, seq<f64>, (u64, lower_bound), (u64, upper_bound),
            (seq<f64>, series))
TL_FUNCTION(universaloscillator, UNIVERSALOSCILLATOR, seq<f64>, (u64, band_edge), (seq<f64>, series))

// Feature extractors, the one-hot encoding of a regime number
TL_FUNCTION(cyber_cycle_features, CYBER_CYCLE_FEATURES, seq<CyberCycleFeaturesResult>, (u64, length),
            (seq<f64>, series))
TL_FUNCTION(griffiths_dominant_cycle_features, GRIFFITHS_DOMINANT_CYCLE_FEATURES,
            seq<GriffithsDominantCycleFeaturesResult>, (u64, lower), (u64, upper), (u64, length), (seq<f64>, series))
TL_FUNCTION(hurst_features, HURST_FEATURES, seq<HurstFeaturesResult>, (u64, period), (seq<f64>, series))
TL_FUNCTION(instantaneous_trendline_features, INSTANTANEOUS_TRENDLINE_FEATURES,
            seq<InstantaneousTrendlineFeaturesResult>, (seq<f64>, series))
TL_FUNCTION(regime_to_features, REGIME_TO_FEATURES, RegimeFeaturesResult, (u32, regime_id))
TL_FUNCTION(trendflex_features, TRENDFLEX_FEATURES, seq<TrendflexFeaturesResult>, (u64, length), (seq<f64>, series))

// Exponential average true range; band, channel, trend and price-structure tools
TL_FUNCTION(atr, ATR, seq<f64>, (u64, period), (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(alma, ALMA, seq<f64>, (u64, period), (f64, offset), (f64, sigma), (seq<f64>, series))
TL_FUNCTION(atrts, ATRTS, seq<AtrTsResult>, (u64, period), (f64, multiplier), (seq<f64>, high), (seq<f64>, low),
            (seq<f64>, close))
TL_FUNCTION(donchian, DONCHIAN, seq<DonchianResult>, (seq<f64>, high), (seq<f64>, low), (u64, period))
TL_FUNCTION(fractals, FRACTALS, seq<FractalsResult>, (seq<f64>, high), (seq<f64>, low))
TL_FUNCTION(heikin_ashi, HEIKIN_ASHI, seq<HeikinAshiResult>, (seq<f64>, open), (seq<f64>, high), (seq<f64>, low),
            (seq<f64>, close))
TL_FUNCTION(hma, HMA, seq<f64>, (u64, period), (seq<f64>, series))
TL_FUNCTION(ichimoku, ICHIMOKU, seq<IchimokuResult>, (seq<f64>, high), (seq<f64>, low), (u64, tenkan), (u64, kijun),
            (u64, senkou_b))
TL_FUNCTION(keltner, KELTNER, seq<KeltnerResult>, (seq<f64>, high), (seq<f64>, low), (seq<f64>, close),
            (u64, ema_period), (u64, atr_period), (f64, multiplier))
TL_FUNCTION(mama, MAMA, seq<MamaResult>, (f64, fastlimit), (f64, slowlimit), (seq<f64>, series))
TL_FUNCTION(market_structure_batch, MARKET_STRUCTURE_BATCH, seq<MarketStructureStateResult>, (u64, swing_strength),
            (seq<f64>, highs), (seq<f64>, lows))
TL_FUNCTION(pivot_points, PIVOT_POINTS, seq<PivotPointsResult>, (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(supertrend, SUPERTREND, seq<SuperTrendResult>, (u64, period), (f64, multiplier), (seq<f64>, high),
            (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(ttmsqueeze, TTMSQUEEZE, seq<SuperTrendResult>, (u64, period), (f64, mult_bb), (f64, mult_kc),
            (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(vortex, VORTEX, seq<VortexResult>, (u64, period), (seq<f64>, high), (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(wavetrend, WAVETREND, seq<WaveTrendResult>, (u64, n1), (u64, n2), (u64, n3), (seq<f64>, high),
            (seq<f64>, low), (seq<f64>, close))
TL_FUNCTION(anchored_vwap, ANCHORED_VWAP, seq<f64>, (seq<f64>, price), (seq<f64>, volume), (seq<boolean>, anchor))
TL_FUNCTION(kalmanfilter, KALMANFILTER, seq<f64>, (f64, gain), (f64, noise), (seq<f64>, series))

// ---- Streaming objects ---------------------------------------------------------

TL_OBJECT(Ad, ad, AD, undocumented, AD, (new, NEW),
          (next, NEXT, f64, as_is, (f64, high, nan_skipped), (f64, low, nan_skipped), (f64, close, nan_skipped),
           (f64, volume, nan_skipped)))
TL_OBJECT(Ema, ema, EMA, documented, EMA, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Macd, macd, MACD, documented, MACD, (new, NEW, (u64, fast), (u64, slow), (u64, signal)),
          (next, NEXT, MacdResult, macd_fields, (f64, input, nan_skipped)))
TL_OBJECT(Sma, sma, SMA, documented, SMA, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Wma, wma, WMA, documented, WMA, (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input)))

// Filters and smoothers: the windowed FIR filters, the noise score and the
// truncated band-pass hold a NaN only while it is in their window; every other
// one keeps it for good.
TL_OBJECT(Bandpass, bandpass, BANDPASS, documented, ind::bandpass::BandPass,
          (new, NEW, (u64, period), (f64, bandwidth)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Butterworth2, butterworth2, BUTTERWORTH2, documented, ind::butterworth::Butterworth2,
          (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Butterworth3, butterworth3, BUTTERWORTH3, documented, ind::butterworth::Butterworth3,
          (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(ClassicLaguerre, classiclaguerre, CLASSICLAGUERRE, documented, ind::classic_laguerre::ClassicLaguerre,
          (new, NEW, (f64, gamma)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Dsma, dsma, DSMA, documented, ind::dsma::DSMA, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(EhlersFilter, ehlersfilter, EHLERSFILTER, documented, ind::ehlers_filter::EhlersFilter,
          (new, NEW, (u64, length)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Gaussian, gaussian, GAUSSIAN, documented, ind::gaussian::GaussianFilter,
          (new, NEW, (u64, period), (u64, poles)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(GeneralizedLaguerre, generalizedlaguerre, GENERALIZEDLAGUERRE, documented,
          ind::generalized_laguerre::GeneralizedLaguerre, (new, NEW, (u64, length), (f64, gamma), (u64, order)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Hamming, hamming, HAMMING, documented, ind::hamming::HammingFilter,
          (new, NEW, (u64, period), (f64, pedestal)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Hann, hann, HANN, documented, ind::hann::HannFilter, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(HighPass, highpass, HIGHPASS, documented, ind::high_pass::HighPass, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(LaguerreFilter, laguerrefilter, LAGUERREFILTER, documented, ind::laguerre_filter::LaguerreFilter,
          (new, NEW, (u64, length), (f64, gamma)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(NoiseElimination, noiseelimination, NOISEELIMINATION, documented,
          ind::noise_elimination::NoiseElimination, (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(OneEuroFilter, oneeurofilter, ONEEUROFILTER, documented, ind::one_euro_filter::OneEuroFilter,
          (new, NEW, (u64, period_min), (f64, beta)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(RecursiveMedian, recursivemedian, RECURSIVEMEDIAN, documented, ind::recursive_median::RecursiveMedian,
          (new, NEW, (u64, length)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(RoofingFilter, roofingfilter, ROOFINGFILTER, documented, ind::roofing_filter::RoofingFilter,
          (new, NEW, (u64, hp_period), (u64, ss_period)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(SuperSmoother, supersmoother, SUPERSMOOTHER, documented, ind::super_smoother::SuperSmoother,
          (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(TriangleFilter, trianglefilter, TRIANGLEFILTER, documented, ind::triangle::TriangleFilter,
          (new, NEW, (u64, length)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(TruncatedBandpass, truncatedbandpass, TRUNCATEDBANDPASS, documented,
          ind::truncated_bandpass::TruncatedBandpass, (new, NEW, (u64, period), (f64, bandwidth), (u64, length)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(UltimateSmoother, ultimatesmoother, ULTIMATESMOOTHER, documented,
          ind::ultimate_smoother::UltimateSmoother, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(ZeroLag, zerolag, ZEROLAG, documented, ind::zero_lag::ZeroLag, (new, NEW, (u64, length), (f64, gain_limit)),
          (next, NEXT, ZeroLagResult, zero_lag_fields, (f64, input, nan_skipped)))

// TA-Lib-compatible objects (Ad and Macd above belong to them too). The NaN marks
// follow the batch functions of functions_classic.cpp.
TL_OBJECT(Adosc, adosc, ADOSC, undocumented, ADOSC, (new, NEW, (u64, fast), (u64, slow)),
          (next, NEXT, f64, as_is, (f64, high, nan_skipped), (f64, low, nan_skipped), (f64, close, nan_skipped),
           (f64, volume, nan_skipped)))
TL_OBJECT(Adx, adx, ADX, documented, ADX, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, high, nan_skipped), (f64, low, nan_skipped), (f64, close, nan_skipped)))
TL_OBJECT(Aroon, aroon, AROON, documented, AROON, (new, NEW, (u64, period)),
          (next, NEXT, AroonResult, aroon_fields, (f64, high), (f64, low)))
TL_OBJECT(Cci, cci, CCI, documented, CCI, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, high, nan_skipped), (f64, low, nan_skipped), (f64, close, nan_skipped)))
TL_OBJECT(Dema, dema, DEMA, documented, DEMA, (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(HtDcPeriod, htdcperiod, HTDCPERIOD, documented, HT_DCPERIOD, (new, NEW),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(HtDcPhase, htdcphase, HTDCPHASE, documented, HT_DCPHASE, (new, NEW),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(HtPhasor, htphasor, HTPHASOR, documented, HT_PHASOR, (new, NEW),
          (next, NEXT, PhasorResult, phasor_fields, (f64, input, nan_skipped)))
TL_OBJECT(HtSine, htsine, HTSINE, documented, HT_SINE, (new, NEW),
          (next, NEXT, HtSineResult, sine_fields, (f64, input, nan_skipped)))
TL_OBJECT(HtTrendMode, httrendmode, HTTRENDMODE, documented, HT_TRENDMODE, (new, NEW),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Kama, kama, KAMA, documented, KAMA, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Mom, mom, MOM, documented, MOM, (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Obv, obv, OBV, documented, OBV, (new, NEW),
          (next, NEXT, f64, as_is, (f64, price, nan_skipped), (f64, volume, nan_skipped)))
TL_OBJECT(Roc, roc, ROC, documented, ROC, (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Sar, sar, SAR, documented, SAR, (new, NEW, (f64, acceleration), (f64, maximum)),
          (next, NEXT, f64, as_is, (f64, high), (f64, low)))
TL_OBJECT(Stoch, stoch, STOCH, undocumented, STOCH, (new, NEW, (u64, fastk), (u64, slowk), (u64, slowd)),
          (next, NEXT, StochResult, stoch_fields, (f64, high), (f64, low), (f64, close, nan_skipped)))
TL_OBJECT(T3, t3, T3, documented, T3, (new, NEW, (u64, period), (f64, v_factor)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Willr, willr, WILLR, documented, WILLR, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, high), (f64, low), (f64, close)))

// Oscillators, price transforms and RSI variants: the windowed ones (centre of
// gravity, choppiness, correlation trend, Hurst, MADH, RSIH) hold a NaN only
// while it is in their window, the Fisher transforms keep nothing, the AM
// detector ignores a NaN body and fractional differencing returns NaN without
// taking it in; every other one keeps it for good (DMH too: it counts a NaN move
// as no move, but in its recursive average).
TL_OBJECT(AmDetector, amdetector, AMDETECTOR, documented, ind::amfm::AMDetector,
          (new, NEW, (u64, highest_len), (u64, avg_len)), (next, NEXT, f64, as_is, (f64, close), (f64, open)))
TL_OBJECT(Cg, cg, CG, documented, ind::cg::CenterOfGravity, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(ChoppinessIndex, choppinessindex, CHOPPINESSINDEX, documented, ind::choppiness_index::ChoppinessIndex,
          (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, high), (f64, low), (f64, close)))
TL_OBJECT(ContinuationIndex, continuationindex, CONTINUATIONINDEX, documented,
          ind::continuation_index::ContinuationIndex, (new, NEW, (f64, gamma), (u64, order), (u64, length)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(CorrelationTrend, correlationtrend, CORRELATIONTREND, documented,
          ind::correlation_trend::CorrelationTrend, (new, NEW, (u64, length)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(CyberneticOscillator, cyberneticoscillator, CYBERNETICOSCILLATOR, documented,
          ind::cybernetic_oscillator::CyberneticOscillator,
          (new, NEW, (u64, hp_length), (u64, lp_length), (u64, rms_len)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Dmh, dmh, DMH, documented, ind::dmh::DMH, (new, NEW, (u64, length)),
          (next, NEXT, f64, as_is, (f64, high, nan_skipped), (f64, low, nan_skipped)))
TL_OBJECT(EhlersStochastic, ehlersstochastic, EHLERSSTOCHASTIC, documented,
          ind::ehlers_stochastic::EhlersStochastic, (new, NEW, (u64, hp_period), (u64, ss_period), (u64, stoch_period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(EhlersUltimateOscillator, ehlersultimateoscillator, EHLERSULTIMATEOSCILLATOR, documented,
          ind::ehlers_ultimate_oscillator::EhlersUltimateOscillator, (new, NEW, (u64, band_edge), (f64, bandwidth)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Fisher, fisher, FISHER, documented, ind::fisher::FisherTransform, (new, NEW),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(FisherHighPass, fisherhighpass, FISHERHIGHPASS, documented, ind::fisher_high_pass::FisherHighPass,
          (new, NEW, (u64, hp_len), (u64, norm_len)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(FmDemodulator, fmdemodulator, FMDEMODULATOR, documented, ind::amfm::FMDemodulator,
          (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, close, nan_skipped), (f64, open, nan_skipped)))
TL_OBJECT(FracDiff, fracdiff, FRACDIFF, documented, ind::frac_diff::FracDiff, (new, NEW, (f64, d), (f64, threshold)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(HurstExponent, hurstexponent, HURSTEXPONENT, documented, ind::hurst::HurstExponent,
          (new, NEW, (u64, length)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(InverseFisher, inversefisher, INVERSEFISHER, documented, ind::inverse_fisher::InverseFisherTransform,
          (new, NEW), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(LaguerreOscillator, laguerreoscillator, LAGUERREOSCILLATOR, documented,
          ind::laguerre_oscillator::LaguerreOscillator, (new, NEW, (u64, length), (f64, gamma), (u64, rms_period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(LaguerreRsi, laguerrersi, LAGUERRERSI, documented, ind::laguerre_rsi::LaguerreRSI, (new, NEW, (f64, gamma)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Mad, mad, MAD, documented, ind::mad::MAD, (new, NEW, (u64, short_period), (u64, long_period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Madh, madh, MADH, documented, ind::madh::MADH, (new, NEW, (u64, short_length), (u64, dominant_cycle)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(MesaStochastic, mesastochastic, MESASTOCHASTIC, documented, ind::mesa_stochastic::MESAStochastic,
          (new, NEW, (u64, len), (u64, hp), (u64, ss)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(OcPriceRsi, ocpricersi, OCPRICERSI, documented, ind::oc_price_rsi::OCPriceRSI, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, close, nan_skipped), (f64, open, nan_skipped)))
TL_OBJECT(RecursiveMedianOscillator, recursivemedianoscillator, RECURSIVEMEDIANOSCILLATOR, documented,
          ind::recursive_median::RecursiveMedianOscillator, (new, NEW, (u64, lp_period), (u64, hp_period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Reflex, reflex, REFLEX, documented, ind::reflex::Reflex, (new, NEW, (u64, length)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(ReversionIndex, reversionindex, REVERSIONINDEX, documented, ind::reversion_index::ReversionIndex,
          (new, NEW, (u64, period)), (next, NEXT, TrendRocResult, trend_roc_fields, (f64, input, nan_skipped)))
TL_OBJECT(RocketRsi, rocketrsi, ROCKETRSI, documented, ind::rocket_rsi::RocketRSI,
          (new, NEW, (u64, rsi_length), (u64, smooth_length)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Rsi, rsi, RSI, documented, ind::rsi::RSI, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Rsih, rsih, RSIH, documented, ind::rsih::RSIH, (new, NEW, (u64, length)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Stc, stc, STC, documented, ind::stc::SchaffTrendCycle,
          (new, NEW, (u64, cycle_period), (u64, fast_period), (u64, slow_period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(SyntheticOscillator, syntheticoscillator, SYNTHETICOSCILLATOR, documented,
          ind::synthetic_oscillator::SyntheticOscillator, (new, NEW, (u64, lower_bound), (u64, upper_bound)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Trendflex, trendflex, TRENDFLEX, documented, ind::trendflex::Trendflex, (new, NEW, (u64, length)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(UniversalOscillator, universaloscillator, UNIVERSALOSCILLATOR, documented,
          ind::universal_oscillator::UniversalOscillator, (new, NEW, (u64, band_edge)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Usi, usi, USI, documented, ind::usi::USI, (new, NEW, (u64, length)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))

// Cycle, spectral, predictor and band objects: an input is stepped as it is
// where the core only holds a window or delay line of raw inputs, and every
// other input is `nan_skipped` (FRAMA's high and low too: its extremes skip a
// NaN, but the changed dimension goes into its average for good).
TL_OBJECT(Alligator, alligator, ALLIGATOR, documented, ind::alligator::Alligator, (new, NEW),
          (next, NEXT, AlligatorResult, cycle_band::alligator, (f64, input, nan_skipped)))
TL_OBJECT(ChannelCycle, channelcycle, CHANNELCYCLE, documented, ind::channel_cycle::ChannelCycle,
          (new, NEW, (u64, period)),
          (next, NEXT, CyberCycleResult, cycle_band::channel_cycle, (f64, input, nan_skipped)))
TL_OBJECT(CorrelationCycle, correlationcycle, CORRELATIONCYCLE, documented, ind::correlation_cycle::CorrelationCycle,
          (new, NEW, (u64, period)), (next, NEXT, PhasorResult, cycle_band::correlation_cycle, (f64, input)))
TL_OBJECT(CyberCycle, cybercycle, CYBERCYCLE, documented, ind::cyber_cycle::CyberCycle, (new, NEW, (u64, length)),
          (next, NEXT, CyberCycleResult, cycle_band::cyber_cycle, (f64, input, nan_skipped)))
TL_OBJECT(CycleTrendAnalytics, cycletrendanalytics, CYCLETRENDANALYTICS, undocumented,
          ind::cycle_trend_analytics::CycleTrendAnalytics, (new, NEW, (u64, min_length), (u64, max_length)),
          (next, NEXT, CycleTrendAnalyticsResult, cycle_band::cycle_trend, (f64, input, nan_skipped)))
TL_OBJECT(EhlersAutocorrelation, ehlersautocorrelation, EHLERSAUTOCORRELATION, documented,
          ind::ehlers_autocorrelation::EhlersAutocorrelation, (new, NEW, (u64, length), (u64, num_lags)),
          (next, NEXT, seq<f64>, cycle_band::whole, (f64, input, nan_skipped)))
TL_OBJECT(EhlersLoops, ehlersloops, EHLERSLOOPS, documented, ind::ehlers_loops::EhlersLoops,
          (new, NEW, (u64, lp_period), (u64, hp_period)),
          (next, NEXT, EhlersLoopsResult, cycle_band::ehlers_loops, (f64, price, nan_skipped),
           (f64, volume, nan_skipped)))
TL_OBJECT(EhlersWma4, ehlerswma4, EHLERSWMA4, documented, ind::hilbert_transform::EhlersWma4, (new, NEW),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Emd, emd, EMD, documented, ind::emd::EMD, (new, NEW, (u64, period), (f64, delta), (f64, fraction)),
          (next, NEXT, EmdResult, cycle_band::emd, (f64, input, nan_skipped)))
TL_OBJECT(FourierDominantCycle, fourierdominantcycle, FOURIERDOMINANTCYCLE, documented,
          ind::fourier_transform::FourierDominantCycle, (new, NEW, (u64, window_len)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(FourierSeries, fourierseries, FOURIERSERIES, documented, ind::fourier_series::FourierSeriesModel,
          (new, NEW, (u64, fundamental)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Frama, frama, FRAMA, documented, ind::frama::FRAMA, (new, NEW, (u64, length)),
          (next, NEXT, f64, as_is, (f64, high, nan_skipped), (f64, low, nan_skipped), (f64, close, nan_skipped)))
TL_OBJECT(GriffithsDominantCycle, griffithsdominantcycle, GRIFFITHSDOMINANTCYCLE, documented,
          ind::griffiths_dominant_cycle::GriffithsDominantCycle,
          (new, NEW, (u64, lower_bound), (u64, upper_bound), (u64, length)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(GriffithsPredictor, griffithspredictor, GRIFFITHSPREDICTOR, documented,
          ind::griffiths_predictor::GriffithsPredictor,
          (new, NEW, (u64, lower_bound), (u64, upper_bound), (u64, length), (u64, bars_fwd)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(GriffithsSpectrum, griffithsspectrum, GRIFFITHSSPECTRUM, documented,
          ind::griffiths_spectrum::GriffithsSpectrum,
          (new, NEW, (u64, lower_bound), (u64, upper_bound), (u64, length)),
          (next, NEXT, seq<f64>, cycle_band::whole, (f64, input, nan_skipped)))
TL_OBJECT(HomodyneDiscriminator, homodynediscriminator, HOMODYNEDISCRIMINATOR, documented,
          ind::homodyne_discriminator::HomodyneDiscriminator, (new, NEW),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(InstantaneousTrendline, instantaneoustrendline, INSTANTANEOUSTRENDLINE, documented,
          ind::instantaneous_trendline::InstantaneousTrendline, (new, NEW),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(MarketState, marketstate, MARKETSTATE, documented, ind::market_state::MarketState,
          (new, NEW, (u64, period), (f64, threshold)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(PairsRotation, pairsrotation, PAIRSROTATION, documented, ind::pairs_rotation::PairsRotation,
          (new, NEW, (u64, hp_len), (u64, lp_len)),
          (next, NEXT, PairsRotationResult, cycle_band::pairs_rotation, (f64, close, nan_skipped),
           (f64, open, nan_skipped)))
TL_OBJECT(Phasor, phasor, PHASOR, documented, ind::phasor::Phasor, (new, NEW),
          (next, NEXT, PhasorResult, cycle_band::phasor, (f64, input)))
TL_OBJECT(PrecisionTrend, precisiontrend, PRECISIONTREND, documented, ind::precision_trend::PrecisionTrendAnalysis,
          (new, NEW, (u64, length1), (u64, length2)),
          (next, NEXT, TrendRocResult, cycle_band::precision_trend, (f64, input, nan_skipped)))
TL_OBJECT(ProjectedMovingAverage, projectedmovingaverage, PROJECTEDMOVINGAVERAGE, documented,
          ind::pma::ProjectedMovingAverage, (new, NEW, (u64, period)),
          (next, NEXT, PmaResult, cycle_band::pma, (f64, input)))
TL_OBJECT(SimplePredictor, simplepredictor, SIMPLEPREDICTOR, documented, ind::simple_predictor::SimplePredictor,
          (new, NEW, (u64, hp_len), (u64, lp_len), (f64, q)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(SineWave, sinewave, SINEWAVE, documented, ind::sine_wave::SineWave, (new, NEW),
          (next, NEXT, PhasorResult, cycle_band::sine_wave, (f64, input)))
TL_OBJECT(SwissArmyKnife, swissarmyknife, SWISSARMYKNIFE, undocumented, ind::swiss_army_knife::SwissArmyKnife,
          (new, NEW, (SwissMode, mode), (u64, period), (f64, delta)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(UltimateBands, ultimatebands, ULTIMATEBANDS, undocumented, ind::ultimate_bands::UltimateBands,
          (new, NEW, (u64, length), (f64, num_sds)),
          (next, NEXT, UltimateBandsResult, cycle_band::ultimate_bands, (f64, input, nan_skipped)))
TL_OBJECT(UltimateChannel, ultimatechannel, ULTIMATECHANNEL, undocumented, ind::ultimate_channel::UltimateChannel,
          (new, NEW, (u64, length), (u64, str_length), (f64, num_strs)),
          (next, NEXT, UltimateChannelResult, cycle_band::ultimate_channel, (f64, high, nan_skipped),
           (f64, low, nan_skipped), (f64, close, nan_skipped)))
TL_OBJECT(UndersampledDoubleMa, undersampleddoublema, UNDERSAMPLEDDOUBLEMA, documented,
          ind::just_ignore_them::UndersampledDoubleMA, (new, NEW, (u64, fast_len), (u64, slow_len), (u64, samp_per)),
          (next, NEXT, UdmaResult, cycle_band::udma, (f64, input)))
TL_OBJECT(VolumeProfile, volumeprofile, VOLUMEPROFILE, undocumented, ind::volume_profile::VolumeProfile,
          (new, NEW, (u64, period), (u64, bins)),
          (next, NEXT, VolumeProfileResult, cycle_band::volume_profile, (f64, price), (f64, volume)))
TL_OBJECT(VossPredictor, vosspredictor, VOSSPREDICTOR, documented, ind::voss_predictor::VossPredictor,
          (new, NEW, (u64, period), (u64, predict)),
          (next, NEXT, VossPredictorResult, cycle_band::voss, (f64, input, nan_skipped)))

// Band, channel, trend and smoothing objects. The NaN marks follow the batch
// functions of functions_bands_channels.cpp (TEMA's of functions_classic.cpp).
TL_OBJECT(Alma, alma, ALMA, documented, ind::adaptive_averages::ALMA,
          (new, NEW, (u64, period), (f64, offset), (f64, sigma)),
          (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(AnchoredVwap, anchoredvwap, ANCHOREDVWAP, undocumented, ind::vwap::AnchoredVWAP, (new, NEW),
          (next, NEXT, f64, as_is, (f64, price, nan_skipped), (f64, volume, nan_skipped), (boolean, anchor)))
TL_OBJECT(Atr, atr, ATR, documented, ind::volatility::ATR, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, high, nan_skipped), (f64, low, nan_skipped), (f64, close, nan_skipped)))
TL_OBJECT(AtrTs, atrts, ATRTS, documented, ind::atr_ts::ATRTrailingStop, (new, NEW, (u64, period), (f64, multiplier)),
          (next, NEXT, AtrTsResult, band_trend::atrts, (f64, high, nan_skipped), (f64, low, nan_skipped),
           (f64, close, nan_skipped)))
TL_OBJECT(Donchian, donchian, DONCHIAN, undocumented, ind::donchian::DonchianChannels, (new, NEW, (u64, period)),
          (next, NEXT, DonchianResult, band_trend::donchian, (f64, high), (f64, low)))
TL_OBJECT(Fractals, fractals, FRACTALS, documented, ind::fractals::BillWilliamsFractals, (new, NEW),
          (next, NEXT, FractalsResult, band_trend::fractals, (f64, high), (f64, low)))
TL_OBJECT(HeikinAshi, heikinashi, HEIKINASHI, undocumented, ind::heikin_ashi::HeikinAshi, (new, NEW),
          (next, NEXT, HeikinAshiResult, band_trend::heikin_ashi, (f64, open, nan_skipped), (f64, high, nan_skipped),
           (f64, low, nan_skipped), (f64, close, nan_skipped)))
TL_OBJECT(Hma, hma, HMA, documented, ind::hma::HMA, (new, NEW, (u64, period)), (next, NEXT, f64, as_is, (f64, input)))
TL_OBJECT(Ichimoku, ichimoku, ICHIMOKU, undocumented, ind::ichimoku::IchimokuCloud,
          (new, NEW, (u64, tenkan), (u64, kijun), (u64, senkou_b)),
          (next, NEXT, IchimokuResult, band_trend::ichimoku, (f64, high), (f64, low)))
TL_OBJECT(KalmanFilter, kalmanfilter, KALMANFILTER, documented, ind::kalman::KalmanFilter,
          (new, NEW, (f64, gain), (f64, noise)), (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(Keltner, keltner, KELTNER, undocumented, ind::keltner::KeltnerChannels,
          (new, NEW, (u64, ema_period), (u64, atr_period), (f64, multiplier)),
          (next, NEXT, KeltnerResult, band_trend::keltner, (f64, high, nan_skipped), (f64, low, nan_skipped),
           (f64, close, nan_skipped)))
TL_OBJECT(Mama, mama, MAMA, documented, ind::mama::MAMA, (new, NEW, (f64, fastlimit), (f64, slowlimit)),
          (next, NEXT, MamaResult, band_trend::mama, (f64, input, nan_skipped)))
TL_OBJECT(PivotPoints, pivotpoints, PIVOTPOINTS, undocumented, ind::pivot_points::PivotPoints, (new, NEW),
          (next, NEXT, PivotPointsResult, band_trend::pivot_points, (f64, high), (f64, low), (f64, close)))
TL_OBJECT(SuperTrend, supertrend, SUPERTREND, documented, ind::supertrend::SuperTrend,
          (new, NEW, (u64, period), (f64, multiplier)),
          (next, NEXT, SuperTrendResult, band_trend::supertrend, (f64, high, nan_skipped), (f64, low, nan_skipped),
           (f64, close, nan_skipped)))
TL_OBJECT(Tema, tema, TEMA, documented, ind::tema::TEMA, (new, NEW, (u64, period)),
          (next, NEXT, f64, as_is, (f64, input, nan_skipped)))
TL_OBJECT(TtmSqueeze, ttmsqueeze, TTMSQUEEZE, documented, ind::ttm_squeeze::TTMSqueeze,
          (new, NEW, (u64, period), (f64, mult_bb), (f64, mult_kc)),
          (next, NEXT, SuperTrendResult, band_trend::ttm_squeeze, (f64, high, nan_skipped), (f64, low, nan_skipped),
           (f64, close, nan_skipped)))
TL_OBJECT(Vortex, vortex, VORTEX, documented, ind::vortex::VortexIndicator, (new, NEW, (u64, period)),
          (next, NEXT, VortexResult, band_trend::vortex, (f64, high, nan_skipped), (f64, low, nan_skipped),
           (f64, close)))
TL_OBJECT(WaveTrend, wavetrend, WAVETREND, documented, ind::wavetrend::WaveTrend,
          (new, NEW, (u64, n1), (u64, n2), (u64, n3)),
          (next, NEXT, WaveTrendResult, band_trend::wavetrend, (f64, high, nan_skipped), (f64, low, nan_skipped),
           (f64, close, nan_skipped)))

// Market structure, the geometric pattern scanner and the bull/bear regime model.
// The tracker and the scanner take a NaN price as no swing point and keep it only
// while it is in their windows (the scanner's average range drops to its floor
// and recovers), so their inputs are stepped as they are; the regime model is
// not stepped for a price that is not finite (its hook in objects.cpp).
TL_OBJECT(BullBearHMM, bullbearhmm, BULLBEARHMM, undocumented, tessaline::regimes::hmm::HMM,
          (bull_bear, BULL_BEAR), (next, NEXT, i32, structure::regime_code, (f64, price)))
TL_OBJECT(GeometricPatternScanner, geometricpatternscanner, GEOMETRICPATTERNSCANNER, undocumented,
          ind::geometric_patterns::GeometricPatternScanner, (new, NEW, (u64, swing_strength)),
          (next, NEXT, GeometricNextResult, structure::geometric, (f64, high), (f64, low)))
TL_OBJECT(MarketStructure, marketstructure, MARKETSTRUCTURE, undocumented, ind::market_structure::MarketStructure,
          (new, NEW, (u64, swing_strength)),
          (next, NEXT, MarketStructureStateResult, structure::state, (f64, high), (f64, low)))

// Feature extractors, the Gaussian HMM filter and the evaluators. The NaN marks
// follow the batch functions of functions_features.cpp; the system evaluator
// counts a NaN result as neither win nor loss, so it is stepped as it is. A NaN
// or infinite observation of the HMM filter is no bar (its hook).
TL_OBJECT(CyberCycleFeatureExtractor, cybercyclefeatureextractor, CYBERCYCLEFEATUREEXTRACTOR, undocumented,
          feat::cyber_cycle::CyberCycleFeatureExtractor, (new, NEW, (u64, length)),
          (next, NEXT, CyberCycleFeaturesResult, feature::cyber_cycle, (f64, input, nan_skipped)))
TL_OBJECT(GaussianHmmFilterPy, gaussianhmmfilterpy, GAUSSIANHMMFILTERPY, undocumented,
          tessaline::regimes::gaussian_hmm::GaussianHmmFilter, (from_params, FROM_PARAMS, (GaussianHmmParamsPy, params)),
          (next, NEXT, seq<f64>, cycle_band::whole, (f64, observation)),
          (state_probabilities, STATE_PROBABILITIES, seq<f64>, feature::state_probabilities))
TL_OBJECT(GriffithsDominantCycleFeatureExtractor, griffithsdominantcyclefeatureextractor,
          GRIFFITHSDOMINANTCYCLEFEATUREEXTRACTOR, undocumented,
          feat::griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor,
          (new, NEW, (u64, lower), (u64, upper), (u64, length)),
          (next, NEXT, GriffithsDominantCycleFeaturesResult, feature::dominant_cycle, (f64, input, nan_skipped)))
TL_OBJECT(HurstFeatureExtractor, hurstfeatureextractor, HURSTFEATUREEXTRACTOR, undocumented,
          feat::hurst::HurstFeatureExtractor, (new, NEW, (u64, period)),
          (next, NEXT, HurstFeaturesResult, feature::hurst, (f64, input)))
TL_OBJECT(InstantaneousTrendlineFeatureExtractor, instantaneoustrendlinefeatureextractor,
          INSTANTANEOUSTRENDLINEFEATUREEXTRACTOR, undocumented,
          feat::instantaneous_trendline::InstantaneousTrendlineFeatureExtractor, (new, NEW),
          (next, NEXT, InstantaneousTrendlineFeaturesResult, feature::trendline, (f64, input, nan_skipped)))
TL_OBJECT(RobustnessEvaluator, robustnessevaluator, ROBUSTNESSEVALUATOR, undocumented,
          ind::robustness::RobustnessEvaluator, (new, NEW),
          (add_test_result, ADD_TEST_RESULT, void, feature::add_test_result, (f64, net_profit)),
          (calculate_score, CALCULATE_SCORE, f64, feature::calculate_score))
TL_OBJECT(SystemEvaluator, systemevaluator, SYSTEMEVALUATOR, documented, ind::system_evaluator::SystemEvaluator,
          (new, NEW), (next, NEXT, SystemEvaluatorResult, feature::system, (f64, input)))
TL_OBJECT(TrendflexFeatureExtractor, trendflexfeatureextractor, TRENDFLEXFEATUREEXTRACTOR, undocumented,
          feat::trendflex::TrendflexFeatureExtractor, (new, NEW, (u64, length)),
          (next, NEXT, TrendflexFeaturesResult, feature::trendflex, (f64, input, nan_skipped)))

#undef TL_RECORD
#undef TL_ENUM
#undef TL_FUNCTION
#undef TL_FUNCTION_UNGUARDED
#undef TL_OBJECT
