// Geometric patterns over (high, low) Float64 inputs: `geometric_patterns`, one
// struct per row of two structs, the flag and the head-and-shoulders pattern the
// scanner confirmed on the row: "flag" (id, is_bull, pole_length,
// pole_length_atr, breakout_confirmed, breakout_price) and "hs" (id,
// is_bearish, height, height_atr, score, breakout_confirmed); a row without a
// pattern of a kind is 0, false and NaN in its fields (ids start at 1). A row's
// two prices are put in order (larger, smaller) before the step. A row with a
// missing value is missing in every field, a row with NaN is NaN in the Float64
// fields and missing in the others; neither steps the scanner (a NaN bar would
// pull its average range down to the floor).
#include <tuple>
#include <utility>

#include "indicators/patterns/geometric_patterns.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(GeometricPatternsKwargs, (std::size_t, swing_strength));

namespace {

using namespace indicators::geometric_patterns;

struct GeometricPatternsRow {
  GeometricPatternScanner scanner;

  auto operator()(double high, double low) {
    if (low > high) std::swap(high, low);
    const GeometricPatternOutput out = scanner.next({high, low});
    const FlagPattern f = out.flag.value_or(FlagPattern{0, false, 0, 0, 0, 0, kNaN, kNaN, false, kNaN});
    const HsPattern h = out.hs.value_or(HsPattern{0, false, kNaN, kNaN, kNaN, false});
    return std::tuple{std::tuple{f.id, f.is_bull, f.pole_length, f.pole_length_atr, f.breakout_confirmed,
                                 f.breakout_price},
                      std::tuple{h.id, h.is_bearish, h.height, h.height_atr, h.score, h.breakout_confirmed}};
  }
};

}  // namespace
}  // namespace tessaline::plugins

TESSALINE_ROW(geometric_patterns, inputs(f64("high"), f64("low")), skip_missing_rows,
              typed_struct("geo_patterns",
                           struct_field("flag", uint32_field("id"), boolean_field("is_bull"),
                                        float64_field("pole_length"), float64_field("pole_length_atr"),
                                        boolean_field("breakout_confirmed"), float64_field("breakout_price")),
                           struct_field("hs", uint32_field("id"), boolean_field("is_bearish"),
                                        float64_field("height"), float64_field("height_atr"),
                                        float64_field("score"), boolean_field("breakout_confirmed")))
                  .reported_as("geometric_patterns"),
              topic::market_structure_patterns.warm_up_as_zero(0), [](const GeometricPatternsKwargs& kw) {
                return GeometricPatternsRow{
                    indicators::geometric_patterns::GeometricPatternScanner(kw.swing_strength)};
              })
