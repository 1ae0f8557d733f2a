// Allocations per step of the streaming types of the cycle, filter, oscillator,
// band, evaluator, feature and Gaussian-HMM modules. Each type is built with
// typical parameters, warmed up over a few hundred bars of a fixed series, and
// its allocations are counted over the next bars. A step may allocate only
// where its definition hands back an owned vector (one allocation a step), and
// a store that grows by one value a call may reallocate as it doubles; every
// other step keeps its working storage in the state.
#include "support.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "features/feature_extractors.hpp"
#include "indicators/averages/adaptive_offset_averages.hpp"
#include "indicators/bands/ultimate_bands.hpp"
#include "indicators/cycles/bandpass_cycles.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "indicators/cycles/griffiths.hpp"
#include "indicators/cycles/hilbert_cycles.hpp"
#include "indicators/evaluation/system_evaluator.hpp"
#include "indicators/filters/bandpass.hpp"
#include "indicators/filters/butterworth.hpp"
#include "indicators/filters/fir_filters.hpp"
#include "indicators/filters/gaussian.hpp"
#include "indicators/filters/high_pass.hpp"
#include "indicators/filters/laguerre.hpp"
#include "indicators/filters/one_euro_filter.hpp"
#include "indicators/filters/roofing_filter.hpp"
#include "indicators/filters/super_smoother.hpp"
#include "indicators/filters/swiss_army_knife.hpp"
#include "indicators/filters/ultimate_smoother.hpp"
#include "indicators/oscillators/cycle_trend_oscillators.hpp"
#include "indicators/oscillators/fisher.hpp"
#include "indicators/oscillators/normalised_oscillators.hpp"
#include "indicators/oscillators/rsi_oscillators.hpp"
#include "indicators/oscillators/stochastic_oscillators.hpp"
#include "indicators/patterns/trend_state.hpp"
#include "indicators/patterns/window_profiles.hpp"
#include "regimes/gaussian_hmm.hpp"

// A shared table drives every check here. rows() pairs each type's name with its allowance and a
// closure, and steps() builds that closure: it makes the type, then hands count() a step that
// turns bar i into the shape the type reads via input() and passes the output to consume().
// count() returns the growth of g_allocations over bars 400 to 699 only. The test compares that
// figure with the row's limit. All rows read one shared series, built once by bars(), so each run
// of a type sees the same bars.
TESSALINE_TEST_COUNT_ALLOCATIONS();

namespace {

using namespace tessaline;
using namespace tessaline::indicators;
using tessaline::test::g_allocations;

// The address sanitizer supplies operator new itself, so nothing is counted.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
// GCC and Clang define __SANITIZE_ADDRESS__ under the address sanitizer; without that macro,
// __has_feature asks Clang directly, and a compiler with neither is taken to be unsanitized.
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The warm-up lets windows, buffers and reserved stores reach their steady size before counting
// starts, so one-time growth is not charged to a step.
constexpr std::size_t kWarmUp = 400;
constexpr std::size_t kCounted = 300;
// Bars holds exactly kBars values per field, so step(i) is only ever called with i from 0 to 699.
constexpr std::size_t kBars = kWarmUp + kCounted;

// A fixed series with cycles of several lengths, a drift, a little
// deterministic noise, repeated closes (flat runs) and bars whose close is
// below the open as well as above. After the warm-up comes a steady climb with
// shrinking bodies: window extremes then hold far more candidates than the
// cycles before gave them.
struct Bars {
  // Five parallel columns indexed by bar number, each of length kBars.
  std::vector<double> close, open, high, low, volume;
  Bars() {
    // The state advances by a 64-bit linear congruential step whose wrap-around modulo 2^64 is
    // defined for unsigned integers, so the series is identical on every run and platform.
    std::uint64_t s = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < kBars; ++i) {
      s = s * 6364136223846793005u + 1442695040888963407u;
      // The top 53 bits times 2^-53 give a value in [0, 1); subtracting 0.5 centres the noise in
      // [-0.5, 0.5).
      const double noise = static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
      const double t = static_cast<double>(i);
      // The climb covers bars 500 to 599, which lie inside the counted range that starts at 400.
      const bool climb = i >= kWarmUp + 100 && i < kWarmUp + 200;
      double c = 100.0 + 0.02 * t + 6.0 * std::sin(t * 0.2731) + 3.0 * std::sin(t * 0.0917) + noise;
      // Bars 1 and 2, then 37 to 39, 74 to 76 and so on repeat the previous close, giving flat
      // runs; bar 0 is excluded because it has no previous close.
      if (i % 37 < 3 && i > 0) c = close.back();
      // Applied after the flat-run rule, so inside the climb every close is exactly 0.3 above the
      // last, even on bars that would otherwise repeat.
      if (climb) c = close.back() + 0.3;
      // During the climb the body shrinks by 0.01 a bar: at bar 500 the open is 1.0 below the
      // close, at bar 599 only 0.01 below. Elsewhere the open swings above and below the close.
      const double o = climb ? c - 0.01 * static_cast<double>(kWarmUp + 200 - i)
                             : c - 0.8 * std::sin(t * 0.61) + 0.3 * noise;
      close.push_back(c);
      open.push_back(o);
      // High is at least 0.4 above the larger of close and open and low at least 0.4 below the
      // smaller, so high always exceeds low by at least 0.8.
      high.push_back(std::fmax(c, o) + 0.4 + 0.2 * std::fabs(noise));
      low.push_back(std::fmin(c, o) - 0.4 - 0.2 * std::fabs(noise));
      // With amplitudes 300 and at most 50 from the noise, volume stays between 650 and 1350, so
      // it is always positive.
      volume.push_back(1000.0 + 300.0 * std::sin(t * 0.37) + 100.0 * noise);
    }
  }
};

