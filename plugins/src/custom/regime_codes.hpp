#pragma once
// The UInt32 codes of regime-code columns: how the regime plug-ins turn a core
// Regime into a code. Three tables, by tag (Other(k) carries its payload k):
//
//   table        Bull  Bear  HighVol  LowVol  Other(k)   plug-ins
//   one_to_one   2     3     1        0       k + 4      regimes_ms_garch, regimes_tar,
//                                                        regimes_ensemble
//   vol_states   2     2     1        0       2          regimes_hsmm, regimes_hmm_gas
//   bull_bear    1     2     0        0       0          hmm_bull_bear
//   clusters     1     2     3        0       k + 4      volatility_clusterer
//
// one_to_one loses nothing: codes 0 to 259, each for one Regime value, and
// `regime_from_code` reads them back.
#include <array>
#include <cstdint>

#include "lib/stream.hpp"
#include "regimes/regime.hpp"
#include "utils/error.hpp"

namespace tessaline::plugins {

struct RegimeCodeTable {
  std::array<std::uint32_t, 5> by_tag;  // Bull, Bear, HighVol, LowVol, Other
  bool other_adds_payload;              // Other(k) gives by_tag[4] + k
};

inline constexpr RegimeCodeTable kOneToOneCodes{{2, 3, 1, 0, 4}, true};
inline constexpr RegimeCodeTable kVolStateCodes{{2, 2, 1, 0, 2}, false};
inline constexpr RegimeCodeTable kBullBearCodes{{1, 2, 0, 0, 0}, false};
inline constexpr RegimeCodeTable kClusterCodes{{1, 2, 3, 0, 4}, true};

inline std::uint32_t regime_to_code(regimes::Regime r, const RegimeCodeTable& table) {
  const auto tag = static_cast<std::uint8_t>(r.tag);
  if (tag >= table.by_tag.size()) throw CoreError("regime tag out of range");
  const std::uint32_t code = table.by_tag[tag];
  return r.tag == regimes::RegimeTag::Other && table.other_adds_payload ? code + r.payload : code;
}

// The inverse of the one_to_one table: 0 LowVol, 1 HighVol, 2 Bull, 3 Bear, and a
// code c of 4 or more Other(c - 4), whose payload keeps (c - 4) modulo 256.
inline regimes::Regime regime_from_code(std::uint32_t code) {
  switch (code) {
    case 0: return regimes::Regime::low_vol();
    case 1: return regimes::Regime::high_vol();
    case 2: return regimes::Regime::bull();
    case 3: return regimes::Regime::bear();
    default: return regimes::Regime::other(code - 4);
  }
}

// A model stepped on a row's values whose regimes leave as codes of one table.
template <class Model, const RegimeCodeTable& Table>
struct Coded {
  Model model;
  template <class... X>
  std::uint32_t operator()(X... x) {
    return regime_to_code(call_step(model, x...), Table);
  }
};

}  // namespace tessaline::plugins
