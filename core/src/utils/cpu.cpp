// The one probe of the processor: Highway's list of the targets it supports,
// which also picks the form of every vector kernel at run time.
#include <hwy/targets.h>

#include "utils/numeric.hpp"

namespace tessaline::detail {

namespace {

// Highway's AVX2 target and the wider ones include the fused multiply-add and
// the operating system's saving of the AVX registers.
bool detect_fma() { return (hwy::SupportedTargets() & (HWY_AVX2 | HWY_AVX3 | HWY_AVX3_DL)) != 0; }

}  // namespace

const bool cpu_has_fma = detect_fma();

}  // namespace tessaline::detail
