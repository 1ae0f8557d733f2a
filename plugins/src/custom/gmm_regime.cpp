// A regime-code column of regime 0 on every row, `gmm`. No model is fitted: `k`
// is decoded (a malformed dictionary still fails) and otherwise unused, and of
// input 0, which may have any type, only the length is read.
#include <cstdint>

#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(GmmKwargs, (std::size_t, k));
}  // namespace tessaline::plugins

TESSALINE_ROW(gmm, inputs(any_type("series")), length_only, uint32_column("gmm_regime"),
              topic::regimes_change_points.warm_up(0),
              [](const GmmKwargs&) { return [] { return std::uint32_t{0}; }; })
