#pragma once
// Conventions of the Indian index-option market: the moneyness label of a
// strike, the default risk-free rate and the exchange lot sizes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaline::options_india::india {

// The call's view of a strike: "ITM" below 0.998 spot, "OTM" above 1.002 spot,
// "ATM" in between (and for NaN in either).
inline std::string_view moneyness(double spot, double strike) {
  if (strike < 0.998 * spot) return "ITM";
  if (strike > 1.002 * spot) return "OTM";
  return "ATM";
}

// The rate callers pass as r by default.
inline double nse_risk_free_rate() { return 0.065; }

// The lot size of an index: the symbol, decoded as UTF-8 and upper-cased with
// full case mapping (no trimming), against NIFTY 50, BANKNIFTY 15, FINNIFTY 40,
// MIDCPNIFTY 75, SENSEX 10. Any other text, invalid UTF-8 included, is absent.
std::optional<std::uint32_t> nse_lot_size(std::string_view symbol);

}  // namespace tessaline::options_india::india