// A function-local static is built on the first call only, with initialisation the language makes
// thread-safe; every row then reads the same 700 bars without rebuilding them.
const Bars& bars() {
  static const Bars b;
  return b;
}

// The bar shapes the steps take.
enum class In { Price, CloseOpen, HighLow, PriceVolume, HighLowClose, TradeResult, Oscillator };

// Bar i in every shape; a step reads the field of the shape it takes.
struct Bar {
  // x carries the Price, TradeResult and Oscillator shapes, p the two-value shapes, and hlc the
  // three-value shape.
  double x;
  Pair p;
  HLC hlc;
};

Bar input(In kind, std::size_t i) {
  const Bars& b = bars();
  // Bar a{} zeroes every field, so the fields the chosen shape does not set hold zeros rather than
  // indeterminate values.
  Bar a{};
  switch (kind) {
    case In::Price: a.x = b.close[i]; break;
    case In::CloseOpen: a.p = {b.close[i], b.open[i]}; break;
    case In::HighLow: a.p = {b.high[i], b.low[i]}; break;
    case In::PriceVolume: a.p = {b.close[i], b.volume[i]}; break;
    case In::HighLowClose: a.hlc = {b.high[i], b.low[i], b.close[i]}; break;
    // Repeated closes in the flat runs give exact zeros; bar 0 has no previous close and is given
    // 0.
    case In::TradeResult: a.x = i == 0 ? 0.0 : b.close[i] - b.close[i - 1]; break;  // wins, losses and zeros
    case In::Oscillator: a.x = std::sin(static_cast<double>(i) * 0.2731) * 1.2; break;  // crosses +-1
  }
  return a;
}

// Reads every value of a step's output, so that no output (and no allocation of
// one) can be optimised away.
volatile unsigned char g_sink;

template <class T>
void consume(const T& out) {
  // Anything with size() and data(), such as a returned vector, is walked element by element and
  // each element is consumed recursively, so vectors of structs are read down to their bytes.
  if constexpr (requires { out.size(); out.data(); }) {
    for (std::size_t k = 0; k < out.size(); ++k) consume(out.data()[k]);
  } else {
    // Plain values are read through their bytes, which needs a trivially copyable type; a step
    // returning anything else fails to compile here instead of going unread.
    static_assert(std::is_trivially_copyable_v<T>);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &out, sizeof(T));
    // XOR into a volatile global is a write the compiler must perform, so each byte of each output
    // has to be computed.
    for (unsigned char c : bytes) g_sink = static_cast<unsigned char>(g_sink ^ c);
  }
}

