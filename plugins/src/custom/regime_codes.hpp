#pragma once
// The UInt32 codes of regime-code columns: how the regime plug-ins turn a core
// Regime into a code. Three tables, by tag (Other(k) carries its payload k):
//
//   table        Bull  Bear  HighVol  LowVol  Other(k)   plug-ins
//   one_to_one   2     3     1        0       k + 4      regimes_ms_garch, and those
//                                                        that read codes back
//   vol_states   2     2     1        0       2          regimes_hsmm, regimes_hmm_gas
//   bull_bear    1     2     0        0       0          hmm_bull_bear
//
// one_to_one loses nothing: codes 0 to 259, each for one Regime value.
#include <array>
#include <cstdint>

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

inline std::uint32_t regime_to_code(regimes::Regime r, const RegimeCodeTable& table) {
  const auto tag = static_cast<std::uint8_t>(r.tag);
  if (tag >= table.by_tag.size()) throw CoreError("regime tag out of range");
  const std::uint32_t code = table.by_tag[tag];
  return r.tag == regimes::RegimeTag::Other && table.other_adds_payload ? code + r.payload : code;
}

}  // namespace tessaline::plugins
