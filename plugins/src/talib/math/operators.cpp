// Element-wise arithmetic over two columns (first input on the left). Each
// operation is one IEEE 754 double operation with no guard: a zero divisor gives an
// infinity or NaN, returned as it is. The operations are stateless row formulas
// (`elementwise`), which the row engine runs without branches.
#include "lib/family.hpp"

TESSALINE_FAMILY_ROW(add, real0_real1, float64_column(), topic::price_math.warm_up(0).talib("ADD"),
                     [] { return elementwise([](double a, double b) { return a + b; }); })
TESSALINE_FAMILY_ROW(sub, real0_real1, float64_column(), topic::price_math.warm_up(0).talib("SUB"),
                     [] { return elementwise([](double a, double b) { return a - b; }); })
TESSALINE_FAMILY_ROW(mult, real0_real1, float64_column(), topic::price_math.warm_up(0).talib("MULT"),
                     [] { return elementwise([](double a, double b) { return a * b; }); })
TESSALINE_FAMILY_ROW(div, real0_real1, float64_column(), topic::price_math.warm_up(0).talib("DIV"),
                     [] { return elementwise([](double a, double b) { return a / b; }); })
