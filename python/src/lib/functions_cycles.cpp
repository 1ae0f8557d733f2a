// Batch forms of the band-pass, Fourier and correlation cycle tools. Their
// filters keep a NaN input for good, so their series is `nan_skipped`, except
// for the two that only ever hold a window of raw inputs (the truncated
// band-pass and the correlation cycle), where a NaN matters only while it is
// in the window.
#include <utility>
#include <vector>

#include "batch.hpp"
#include "cycle_band_fields.hpp"
#include "indicators/cycles/bandpass_cycles.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

seq<CyberCycleResult> channelcycle(u64 period, V series) {
  return batch(ind::channel_cycle::ChannelCycle(period), cycle_band::channel_cycle, nan_skipped(series));
}
seq<PhasorResult> correlationcycle(u64 period, V series) {
  return batch(ind::correlation_cycle::CorrelationCycle(period), cycle_band::correlation_cycle, series);
}
seq<EmdResult> emd(u64 period, f64 delta, f64 fraction, V series) {
  return batch(ind::emd::EMD(period, delta, fraction), cycle_band::emd, nan_skipped(series));
}
V fourierdominantcycle(u64 window_len, V series) {
  return batch(ind::fourier_transform::FourierDominantCycle(window_len), as_is, nan_skipped(series));
}
V fourierseries(u64 fundamental, V series) {
  return batch(ind::fourier_series::FourierSeriesModel(fundamental), as_is, nan_skipped(series));
}
V truncatedbandpass(u64 period, f64 bandwidth, u64 length, V series) {
  return batch(ind::truncated_bandpass::TruncatedBandpass(period, bandwidth, length), as_is, series);
}
seq<VossPredictorResult> vosspredictor(u64 period, u64 predict, V series) {
  return batch(ind::voss_predictor::VossPredictor(period, predict), cycle_band::voss, nan_skipped(series));
}

// One inner sequence of num_lags correlations per element; a NaN element gives
// num_lags NaN and is not stepped (the empty value would be an empty sequence).
seq<seq<f64>> ehlersautocorrelation(u64 length, u64 num_lags, V series) {
  ind::ehlers_autocorrelation::EhlersAutocorrelation core(length, num_lags);
  // Inner sequences longer than the wire format can count fail before any is made.
  if (!series.empty()) sequence_count(num_lags);
  return batch(std::move(core), skipping_with(&ind::ehlers_autocorrelation::EhlersAutocorrelation::nan_correlations),
               nan_skipped(series));
}

}  // namespace tessaline_python
