// Single-series momentum plug-ins: one Float64 input, one Float64 output named
// after that input.
#include "indicators/talib/cmo.hpp"
#include "indicators/talib/mom.hpp"
#include "indicators/talib/rsi.hpp"
#include "indicators/talib/trix.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::rows {
namespace cmo = indicators::incremental::cmo;
namespace mom = indicators::incremental::mom;
namespace trix = indicators::incremental::trix;
namespace rsi = indicators::rsi;
}  // namespace tessaline::plugins::rows

// Unlike the other rows here, which go through `from_timeperiod`, RSI gets its own lambda over a
// `RsiKwargs` record, and its core comes from `indicators::rsi` rather than the incremental
// namespace. Only `timeperiod` reaches the constructor. The declared warm-up of `timeperiod` rows
// is the same as for cmo, mom and the rate-of-change variants below, so changing how RSI is built
// should keep that count in line with what the core emits.
TESSALINE_FAMILY_ROW(rsi, real, float64_column(), topic::momentum.warm_up("timeperiod").talib("RSI"),
                     [](const RsiKwargs& kw) { return rsi::RSI(kw.timeperiod); })
TESSALINE_FAMILY_ROW(cmo, real, float64_column(), topic::momentum.warm_up("timeperiod").talib("CMO"),
                     from_timeperiod<cmo::CmoState>)
TESSALINE_FAMILY_ROW(mom, real, float64_column(), topic::momentum.warm_up("timeperiod").talib("MOM"),
                     from_timeperiod<mom::MOM>)
TESSALINE_FAMILY_ROW(roc, real, float64_column(), topic::momentum.warm_up("timeperiod").talib("ROC"),
                     from_timeperiod<mom::ROC>)
TESSALINE_FAMILY_ROW(rocp, real, float64_column(), topic::momentum.warm_up("timeperiod").talib("ROCP"),
                     from_timeperiod<mom::ROCP>)
TESSALINE_FAMILY_ROW(rocr, real, float64_column(), topic::momentum.warm_up("timeperiod").talib("ROCR"),
                     from_timeperiod<mom::ROCR>)
TESSALINE_FAMILY_ROW(rocr100, real, float64_column(), topic::momentum.warm_up("timeperiod").talib("ROCR100"),
                     from_timeperiod<mom::ROCR100>)
TESSALINE_FAMILY_ROW(trix, real, float64_column(), topic::momentum.warm_up("3*timeperiod - 2").talib("TRIX"),
                     from_timeperiod<trix::TRIX>)
