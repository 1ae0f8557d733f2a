// Batch forms of the cycle and trend oscillators and fractional differencing.
// Each builds a fresh core from its scalar arguments exactly as passed and runs
// it through the batch frame (batch.hpp).
//
// A series whose NaN the core would keep for good (a recursive filter, a
// running sum, the median average's seed) is `nan_skipped`: the element gives
// NaN and the core is not stepped. The centre of gravity and the noise score
// hold a NaN only while it is in their window, and fractional differencing
// returns NaN for it without taking it in, so those series are stepped as they
// are.
#include <vector>

#include "batch.hpp"
#include "cycle_band_fields.hpp"
#include "indicators/oscillators/cycle_trend_oscillators.hpp"
#include "interface.hpp"
#include "oscillator_fields.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

seq<CyberCycleResult> cybercycle(u64 length, V series) {
  return batch(ind::cyber_cycle::CyberCycle(length), cycle_band::cyber_cycle, nan_skipped(series));
}
V trendflex(u64 length, V series) { return batch(ind::trendflex::Trendflex(length), as_is, nan_skipped(series)); }
V reflex(u64 length, V series) { return batch(ind::reflex::Reflex(length), as_is, nan_skipped(series)); }
V cg(u64 period, V series) { return batch(ind::cg::CenterOfGravity(period), as_is, series); }

seq<TrendRocResult> reversionindex(u64 period, V series) {
  return batch(ind::reversion_index::ReversionIndex(period), trend_roc_fields, nan_skipped(series));
}
V noiseelimination(u64 period, V series) {
  return batch(ind::noise_elimination::NoiseElimination(period), as_is, series);
}
V recursivemedian(u64 length, V series) {
  return batch(ind::recursive_median::RecursiveMedian(length), as_is, nan_skipped(series));
}
V recursivemedianoscillator(u64 lp_period, u64 hp_period, V series) {
  return batch(ind::recursive_median::RecursiveMedianOscillator(lp_period, hp_period), as_is, nan_skipped(series));
}
V fracdiff(f64 d, f64 threshold, V series) { return batch(ind::frac_diff::FracDiff(d, threshold), as_is, series); }

}  // namespace tessaline_python
