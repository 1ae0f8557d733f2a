// Element-wise math: one real function per value of one Float64 column, each a
// stateless row formula (`elementwise`): nine a core type, the others the
// function itself. `sqrt` is the IEEE 754 square root; `ln` is the C library's
// natural `log`. This file is built without errno for the math functions
// (values unchanged), so that the square root vectorises; ceil and floor round
// whole runs in vector registers (their core types' block form).
#include <cmath>

#include "indicators/math.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::family_rows {
namespace math = indicators::math;
}  // namespace tessaline::plugins::family_rows

// plug-in           inputs  result          core type or row function
TESSALINE_FAMILY_ROW(acos, 1, float64_result, [] { return elementwise(math::ACOS()); })
TESSALINE_FAMILY_ROW(asin, 1, float64_result, [] { return elementwise(math::ASIN()); })
TESSALINE_FAMILY_ROW(atan, 1, float64_result, [] { return elementwise(math::ATAN()); })
TESSALINE_FAMILY_ROW(cosh, 1, float64_result, [] { return elementwise(math::COSH()); })
TESSALINE_FAMILY_ROW(sinh, 1, float64_result, [] { return elementwise(math::SINH()); })
TESSALINE_FAMILY_ROW(tan, 1, float64_result, [] { return elementwise(math::TAN()); })
TESSALINE_FAMILY_ROW(tanh, 1, float64_result, [] { return elementwise(math::TANH()); })
TESSALINE_FAMILY_ROW(ceil, 1, float64_result, [] { return elementwise(math::CEIL()); })
TESSALINE_FAMILY_ROW(cos, 1, float64_result, [] { return elementwise([](double x) { return std::cos(x); }); })
TESSALINE_FAMILY_ROW(exp, 1, float64_result, [] { return elementwise([](double x) { return std::exp(x); }); })
TESSALINE_FAMILY_ROW(floor, 1, float64_result, [] { return elementwise(math::FLOOR()); })
TESSALINE_FAMILY_ROW(ln, 1, float64_result, [] { return elementwise([](double x) { return std::log(x); }); })
TESSALINE_FAMILY_ROW(log10, 1, float64_result, [] { return elementwise([](double x) { return std::log10(x); }); })
TESSALINE_FAMILY_ROW(sin, 1, float64_result, [] { return elementwise([](double x) { return std::sin(x); }); })
TESSALINE_FAMILY_ROW(sqrt, 1, float64_result, [] { return elementwise([](double x) { return std::sqrt(x); }); })
