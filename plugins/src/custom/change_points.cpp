// Change points of one Float64 series, `pelt`: the column is read whole (a missing
// value as NaN, which the detector leaves out with the infinities), segmented
// once, and each row where a new segment begins is flagged 1 in a UInt32 column
// of the input's length; row 0 never is.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "lib/row.hpp"
#include "regimes/pelt.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(PeltKwargs, (double, penalty), (std::size_t, min_dist));
}  // namespace tessaline::plugins

TESSALINE_ROW(pelt, inputs(f64("series")), whole_series, uint32_column("changepoints").named_after_first(),
              topic::regimes_change_points.warm_up(0), [](const PeltKwargs& kw, const Float64Input& x) {
                const std::vector<double> series = float64_values(x);
                const auto points = regimes::pelt::PELT{kw.penalty, kw.min_dist}.detect(series);
                UInt32Writer flags(series.size());
                std::fill_n(flags.data(), series.size(), std::uint32_t{0});
                for (std::uint64_t p : points) {
                  if (p < series.size()) flags.data()[p] = 1;
                }
                return flags.finish("");
              })