// What a step may allocate: nothing; the owned vector it hands back (one
// allocation a step); or the doubling of a store that grows by one value a call.
enum class Allows { Nothing, ReturnedVector, Growth };

const char* to_string(Allows a) {
  switch (a) {
    case Allows::Nothing: return "0";
    case Allows::ReturnedVector: return "1 (returned vector)";
    case Allows::Growth: return "growth (amortised)";
  }
  // Reached only for a value outside the three enumerators; it also gives the function a return on
  // every path.
  return "?";
}

// The allocations of `step(i)` over the counted bars, after the warm-up bars.
template <class Step>
std::size_t count(Step step) {
  // Construction and the warm-up bars both run before the first reading, so their allocations are
  // never counted.
  for (std::size_t i = 0; i < kWarmUp; ++i) step(i);
  // Covers steps 400 to 699, kCounted of them; input() returns a Bar by value, so only the type's
  // step and its output can add to the count.
  const std::size_t before = g_allocations.load();
  for (std::size_t i = kWarmUp; i < kBars; ++i) step(i);
  return g_allocations.load() - before;
}

// One type's `next` over bars of the given shape.
template <class Make>
std::function<std::size_t()> steps(In kind, Make make) {
  // Capturing kind and make by copy lets each call of run build a fresh instance, so one row's
  // state never leaks into another.
  return [kind, make] {
    auto ind = make();
    return count([&](std::size_t i) {
      const auto a = input(kind, i);
      // The checks run in order: a type accepting a double takes a.x, otherwise one accepting an
      // HLC takes a.hlc, and every remaining type is handed a.p.
      if constexpr (requires { ind.next(a.x); }) {
        consume(ind.next(a.x));
      } else if constexpr (requires { ind.next(a.hlc); }) {
        consume(ind.next(a.hlc));
      } else {
        consume(ind.next(a.p));
      }
    });
  };
}

// name labels the failure message, allows selects the limit, and run builds the type, steps it
// over all bars and returns the counted allocations.
struct Row {
  std::string name;
  Allows allows;
  std::function<std::size_t()> run;
};

