#pragma once
// HMMGAS: a two-state forward filter whose probabilities of staying in each
// state follow a score-driven (GAS) recursion on their logits, driven by the
// change of the filtered probabilities.
//
// A plain value: its fields are set directly (`low_high_vol()` gives the
// configuration the plug-in uses). No warm-up.
//
// `next(x)`, with p the filtered probabilities before the bar:
//   s_i = 1 / (exp(-f_i) + 1)                            stay probabilities
//   q_0 = s_0 p_0 + (1 - s_1) p_1,  q_1 = (1 - s_0) p_0 + s_1 p_1
//   j_i = pdf_i(x) q_i,  u = j_0 + j_1
//   new = (j_0 / u, j_1 / u) if u > 0; when u is 0 for a finite x (both densities
//         underflow) the same step from log-densities (log-sum-exp); otherwise
//         (NaN, or nothing to weigh) new = p
//   f_i <- beta_i f_i + (alpha_i (new_i - p_i) + omega_i)
//   p = new; LowVol if new_0 > new_1, else HighVol (ties too).
// pdf_i is the normal density with mean means[i] and standard deviation stds[i]
// (variance stds[i] * stds[i], 2 pi = 6.283185307179586).
#include <array>
#include <cmath>

#include "regimes/normal_density.hpp"
#include "regimes/regime.hpp"

namespace tessaline::regimes::hmm_gas {

// The logit recursion of one state.
struct GasParams {
  double omega;
  double alpha;
  double beta;
};

struct HMMGAS {
  std::array<GasParams, 2> gas;   // state 0, state 1
  std::array<double, 2> logits;   // f_0, f_1
  std::array<double, 2> means;
  std::array<double, 2> stds;
  std::array<double, 2> probs;    // filtered state probabilities after the previous bar

  // State 0 calm (mean 0.001, sd 0.01), state 1 volatile (mean -0.002, sd 0.02);
  // both (omega 0.1, alpha 0.05, beta 0.9) from logits 2.0; probabilities 0.5, 0.5.
  static HMMGAS low_high_vol() {
    const GasParams g{0.1, 0.05, 0.9};
    return {{g, g}, {2.0, 2.0}, {0.001, -0.002}, {0.01, 0.02}, {0.5, 0.5}};
  }

  Regime next(double x) {
    const double p0 = probs[0], p1 = probs[1];
    const double s0 = 1.0 / (std::exp(-logits[0]) + 1.0);
    const double s1 = 1.0 / (std::exp(-logits[1]) + 1.0);
    const double q0 = s0 * p0 + (1.0 - s1) * p1;
    const double q1 = (1.0 - s0) * p0 + s1 * p1;
    const double j0 = density(0, x) * q0;
    const double j1 = density(1, x) * q1;
    const double u = j0 + j1;
    std::array<double, 2> fresh = probs;
    if (u > 0.0) {
      fresh = {j0 / u, j1 / u};
    } else if (u == 0.0) {
      const double l0 = log_density(0, x) + std::log(q0);
      const double l1 = log_density(1, x) + std::log(q1);
      const double top = l0 > l1 ? l0 : l1;
      if (std::isfinite(top) && !std::isnan(l0) && !std::isnan(l1)) {
        const double e0 = std::exp(l0 - top), e1 = std::exp(l1 - top);
        const double sum = e0 + e1;
        fresh = {e0 / sum, e1 / sum};
      }
    }
    for (int i = 0; i < 2; ++i)
      logits[i] = gas[i].beta * logits[i] + (gas[i].alpha * (fresh[i] - probs[i]) + gas[i].omega);
    probs = fresh;
    return fresh[0] > fresh[1] ? Regime::low_vol() : Regime::high_vol();
  }

 private:
  double density(int i, double x) const { return normal_density(x, means[i], stds[i]); }
  double log_density(int i, double x) const { return normal_log_density(x, means[i], stds[i]); }
};

}  // namespace tessaline::regimes::hmm_gas
