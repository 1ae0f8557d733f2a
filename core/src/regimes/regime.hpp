#pragma once
// Regime: the answer of every regime model, which regime the newest bar belongs
// to. Two bytes: a tag and, for `Other(k)` only, a payload k (a state, band or
// cluster index, kept modulo 256). Equality and hashing look at the payload of
// `Other` only. Which model gives which tag when is stated with each model; the
// hosts turn a Regime into integer codes with tables of their own.
//
//   tag      value  used for
//   Bull     0      HMM state 0
//   Bear     1      HMM state 1
//   HighVol  2      state 1 of the volatility-state models; the highest band
//   LowVol   3      state 0 of the volatility-state models; the lowest band; warm-up
//   Other    4      state or band k >= 2
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tessaline::regimes {

enum class RegimeTag : std::uint8_t { Bull = 0, Bear = 1, HighVol = 2, LowVol = 3, Other = 4 };

struct Regime {
  RegimeTag tag;
  std::uint8_t payload;  // k for Other; meaningless otherwise

  static constexpr Regime bull() { return {RegimeTag::Bull, 0}; }
  static constexpr Regime bear() { return {RegimeTag::Bear, 0}; }
  static constexpr Regime high_vol() { return {RegimeTag::HighVol, 0}; }
  static constexpr Regime low_vol() { return {RegimeTag::LowVol, 0}; }
  // The low 8 bits of k: k and k + 256 give the same value.
  static constexpr Regime other(std::uint64_t k) { return {RegimeTag::Other, static_cast<std::uint8_t>(k)}; }

  // State k of a bull/bear model: 0 Bull, 1 Bear, else Other(k).
  static constexpr Regime of_bull_bear_state(std::uint64_t k) {
    return k == 0 ? bull() : k == 1 ? bear() : other(k);
  }
  // State k of a volatility-state model: 0 LowVol, 1 HighVol, else Other(k).
  static constexpr Regime of_vol_state(std::uint64_t k) { return k == 0 ? low_vol() : k == 1 ? high_vol() : other(k); }

  friend constexpr bool operator==(Regime a, Regime b) {
    return a.tag == b.tag && (a.tag != RegimeTag::Other || a.payload == b.payload);
  }
};
static_assert(sizeof(Regime) == 2);

}  // namespace tessaline::regimes

template <>
struct std::hash<tessaline::regimes::Regime> {
  std::size_t operator()(tessaline::regimes::Regime r) const noexcept {
    const auto tag = static_cast<std::size_t>(r.tag);
    return r.tag == tessaline::regimes::RegimeTag::Other ? (tag << 8 | r.payload) : tag;
  }
};
