// Regime classifiers as UInt32 code columns: `regimes_tar` places each value
// among thresholds (TAR), `volatility_clusterer` clusters the smoothed true range
// of (high, low, close) bars (VolatilityClusterer), by the tables of
// custom/regime_codes.hpp. A row with a missing value is missing and a NaN row
// (for `volatility_clusterer` also an infinite one) missing too, and neither
// steps the classifier. What cannot be ordered fails the call: thresholds
// holding a NaN, a `k` below 2 at the first row.
#include <cstddef>
#include <vector>

#include "custom/regime_codes.hpp"
#include "lib/custom_family.hpp"
#include "regimes/tar.hpp"
#include "regimes/volatility_clustering.hpp"

namespace tessaline::plugins {
// Any length and order, repeats allowed; two or more with a NaN among them fail.
TESSALINE_KWARGS(RegimesTarKwargs, (std::vector<double>, thresholds));
TESSALINE_KWARGS(VolatilityClustererKwargs, (std::size_t, atr_period), (std::size_t, window_size), (std::size_t, k));
}  // namespace tessaline::plugins

// plug-in        inputs         rows               delivered column
TESSALINE_CUSTOM_ROW(regimes_tar, inputs(f64), skip_missing_rows,  // in: series; warm-up: 0
                     uint32_column("tar_regime"), [](const RegimesTarKwargs& kw) {
                       return Coded<regimes::tar::TAR, kOneToOneCodes>{regimes::tar::TAR::multi(kw.thresholds)};
                     })
TESSALINE_CUSTOM_ROW(volatility_clusterer, inputs(f64, f64, f64), skip_missing_and_infinite_rows,  // in: high, low, close; warm-up: max(window_size, 10*k) - 1 as 0
                     uint32_column("volatility_regime").named_after_first(), [](const VolatilityClustererKwargs& kw) {
                       return Coded<regimes::volatility_clustering::VolatilityClusterer, kClusterCodes>{
                           regimes::volatility_clustering::VolatilityClusterer(kw.atr_period, kw.window_size, kw.k)};
                     })
