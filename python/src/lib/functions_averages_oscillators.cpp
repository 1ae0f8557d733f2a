// Batch forms of the adaptive and offset moving averages and the RSI-style
// oscillators. Each builds a fresh core from its scalar arguments exactly as
// passed and runs it through the batch frame (batch.hpp).
//
// An input whose NaN the core would keep for good (a running sum, a recursive
// average or smoother) is `nan_skipped`: the element gives NaN and the core is
// not stepped. That includes FRAMA's high and low and DMH's: their cores show
// no NaN for one (the extremes skip it, a NaN move counts as no move) but feed
// the changed bar into a recursive average for good. The projected average and
// RSIH hold a NaN only while it is in their window, so those inputs are stepped
// as they are.
#include <vector>

#include "batch.hpp"
#include "cycle_band_fields.hpp"
#include "filter_fields.hpp"
#include "indicators/averages/adaptive_offset_averages.hpp"
#include "indicators/oscillators/rsi_oscillators.hpp"
#include "interface.hpp"

namespace tessaline_python {

namespace ind = tessaline::indicators;
using V = seq<f64>;

V mad(u64 short_period, u64 long_period, V series) {
  return batch(ind::mad::MAD(short_period, long_period), as_is, nan_skipped(series));
}
V dsma(u64 period, V series) { return batch(ind::dsma::DSMA(period), as_is, nan_skipped(series)); }

seq<ZeroLagResult> zerolag(u64 length, f64 gain_limit, V series) {
  return batch(ind::zero_lag::ZeroLag(length, gain_limit), zero_lag_fields, nan_skipped(series));
}

seq<AlligatorResult> alligator(V series) {
  return batch(ind::alligator::Alligator(), cycle_band::alligator, nan_skipped(series));
}

seq<PmaResult> projectedmovingaverage(u64 period, V series) {
  return batch(ind::pma::ProjectedMovingAverage(period), cycle_band::pma, series);
}
V frama(u64 length, V high, V low, V close) {
  return batch(ind::frama::FRAMA(length), as_is, nan_skipped(high), nan_skipped(low), nan_skipped(close));
}

V rocketrsi(u64 rsi_length, u64 smooth_length, V series) {
  return batch(ind::rocket_rsi::RocketRSI(rsi_length, smooth_length), as_is, nan_skipped(series));
}
V rsih(u64 length, V series) { return batch(ind::rsih::RSIH(length), as_is, series); }
V ocpricersi(u64 period, V close, V open) {
  return batch(ind::oc_price_rsi::OCPriceRSI(period), as_is, nan_skipped(close), nan_skipped(open));
}
V usi(u64 length, V series) { return batch(ind::usi::USI(length), as_is, nan_skipped(series)); }
V dmh(u64 length, V high, V low) {
  return batch(ind::dmh::DMH(length), as_is, nan_skipped(high), nan_skipped(low));
}

}  // namespace tessaline_python
