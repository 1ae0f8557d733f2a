#pragma once
// Records from the market-structure tracker, the geometric pattern scanner and
// the bull/bear hidden-Markov model (whose cores this header brings in), shared
// by the batch function and the streaming objects.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "indicators/patterns/geometric_patterns.hpp"
#include "indicators/patterns/market_structure.hpp"
#include "interface.hpp"
#include "regimes/hmm.hpp"
#include "regimes/regime.hpp"

namespace tessaline_python::structure {

namespace ms = tessaline::indicators::market_structure;
namespace gp = tessaline::indicators::geometric_patterns;

inline SwingPointResult swing_point(const ms::SwingPoint& p) { return {p.bar, p.price, p.is_high}; }

// The bias as its code (0 neutral, 1 bullish, 2 bearish); the depth in use
// saturates at the largest u32.
constexpr auto state = [](const ms::MarketStructureState& s) {
  MarketStructureStateResult out{};
  out.bias = static_cast<u32>(s.bias);
  if (s.last_swing_high) out.last_swing_high = swing_point(*s.last_swing_high);
  if (s.last_swing_low) out.last_swing_low = swing_point(*s.last_swing_low);
  if (s.current_flip) {
    const ms::FlipEvent& f = *s.current_flip;
    out.current_flip = FlipEventResult{f.is_bearish, f.price, f.bar, f.structure_strength};
  }
  out.swing_depth_used =
      static_cast<u32>(std::min<std::size_t>(s.swing_depth_used, std::numeric_limits<u32>::max()));
  out.bar_index = s.bar_index;
  return out;
};

// The scanner's structure state, and the patterns confirmed on the bar with the
// values their records name (the rest of a pattern stays behind).
constexpr auto geometric = [](const gp::GeometricPatternOutput& o) {
  GeometricNextResult out{};
  out.market_structure = state(o.market_structure);
  if (o.flag) {
    const gp::FlagPattern& f = *o.flag;
    out.flag = FlagPatternResult{f.id, f.is_bull, f.pole_start_bar, f.pole_end_bar, f.flag_start_bar, f.flag_end_bar,
                                 f.pole_length, f.pole_length_atr, f.breakout_confirmed, f.breakout_price};
  }
  if (o.hs) {
    const gp::HsPattern& h = *o.hs;
    out.hs = HsPatternResult{h.id, h.is_bearish, h.height, h.height_atr, h.score, h.breakout_confirmed};
  }
  return out;
};

// The binding's own regime codes: Bull 1, Bear 2, HighVol 3, LowVol 0,
// Other(k) k + 4.
constexpr auto regime_code = [](tessaline::regimes::Regime r) -> i32 {
  using tessaline::regimes::RegimeTag;
  switch (r.tag) {
    case RegimeTag::Bull: return 1;
    case RegimeTag::Bear: return 2;
    case RegimeTag::HighVol: return 3;
    case RegimeTag::LowVol: return 0;
    case RegimeTag::Other: return static_cast<i32>(r.payload) + 4;
  }
  return 0;
};

}  // namespace tessaline_python::structure
