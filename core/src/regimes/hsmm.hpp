#pragma once
// HSMM: a hidden semi-Markov regime filter. It keeps one current state and the
// bars spent in it, and at every bar decides greedily between staying, weighted
// by the probability that the state lasts exactly that long, and switching to
// another state, which then starts a run of one bar.
//
// A plain value: its fields are set directly (`low_high_vol()` gives the
// configuration the plug-in uses). Every per-state vector and the current
// state's transition row need `n_states` entries; a shorter one, a current state
// outside 0 .. n_states - 1, or a Poisson rate that is not positive is the core's
// error when `next` reaches it.
//
// `next(x)`:
//   - first call: starts and returns LowVol without looking at x;
//   - then, with c the current state and d the bars in it counting this one:
//       e        = P_c(d), the probability under c's duration law of exactly d
//       stay     = pdf_c(x) * e
//       switch_j = pdf_j(x) * ((transition[c][j] * (1 - e)) * P_j(1)),  j != c
//     the first strictly greatest of stay, switch_0, switch_1, ... wins (a NaN
//     score never does); a switch restarts the count at 1;
//   - returns the current state: 0 LowVol, 1 HighVol, k Other(k).
// pdf_j is the normal density with mean means[j] and standard deviation stds[j]
// (variance stds[j] * stds[j], 2 pi = 6.283185307179586).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "regimes/normal_density.hpp"
#include "regimes/regime.hpp"
#include "utils/error.hpp"
#include "utils/special.hpp"

namespace tessaline::regimes::hsmm {

// P(d) = exp(d ln lambda - lambda - ln d!), the Poisson probability of exactly d.
// The rate must be positive.
inline double poisson_probability(double lambda, std::uint64_t d) {
  if (!(lambda > 0.0)) throw CoreError("HSMM: a Poisson rate must be positive");
  const double df = static_cast<double>(d);
  return std::exp(df * std::log(lambda) - lambda - special::log_gamma(df + 1.0));
}

// The duration law of one state.
struct Poisson {
  double lambda;
};
struct Fixed {
  std::uint64_t d0;  // the only duration with probability 1
};
using DurationDist = std::variant<Poisson, Fixed>;

// The probability under `dist` that a run lasts exactly d bars.
inline double duration_probability(const DurationDist& dist, std::uint64_t d) {
  if (const auto* p = std::get_if<Poisson>(&dist)) return poisson_probability(p->lambda, d);
  return std::get<Fixed>(dist).d0 == d ? 1.0 : 0.0;
}

struct HSMM {
  std::vector<std::vector<double>> transition;  // row i: where a run of state i goes (diagonal unused)
  std::vector<double> means;
  std::vector<double> stds;
  std::vector<DurationDist> durations;
  std::size_t n_states = 0;
  std::uint64_t time_in_state = 0;
  std::size_t current_state = 0;
  bool started = false;

  // Two states that always alternate: state 0 calm (mean 0.001, sd 0.01, runs of
  // Poisson(5)), state 1 volatile (mean -0.002, sd 0.02, runs of Poisson(2)).
  static HSMM low_high_vol() {
    return {{{0.0, 1.0}, {1.0, 0.0}}, {0.001, -0.002}, {0.01, 0.02}, {Poisson{5.0}, Poisson{2.0}}, 2, 0, 0, false};
  }

  Regime next(double x) {
    if (!started) {
      started = true;
      return Regime::low_vol();
    }
    const std::size_t n = n_states;
    const std::size_t c = current_state;
    if (c >= n) throw CoreError("HSMM: the current state is not below the number of states");
    if (means.size() < n || stds.size() < n || durations.size() < n || transition.size() <= c ||
        transition[c].size() < n)
      throw CoreError("HSMM: a per-state vector has fewer entries than the number of states");

    const std::uint64_t d = ++time_in_state;
    const double e = duration_probability(durations[c], d);
    double best = pdf(c, x) * e;
    std::size_t best_state = c;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == c) continue;
      const double score = pdf(j, x) * ((transition[c][j] * (1.0 - e)) * duration_probability(durations[j], 1));
      if (score > best) best = score, best_state = j;
    }
    if (best_state != c) {
      current_state = best_state;
      time_in_state = 1;
    }
    return Regime::of_vol_state(current_state);
  }

 private:
  double pdf(std::size_t j, double x) const { return normal_density(x, means[j], stds[j]); }
};

}  // namespace tessaline::regimes::hsmm
