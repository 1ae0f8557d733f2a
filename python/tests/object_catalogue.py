"""The streaming objects as the interface declares them: per object its
constructor and methods with argument names and types and the result type, one
line each ("Class: ctor(args) | method(args) -> result | ..."), and the objects
whose description carries no documentation (all others carry the shared text).
Types are spelled as the loader prints them."""

CATALOGUE_TEXT = """
Ad: new() | next(high f64, low f64, close f64, volume f64) -> f64
Adosc: new(fast u64, slow u64) | next(high f64, low f64, close f64, volume f64) -> f64
Adx: new(period u64) | next(high f64, low f64, close f64) -> f64
Alligator: new() | next(input f64) -> AlligatorResult
Alma: new(period u64, offset f64, sigma f64) | next(input f64) -> f64
AmDetector: new(highest_len u64, avg_len u64) | next(close f64, open f64) -> f64
AnchoredVwap: new() | next(price f64, volume f64, anchor bool) -> f64
Aroon: new(period u64) | next(high f64, low f64) -> AroonResult
Atr: new(period u64) | next(high f64, low f64, close f64) -> f64
AtrTs: new(period u64, multiplier f64) | next(high f64, low f64, close f64) -> AtrTsResult
Bandpass: new(period u64, bandwidth f64) | next(input f64) -> f64
BullBearHMM: bull_bear() | next(price f64) -> i32
Butterworth2: new(period u64) | next(input f64) -> f64
Butterworth3: new(period u64) | next(input f64) -> f64
Cci: new(period u64) | next(high f64, low f64, close f64) -> f64
Cg: new(period u64) | next(input f64) -> f64
ChannelCycle: new(period u64) | next(input f64) -> CyberCycleResult
ChoppinessIndex: new(period u64) | next(high f64, low f64, close f64) -> f64
ClassicLaguerre: new(gamma f64) | next(input f64) -> f64
ContinuationIndex: new(gamma f64, order u64, length u64) | next(input f64) -> f64
CorrelationCycle: new(period u64) | next(input f64) -> PhasorResult
CorrelationTrend: new(length u64) | next(input f64) -> f64
CyberCycle: new(length u64) | next(input f64) -> CyberCycleResult
CyberCycleFeatureExtractor: new(length u64) | next(input f64) -> CyberCycleFeaturesResult
CyberneticOscillator: new(hp_length u64, lp_length u64, rms_len u64) | next(input f64) -> f64
CycleTrendAnalytics: new(min_length u64, max_length u64) | next(input f64) -> CycleTrendAnalyticsResult
Dema: new(period u64) | next(input f64) -> f64
Dmh: new(length u64) | next(high f64, low f64) -> f64
Donchian: new(period u64) | next(high f64, low f64) -> DonchianResult
Dsma: new(period u64) | next(input f64) -> f64
EhlersAutocorrelation: new(length u64, num_lags u64) | next(input f64) -> seq<f64>
EhlersFilter: new(length u64) | next(input f64) -> f64
EhlersLoops: new(lp_period u64, hp_period u64) | next(price f64, volume f64) -> EhlersLoopsResult
EhlersStochastic: new(hp_period u64, ss_period u64, stoch_period u64) | next(input f64) -> f64
EhlersUltimateOscillator: new(band_edge u64, bandwidth f64) | next(input f64) -> f64
EhlersWma4: new() | next(input f64) -> f64
Ema: new(period u64) | next(input f64) -> f64
Emd: new(period u64, delta f64, fraction f64) | next(input f64) -> EmdResult
Fisher: new() | next(input f64) -> f64
FisherHighPass: new(hp_len u64, norm_len u64) | next(input f64) -> f64
FmDemodulator: new(period u64) | next(close f64, open f64) -> f64
FourierDominantCycle: new(window_len u64) | next(input f64) -> f64
FourierSeries: new(fundamental u64) | next(input f64) -> f64
FracDiff: new(d f64, threshold f64) | next(input f64) -> f64
Fractals: new() | next(high f64, low f64) -> FractalsResult
Frama: new(length u64) | next(high f64, low f64, close f64) -> f64
Gaussian: new(period u64, poles u64) | next(input f64) -> f64
GaussianHmmFilterPy: from_params(params GaussianHmmParamsPy) | next(observation f64) -> seq<f64> | state_probabilities() -> seq<f64>
GeneralizedLaguerre: new(length u64, gamma f64, order u64) | next(input f64) -> f64
GeometricPatternScanner: new(swing_strength u64) | next(high f64, low f64) -> GeometricNextResult
GriffithsDominantCycle: new(lower_bound u64, upper_bound u64, length u64) | next(input f64) -> f64
GriffithsDominantCycleFeatureExtractor: new(lower u64, upper u64, length u64) | next(input f64) -> GriffithsDominantCycleFeaturesResult
GriffithsPredictor: new(lower_bound u64, upper_bound u64, length u64, bars_fwd u64) | next(input f64) -> f64
GriffithsSpectrum: new(lower_bound u64, upper_bound u64, length u64) | next(input f64) -> seq<f64>
Hamming: new(period u64, pedestal f64) | next(input f64) -> f64
Hann: new(period u64) | next(input f64) -> f64
HeikinAshi: new() | next(open f64, high f64, low f64, close f64) -> HeikinAshiResult
HighPass: new(period u64) | next(input f64) -> f64
Hma: new(period u64) | next(input f64) -> f64
HomodyneDiscriminator: new() | next(input f64) -> f64
HtDcPeriod: new() | next(input f64) -> f64
HtDcPhase: new() | next(input f64) -> f64
HtPhasor: new() | next(input f64) -> PhasorResult
HtSine: new() | next(input f64) -> HtSineResult
HtTrendMode: new() | next(input f64) -> f64
HurstExponent: new(length u64) | next(input f64) -> f64
HurstFeatureExtractor: new(period u64) | next(input f64) -> HurstFeaturesResult
Ichimoku: new(tenkan u64, kijun u64, senkou_b u64) | next(high f64, low f64) -> IchimokuResult
InstantaneousTrendline: new() | next(input f64) -> f64
InstantaneousTrendlineFeatureExtractor: new() | next(input f64) -> InstantaneousTrendlineFeaturesResult
InverseFisher: new() | next(input f64) -> f64
KalmanFilter: new(gain f64, noise f64) | next(input f64) -> f64
Kama: new(period u64) | next(input f64) -> f64
Keltner: new(ema_period u64, atr_period u64, multiplier f64) | next(high f64, low f64, close f64) -> KeltnerResult
LaguerreFilter: new(length u64, gamma f64) | next(input f64) -> f64
LaguerreOscillator: new(length u64, gamma f64, rms_period u64) | next(input f64) -> f64
LaguerreRsi: new(gamma f64) | next(input f64) -> f64
Macd: new(fast u64, slow u64, signal u64) | next(input f64) -> MacdResult
Mad: new(short_period u64, long_period u64) | next(input f64) -> f64
Madh: new(short_length u64, dominant_cycle u64) | next(input f64) -> f64
Mama: new(fastlimit f64, slowlimit f64) | next(input f64) -> MamaResult
MarketState: new(period u64, threshold f64) | next(input f64) -> f64
MarketStructure: new(swing_strength u64) | next(high f64, low f64) -> MarketStructureStateResult
MesaStochastic: new(len u64, hp u64, ss u64) | next(input f64) -> f64
Mom: new(period u64) | next(input f64) -> f64
NoiseElimination: new(period u64) | next(input f64) -> f64
Obv: new() | next(price f64, volume f64) -> f64
OcPriceRsi: new(period u64) | next(close f64, open f64) -> f64
OneEuroFilter: new(period_min u64, beta f64) | next(input f64) -> f64
PairsRotation: new(hp_len u64, lp_len u64) | next(close f64, open f64) -> PairsRotationResult
Phasor: new() | next(input f64) -> PhasorResult
PivotPoints: new() | next(high f64, low f64, close f64) -> PivotPointsResult
PrecisionTrend: new(length1 u64, length2 u64) | next(input f64) -> TrendRocResult
ProjectedMovingAverage: new(period u64) | next(input f64) -> PmaResult
RecursiveMedian: new(length u64) | next(input f64) -> f64
RecursiveMedianOscillator: new(lp_period u64, hp_period u64) | next(input f64) -> f64
Reflex: new(length u64) | next(input f64) -> f64
ReversionIndex: new(period u64) | next(input f64) -> TrendRocResult
RobustnessEvaluator: new() | add_test_result(net_profit f64) -> nothing | calculate_score() -> f64
Roc: new(period u64) | next(input f64) -> f64
RocketRsi: new(rsi_length u64, smooth_length u64) | next(input f64) -> f64
RoofingFilter: new(hp_period u64, ss_period u64) | next(input f64) -> f64
Rsi: new(period u64) | next(input f64) -> f64
Rsih: new(length u64) | next(input f64) -> f64
Sar: new(acceleration f64, maximum f64) | next(high f64, low f64) -> f64
SimplePredictor: new(hp_len u64, lp_len u64, q f64) | next(input f64) -> f64
SineWave: new() | next(input f64) -> PhasorResult
Sma: new(period u64) | next(input f64) -> f64
Stc: new(cycle_period u64, fast_period u64, slow_period u64) | next(input f64) -> f64
Stoch: new(fastk u64, slowk u64, slowd u64) | next(high f64, low f64, close f64) -> StochResult
SuperSmoother: new(period u64) | next(input f64) -> f64
SuperTrend: new(period u64, multiplier f64) | next(high f64, low f64, close f64) -> SuperTrendResult
SwissArmyKnife: new(mode SwissMode, period u64, delta f64) | next(input f64) -> f64
SyntheticOscillator: new(lower_bound u64, upper_bound u64) | next(input f64) -> f64
SystemEvaluator: new() | next(input f64) -> SystemEvaluatorResult
T3: new(period u64, v_factor f64) | next(input f64) -> f64
Tema: new(period u64) | next(input f64) -> f64
Trendflex: new(length u64) | next(input f64) -> f64
TrendflexFeatureExtractor: new(length u64) | next(input f64) -> TrendflexFeaturesResult
TriangleFilter: new(length u64) | next(input f64) -> f64
TruncatedBandpass: new(period u64, bandwidth f64, length u64) | next(input f64) -> f64
TtmSqueeze: new(period u64, mult_bb f64, mult_kc f64) | next(high f64, low f64, close f64) -> SuperTrendResult
UltimateBands: new(length u64, num_sds f64) | next(input f64) -> UltimateBandsResult
UltimateChannel: new(length u64, str_length u64, num_strs f64) | next(high f64, low f64, close f64) -> UltimateChannelResult
UltimateSmoother: new(period u64) | next(input f64) -> f64
UndersampledDoubleMa: new(fast_len u64, slow_len u64, samp_per u64) | next(input f64) -> UdmaResult
UniversalOscillator: new(band_edge u64) | next(input f64) -> f64
Usi: new(length u64) | next(input f64) -> f64
VolumeProfile: new(period u64, bins u64) | next(price f64, volume f64) -> VolumeProfileResult
Vortex: new(period u64) | next(high f64, low f64, close f64) -> VortexResult
VossPredictor: new(period u64, predict u64) | next(input f64) -> VossPredictorResult
WaveTrend: new(n1 u64, n2 u64, n3 u64) | next(high f64, low f64, close f64) -> WaveTrendResult
Willr: new(period u64) | next(high f64, low f64, close f64) -> f64
Wma: new(period u64) | next(input f64) -> f64
ZeroLag: new(length u64, gain_limit f64) | next(input f64) -> ZeroLagResult
"""

