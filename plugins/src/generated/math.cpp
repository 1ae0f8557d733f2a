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
TESSALINE_FAMILY_ROW(acos, 1, float64_result, [] { return elementwise(math::ACOS()); })  // in: real; warm-up: 0; TA-Lib: ACOS
TESSALINE_FAMILY_ROW(asin, 1, float64_result, [] { return elementwise(math::ASIN()); })  // in: real; warm-up: 0; TA-Lib: ASIN
TESSALINE_FAMILY_ROW(atan, 1, float64_result, [] { return elementwise(math::ATAN()); })  // in: real; warm-up: 0; TA-Lib: ATAN
TESSALINE_FAMILY_ROW(cosh, 1, float64_result, [] { return elementwise(math::COSH()); })  // in: real; warm-up: 0; TA-Lib: COSH
TESSALINE_FAMILY_ROW(sinh, 1, float64_result, [] { return elementwise(math::SINH()); })  // in: real; warm-up: 0; TA-Lib: SINH
TESSALINE_FAMILY_ROW(tan, 1, float64_result, [] { return elementwise(math::TAN()); })  // in: real; warm-up: 0; TA-Lib: TAN
TESSALINE_FAMILY_ROW(tanh, 1, float64_result, [] { return elementwise(math::TANH()); })  // in: real; warm-up: 0; TA-Lib: TANH
TESSALINE_FAMILY_ROW(ceil, 1, float64_result, [] { return elementwise(math::CEIL()); })  // in: real; warm-up: 0; TA-Lib: CEIL
TESSALINE_FAMILY_ROW(cos, 1, float64_result, [] { return elementwise([](double x) { return std::cos(x); }); })  // in: real; warm-up: 0; TA-Lib: COS
TESSALINE_FAMILY_ROW(exp, 1, float64_result, [] { return elementwise([](double x) { return std::exp(x); }); })  // in: real; warm-up: 0; TA-Lib: EXP
TESSALINE_FAMILY_ROW(floor, 1, float64_result, [] { return elementwise(math::FLOOR()); })  // in: real; warm-up: 0; TA-Lib: FLOOR
TESSALINE_FAMILY_ROW(ln, 1, float64_result, [] { return elementwise([](double x) { return std::log(x); }); })  // in: real; warm-up: 0; TA-Lib: LN
TESSALINE_FAMILY_ROW(log10, 1, float64_result, [] { return elementwise([](double x) { return std::log10(x); }); })  // in: real; warm-up: 0; TA-Lib: LOG10
TESSALINE_FAMILY_ROW(sin, 1, float64_result, [] { return elementwise([](double x) { return std::sin(x); }); })  // in: real; warm-up: 0; TA-Lib: SIN
TESSALINE_FAMILY_ROW(sqrt, 1, float64_result, [] { return elementwise([](double x) { return std::sqrt(x); }); })  // in: real; warm-up: 0; TA-Lib: SQRT
