// Regime models over a column of one-bar returns, each row's regime as a UInt32
// code. By the tables of custom/regime_codes.hpp: `hmm_bull_bear` (HMM::bull_bear,
// codes 1 and 2), `regimes_hsmm` (HSMM) and `regimes_hmm_gas` (HMMGAS), codes 0
// and 1, and `regimes_ms_garch` (MSGarch), a struct of the code and the estimated
// volatility. Each builds its model's fixed configuration and reads no keywords.
// A row with a missing value is missing in every output, a NaN row is missing in
// the code and NaN in the volatility, and neither steps the model: every later
// row is what the column without that row gives.
#include <cstdint>
#include <utility>

#include "custom/regime_codes.hpp"
#include "lib/row.hpp"
#include "regimes/hmm.hpp"
#include "regimes/hmm_gas.hpp"
#include "regimes/hsmm.hpp"
#include "regimes/ms_garch.hpp"

namespace tessaline::plugins::rows {

struct CodedMsGarch {
  regimes::ms_garch::MSGarch model;
  std::pair<std::uint32_t, double> operator()(double x) {
    const auto [regime, vol] = model.next(x);
    return {regime_to_code(regime, kOneToOneCodes), vol};
  }
};

}  // namespace tessaline::plugins::rows

TESSALINE_ROW(hmm_bull_bear, inputs(f64("returns")), skip_missing_rows,
              uint32_column("hmm_regime").named_after_first(), topic::regimes_change_points.warm_up(0), [] {
                return Coded<regimes::hmm::HMM, kBullBearCodes>{regimes::hmm::HMM::bull_bear()};
              })
TESSALINE_ROW(regimes_hsmm, inputs(f64("returns")), skip_missing_rows, uint32_column("hsmm_regime"),
              topic::regimes_change_points.warm_up(0), [] {
                return Coded<regimes::hsmm::HSMM, kVolStateCodes>{regimes::hsmm::HSMM::low_high_vol()};
              })
TESSALINE_ROW(regimes_hmm_gas, inputs(f64("returns")), skip_missing_rows,
              uint32_column("hmm_gas_regime").named_after_first(), topic::regimes_change_points.warm_up(0), [] {
                return Coded<regimes::hmm_gas::HMMGAS, kVolStateCodes>{regimes::hmm_gas::HMMGAS::low_high_vol()};
              })
TESSALINE_ROW(regimes_ms_garch, inputs(f64("returns")), skip_missing_rows,
              typed_struct("ms_garch_data", uint32_field("regime"), float64_field("estimated_vol")),
              topic::regimes_change_points.warm_up(0),
              [] { return CodedMsGarch{regimes::ms_garch::MSGarch::low_high_vol()}; })
