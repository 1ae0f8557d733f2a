"""What the documents say of each item beyond what the libraries declare.

The plug-ins' facts (inputs, keywords, result, row rule, warm-up, TA-Lib function,
topic) are cells of their rows and reach scripts/reference.py from the build. The
binding's interface description fixes its items' names, arguments and results but
not a topic, so the topic of every binding function and object is kept here, by
name; tests/test_plugin_rows.py checks that the table names every item of the
description and nothing else.

`PLUGINS` holds, by plug-in name, the prose a plug-in may carry (a `Doc`): what it
computes, its keywords' ranges, its result fields' meanings and sign conventions,
its cost class and notes on behaviours that depart from TA-Lib or from a plain
reading. scripts/reference.py writes each next to its
item; the test checks that every entry names an item that exists. The binding's
prose ships with its package (tessaline_python/_docs.py), so help() shows it too.
"""
from __future__ import annotations

from doc_entry import Doc  # noqa: F401  (the tables' entry type, named here too)

# The prose of the plug-ins, in two tables by family: scripts/plugin_docs_talib.py for
# the TA-Lib-compatible plug-ins, scripts/plugin_docs_custom.py for the others.
PLUGINS: dict[str, Doc] = {}

# The binding's functions and objects by topic (the keys of reference.TOPICS).
BINDING_TOPICS: dict[str, str] = {
    "averages": (
        "alligator alma dema dsma ehlerswma4 ema frama hma kama mama projectedmovingaverage sma t3 tema "
        "undersampleddoublema wma zerolag Alligator Alma Dema Dsma EhlersWma4 Ema Frama Hma Kama Mama "
        "ProjectedMovingAverage Sma T3 Tema UndersampledDoubleMa Wma ZeroLag"
    ),
    "momentum": (
        "adx amdetector aroon cci cg choppinessindex continuationindex correlationtrend cyberneticoscillator dmh "
        "ehlersstochastic ehlersultimateoscillator fisher fisherhighpass fmdemodulator inversefisher "
        "laguerreoscillator laguerrersi macd mad madh mesastochastic mom ocpricersi recursivemedianoscillator "
        "reflex reversionindex roc rocketrsi rsi rsih stc stoch syntheticoscillator trendflex universaloscillator "
        "usi vortex wavetrend willr Adx AmDetector Aroon Cci Cg ChoppinessIndex ContinuationIndex "
        "CorrelationTrend CyberneticOscillator Dmh EhlersStochastic EhlersUltimateOscillator Fisher "
        "FisherHighPass FmDemodulator InverseFisher LaguerreOscillator LaguerreRsi Macd Mad Madh MesaStochastic "
        "Mom OcPriceRsi RecursiveMedianOscillator Reflex ReversionIndex Roc RocketRsi Rsi Rsih Stc Stoch "
        "SyntheticOscillator Trendflex UniversalOscillator Usi Vortex WaveTrend Willr"
    ),
    "volatility_bands": (
        "atr atrts donchian ichimoku keltner sar supertrend ttmsqueeze ultimate_bands ultimate_channel Atr AtrTs "
        "Donchian Ichimoku Keltner Sar SuperTrend TtmSqueeze UltimateBands UltimateChannel"
    ),
    "volume": (
        "ad adosc anchored_vwap ehlersloops obv volumeprofile Ad Adosc AnchoredVwap EhlersLoops Obv VolumeProfile"
    ),
    "statistics": (
        "fracdiff hurstexponent FracDiff HurstExponent"
    ),
    "cycles_filters": (
        "bandpass butterworth2 butterworth3 channelcycle classiclaguerre correlationcycle cybercycle "
        "cycletrendanalytics ehlersautocorrelation ehlersfilter emd fourierdominantcycle fourierseries gaussian "
        "generalizedlaguerre griffithsdominantcycle griffithspredictor griffithsspectrum hamming hann highpass "
        "homodynediscriminator htdcperiod htdcphase htphasor htsine httrendmode instantaneoustrendline "
        "kalmanfilter laguerrefilter marketstate noiseelimination oneeurofilter pairsrotation phasor "
        "precisiontrend recursivemedian roofingfilter simplepredictor sinewave supersmoother swiss_army_knife "
        "trianglefilter truncatedbandpass ultimatesmoother vosspredictor Bandpass Butterworth2 Butterworth3 "
        "ChannelCycle ClassicLaguerre CorrelationCycle CyberCycle CycleTrendAnalytics EhlersAutocorrelation "
        "EhlersFilter Emd FourierDominantCycle FourierSeries Gaussian GeneralizedLaguerre GriffithsDominantCycle "
        "GriffithsPredictor GriffithsSpectrum Hamming Hann HighPass HomodyneDiscriminator HtDcPeriod HtDcPhase "
        "HtPhasor HtSine HtTrendMode InstantaneousTrendline KalmanFilter LaguerreFilter MarketState "
        "NoiseElimination OneEuroFilter PairsRotation Phasor PrecisionTrend RecursiveMedian RoofingFilter "
        "SimplePredictor SineWave SuperSmoother SwissArmyKnife TriangleFilter TruncatedBandpass UltimateSmoother "
        "VossPredictor"
    ),
    "regimes_change_points": (
        "cyber_cycle_features fit_gaussian_hmm gaussian_hmm_diagnostics gaussian_hmm_forecast_state "
        "gaussian_hmm_forecast_vol griffiths_dominant_cycle_features hurst_features "
        "instantaneous_trendline_features regime_to_features trendflex_features BullBearHMM "
        "CyberCycleFeatureExtractor GaussianHmmFilterPy GriffithsDominantCycleFeatureExtractor "
        "HurstFeatureExtractor InstantaneousTrendlineFeatureExtractor TrendflexFeatureExtractor"
    ),
    "market_structure_patterns": (
        "fractals market_structure_batch pivot_points Fractals GeometricPatternScanner MarketStructure "
        "PivotPoints"
    ),
    "price_math": (
        "heikin_ashi HeikinAshi"
    ),
    "options": (
        "atm_straddle bs_call_price bs_delta bs_gamma bs_put_price bs_rho bs_theta bs_vega chain_pcr "
        "gex_flip_strike gex_per_strike implied_vol max_pain moneyness nse_lot_size nse_risk_free_rate oi_zones "
        "strike_pcr synthetic_futures"
    ),
    "binding": (
        "systemevaluator RobustnessEvaluator SystemEvaluator"
    ),
}


def _plugin_prose() -> None:
    import plugin_docs_custom
    import plugin_docs_talib

    twice = set(plugin_docs_talib.DOCS) & set(plugin_docs_custom.DOCS)
    if twice:
        raise ValueError(f"plug-ins with prose in both tables: {sorted(twice)}")
    PLUGINS.update(plugin_docs_talib.DOCS)
    PLUGINS.update(plugin_docs_custom.DOCS)


_plugin_prose()