UNDOCUMENTED = {
    "Ad", "Adosc", "AnchoredVwap", "BullBearHMM", "CyberCycleFeatureExtractor", "CycleTrendAnalytics", "Donchian",
    "GaussianHmmFilterPy", "GeometricPatternScanner", "GriffithsDominantCycleFeatureExtractor", "HeikinAshi",
    "HurstFeatureExtractor", "Ichimoku", "InstantaneousTrendlineFeatureExtractor", "Keltner", "MarketStructure",
    "PivotPoints", "RobustnessEvaluator", "Stoch", "SwissArmyKnife", "TrendflexFeatureExtractor", "UltimateBands",
    "UltimateChannel", "VolumeProfile"
}


def _parse():
    table = {}
    for line in CATALOGUE_TEXT.strip().splitlines():
        name, rest = line.split(": ", 1)
        parts = rest.split(" | ")
        table[name] = {"constructor": parts[0], "methods": parts[1:]}
    return table


CATALOGUE = _parse()

# Totals of the whole binding.
FUNCTIONS = 155
OBJECTS = 135
OBJECT_EXPORTS = 542
OBJECT_CHECKSUM_EXPORTS = 272
OBJECT_DESCRIPTIONS = 407
DESCRIPTION_SYMBOLS = 614
CHECKSUM_EXPORTS = 427
RECORDS = 50
ENUMERATIONS = 1
