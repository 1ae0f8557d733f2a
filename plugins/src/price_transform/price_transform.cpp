// Price transforms: one row formula per plug-in, no state from row to row. Each
// operation is one IEEE 754 double operation in the grouping shown, so results
// agree to the bit (typprice divides by 3.0 rather than multiplying by a third).
#include "lib/family.hpp"

// plug-in           inputs  result          row formula
TESSALINE_FAMILY_ROW(avgprice, 4, float64_result, [] {  // in: open, high, low, close; warm-up: 0; TA-Lib: AVGPRICE
  return elementwise([](double open, double high, double low, double close) { return (((open + high) + low) + close) * 0.25; });
})
TESSALINE_FAMILY_ROW(medprice, 2, float64_result, [] {  // in: high, low; warm-up: 0; TA-Lib: MEDPRICE
  return elementwise([](double high, double low) { return (high + low) * 0.5; });
})
TESSALINE_FAMILY_ROW(typprice, 3, float64_result, [] {  // in: high, low, close; warm-up: 0; TA-Lib: TYPPRICE
  return elementwise([](double high, double low, double close) { return ((high + low) + close) / 3.0; });
})
TESSALINE_FAMILY_ROW(wclprice, 3, float64_result, [] {  // in: high, low, close; warm-up: 0; TA-Lib: WCLPRICE
  return elementwise([](double high, double low, double close) { return ((close + close) + (high + low)) * 0.25; });
})
