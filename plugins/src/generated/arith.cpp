// Element-wise arithmetic over two columns (first input on the left), balance of
// power over (open, high, low, close) and on-balance volume over (close, volume).
// Each operation is one IEEE 754 double operation with no guard: a zero divisor
// gives an infinity or NaN, returned as it is. The four operations and balance
// of power are stateless row formulas (`elementwise`), which the frame runs
// without branches.
#include "indicators/incremental/simple.hpp"
#include "lib/family.hpp"

namespace tessaline::plugins::family_rows {
namespace simple = indicators::incremental::simple;
}  // namespace tessaline::plugins::family_rows

// plug-in           inputs  result          row formula or core indicator
TESSALINE_FAMILY_ROW(add, 2, float64_result, [] { return elementwise([](double a, double b) { return a + b; }); })  // in: real0, real1; warm-up: 0; TA-Lib: ADD
TESSALINE_FAMILY_ROW(sub, 2, float64_result, [] { return elementwise([](double a, double b) { return a - b; }); })  // in: real0, real1; warm-up: 0; TA-Lib: SUB
TESSALINE_FAMILY_ROW(mult, 2, float64_result, [] { return elementwise([](double a, double b) { return a * b; }); })  // in: real0, real1; warm-up: 0; TA-Lib: MULT
TESSALINE_FAMILY_ROW(div, 2, float64_result, [] { return elementwise([](double a, double b) { return a / b; }); })  // in: real0, real1; warm-up: 0; TA-Lib: DIV
TESSALINE_FAMILY_ROW(bop, 4, float64_result, [] {  // in: open, high, low, close; warm-up: 0; TA-Lib: BOP
  return elementwise([](double open, double high, double low, double close) {
    const double range = high - low;
    return range > 0.0 ? (close - open) / range : 0.0;
  });
})
TESSALINE_FAMILY_ROW(obv, 2, float64_result, [] { return simple::OBV(); })  // in: close, volume; warm-up: 0; TA-Lib: OBV
