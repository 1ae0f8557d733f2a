// The streaming objects: one TL_OBJECT row of the item table each. The rows
// expand twice here, first into the objects' tags (core type and class name),
// then into their description symbols, checksum exports and the constructor,
// method, clone and free exports of the object frame (objects.hpp). Hooks that
// an object needs are specialised between the two passes.
#include <cmath>
#include <optional>

#include "band_trend_fields.hpp"
#include "classic_fields.hpp"
#include "cycle_band_fields.hpp"
#include "feature_fields.hpp"
#include "filter_fields.hpp"
#include "hmm_params.hpp"
#include "indicators/averages/adaptive_averages.hpp"
#include "indicators/averages/adaptive_offset_averages.hpp"
#include "indicators/averages/hma.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/averages/tema.hpp"
#include "indicators/bands/keltner.hpp"
#include "indicators/blocks/volatility.hpp"
#include "indicators/cycles/bandpass_cycles.hpp"
#include "indicators/cycles/griffiths.hpp"
#include "indicators/filters/bandpass.hpp"
#include "indicators/filters/butterworth.hpp"
#include "indicators/filters/fir_filters.hpp"
#include "indicators/filters/gaussian.hpp"
#include "indicators/filters/high_pass.hpp"
#include "indicators/filters/kalman.hpp"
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
#include "indicators/oscillators/volume_weighted.hpp"
#include "indicators/patterns/trend_state.hpp"
#include "indicators/patterns/window_profiles.hpp"
#include "indicators/talib/aroon.hpp"
#include "indicators/talib/cci.hpp"
#include "indicators/talib/dema.hpp"
#include "indicators/talib/dmi.hpp"
#include "indicators/talib/hilbert_ta.hpp"
#include "indicators/talib/macd.hpp"
#include "indicators/talib/mom.hpp"
#include "indicators/talib/overlap_ta.hpp"
#include "indicators/talib/rsi.hpp"
#include "indicators/talib/sar.hpp"
#include "indicators/talib/simple.hpp"
#include "indicators/talib/stoch.hpp"
#include "indicators/talib/volume_ta.hpp"
#include "indicators/talib/willr.hpp"
#include "interface.hpp"
#include "objects.hpp"
#include "oscillator_fields.hpp"
#include "structure_fields.hpp"

namespace tessaline_python {

namespace inc = tessaline::indicators::incremental;
using inc::aroon::AROON, inc::cci::CCI, inc::dema::DEMA, inc::dmi::ADX, inc::hilbert_ta::HT_DCPERIOD,
    inc::hilbert_ta::HT_DCPHASE, inc::hilbert_ta::HT_PHASOR, inc::hilbert_ta::HT_SINE, inc::hilbert_ta::HT_TRENDMODE,
    inc::macd::MACD, inc::mom::MOM, inc::mom::ROC, inc::overlap_ta::KAMA, inc::overlap_ta::T3, inc::sar::SAR,
    inc::simple::OBV, inc::stoch::STOCH, inc::volume_ta::AD, inc::volume_ta::ADOSC, inc::willr::WILLR,
    tessaline::indicators::smoothing::EMA, tessaline::indicators::smoothing::SMA,
    tessaline::indicators::smoothing::WMA;
// Rows name a core by its place under `ind`; a core named like its object must
// be named so, since inside the object's tag its bare name is the tag.
namespace ind = tessaline::indicators;

#define TL_OBJECT(...) TL_OBJECT_TAG(__VA_ARGS__)
#include "item_table.hpp"

// Stoch always smooths slow %K and slow %D with simple averages (kind code 0).
template <>
struct objects::ObjectHooks<objects::tags::Stoch> {
  static STOCH make(u64 fastk, u64 slowk, u64 slowd) { return STOCH(fastk, slowk, 0, slowd, 0); }
};

// The swiss-army-knife filter lifts its mode into the core's mode of the same
// position; the cycle/trend analytics keep the two lengths returned, and a bar
// skipped for its NaN gives a NaN per lag, period or length, as the batch
// functions do.
template <>
struct objects::ObjectHooks<objects::tags::SwissArmyKnife> {
  static ind::swiss_army_knife::SwissArmyKnife make(SwissMode mode, u64 period, f64 delta) {
    return {cycle_band::swiss_mode(mode), period, delta};
  }
};
template <>
struct objects::ObjectHooks<objects::tags::CycleTrendAnalytics> {
  static ind::cycle_trend_analytics::CycleTrendAnalytics make(u64 min_length, u64 max_length) {
    return cycle_band::cycle_trend_core(min_length, max_length);
  }
  static std::vector<double> skipped(const ind::cycle_trend_analytics::CycleTrendAnalytics& core) {
    return core.nan_values();
  }
};
template <>
struct objects::ObjectHooks<objects::tags::EhlersAutocorrelation> {
  static std::vector<double> skipped(const ind::ehlers_autocorrelation::EhlersAutocorrelation& core) {
    return core.nan_correlations();
  }
};
template <>
struct objects::ObjectHooks<objects::tags::GriffithsSpectrum> {
  static std::vector<double> skipped(const ind::griffiths_spectrum::GriffithsSpectrum& core) {
    return core.nan_spectrum();
  }
};

// The bull/bear model is the core's two-state preset; a price that is not
// finite is no bar: code 0 before the lock, the model untouched (so even a
// poisoned object answers it).
template <>
struct objects::ObjectHooks<objects::tags::BullBearHMM> {
  static tessaline::regimes::hmm::HMM make() { return tessaline::regimes::hmm::HMM::bull_bear(); }
  static std::optional<i32> before(f64 price) {
    if (std::isfinite(price)) return std::nullopt;
    return 0;
  }
};

// The HMM filter is built from the converted parameter record (which is then
// dropped). A NaN or infinite observation is no bar: the call returns the
// current probabilities, read under the lock as `state_probabilities` reads
// them, and the filter does not move.
template <>
struct objects::ObjectHooks<objects::tags::GaussianHmmFilterPy> {
  static feature::GaussianHmmFilter make(const GaussianHmmParamsPy& params) {
    return feature::GaussianHmmFilter(core_params_from_py(params));
  }
  static std::optional<seq<f64>> before(objects::BlockOf<objects::tags::GaussianHmmFilterPy>& block,
                                        f64 observation) {
    if (std::isfinite(observation)) return std::nullopt;
    return objects::with_lock(block, feature::state_probabilities);
  }
};

#define TL_OBJECT(...) TL_OBJECT_EXPORTS(__VA_ARGS__)
#include "item_table.hpp"

}  // namespace tessaline_python
