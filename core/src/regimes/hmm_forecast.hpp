#pragma once
// Questions about a Gaussian HMM: where the hidden state will be after h steps,
// the volatility and mean of the observation then, how well the model explains a
// series (probability-integral-transform residuals), and probability-weighted
// summaries of a decoded series. Every function that can fail validates the
// model first and checks the shapes of its arrays before reading them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "regimes/gaussian_hmm.hpp"

namespace tessaline::regimes::hmm_forecast {

using gaussian_hmm::GaussianHmmDecode, gaussian_hmm::GaussianHmmError, gaussian_hmm::GaussianHmmParams,
    gaussian_hmm::HmmResult, gaussian_hmm::ProbArray;

struct HmmStateStats {
  std::size_t state;
  double weight;  // sum of the state's probabilities over time
  double mean;
  double vol;
  double lambda;
};

struct WeightedStats {
  double mean;
  double vol;
  double lambda;
};

struct GaussianHmmDiagnostics {
  std::vector<double> pseudo_residuals;
  std::vector<WeightedStats> decode_weighted;
  std::vector<HmmStateStats> state_stats;
  std::vector<double> forecast_state_h1;
  std::vector<double> forecast_state_h2;
  double forecast_vol_h1;
  double forecast_vol_h2;
  double forecast_mean_h1;
};

// The standard deviation of the mixture of the state densities weighted by
// probs; mus gives the mixture mean only (sum of probs[i] mus[i]). 0.0 for empty
// probs or a total that is not positive. probs longer than n_states is an error
// of the caller (CoreError).
double mixture_vol(std::span<const double> probs, std::span<const double> mus, const GaussianHmmParams& params);

// current_probs moved through gamma^horizon (analytics::matrix_power, which keeps
// the power stochastic at any horizon); horizon 0 returns current_probs
// unchanged. current_probs needs n finite values >= 0 (they need not sum to 1);
// a power of more than analytics::kMaxStates states is refused.
HmmResult<std::vector<double>> forecast_state(const GaussianHmmParams& params, std::span<const double> current_probs,
                                              std::uint64_t horizon);
// mixture_vol of the forecast state distribution.
HmmResult<double> forecast_volatility(const GaussianHmmParams& params, std::span<const double> current_probs,
                                      std::uint64_t horizon);
// The expected observation under the forecast state distribution.
HmmResult<double> forecast_observation_mean(const GaussianHmmParams& params, std::span<const double> current_probs,
                                            std::uint64_t horizon);

// Per observation: u = sum over states of filtered probability times the state's
// distribution function at x_t, clamped to [1e-12, 1 - 1e-12], then the standard
// normal quantile of u. A NaN u (a NaN observation or mean) gives NaN.
HmmResult<std::vector<double>> pseudo_residuals(const GaussianHmmParams& params, const ProbArray& forward_filter,
                                                std::span<const double> observations);

// Per state: probability-weighted mean and volatility of the observations.
HmmResult<std::vector<HmmStateStats>> calc_stats_from_obs(const GaussianHmmParams& params,
                                                          std::span<const double> observations,
                                                          const ProbArray& state_probs);

// Per time step: the state-probability-weighted mean, mixture volatility and lambda.
HmmResult<std::vector<WeightedStats>> decode_stats_history(const GaussianHmmParams& params,
                                                           const ProbArray& state_probs);

// All of the above over a decode of the observations; the forecasts start from
// the last filtered distribution.
HmmResult<GaussianHmmDiagnostics> diagnostics(const GaussianHmmParams& params, const GaussianHmmDecode& decode,
                                              std::span<const double> observations);

}  // namespace tessaline::regimes::hmm_forecast
