/*
 * Answers forecast and fit questions about a fitted Gaussian HMM. diagnostics drives the rest: it
 * takes the last filtered column as the starting distribution. It checks the fit with
 * pseudo_residuals on the filter, then summarises the smoothed probabilities with
 * decode_stats_history and calc_stats_from_obs. Finally it forecasts at horizons 1 and 2. Both
 * forecast_volatility and forecast_observation_mean run forecast_state first, and mixture_vol is
 * shared by the volatility forecast and the per-step history. Errors travel as HmmResult, so the
 * first failing step's error is returned.
 */
#include "regimes/hmm_forecast.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "regimes/analytics.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"
#include "utils/special.hpp"

namespace tessaline::regimes::hmm_forecast {

namespace {

// The distribution function of state i at x. For a generalised-normal state the
// incomplete gamma function is called only for a positive finite |z|^beta: 0 at
// the mean and 1 where |z|^beta is infinite are its limits.
double state_cdf(const GaussianHmmParams& p, std::size_t i, double x) {
  const double mean = p.means()[i], sd = p.stds()[i];
  if (p.is_normal(i)) {
    // NaN is returned here before normal_cdf is called, so a NaN observation or mean reaches
    // pseudo_residuals as a NaN u.
    if (std::isnan(mean) || std::isnan(x)) return kNaN;
    return special::normal_cdf(x, mean, sd);
  }
  const double z = (x - mean) / sd;
  // beta = 2 / lambda sets the tail shape; the distribution is symmetric about the mean, which is
  // why the half-mass P is added above the mean and subtracted below it.
  const double beta = 2.0 / p.lambda(i);
  const double a = std::pow(std::fabs(z), beta);
  double P;
  if (std::isnan(a)) P = kNaN;
  else if (a == 0.0) P = 0.0;
  else if (std::isinf(a)) P = 1.0;
  else P = special::gamma_p(1.0 / beta, a);
  return z >= 0.0 ? 0.5 + 0.5 * P : 0.5 - 0.5 * P;
}

GaussianHmmError invalid(const char* message) { return GaussianHmmError::invalid_params(message); }

}  // namespace

double mixture_vol(std::span<const double> probs, std::span<const double> mus, const GaussianHmmParams& params) {
  // probs longer than the model is thrown, not returned as an HmmResult error; shorter probs only
  // reads the first states.
  if (probs.size() > params.n_states())
    throw CoreError("index out of bounds: the len is " + std::to_string(params.n_states()) +
                    " but the index is " + std::to_string(params.n_states()));
  double m = -0.0;
  // The mixture mean runs over the shorter of probs and mus.
  for (std::size_t i = 0; i < std::min(probs.size(), mus.size()); ++i) m = m + probs[i] * mus[i];
  if (probs.empty()) return 0.0;
  double total = -0.0;
  for (std::size_t j = 0; j < probs.size(); ++j) {
    const double d = params.means()[j] - m;
    // Law of total variance: within-state variance plus the spread of state means about m.
    // Example: probs (0.5, 0.5), means (0, 0.02), variances 1e-4 each gives m = 0.01, total =
    // 2e-4, vol about 0.01414.
    total = total + probs[j] * (params.variance(j) + d * d);
  }
  // A NaN or non-positive total gives 0.0 rather than a NaN square root.
  return total > 0.0 ? std::sqrt(total) : 0.0;
}

HmmResult<std::vector<double>> forecast_state(const GaussianHmmParams& params, std::span<const double> current,
                                              std::uint64_t horizon) {
  if (auto s = params.validate(); !s.ok()) return s.error();
  const std::size_t n = params.n_states();
  if (current.size() != n) return invalid("current_probs length must match n_states");
  // !(x >= 0) also rejects NaN.
  for (std::size_t i = 0; i < n; ++i)
    if (!(current[i] >= 0.0) || std::isinf(current[i]))
      return GaussianHmmError::invalid_params("current_probs[" + std::to_string(i) +
                                              "] must be non-negative and finite");
  // Horizon 0 returns before the state-count cap, so it works for any n.
  if (horizon == 0) return std::vector<double>(current.begin(), current.end());
  if (auto refusal = analytics::too_many_states("n_states", n)) return GaussianHmmError::invalid_params(*refusal);
  analytics::SquareMatrix gamma{n, {}};
  gamma.values.reserve(n * n);
  // Flattens gamma row-major; validate has already been called on these rows, which must hold n
  // entries each for the indexing below.
  for (const std::vector<double>& row : params.gamma()) gamma.values.insert(gamma.values.end(), row.begin(), row.end());
  const analytics::SquareMatrix M = analytics::matrix_power(gamma, horizon);
  std::vector<double> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    double s = 0.0;
    // Row vector times matrix. Example: current (1, 0), gamma [[0.9, 0.1], [0.2, 0.8]], horizon 2
    // gives M row 0 = (0.83, 0.17), so out = (0.83, 0.17).
    for (std::size_t i = 0; i < n; ++i) s = s + current[i] * M.values[i * n + j];
    out[j] = s;
  }
  return out;
}

HmmResult<double> forecast_volatility(const GaussianHmmParams& params, std::span<const double> current,
                                      std::uint64_t horizon) {
  auto p = forecast_state(params, current, horizon);
  if (!p.ok()) return p.error();
  // Passing the model's means as mus makes the mixture centred on the forecast observation mean.
  return mixture_vol(p.value(), params.means(), params);
}

