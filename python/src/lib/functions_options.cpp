// The options-analytics functions: Black-Scholes values, the implied volatility of a
// premium, the moneyness label, the option-chain aggregates and the Indian market's
// constants. Each passes its lifted arguments to the core unchanged; a chain vector
// too short for the positions another defines fails the call with the core's index
// message.
#include "interface.hpp"
#include "options_india/black_scholes.hpp"
#include "options_india/chain_analytics.hpp"
#include "options_india/india.hpp"
#include "options_india/iv_solver.hpp"

namespace tessaline_python {

namespace bs = tessaline::options_india::black_scholes;
namespace chain = tessaline::options_india::chain_analytics;
namespace india = tessaline::options_india::india;

f64 bs_call_price(f64 s, f64 k, f64 r, f64 t, f64 sigma) { return bs::bs_call_price(s, k, r, t, sigma); }
f64 bs_put_price(f64 s, f64 k, f64 r, f64 t, f64 sigma) { return bs::bs_put_price(s, k, r, t, sigma); }
f64 bs_delta(f64 s, f64 k, f64 r, f64 t, f64 sigma, boolean is_call) {
  return bs::bs_delta(s, k, r, t, sigma, is_call);
}
f64 bs_gamma(f64 s, f64 k, f64 r, f64 t, f64 sigma) { return bs::bs_gamma(s, k, r, t, sigma); }
f64 bs_vega(f64 s, f64 k, f64 r, f64 t, f64 sigma) { return bs::bs_vega(s, k, r, t, sigma); }
f64 bs_theta(f64 s, f64 k, f64 r, f64 t, f64 sigma, boolean is_call) {
  return bs::bs_theta(s, k, r, t, sigma, is_call);
}
f64 bs_rho(f64 s, f64 k, f64 r, f64 t, f64 sigma, boolean is_call) {
  return bs::bs_rho(s, k, r, t, sigma, is_call);
}
opt<f64> implied_vol(f64 market_price, f64 s, f64 k, f64 r, f64 t, boolean is_call) {
  return tessaline::options_india::iv_solver::implied_vol(market_price, s, k, r, t, is_call);
}
text moneyness(f64 spot, f64 strike) { return text(india::moneyness(spot, strike)); }
f64 nse_risk_free_rate() { return india::nse_risk_free_rate(); }
opt<u32> nse_lot_size(text symbol) { return india::nse_lot_size(symbol); }

// The core's straddle is repacked by aggregate initialisation, so StraddleResult's fields must
// stay in the order strike, premium, implied move percentage.
StraddleResult atm_straddle(f64 spot, seq<f64> strikes, seq<f64> ce_ltp, seq<f64> pe_ltp) {
  const chain::Straddle s = chain::atm_straddle(spot, strikes, ce_ltp, pe_ltp);
  return {s.atm_strike, s.straddle_premium, s.implied_move_pct};
}
f64 chain_pcr(seq<u64> ce_oi, seq<u64> pe_oi) { return chain::chain_pcr(ce_oi, pe_oi); }
seq<f64> strike_pcr(seq<u64> ce_oi, seq<u64> pe_oi) { return chain::strike_pcr(ce_oi, pe_oi); }
seq<GexResult> gex_per_strike(f64 spot, seq<f64> strikes, seq<f64> ce_gamma, seq<f64> pe_gamma, seq<u64> ce_oi,
                              seq<u64> pe_oi, u32 lot_size) {
  // One GexResult per entry the core returns, in the core's order; the count comes from the core,
  // not from the length of strikes.
  seq<GexResult> out;
  for (const chain::Gex& g : chain::gex_per_strike(spot, strikes, ce_gamma, pe_gamma, ce_oi, pe_oi, lot_size))
    out.push_back({g.ce_gex, g.pe_gex, g.net_gex});
  return out;
}
// The optional passes straight through, so the caller receives no value whenever the core finds no
// flip strike.
opt<f64> gex_flip_strike(seq<f64> strikes, seq<f64> net_gex) { return chain::gex_flip_strike(strikes, net_gex); }
f64 max_pain(seq<f64> strikes, seq<u64> ce_oi, seq<u64> pe_oi, u32 lot_size) {
  return chain::max_pain(strikes, ce_oi, pe_oi, lot_size);
}
OIZonesResult oi_zones(seq<f64> strikes, seq<u64> ce_oi, seq<u64> pe_oi, u64 n) {
  // Kept non-const so that its two strike vectors can be moved into the result instead of copied.
  chain::OiZones z = chain::oi_zones(strikes, ce_oi, pe_oi, n);
  return {std::move(z.resistance_strikes), std::move(z.support_strikes)};
}
// Strikes, call prices and put prices go to the core in this order; swapping the two price vectors
// would give a different result with no error.
seq<f64> synthetic_futures(seq<f64> strikes, seq<f64> ce_ltp, seq<f64> pe_ltp) {
  return chain::synthetic_futures(strikes, ce_ltp, pe_ltp);
}

}  // namespace tessaline_python
