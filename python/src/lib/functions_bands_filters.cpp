// Batch forms of the swiss-army-knife filter, the AM/FM demodulators, the
// ultimate bands and channel, the pairs rotation, the choppiness index and the
// rolling volume profile.
//
// The filters and smoothers keep a NaN input for good, so their inputs are
// `nan_skipped`: the element gives NaN and the core is not stepped. The
// amplitude detector ignores a NaN body in its envelope, and the choppiness
// index and the volume profile hold a NaN only while it is in their window, so
// their inputs are stepped as they are.
#include <vector>

#include "batch.hpp"
#include "cycle_band_fields.hpp"
#include "indicators/bands/ultimate_bands.hpp"
#include "indicators/filters/swiss_army_knife.hpp"
#include "indicators/patterns/window_profiles.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

V swiss_army_knife(V series, SwissMode mode, u64 period, f64 delta) {
  return batch(ind::swiss_army_knife::SwissArmyKnife(cycle_band::swiss_mode(mode), period, delta), as_is,
               nan_skipped(series));
}
V amdetector(u64 highest_len, u64 avg_len, V close, V open) {
  return batch(ind::amfm::AMDetector(highest_len, avg_len), as_is, close, open);
}
V fmdemodulator(u64 period, V close, V open) {
  return batch(ind::amfm::FMDemodulator(period), as_is, nan_skipped(close), nan_skipped(open));
}
seq<PairsRotationResult> pairsrotation(u64 hp_len, u64 lp_len, V close, V open) {
  return batch(ind::pairs_rotation::PairsRotation(hp_len, lp_len), cycle_band::pairs_rotation, nan_skipped(close),
               nan_skipped(open));
}
seq<UltimateBandsResult> ultimate_bands(V series, u64 length, f64 num_sds) {
  return batch(ind::ultimate_bands::UltimateBands(length, num_sds), cycle_band::ultimate_bands, nan_skipped(series));
}
seq<UltimateChannelResult> ultimate_channel(V high, V low, V close, u64 length, u64 str_length, f64 num_strs) {
  return batch(ind::ultimate_channel::UltimateChannel(length, str_length, num_strs), cycle_band::ultimate_channel,
               nan_skipped(high), nan_skipped(low), nan_skipped(close));
}
V choppinessindex(u64 period, V high, V low, V close) {
  return batch(ind::choppiness_index::ChoppinessIndex(period), as_is, high, low, close);
}
seq<VolumeProfileResult> volumeprofile(V price, V volume, u64 period, u64 bins) {
  return batch(ind::volume_profile::VolumeProfile(period, bins), cycle_band::volume_profile, price, volume);
}

}  // namespace tessaline_python
