// The three tables that turn a Regime into the code of a regime-code column.
#include <gtest/gtest.h>

#include <cstdint>

#include "custom/regime_codes.hpp"

namespace {

using tessaline::plugins::kBullBearCodes;
using tessaline::plugins::kClusterCodes;
using tessaline::plugins::kOneToOneCodes;
using tessaline::plugins::kVolStateCodes;
using tessaline::plugins::regime_from_code;
using tessaline::plugins::regime_to_code;
using tessaline::regimes::Regime;
using tessaline::regimes::RegimeTag;

// Each row gives one regime and its expected code in all four tables, so a change to one table
// fails only its own column. The other(k) rows show the one-to-one and cluster tables placing k at
// k + 4, while the vol-state table gives 2 and the bull/bear table 0 to every other(k).
TEST(RegimeCodes, Tables) {
  struct Case {
    Regime regime;
    std::uint32_t one_to_one, vol_states, bull_bear, clusters;
  };
  const Case cases[] = {
      {Regime::bull(), 2, 2, 1, 1},
      {Regime::bear(), 3, 2, 2, 2},
      {Regime::high_vol(), 1, 1, 0, 3},  // tag 2 is 1 in the one-to-one table, 3 for the clusters
      {Regime::low_vol(), 0, 0, 0, 0},
      {{RegimeTag::LowVol, 9}, 0, 0, 0, 0},  // the payload of another tag means nothing
      {Regime::other(0), 4, 2, 0, 4},
      {Regime::other(2), 6, 2, 0, 6},
      {Regime::other(255), 259, 2, 0, 259},
      {Regime::other(256), 4, 2, 0, 4},  // k travels modulo 256
  };
  for (const Case& c : cases) {
    EXPECT_EQ(regime_to_code(c.regime, kOneToOneCodes), c.one_to_one) << int(c.regime.tag) << "/" << int(c.regime.payload);
    EXPECT_EQ(regime_to_code(c.regime, kVolStateCodes), c.vol_states) << int(c.regime.tag);
    EXPECT_EQ(regime_to_code(c.regime, kBullBearCodes), c.bull_bear) << int(c.regime.tag);
    EXPECT_EQ(regime_to_code(c.regime, kClusterCodes), c.clusters) << int(c.regime.tag);
  }
}

// Values 0 to 3 become the plain tags with payload 0, and 4 to 259 become other(v - 4). The seen
// array catches two regimes sharing a code, and each code must read back to the same regime.
TEST(RegimeCodes, OneToOneCoversZeroTo259OnceAndReadsBack) {
  bool seen[260] = {};
  for (int v = 0; v < 260; ++v) {
    const Regime r = v < 4 ? Regime{static_cast<RegimeTag>(v), 0} : Regime::other(v - 4);
    const std::uint32_t code = regime_to_code(r, kOneToOneCodes);
    ASSERT_LT(code, 260u) << v;
    EXPECT_FALSE(seen[code]) << v;
    seen[code] = true;
    EXPECT_EQ(regime_from_code(code), r) << code;
    // The second round trip starts from the code, so regime_from_code must give a regime that maps
    // to that exact code again.
    EXPECT_EQ(regime_to_code(regime_from_code(code), kOneToOneCodes), code);
  }
  // Beyond 259 the payload keeps (c - 4) modulo 256.
  for (std::uint32_t c : {260u, 263u, 1000u, 0xFFFFFFFFu})
    EXPECT_EQ(regime_to_code(regime_from_code(c), kOneToOneCodes), (c - 4) % 256 + 4) << c;
}

}  // namespace
