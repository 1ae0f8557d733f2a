/*
 * Computes per-expiry aggregates over an option chain whose vectors are indexed by strike
 * position. Each public function stands alone and shares no state with the others. The helper at()
 * turns a read past a short vector into a CoreError, and ranked() does the sorting that oi_zones
 * needs. The net_gex values produced by gex_per_strike are the input that gex_flip_strike scans.
 */
#include "options_india/chain_analytics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "utils/error.hpp"

namespace tessaline::options_india::chain_analytics {

namespace {

// v[i], or the caller error for a vector that is too short.
template <class T>
T at(std::span<const T> v, std::size_t i) {
  // Checking before reading turns a length mismatch between parallel vectors into a thrown error
  // instead of an out-of-range read.
  if (i >= v.size())
    throw CoreError("index out of bounds: the len is " + std::to_string(v.size()) + " but the index is " +
                    std::to_string(i));
  return v[i];
}

// Counts above 2^53 round to the nearest representable double.
double f64(std::uint64_t n) { return static_cast<double>(n); }

constexpr double kMaxDouble = 1.7976931348623157e308;

// The strikes of the first n pairs (strike, oi) ranked by oi, largest first.
std::vector<double> ranked(Prices strikes, Counts oi, std::uint64_t n) {
  struct Pair {
    double strike;
    std::uint64_t oi;
  };
  // Only positions present in both spans are paired, so the extra tail of a longer span is
  // ignored.
  std::vector<Pair> pairs(std::min(strikes.size(), oi.size()));
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {strikes[i], oi[i]};
  // The sort is descending, and stability keeps earlier positions first on ties: oi {5,9,5} at
  // strikes {100,110,120} ranks 110, 100, 120.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.oi > b.oi; });
  // An n past the pair count is capped, and n = 0 yields an empty list.
  std::vector<double> out(std::min<std::uint64_t>(n, pairs.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = pairs[i].strike;
  return out;
}

}  // namespace

double chain_pcr(Counts ce_oi, Counts pe_oi) {
  // Every addend is below 2^64, so the 128-bit totals have headroom far beyond any chain length.
  unsigned __int128 c = 0, p = 0;
  for (std::uint64_t v : ce_oi) c += v;
  for (std::uint64_t v : pe_oi) p += v;
  if (c == 0) return 0.0;
  return static_cast<double>(p) / static_cast<double>(c);
}

std::vector<double> strike_pcr(Counts ce_oi, Counts pe_oi) {
  std::vector<double> out(std::min(ce_oi.size(), pe_oi.size()));
  // For example, ce 200 and pe 300 give 1.5.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ce_oi[i] == 0 ? 0.0 : f64(pe_oi[i]) / f64(ce_oi[i]);
  return out;
}

std::vector<Gex> gex_per_strike(double spot, Prices strikes, Prices ce_gamma, Prices pe_gamma, Counts ce_oi,
                                Counts pe_oi, std::uint32_t lot_size) {
  const double lot = lot_size;
  std::vector<Gex> out;
  out.reserve(strikes.size());
  // The strikes set the loop length, and at() checks every other span at each position.
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    const double c_oi = f64(at(ce_oi, i));
    const double c_gamma = at(ce_gamma, i);
    const double p_oi = f64(at(pe_oi, i));
    const double p_gamma = at(pe_gamma, i);
    // For example, oi 1000, gamma 0.002, spot 20000 and lot 50 give 20000.
    const double ce = c_oi * c_gamma * spot * lot * 0.01;
    const double pe = p_oi * p_gamma * spot * lot * -0.01;
    out.push_back({ce, pe, ce + pe});
  }
  return out;
}

std::vector<double> synthetic_futures(Prices strikes, Prices ce_ltp, Prices pe_ltp) {
  std::vector<double> out;
  out.reserve(strikes.size());
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    const double ce = at(ce_ltp, i);
    out.push_back((ce - at(pe_ltp, i)) + strikes[i]);
  }
  return out;
}

OiZones oi_zones(Prices strikes, Counts ce_oi, Counts pe_oi, std::uint64_t n) {
  return {ranked(strikes, ce_oi, n), ranked(strikes, pe_oi, n)};
}

std::optional<double> gex_flip_strike(Prices strikes, Prices net_gex) {
  if (strikes.size() < 2 || net_gex.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i + 1 < net_gex.size(); ++i) {
    const double a = net_gex[i], b = net_gex[i + 1];
    // A zero between opposite signs breaks adjacency: {-5, 0, 5} yields no flip.
    if ((a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0)) return at(strikes, i);
  }
  return std::nullopt;
}

Straddle atm_straddle(double spot, Prices strikes, Prices ce_ltp, Prices pe_ltp) {
  if (strikes.empty()) return {0.0, 0.0, 0.0};
  std::size_t best = 0;
  // The strict < keeps the first of equal distances.
  double best_distance = kMaxDouble;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    const double d = std::fabs(strikes[i] - spot);
    if (d < best_distance) best_distance = d, best = i;
  }
  const double ce = at(ce_ltp, best);
  const double premium = ce + at(pe_ltp, best);
  // For example, a premium of 300 at spot 20000 is 1.5.
  return {strikes[best], premium, premium / spot * 100.0};
}

double max_pain(Prices strikes, Counts ce_oi, Counts pe_oi, std::uint32_t lot_size) {
  if (strikes.empty()) return 0.0;
  const double lot = lot_size;
  // If no pain compares below least (all NaN), strikes[0] is returned.
  double result = strikes[0], least = kMaxDouble;
  for (const double e : strikes) {
    double pain = -0.0;
    for (std::size_t i = 0; i < strikes.size(); ++i) {
      // A strike equal to e adds nothing. Calls below e pay (e - strike) per contract, and puts
      // above e pay (strike - e).
      if (e > strikes[i]) {
        pain = pain + f64(at(ce_oi, i)) * (e - strikes[i]) * lot;
      } else if (e < strikes[i]) {
        pain = pain + f64(at(pe_oi, i)) * (strikes[i] - e) * lot;
      }
    }
    if (pain < least) least = pain, result = e;
  }
  return result;
}

}  // namespace tessaline::options_india::chain_analytics
