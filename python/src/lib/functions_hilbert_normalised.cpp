// Batch forms of the Hilbert-transform cycle tools and the band-limited
// normalised oscillators. The smoother, the phasor and the sine wave only ever
// hold fixed delay lines of inputs, so a NaN leaves them after a few bars and
// their series is stepped as it is; the homodyne period, the trendline and the
// oscillators keep a NaN in their recursions for good, so theirs is `nan_skipped`.
#include <vector>

#include "batch.hpp"
#include "cycle_band_fields.hpp"
#include "indicators/cycles/hilbert_cycles.hpp"
#include "indicators/oscillators/normalised_oscillators.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

V ehlerswma4(V series) { return batch(ind::hilbert_transform::EhlersWma4(), as_is, series); }
seq<PhasorResult> phasor(V series) { return batch(ind::phasor::Phasor(), cycle_band::phasor, series); }
seq<PhasorResult> sinewave(V series) { return batch(ind::sine_wave::SineWave(), cycle_band::sine_wave, series); }
V homodynediscriminator(V series) {
  return batch(ind::homodyne_discriminator::HomodyneDiscriminator(), as_is, nan_skipped(series));
}
V instantaneoustrendline(V series) {
  return batch(ind::instantaneous_trendline::InstantaneousTrendline(), as_is, nan_skipped(series));
}

V universaloscillator(u64 band_edge, V series) {
  return batch(ind::universal_oscillator::UniversalOscillator(band_edge), as_is, nan_skipped(series));
}
V ehlersultimateoscillator(u64 band_edge, f64 bandwidth, V series) {
  return batch(ind::ehlers_ultimate_oscillator::EhlersUltimateOscillator(band_edge, bandwidth), as_is,
               nan_skipped(series));
}
V cyberneticoscillator(u64 hp_length, u64 lp_length, u64 rms_len, V series) {
  return batch(ind::cybernetic_oscillator::CyberneticOscillator(hp_length, lp_length, rms_len), as_is,
               nan_skipped(series));
}
V syntheticoscillator(u64 lower_bound, u64 upper_bound, V series) {
  return batch(ind::synthetic_oscillator::SyntheticOscillator(lower_bound, upper_bound), as_is,
               nan_skipped(series));
}
seq<EhlersLoopsResult> ehlersloops(u64 lp_period, u64 hp_period, V price, V volume) {
  return batch(ind::ehlers_loops::EhlersLoops(lp_period, hp_period), cycle_band::ehlers_loops, nan_skipped(price),
               nan_skipped(volume));
}

}  // namespace tessaline_python
