// Batch forms of the feature extractors and the one-hot encoding of a regime
// number. Each extractor is built from the scalar arguments exactly as passed
// and run through the batch frame (batch.hpp).
//
// The cyber cycle, the Griffiths front end, the trendline and the trendflex
// smoother keep a NaN price for good, so their series is `nan_skipped`; the
// Hurst window holds a NaN only while it is in the window (the step gives NaN
// persistence and no label meanwhile), so its series is stepped as it is.
#include <algorithm>
#include <cstdint>

#include "batch.hpp"
#include "feature_fields.hpp"
#include "features/feature_extractors.hpp"
#include "interface.hpp"

namespace tessaline_python {

using V = seq<f64>;

seq<CyberCycleFeaturesResult> cyber_cycle_features(u64 length, V series) {
  return batch(feat::cyber_cycle::CyberCycleFeatureExtractor(length), feature::cyber_cycle, nan_skipped(series));
}
seq<GriffithsDominantCycleFeaturesResult> griffiths_dominant_cycle_features(u64 lower, u64 upper, u64 length,
                                                                            V series) {
  return batch(feat::griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor(lower, upper, length),
               feature::dominant_cycle, nan_skipped(series));
}
seq<HurstFeaturesResult> hurst_features(u64 period, V series) {
  return batch(feat::hurst::HurstFeatureExtractor(period), feature::hurst, series);
}
seq<InstantaneousTrendlineFeaturesResult> instantaneous_trendline_features(V series) {
  return batch(feat::instantaneous_trendline::InstantaneousTrendlineFeatureExtractor(), feature::trendline,
               nan_skipped(series));
}
seq<TrendflexFeaturesResult> trendflex_features(u64 length, V series) {
  return batch(feat::trendflex::TrendflexFeatureExtractor(length), feature::trendflex, nan_skipped(series));
}

// Regime numbers 0 to 3 are the tags Bull, Bear, HighVol and LowVol; 4 + k is
// Other(k mod 256). The label is read back from the returned regime, so numbers
// above 259 wrap to ((id - 4) mod 256) + 4.
RegimeFeaturesResult regime_to_features(u32 regime_id) {
  namespace rg = tessaline::regimes;
  const rg::Regime regime{static_cast<rg::RegimeTag>(std::min<u32>(regime_id, 4)),
                          static_cast<std::uint8_t>(regime_id - 4u)};
  const auto [vector, returned] = feat::regime::regime_to_features(regime);
  const i32 label = returned.tag == rg::RegimeTag::Other ? static_cast<i32>(returned.payload) + 4
                                                          : static_cast<i32>(returned.tag);
  return RegimeFeaturesResult{V(vector.begin(), vector.end()), label};
}

}  // namespace tessaline_python
