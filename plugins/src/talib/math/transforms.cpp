// Element-wise math: one real function per value of one Float64 column, each a
// stateless row formula (`elementwise`): nine a core type, the others the
// function itself. `sqrt` is the IEEE 754 square root; `ln` is the C library's
// natural `log`. This file is built without errno for the math functions
// (values unchanged), so that the square root vectorises; ceil and floor round
// whole runs in vector registers (their core types' block form).
#include <cmath>

#include "indicators/talib/math.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::rows {
namespace math = indicators::math;
}  // namespace tessaline::plugins::rows

TESSALINE_FAMILY_ROW(acos, real, float64_column(), topic::price_math.warm_up(0).talib("ACOS"),
                     [] { return elementwise(math::ACOS()); })
TESSALINE_FAMILY_ROW(asin, real, float64_column(), topic::price_math.warm_up(0).talib("ASIN"),
                     [] { return elementwise(math::ASIN()); })
TESSALINE_FAMILY_ROW(atan, real, float64_column(), topic::price_math.warm_up(0).talib("ATAN"),
                     [] { return elementwise(math::ATAN()); })
TESSALINE_FAMILY_ROW(cosh, real, float64_column(), topic::price_math.warm_up(0).talib("COSH"),
                     [] { return elementwise(math::COSH()); })
TESSALINE_FAMILY_ROW(sinh, real, float64_column(), topic::price_math.warm_up(0).talib("SINH"),
                     [] { return elementwise(math::SINH()); })
TESSALINE_FAMILY_ROW(tan, real, float64_column(), topic::price_math.warm_up(0).talib("TAN"),
                     [] { return elementwise(math::TAN()); })
TESSALINE_FAMILY_ROW(tanh, real, float64_column(), topic::price_math.warm_up(0).talib("TANH"),
                     [] { return elementwise(math::TANH()); })
TESSALINE_FAMILY_ROW(ceil, real, float64_column(), topic::price_math.warm_up(0).talib("CEIL"),
                     [] { return elementwise(math::CEIL()); })
TESSALINE_FAMILY_ROW(cos, real, float64_column(), topic::price_math.warm_up(0).talib("COS"),
                     [] { return elementwise([](double x) { return std::cos(x); }); })
TESSALINE_FAMILY_ROW(exp, real, float64_column(), topic::price_math.warm_up(0).talib("EXP"),
                     [] { return elementwise([](double x) { return std::exp(x); }); })
TESSALINE_FAMILY_ROW(floor, real, float64_column(), topic::price_math.warm_up(0).talib("FLOOR"),
                     [] { return elementwise(math::FLOOR()); })
TESSALINE_FAMILY_ROW(ln, real, float64_column(), topic::price_math.warm_up(0).talib("LN"),
                     [] { return elementwise([](double x) { return std::log(x); }); })
TESSALINE_FAMILY_ROW(log10, real, float64_column(), topic::price_math.warm_up(0).talib("LOG10"),
                     [] { return elementwise([](double x) { return std::log10(x); }); })
TESSALINE_FAMILY_ROW(sin, real, float64_column(), topic::price_math.warm_up(0).talib("SIN"),
                     [] { return elementwise([](double x) { return std::sin(x); }); })
TESSALINE_FAMILY_ROW(sqrt, real, float64_column(), topic::price_math.warm_up(0).talib("SQRT"),
                     [] { return elementwise([](double x) { return std::sqrt(x); }); })
