// Smoothers of one Float64 series: the Hull average `hma`, the triple exponential
// average `tema`, the scalar Kalman filter `kalman` and the MESA adaptive average
// `mama` with its following average. A row with a missing value is missing, one
// with NaN is NaN; neither steps the indicator. The three recursive ones also
// treat an infinite value as NaN, since it would turn their state NaN for good;
// in `hma` it leaves the windows again like any other value. `mama` does the
// same for a finite value beyond 2^492 in magnitude (its core gives NaN and
// takes no step: the Hilbert stage's products would overflow). It fails the
// call ("PANIC") from its sixth stepped row on when `slowlimit` exceeds
// `fastlimit` or a limit is NaN.
#include "indicators/averages/hma.hpp"
#include "indicators/averages/mama.hpp"
#include "indicators/averages/tema.hpp"
#include "indicators/filters/kalman.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(HmaKwargs, (std::size_t, period));
TESSALINE_KWARGS(TEMAKwargs, (std::size_t, period));
TESSALINE_KWARGS(KalmanKwargs, (double, q), (double, r));
TESSALINE_KWARGS(MamaKwargs, (double, fastlimit), (double, slowlimit));
}  // namespace tessaline::plugins

TESSALINE_ROW(hma, inputs(f64("series")), skip_missing_rows, float64_column("hma"), topic::averages.warm_up(0),
              [](const HmaKwargs& kw) { return indicators::hma::HMA(kw.period); })
TESSALINE_ROW(tema, inputs(f64("series")), skip_missing_and_infinite_rows, float64_column("tema").named_after_first(),
              topic::averages.warm_up(0), [](const TEMAKwargs& kw) { return indicators::tema::TEMA(kw.period); })
TESSALINE_ROW(kalman, inputs(f64("series")), skip_missing_and_infinite_rows,
              float64_column("kalman").named_after_first().delivered_as_first(), topic::cycles_filters.warm_up(0),
              [](const KalmanKwargs& kw) { return indicators::kalman::KalmanFilter(kw.q, kw.r); })
TESSALINE_ROW(mama, inputs(f64("series")), skip_missing_and_infinite_rows,
              float64_struct("mama_result", "mama", "fama"), topic::averages.warm_up(0),
              [](const MamaKwargs& kw) { return indicators::mama::MAMA(kw.fastlimit, kw.slowlimit); })
