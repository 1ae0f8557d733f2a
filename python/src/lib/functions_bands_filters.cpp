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
#include "indicators/swiss_army_knife.hpp"
#include "indicators/ultimate_bands.hpp"
#include "indicators/window_profiles.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

namespace {

// Each variant selects the core's mode of the same name.
ind::swiss_army_knife::SwissMode core_mode(SwissMode mode) {
  using M = ind::swiss_army_knife::SwissMode;
  switch (mode) {
    case SwissMode::EMA: return M::EMA;
    case SwissMode::SMA: return M::SMA;
    case SwissMode::Gauss: return M::Gauss;
    case SwissMode::Butterworth: return M::Butterworth;
    case SwissMode::Smooth: return M::Smooth;
    case SwissMode::HighPass: return M::HighPass;
    case SwissMode::TwoPoleHighPass: return M::TwoPoleHighPass;
    case SwissMode::BandPass: return M::BandPass;
    case SwissMode::BandStop: return M::BandStop;
  }
  throw tessaline::CoreError("invalid SwissMode");  // the lifting admits only the nine variants
}

constexpr auto bands_fields = [](ind::ultimate_bands::UltimateBandsOutput o) {
  return UltimateBandsResult{o.upper, o.middle, o.lower};
};
constexpr auto channel_fields = [](ind::ultimate_channel::UltimateChannelOutput o) {
  return UltimateChannelResult{o.upper, o.center, o.lower};
};
constexpr auto rotation_fields = [](ind::pairs_rotation::PairsRotationOutput o) {
  return PairsRotationResult{o.ratio, o.angle};
};
// Point of control only: the value area is not computed.
constexpr auto profile_fields = [](double poc) { return VolumeProfileResult{poc, 0.0, 0.0}; };

}  // namespace

V swiss_army_knife(V series, SwissMode mode, u64 period, f64 delta) {
  return batch(ind::swiss_army_knife::SwissArmyKnife(core_mode(mode), period, delta), as_is, nan_skipped(series));
}
V amdetector(u64 highest_len, u64 avg_len, V close, V open) {
  return batch(ind::amfm::AMDetector(highest_len, avg_len), as_is, close, open);
}
V fmdemodulator(u64 period, V close, V open) {
  return batch(ind::amfm::FMDemodulator(period), as_is, nan_skipped(close), nan_skipped(open));
}
seq<PairsRotationResult> pairsrotation(u64 hp_len, u64 lp_len, V close, V open) {
  return batch(ind::pairs_rotation::PairsRotation(hp_len, lp_len), rotation_fields, nan_skipped(close),
               nan_skipped(open));
}
seq<UltimateBandsResult> ultimate_bands(V series, u64 length, f64 num_sds) {
  return batch(ind::ultimate_bands::UltimateBands(length, num_sds), bands_fields, nan_skipped(series));
}
seq<UltimateChannelResult> ultimate_channel(V high, V low, V close, u64 length, u64 str_length, f64 num_strs) {
  return batch(ind::ultimate_channel::UltimateChannel(length, str_length, num_strs), channel_fields,
               nan_skipped(high), nan_skipped(low), nan_skipped(close));
}
V choppinessindex(u64 period, V high, V low, V close) {
  return batch(ind::choppiness_index::ChoppinessIndex(period), as_is, high, low, close);
}
seq<VolumeProfileResult> volumeprofile(V price, V volume, u64 period, u64 bins) {
  return batch(ind::volume_profile::VolumeProfile(period, bins), profile_fields, price, volume);
}

}  // namespace tessaline_python