HmmResult<double> forecast_observation_mean(const GaussianHmmParams& params, std::span<const double> current,
                                            std::uint64_t horizon) {
  auto p = forecast_state(params, current, horizon);
  if (!p.ok()) return p.error();
  double m = -0.0;
  for (std::size_t i = 0; i < std::min(p.value().size(), params.means().size()); ++i)
    m = m + p.value()[i] * params.means()[i];
  return m;
}

HmmResult<std::vector<double>> pseudo_residuals(const GaussianHmmParams& params, const ProbArray& filter,
                                                std::span<const double> x) {
  if (auto s = params.validate(); !s.ok()) return s.error();
  const std::size_t n = params.n_states();
  if (filter.rows() != n) return invalid("forward_filter rows must match n_states");
  if (x.size() != filter.cols()) return invalid("forward_filter length must match observations");
  std::vector<double> out(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    double u = -0.0;
    // u is the model's one-step distribution function at x_t, weighting each state by its filtered
    // probability.
    for (std::size_t i = 0; i < n; ++i) u = u + filter(i, t) * state_cdf(params, i, x[t]);
    if (std::isnan(u)) {
      out[t] = kNaN;
      continue;
    }
    // The clamp keeps the quantile finite: a u of 1 becomes 1 - 1e-12 and maps to about 7 rather
    // than infinity.
    u = std::min(std::max(u, 1e-12), 0.999999999999);
    out[t] = special::normal_quantile(u);
  }
  return out;
}

HmmResult<std::vector<HmmStateStats>> calc_stats_from_obs(const GaussianHmmParams& params,
                                                          std::span<const double> x, const ProbArray& probs) {
  if (auto s = params.validate(); !s.ok()) return s.error();
  const std::size_t n = params.n_states();
  if (probs.rows() != n || x.size() != probs.cols()) return invalid("state_probs shape must be [n_states][n_obs]");
  std::vector<HmmStateStats> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double W = 0.0, S = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
      W = W + probs(i, t);
      S = S + probs(i, t) * x[t];
    }
    // A state with zero total weight reports mean and vol 0.0.
    const double mean = W > 0.0 ? S / W : 0.0;
    double Q = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
      const double d = x[t] - mean;
      Q = Q + d * d * probs(i, t);
    }
    // vol divides by W, with no small-sample correction.
    out.push_back({i, W, mean, W > 0.0 ? std::sqrt(Q / W) : 0.0, params.lambda(i)});
  }
  return out;
}

HmmResult<std::vector<WeightedStats>> decode_stats_history(const GaussianHmmParams& params,
                                                           const ProbArray& probs) {
  if (auto s = params.validate(); !s.ok()) return s.error();
  const std::size_t n = params.n_states();
  if (probs.rows() != n) return invalid("state_probs rows must match n_states");
  std::vector<WeightedStats> out;
  out.reserve(probs.cols());
  std::vector<double> w(n);
  for (std::size_t t = 0; t < probs.cols(); ++t) {
    for (std::size_t i = 0; i < n; ++i) w[i] = probs(i, t);
    double mean = -0.0, lambda = -0.0;
    for (std::size_t i = 0; i < n; ++i) mean = mean + w[i] * params.means()[i];
    for (std::size_t i = 0; i < n; ++i) lambda = lambda + params.lambda(i) * w[i];
    // w always has n entries, so mixture_vol cannot throw here.
    out.push_back({mean, mixture_vol(w, params.means(), params), lambda});
  }
  return out;
}

HmmResult<GaussianHmmDiagnostics> diagnostics(const GaussianHmmParams& params, const GaussianHmmDecode& decode,
                                              std::span<const double> x) {
  const ProbArray& filter = decode.filter_probs;
  if (x.size() != filter.cols()) return invalid("observations length must match decode");
  std::vector<double> last(params.n_states(), 0.0);
  // An empty decode leaves last all zeros. The forecasts then return zero vectors and zero
  // volatility and mean. The rows guard avoids reading past a filter whose row count differs from
  // n, which pseudo_residuals rejects next.
  for (std::size_t i = 0; i < last.size() && i < filter.rows() && filter.cols() > 0; ++i)
    last[i] = filter(i, filter.cols() - 1);

  GaussianHmmDiagnostics d;
  auto residuals = pseudo_residuals(params, filter, x);
  if (!residuals.ok()) return residuals.error();
  auto history = decode_stats_history(params, decode.smooth_probs);
  if (!history.ok()) return history.error();
  auto stats = calc_stats_from_obs(params, x, decode.smooth_probs);
  if (!stats.ok()) return stats.error();
  auto h1 = forecast_state(params, last, 1);
  if (!h1.ok()) return h1.error();
  auto h2 = forecast_state(params, last, 2);
  if (!h2.ok()) return h2.error();
  auto v1 = forecast_volatility(params, last, 1);
  if (!v1.ok()) return v1.error();
  auto v2 = forecast_volatility(params, last, 2);
  if (!v2.ok()) return v2.error();
  auto m1 = forecast_observation_mean(params, last, 1);
  if (!m1.ok()) return m1.error();
  // Results are moved into d only after every step has succeeded, so a failure returns no partial
  // diagnostics.
  d.pseudo_residuals = std::move(residuals).value();
  d.decode_weighted = std::move(history).value();
  d.state_stats = std::move(stats).value();
  d.forecast_state_h1 = std::move(h1).value();
  d.forecast_state_h2 = std::move(h2).value();
  d.forecast_vol_h1 = v1.value();
  d.forecast_vol_h2 = v2.value();
  d.forecast_mean_h1 = m1.value();
  return d;
}

}  // namespace tessaline::regimes::hmm_forecast
