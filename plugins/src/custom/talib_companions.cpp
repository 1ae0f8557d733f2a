// Custom plug-ins after TA-Lib functions: `mavp` over (real, periods), `mfi`
// over (high, low, close, volume), `sarext` over (high, low), and `ta_stddev`
// and `ta_var` over one column. A row with a missing input is missing in the
// output, a row with NaN is NaN, and neither steps the indicator, so every later
// row is what a call without that row gives. `sarext` runs over the shorter of
// its inputs; the others fail on a later input shorter than the first.
#include <cstdint>

#include "indicators/talib/mavp.hpp"
#include "indicators/talib/sar.hpp"
#include "indicators/talib/simple.hpp"
#include "indicators/talib/statistics_ta.hpp"
#include "lib/ma_type.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(MavpKwargs, (std::size_t, minperiod), (std::size_t, maxperiod), (std::uint8_t, matype));
TESSALINE_KWARGS(MfiKwargs, (std::size_t, period));
TESSALINE_KWARGS(SarExtKwargs, (double, startvalue), (double, offsetonreverse), (double, accelerationinitlong),
                 (double, accelerationlong), (double, accelerationmaxlong), (double, accelerationinitshort),
                 (double, accelerationshort), (double, accelerationmaxshort));
// `nbdev` scales the deviation; `ta_var` requires it and ignores it.
TESSALINE_KWARGS(TaStddevKwargs, (std::size_t, period), (double, nbdev));
TESSALINE_KWARGS(TaVarKwargs, (std::size_t, period), (double, nbdev));
}  // namespace tessaline::plugins

TESSALINE_ROW(mavp, inputs(f64("real"), f64("periods")), skip_missing_rows,
              float64_column("mavp").named_after_first(), topic::averages.warm_up("maxperiod - 1").talib("MAVP"),
              [](const MavpKwargs& kw) {
                // The kind reaches the indicator, which averages equally whatever it is.
                const auto kind = static_cast<std::uint8_t>(ma_type_from_code(kw.matype));
                return indicators::incremental::mavp::MAVP(kw.minperiod, kw.maxperiod, kind);
              })
TESSALINE_ROW(mfi, inputs(f64("high"), f64("low"), f64("close"), f64("volume")), skip_missing_rows,
              float64_column("mfi").named_after_first(),
              topic::volume.warm_up("period").talib("MFI", "period=timeperiod"),
              [](const MfiKwargs& kw) { return indicators::incremental::simple::MFI(kw.period); })
TESSALINE_ROW(sarext, inputs(f64("high"), f64("low")).rows_from_shortest(), skip_missing_rows,
              float64_column("sarext").named_after_first(), topic::volatility_bands.warm_up(1).talib("SAREXT"),
              [](const SarExtKwargs& kw) {
                return indicators::incremental::sar::SAREXT(
                    kw.startvalue, kw.offsetonreverse, kw.accelerationinitlong, kw.accelerationlong,
                    kw.accelerationmaxlong, kw.accelerationinitshort, kw.accelerationshort, kw.accelerationmaxshort);
              })
TESSALINE_ROW(ta_stddev, inputs(f64("real")), skip_missing_rows, float64_column("ta_stddev").named_after_first(),
              topic::statistics.warm_up("period - 1").talib("STDDEV", "period=timeperiod"),
              [](const TaStddevKwargs& kw) {
                return indicators::incremental::statistics_ta::TaSTDDEV(kw.period, kw.nbdev);
              })
TESSALINE_ROW(ta_var, inputs(f64("real")), skip_missing_rows, float64_column("ta_var").named_after_first(),
              topic::statistics.warm_up("period - 1").talib("VAR", "period=timeperiod"),
              [](const TaVarKwargs& kw) { return indicators::incremental::statistics_ta::TaVAR(kw.period, kw.nbdev); })
