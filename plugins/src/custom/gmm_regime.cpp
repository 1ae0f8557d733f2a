// A regime-code column of regime 0 on every row, `gmm`. No model is fitted: `k`
// is decoded (a malformed dictionary still fails) and otherwise unused, and of
// input 0, which may have any type, only the length is read.
#include <cstdint>

#include "lib/custom_family.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(GmmKwargs, (std::size_t, k));
}  // namespace tessaline::plugins

// plug-in  inputs             rows         delivered column
TESSALINE_CUSTOM_ROW(gmm, inputs(any_type), length_only, uint32_column("gmm_regime"),  // in: series; warm-up: 0
                     [](const GmmKwargs&) { return [] { return std::uint32_t{0}; }; })