// Sized for three states: the first vector sums to 1, each row of the 3-by-3 matrix sums to 1, and
// the third vector lies near the series' level of about 100 to 114.
regimes::gaussian_hmm::GaussianHmmParams hmm_params() {
  auto r = regimes::gaussian_hmm::GaussianHmmParams::new_with_lambdas(
      {0.5, 0.3, 0.2}, {{0.9, 0.05, 0.05}, {0.1, 0.8, 0.1}, {0.2, 0.2, 0.6}}, {99.0, 104.0, 110.0}, {2.0, 3.0, 4.0},
      {1.0, 1.5, 1.0});
  // A rejected parameter set is reported as a failure of the test that is building the rows.
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

std::vector<Row> rows() {
  using A = Allows;
  using swiss_army_knife::SwissMode;
  // Most rows allow nothing. Four hand back an owned vector each step, and one store grows by one
  // value each call; the second VolumeProfile and AMDetector rows repeat a type with other sizes.
  std::vector<Row> t = {
      // Bands, channels, pairs rotation, choppiness, volume profile.
      {"UltimateBands", A::Nothing, steps(In::Price, [] { return ultimate_bands::UltimateBands(20, 2.0); })},
      {"UltimateChannel", A::Nothing,
       steps(In::HighLowClose, [] { return ultimate_channel::UltimateChannel(20, 20, 1.0); })},
      {"PairsRotation", A::Nothing, steps(In::CloseOpen, [] { return pairs_rotation::PairsRotation(48, 10); })},
      {"ChoppinessIndex", A::Nothing,
       steps(In::HighLowClose, [] { return choppiness_index::ChoppinessIndex(14); })},
      {"VolumeProfile", A::Nothing, steps(In::PriceVolume, [] { return volume_profile::VolumeProfile(50, 10); })},
      {"VolumeProfile, more bins than pairs", A::Nothing,
       steps(In::PriceVolume, [] { return volume_profile::VolumeProfile(20, 1000); })},
      // Griffiths predictor tools.
      {"GriffithsPredictor", A::Nothing,
       steps(In::Price, [] { return griffiths_predictor::GriffithsPredictor(18, 40, 18, 3); })},
      {"GriffithsSpectrum", A::ReturnedVector,
       steps(In::Price, [] { return griffiths_spectrum::GriffithsSpectrum(18, 40, 18); })},
      {"GriffithsDominantCycle", A::Nothing,
       steps(In::Price, [] { return griffiths_dominant_cycle::GriffithsDominantCycle(18, 40, 18); })},
      // Fourier and correlation cycle tools.
      {"FourierDominantCycle", A::Nothing,
       steps(In::Price, [] { return fourier_transform::FourierDominantCycle(50); })},
      {"FourierSeriesModel", A::Nothing, steps(In::Price, [] { return fourier_series::FourierSeriesModel(20); })},
      {"EhlersAutocorrelation", A::ReturnedVector,
       steps(In::Price, [] { return ehlers_autocorrelation::EhlersAutocorrelation(48, 10); })},
      {"CorrelationCycle", A::Nothing, steps(In::Price, [] { return correlation_cycle::CorrelationCycle(20); })},
      // Hilbert-transform cycle tools.
      {"EhlersWma4", A::Nothing, steps(In::Price, [] { return hilbert_transform::EhlersWma4(); })},
      {"Phasor", A::Nothing, steps(In::Price, [] { return phasor::Phasor(); })},
      {"SineWave", A::Nothing, steps(In::Price, [] { return sine_wave::SineWave(); })},
      {"HomodyneDiscriminator", A::Nothing,
       steps(In::Price, [] { return homodyne_discriminator::HomodyneDiscriminator(); })},
      {"InstantaneousTrendline", A::Nothing,
       steps(In::Price, [] { return instantaneous_trendline::InstantaneousTrendline(); })},
      // Band-pass cycle tools.
      {"ChannelCycle", A::Nothing, steps(In::Price, [] { return channel_cycle::ChannelCycle(20); })},
      {"EMD", A::Nothing, steps(In::Price, [] { return emd::EMD(20, 0.5, 0.1); })},
      {"TruncatedBandpass", A::Nothing,
       steps(In::Price, [] { return truncated_bandpass::TruncatedBandpass(20, 0.1, 10); })},
      {"VossPredictor", A::Nothing, steps(In::Price, [] { return voss_predictor::VossPredictor(20, 3); })},
      // Trend and state estimators.
      {"HurstExponent", A::Nothing, steps(In::Price, [] { return hurst::HurstExponent(30); })},
      {"CorrelationTrend", A::Nothing, steps(In::Price, [] { return correlation_trend::CorrelationTrend(20); })},
      {"MarketState", A::Nothing, steps(In::Price, [] { return market_state::MarketState(20, 9.0); })},
      {"PrecisionTrendAnalysis", A::Nothing,
       steps(In::Price, [] { return precision_trend::PrecisionTrendAnalysis(250, 40); })},
      {"SimplePredictor", A::Nothing,
       steps(In::Price, [] { return simple_predictor::SimplePredictor(15, 30, 0.35); })},
      {"CycleTrendAnalytics", A::ReturnedVector,
       steps(In::Price, [] { return cycle_trend_analytics::CycleTrendAnalytics(10, 40); })},
      // Swiss-army-knife filter and the demodulators.
      {"AMDetector", A::Nothing, steps(In::CloseOpen, [] { return amfm::AMDetector(4, 8); })},
      {"AMDetector, longer window", A::Nothing, steps(In::CloseOpen, [] { return amfm::AMDetector(40, 8); })},
      {"FMDemodulator", A::Nothing, steps(In::CloseOpen, [] { return amfm::FMDemodulator(30); })},
      // Feature extractors.
      {"CyberCycleFeatureExtractor", A::Nothing,
       steps(In::Price, [] { return features::cyber_cycle::CyberCycleFeatureExtractor(14); })},
      {"GriffithsDominantCycleFeatureExtractor", A::Nothing,
       steps(In::Price,
             [] { return features::griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor(18, 40, 18); })},
      {"HurstFeatureExtractor", A::Nothing,
       steps(In::Price, [] { return features::hurst::HurstFeatureExtractor(30); })},
      {"InstantaneousTrendlineFeatureExtractor", A::Nothing,
       steps(In::Price,
             [] { return features::instantaneous_trendline::InstantaneousTrendlineFeatureExtractor(); })},
      {"TrendflexFeatureExtractor", A::Nothing,
       steps(In::Price, [] { return features::trendflex::TrendflexFeatureExtractor(20); })},
      // Recursive filters.
      {"HighPass", A::Nothing, steps(In::Price, [] { return high_pass::HighPass(48); })},
      {"SuperSmoother", A::Nothing, steps(In::Price, [] { return super_smoother::SuperSmoother(10); })},
      {"UltimateSmoother", A::Nothing, steps(In::Price, [] { return ultimate_smoother::UltimateSmoother(20); })},
      {"Butterworth2", A::Nothing, steps(In::Price, [] { return butterworth::Butterworth2(20); })},
      {"Butterworth3", A::Nothing, steps(In::Price, [] { return butterworth::Butterworth3(20); })},
      {"BandPass", A::Nothing, steps(In::Price, [] { return bandpass::BandPass(20, 0.3); })},
      {"RoofingFilter", A::Nothing, steps(In::Price, [] { return roofing_filter::RoofingFilter(48, 10); })},
      // Laguerre filters and oscillators.
      {"ClassicLaguerre", A::Nothing, steps(In::Price, [] { return classic_laguerre::ClassicLaguerre(0.8); })},
      {"LaguerreRSI", A::Nothing, steps(In::Price, [] { return laguerre_rsi::LaguerreRSI(0.5); })},
      {"LaguerreFilter", A::Nothing, steps(In::Price, [] { return laguerre_filter::LaguerreFilter(40, 0.8); })},
      {"GeneralizedLaguerre", A::Nothing,
       steps(In::Price, [] { return generalized_laguerre::GeneralizedLaguerre(40, 0.8, 4); })},
      {"LaguerreOscillator", A::Nothing,
       steps(In::Price, [] { return laguerre_oscillator::LaguerreOscillator(40, 0.8, 50); })},
      {"ContinuationIndex", A::Nothing,
       steps(In::Price, [] { return continuation_index::ContinuationIndex(0.8, 8, 40); })},
      // Windowed FIR filters.
      {"HannFilter", A::Nothing, steps(In::Price, [] { return hann::HannFilter(20); })},
      {"HammingFilter", A::Nothing, steps(In::Price, [] { return hamming::HammingFilter(20, 10.0); })},
      {"TriangleFilter", A::Nothing, steps(In::Price, [] { return triangle::TriangleFilter(20); })},
      {"EhlersFilter", A::Nothing, steps(In::Price, [] { return ehlers_filter::EhlersFilter(20); })},
      {"MADH", A::Nothing, steps(In::Price, [] { return madh::MADH(8, 27); })},
      {"UndersampledDoubleMA", A::Nothing,
       steps(In::Price, [] { return just_ignore_them::UndersampledDoubleMA(12, 48, 5); })},
      // Adaptive and offset moving averages.
      {"MAD", A::Nothing, steps(In::Price, [] { return mad::MAD(8, 23); })},
      {"DSMA", A::Nothing, steps(In::Price, [] { return dsma::DSMA(40); })},
      {"ZeroLag", A::Nothing, steps(In::Price, [] { return zero_lag::ZeroLag(20, 50.0); })},
      {"SmmaOffset", A::Nothing, steps(In::Price, [] { return alligator::SmmaOffset(13, 8); })},
      {"Alligator", A::Nothing, steps(In::Price, [] { return alligator::Alligator(); })},
      {"ProjectedMovingAverage", A::Nothing, steps(In::Price, [] { return pma::ProjectedMovingAverage(20); })},
      {"FRAMA", A::Nothing, steps(In::HighLowClose, [] { return frama::FRAMA(16); })},
      // RSI-style oscillators.
      {"MyRSI", A::Nothing, steps(In::Price, [] { return my_rsi::MyRSI(8); })},
      {"RocketRSI", A::Nothing, steps(In::Price, [] { return rocket_rsi::RocketRSI(8, 10); })},
      {"RSIH", A::Nothing, steps(In::Price, [] { return rsih::RSIH(14); })},
      {"OCPriceRSI", A::Nothing, steps(In::CloseOpen, [] { return oc_price_rsi::OCPriceRSI(14); })},
      {"USI", A::Nothing, steps(In::Price, [] { return usi::USI(28); })},
      {"DMH", A::Nothing, steps(In::HighLow, [] { return dmh::DMH(14); })},
      // Stochastic and Fisher-transform oscillators.
      {"EhlersStochastic", A::Nothing,
       steps(In::Price, [] { return ehlers_stochastic::EhlersStochastic(48, 10, 20); })},
      {"MESAStochastic", A::Nothing, steps(In::Price, [] { return mesa_stochastic::MESAStochastic(20, 48, 10); })},
      {"StochasticEma", A::Nothing, steps(In::Price, [] { return stc::StochasticEma(10); })},
      {"SchaffTrendCycle", A::Nothing, steps(In::Price, [] { return stc::SchaffTrendCycle(10, 23, 50); })},
      {"FisherTransform", A::Nothing, steps(In::Oscillator, [] { return fisher::FisherTransform(); })},
      {"InverseFisherTransform", A::Nothing,
       steps(In::Oscillator, [] { return inverse_fisher::InverseFisherTransform(); })},
      {"FisherHighPass", A::Nothing, steps(In::Price, [] { return fisher_high_pass::FisherHighPass(48, 20); })},
      // Cycle and trend oscillators.
      {"CyberCycle", A::Nothing, steps(In::Price, [] { return cyber_cycle::CyberCycle(14); })},
      {"Trendflex", A::Nothing, steps(In::Price, [] { return trendflex::Trendflex(20); })},
      {"Reflex", A::Nothing, steps(In::Price, [] { return reflex::Reflex(20); })},
      {"CenterOfGravity", A::Nothing, steps(In::Price, [] { return cg::CenterOfGravity(10); })},
      {"ReversionIndex", A::Nothing, steps(In::Price, [] { return reversion_index::ReversionIndex(20); })},
      {"NoiseElimination", A::Nothing, steps(In::Price, [] { return noise_elimination::NoiseElimination(20); })},
      {"RecursiveMedian", A::Nothing, steps(In::Price, [] { return recursive_median::RecursiveMedian(12); })},
      {"RecursiveMedianOscillator", A::Nothing,
       steps(In::Price, [] { return recursive_median::RecursiveMedianOscillator(12, 30); })},
      {"FracDiff", A::Nothing, steps(In::Price, [] { return frac_diff::FracDiff(0.4, 1e-4); })},
      // Band-limited normalised oscillators.
      {"UniversalOscillator", A::Nothing,
       steps(In::Price, [] { return universal_oscillator::UniversalOscillator(20); })},
      {"EhlersUltimateOscillator", A::Nothing,
       steps(In::Price, [] { return ehlers_ultimate_oscillator::EhlersUltimateOscillator(20, 2.0); })},
      {"CyberneticOscillator", A::Nothing,
       steps(In::Price, [] { return cybernetic_oscillator::CyberneticOscillator(30, 20, 100); })},
      {"EhlersLoops", A::Nothing, steps(In::PriceVolume, [] { return ehlers_loops::EhlersLoops(10, 125); })},
      {"SyntheticOscillator", A::Nothing,
       steps(In::Price, [] { return synthetic_oscillator::SyntheticOscillator(8, 48); })},
      // One-euro filter and the trading-system evaluators.
      {"OneEuroFilter", A::Nothing, steps(In::Price, [] { return one_euro_filter::OneEuroFilter(10, 0.1); })},
      {"SystemEvaluator", A::Nothing,
       steps(In::TradeResult, [] { return system_evaluator::SystemEvaluator(); })},
      {"RobustnessEvaluator::add_test_result", A::Growth,
       [] {
         // The evaluator has no next, so this row calls count directly; add_test_result keeps each
         // result it is given, so its store grows by one value every call, warm-up included.
         robustness::RobustnessEvaluator r;
         return count([&](std::size_t i) { r.add_test_result(input(In::TradeResult, i).x); });
       }},
      // Gaussian hidden Markov model filter.
      {"GaussianHmmFilter", A::ReturnedVector,
       steps(In::Price, [] { return regimes::gaussian_hmm::GaussianHmmFilter(hmm_params()); })},
  };
  // Every mode of the swiss-army-knife filter.
  const std::array<std::pair<SwissMode, const char*>, 9> modes = {{{SwissMode::EMA, "EMA"},
                                                                   {SwissMode::SMA, "SMA"},
                                                                   {SwissMode::Gauss, "Gauss"},
                                                                   {SwissMode::Butterworth, "Butterworth"},
                                                                   {SwissMode::Smooth, "Smooth"},
                                                                   {SwissMode::HighPass, "HighPass"},
                                                                   {SwissMode::TwoPoleHighPass, "TwoPoleHighPass"},
                                                                   {SwissMode::BandPass, "BandPass"},
                                                                   {SwissMode::BandStop, "BandStop"}}};
  // Each of the nine modes becomes its own row with the same period 20 and 0.1, so a mode that
  // allocates is named in the failure.
  for (const auto& [mode, name] : modes)
    t.push_back({std::string("SwissArmyKnife ") + name, A::Nothing,
                 steps(In::Price, [mode] { return swiss_army_knife::SwissArmyKnife(mode, 20, 0.1); })});
  // Poles 1 to 4 each become a row, since the filter's working storage may differ with the pole
  // count.
  for (std::uint64_t poles = 1; poles <= 4; ++poles)
    t.push_back({"GaussianFilter poles " + std::to_string(poles), A::Nothing,
                 steps(In::Price, [poles] { return gaussian::GaussianFilter(20, poles); })});
  return t;
}

// Allocations a store growing by one value a call may make over the counted
// calls: one per doubling of its capacity.
constexpr std::size_t kGrowthBound = 2 + std::bit_width(kBars);

// EXPECT_LE keeps going after a failing row, so one run reports every type that allocates beyond
// its allowance.
TEST(StepAllocations, NoStepAllocatesBeyondWhatItHandsBack) {
  if (kSanitized) GTEST_SKIP() << "the address sanitizer supplies operator new itself";
  for (const Row& row : rows()) {
    // Each call builds and steps a new instance, so rows() can be evaluated once and every closure
    // still starts from scratch.
    const std::size_t got = row.run();
    std::size_t limit = 0;
    switch (row.allows) {
      case Allows::Nothing: limit = 0; break;
      // One returned vector a step over 300 counted steps allows 300.
      case Allows::ReturnedVector: limit = kCounted; break;
      // With kBars 700, std::bit_width(700) is 10, so the bound is 12. That covers every doubling
      // a store growing from one value to 700 could make, even doublings that fall in the warm-up.
      case Allows::Growth: limit = kGrowthBound; break;
    }
    // The message shows the row's name, its counted allocations and its allowance, so a failing
    // type can be found without a debugger.
    EXPECT_LE(got, limit) << row.name << ": " << got << " allocations over " << kCounted << " steps, allowed "
                          << to_string(row.allows) << " a step";
  }
}

// The score copies the results and sorts the copy: the copy and the merge
// sort's buffer, nothing that grows with the number of scores taken.
TEST(StepAllocations, RobustnessScoreAllocatesItsSortedCopy) {
  if (kSanitized) GTEST_SKIP() << "the address sanitizer supplies operator new itself";
  robustness::RobustnessEvaluator r;
  // All 700 trade results are added before counting, so the scores below run over a full store.
  for (std::size_t i = 0; i < kBars; ++i) r.add_test_result(input(In::TradeResult, i).x);
  const std::size_t before = g_allocations.load();
  // Ten scores are taken over the same results; consume reads whatever calculate_score returns, so
  // none of it can be optimised away.
  for (std::size_t i = 0; i < 10; ++i) consume(r.calculate_score());
  // Two allocations per score, 20 in all, independent of the 700 results held: a bound that would
  // be exceeded if a score allocated per result.
  EXPECT_LE(g_allocations.load() - before, 10u * 2u);
}

}  // namespace
