#pragma once
// Aggregates over one expiry of an option chain, given as parallel vectors by
// strike position: strikes, call and put last traded prices (ce_ltp, pe_ltp),
// open interest in contracts (ce_oi, pe_oi) and gammas per unit of the
// underlying (ce_gamma, pe_gamma).
//
// A function that reads one vector at positions another defines checks each
// element before reading it; a missing one is a caller error, thrown as
// CoreError "index out of bounds: the len is {} but the index is {}". The
// functions that pair two vectors (strike_pcr, oi_zones) use the shorter length.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaline::options_india::chain_analytics {

using Prices = std::span<const double>;
using Counts = std::span<const std::uint64_t>;

struct Gex {
  double ce_gex, pe_gex, net_gex;
};
struct OiZones {
  std::vector<double> resistance_strikes, support_strikes;
};
struct Straddle {
  double atm_strike, straddle_premium, implied_move_pct;
};

// Total put over total call open interest (sums that cannot wrap); 0 when no
// call is open.
double chain_pcr(Counts ce_oi, Counts pe_oi);

// Put over call open interest per strike; 0 where no call is open.
std::vector<double> strike_pcr(Counts ce_oi, Counts pe_oi);

// Gamma exposure per strike for a 1% move: oi * gamma * spot * lot * 0.01, the
// puts' negative. Reads ce_oi, ce_gamma, pe_oi, pe_gamma at each strike position.
std::vector<Gex> gex_per_strike(double spot, Prices strikes, Prices ce_gamma, Prices pe_gamma, Counts ce_oi,
                                Counts pe_oi, std::uint32_t lot_size);

// Put-call parity per strike: (ce_ltp - pe_ltp) + strike.
std::vector<double> synthetic_futures(Prices strikes, Prices ce_ltp, Prices pe_ltp);

// The strikes of the n largest call (resistance) and put (support) open
// interests, largest first; equal open interest keeps strike order.
OiZones oi_zones(Prices strikes, Counts ce_oi, Counts pe_oi, std::uint64_t n);

// The lower strike of the first strict sign change of net_gex (zero and NaN
// have no sign); absent with fewer than two strikes or values, or no change.
std::optional<double> gex_flip_strike(Prices strikes, Prices net_gex);

// The straddle at the strike nearest to spot (the first of equals; a NaN
// distance never wins), with its premium as a percentage of spot. Zeros for an
// empty chain.
Straddle atm_straddle(double spot, Prices strikes, Prices ce_ltp, Prices pe_ltp);

// The expiry price among the strikes at which option holders' payout, summed
// over all strikes, is smallest (the first of equals; a NaN pain never wins).
// 0 for an empty chain.
double max_pain(Prices strikes, Counts ce_oi, Counts pe_oi, std::uint32_t lot_size);

}  // namespace tessaline::options_india::chain_analytics
