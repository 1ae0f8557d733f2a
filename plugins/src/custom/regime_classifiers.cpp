// Regime classifiers as UInt32 code columns: `regimes_tar` places each value
// among thresholds (TAR), `volatility_clusterer` clusters the smoothed true range
// of (high, low, close) bars (VolatilityClusterer), and `regimes_ensemble` takes
// a weighted vote over several code columns (RegimeEnsemble), by the tables of
// custom/regime_codes.hpp. In the first two a row with a missing value is
// missing and a NaN row (for `volatility_clusterer` also an infinite one) missing
// too, and neither steps the classifier; what cannot be ordered fails the call:
// thresholds holding a NaN, a `k` below 2 at the first row. The ensemble reads a
// missing code as 0 and gives a code on every row.
#include <cstddef>
#include <vector>

#include "custom/regime_codes.hpp"
#include "lib/row.hpp"
#include "regimes/ensemble.hpp"
#include "regimes/tar.hpp"
#include "regimes/volatility_clustering.hpp"

namespace tessaline::plugins {
// Any length and order, repeats allowed; two or more with a NaN among them fail.
TESSALINE_KWARGS(RegimesTarKwargs, (std::vector<double>, thresholds));
TESSALINE_KWARGS(VolatilityClustererKwargs, (std::size_t, atr_period), (std::size_t, window_size), (std::size_t, k));
// Input i weighs weights[i], 1.0 beyond the list; any values are taken as they are.
TESSALINE_KWARGS(RegimesEnsembleKwargs, (std::vector<double>, weights));

namespace {

// Every row's vote over the inputs' codes, read back by regime_from_code (a
// missing code is 0), the winner written by table 1. The first input sets the row
// count; a shorter later one fails before any row.
OutColumn ensemble_codes(const std::vector<double>& weights, const std::vector<UInt32Input>& in) {
  const std::size_t rows = in[0].length();
  for (const UInt32Input& x : in)
    if (x.length() < rows) raise_row_out_of_bounds(x.length(), x.length());
  const regimes::ensemble::RegimeEnsemble ensemble{weights};
  std::vector<regimes::Regime> votes(in.size());
  UInt32Writer out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t k = 0; k < in.size(); ++k) votes[k] = regime_from_code(in[k].at(i).value_or(0));
    out.set(i, regime_to_code(ensemble.vote(votes), kOneToOneCodes));
  }
  return out.finish("");
}

}  // namespace
}  // namespace tessaline::plugins

TESSALINE_ROW(regimes_tar, inputs(f64("series")), skip_missing_rows, uint32_column("tar_regime"),
              topic::regimes_change_points.warm_up(0), [](const RegimesTarKwargs& kw) {
                return Coded<regimes::tar::TAR, kOneToOneCodes>{regimes::tar::TAR::multi(kw.thresholds)};
              })
TESSALINE_ROW(volatility_clusterer, inputs(f64("high"), f64("low"), f64("close")), skip_missing_and_infinite_rows,
              uint32_column("volatility_regime").named_after_first(),
              topic::regimes_change_points.warm_up_as_zero("max(window_size, 10*k) - 1"),
              [](const VolatilityClustererKwargs& kw) {
                return Coded<regimes::volatility_clustering::VolatilityClusterer, kClusterCodes>{
                    regimes::volatility_clustering::VolatilityClusterer(kw.atr_period, kw.window_size, kw.k)};
              })
TESSALINE_ROW(regimes_ensemble, inputs(every(u32("codes"))), step_every_row,
              uint32_column("ensemble_regime").named_after_first(), topic::regimes_change_points.warm_up(0),
              [](const RegimesEnsembleKwargs& kw, const EveryInput<UInt32Input>& codes) {
                return ensemble_codes(kw.weights, codes.all);
              })
