// Price transforms: one row formula per plug-in, no state from row to row. Each
// operation is one IEEE 754 double operation in the grouping shown, so results
// agree to the bit (typprice divides by 3.0 rather than multiplying by a third).
#include "lib/family.hpp"

TESSALINE_FAMILY_ROW(avgprice, open_high_low_close, float64_column(), topic::price_math.warm_up(0).talib("AVGPRICE"),
                     [] {
                       return elementwise([](double open, double high, double low, double close) {
                         return (((open + high) + low) + close) * 0.25;
                       });
                     })
TESSALINE_FAMILY_ROW(medprice, high_low, float64_column(), topic::price_math.warm_up(0).talib("MEDPRICE"),
                     [] { return elementwise([](double high, double low) { return (high + low) * 0.5; }); })
TESSALINE_FAMILY_ROW(typprice, high_low_close, float64_column(), topic::price_math.warm_up(0).talib("TYPPRICE"),
                     [] {
                       return elementwise(
                           [](double high, double low, double close) { return ((high + low) + close) / 3.0; });
                     })
TESSALINE_FAMILY_ROW(wclprice, high_low_close, float64_column(), topic::price_math.warm_up(0).talib("WCLPRICE"),
                     [] {
                       return elementwise(
                           [](double high, double low, double close) { return ((close + close) + (high + low)) * 0.25; });
                     })
