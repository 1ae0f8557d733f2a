// Market structure over (high, low) Float64 inputs: `market_structure`, one
// struct of twelve fields per row from the tracker's state after the row: the
// bias code (0 neutral, 1 bullish, 2 bearish), the last swing high and swing low
// (price and bar; NaN and 0 before the first), the row's structure flip (flag,
// direction, price, bar, strength; false, NaN and 0 on a row without one), the
// swing depth in use and the bars stepped. A row's two prices are put in order
// (larger, smaller) before the step. A row with a missing value is missing in
// every field, a row with NaN is NaN in the Float64 fields and missing in the
// others; neither steps the tracker.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "indicators/patterns/market_structure.hpp"
#include "lib/row.hpp"

namespace tessaline::plugins {
TESSALINE_KWARGS(MarketStructureKwargs, (std::size_t, swing_strength));

namespace {

using namespace indicators::market_structure;

struct MarketStructureRow {
  MarketStructure tracker;

  auto operator()(double high, double low) {
    if (low > high) std::swap(high, low);
    const MarketStructureState st = tracker.next({high, low});
    const SwingPoint none{0, kNaN, false};
    const SwingPoint h = st.last_swing_high.value_or(none);
    const SwingPoint l = st.last_swing_low.value_or(none);
    const FlipEvent f = st.current_flip.value_or(FlipEvent{false, kNaN, 0, 0});
    const auto depth = static_cast<std::uint32_t>(
        std::min<std::size_t>(st.swing_depth_used, std::numeric_limits<std::uint32_t>::max()));
    return std::tuple{static_cast<std::uint32_t>(st.bias), h.price, h.bar, l.price, l.bar,
                      st.current_flip.has_value(), f.is_bearish, f.price, f.bar, f.structure_strength,
                      depth, st.bar_index};
  }
};

}  // namespace
}  // namespace tessaline::plugins

TESSALINE_ROW(market_structure, inputs(f64("high"), f64("low")), skip_missing_rows,
              typed_struct("market_structure_result", uint32_field("bias"),
                           float64_field("last_high_price"), uint64_field("last_high_bar"),
                           float64_field("last_low_price"), uint64_field("last_low_bar"),
                           boolean_field("has_flip"), boolean_field("flip_bearish"), float64_field("flip_price"),
                           uint64_field("flip_bar"), uint32_field("flip_strength"),
                           uint32_field("swing_depth"), uint64_field("bar_index")),
              topic::market_structure_patterns.warm_up_as_zero("2*max(swing_strength, 1)"),
              [](const MarketStructureKwargs& kw) {
                return MarketStructureRow{indicators::market_structure::MarketStructure(kw.swing_strength)};
              })
