// Batch forms of the Laguerre filters and the windowed FIR filters. Each builds
// a fresh core from its scalar arguments exactly as passed, in the core
// constructor's order, and runs it through the batch frame (batch.hpp).
//
// The Laguerre cores keep a NaN input in their recursive state for good, so
// their series is `nan_skipped`. The FIR filters hold a NaN only until it
// leaves their window, so their series is stepped as it is.
#include <vector>

#include "batch.hpp"
#include "cycle_band_fields.hpp"
#include "indicators/filters/fir_filters.hpp"
#include "indicators/filters/laguerre.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

V classiclaguerre(f64 gamma, V series) {
  return batch(ind::classic_laguerre::ClassicLaguerre(gamma), as_is, nan_skipped(series));
}
V laguerrersi(f64 gamma, V series) {
  return batch(ind::laguerre_rsi::LaguerreRSI(gamma), as_is, nan_skipped(series));
}
V laguerrefilter(u64 length, f64 gamma, V series) {
  return batch(ind::laguerre_filter::LaguerreFilter(length, gamma), as_is, nan_skipped(series));
}
V generalizedlaguerre(u64 length, f64 gamma, u64 order, V series) {
  return batch(ind::generalized_laguerre::GeneralizedLaguerre(length, gamma, order), as_is, nan_skipped(series));
}
V laguerreoscillator(u64 length, f64 gamma, u64 rms_period, V series) {
  return batch(ind::laguerre_oscillator::LaguerreOscillator(length, gamma, rms_period), as_is, nan_skipped(series));
}
V continuationindex(f64 gamma, u64 order, u64 length, V series) {
  return batch(ind::continuation_index::ContinuationIndex(gamma, order, length), as_is, nan_skipped(series));
}

V hann(u64 period, V series) { return batch(ind::hann::HannFilter(period), as_is, series); }
V hamming(u64 period, f64 pedestal, V series) {
  return batch(ind::hamming::HammingFilter(period, pedestal), as_is, series);
}
V trianglefilter(u64 length, V series) { return batch(ind::triangle::TriangleFilter(length), as_is, series); }
V ehlersfilter(u64 length, V series) { return batch(ind::ehlers_filter::EhlersFilter(length), as_is, series); }
V madh(u64 short_length, u64 dominant_cycle, V series) {
  return batch(ind::madh::MADH(short_length, dominant_cycle), as_is, series);
}

seq<UdmaResult> undersampleddoublema(u64 fast_len, u64 slow_len, u64 samp_per, V series) {
  return batch(ind::just_ignore_them::UndersampledDoubleMA(fast_len, slow_len, samp_per), cycle_band::udma, series);
}

}  // namespace tessaline_python
