#pragma once
// Fitting a Gaussian hidden Markov model to one series by expectation-maximisation.
//
// Start: every state at the sample's scale s = max(population std, 1e-4), the
// means half an s apart and centred on the sample mean, 0.9 on the diagonal of
// the transition matrix and the rest of each row spread evenly, delta uniform.
// Each iteration then:
//   expectation   smoothed probabilities P(i, t) and, for each t, the pairwise
//                 posterior of (i at t, j at t + 1), proportional to
//                 forward(i, t) gamma[i][j] f_j(x_{t+1}) backward(j, t + 1);
//                 these are summed into the transition counts as t rises and
//                 never stored
//   maximisation  delta = P(., 0); each gamma row = its counts, normalised;
//                 each state's mean and std weighted by P(i, .); with shape
//                 fitting, the state's tail shape lambda and std by a search
//   convergence   when tol > |change of the negative log-likelihood|; reaching
//                 max_iter is success too
// Failures are values (GaussianHmmError): too few observations, or a start or
// re-estimated set that fails validation. Working storage that cannot be
// allocated throws (std::bad_alloc, or CoreError "capacity overflow").
#include <cmath>
#include <cstddef>
#include <span>

#include "regimes/gaussian_hmm.hpp"

namespace tessaline::regimes::gaussian_hmm {

struct GaussianHmmEmConfig {
  std::size_t n_states;
  std::size_t max_iter;
  double tol;  // absolute tolerance on the change of the negative log-likelihood
  // The tail shapes are fitted, and counted as parameters, only when both are set.
  bool fit_lambdas;
  bool lambdas_enabled;
};

struct GaussianHmmFit {
  GaussianHmmParams params;
  double log_likelihood;
  double aic;  // 2 nll + 2 k
  double bic;  // 2 nll + k ln T; k = n (n + 3) - 2, plus n with fitted shapes
  std::size_t iterations;
};

// The most states a fit takes. Each iteration and the decoding cost about 3 n^2
// multiply-adds, n^2 logarithms (Viterbi) and 3 n exponentials per observation
// and hold about 8 n values per observation: at 64 states a series of 20,000
// observations takes about a second an iteration, two seconds to decode and
// 70 MiB; 256 states take 16 seconds an iteration, 20,000 states would take
// 9 GiB and hours. Regime models of one series use a handful of states.
inline constexpr std::size_t kMaxFitStates = 64;

// Needs more than n_states observations: InsufficientData { min: n + 1, got: T };
// then at most kMaxFitStates states: InvalidParams("n_states must be at most 64,
// got {n}"), before any working storage is reserved.
HmmResult<GaussianHmmFit> fit_em(std::span<const double> observations, const GaussianHmmEmConfig& config);

// ---- The steps of the shape search, exposed for tests -------------------------

// Golden-section search for a minimum of `objective` over [a, b]: the points
// c = b - (b - a) / phi and d = a + (b - a) / phi; the side of the larger value
// is cut off (on a tie or NaN, the lower side) until the bracket is narrower than
// 1e-4 or 80 points have been added to the first two. Returns c if f(c) < f(d),
// else d.
template <class F>
double golden_section_min(F&& objective, double a, double b) {
  constexpr double phi = 1.618033988749895;
  double c = b - (b - a) / phi, d = a + (b - a) / phi;
  double fc = objective(c);
  double fd = objective(d);
  for (int added = 0; added < 80 && !(std::fabs(b - a) < 1e-4); ++added) {
    if (fd > fc) {
      b = d;
      d = c;
      fd = fc;
      c = b - (b - a) / phi;
      fc = objective(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + (b - a) / phi;
      fd = objective(d);
    }
  }
  return fc < fd ? c : d;
}

struct ShapeFit {
  double lambda;
  double sigma;
};

// The tail shape and scale of one state with its mean fixed, weights w_t: three
// cycles of a search of lambda in [1, 5] (over ln lambda) and then of sigma in
// [1e-5, max(4 max(sigma, 1e-4), 0.05)] (over ln sigma), each minimising the
// weighted negative log-density sum over the t with w_t > 0 (+infinity once a
// density is not positive). `sigma` is the start scale.
ShapeFit fit_shape(std::span<const double> observations, std::span<const double> weights, double mean,
                   double sigma);

}  // namespace tessaline::regimes::gaussian_hmm
