// The Gaussian HMM functions: the fit of a model to a series with its decoding,
// diagnostics of a given model over a series, and forecasts of its state
// distribution and volatility. Failures of the core
// become the call's error with the stage's text and the error's debug form.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hmm_params.hpp"
#include "interface.hpp"
#include "regimes/analytics.hpp"
#include "regimes/gaussian_hmm_fit.hpp"
#include "regimes/hmm_forecast.hpp"

namespace tessaline_python {

namespace hmm = tessaline::regimes::gaussian_hmm;
namespace fc = tessaline::regimes::hmm_forecast;

namespace {

[[noreturn]] void fail(const char* stage, const hmm::GaussianHmmError& e) {
  throw std::runtime_error(std::string(stage) + ": " + e.debug());
}

// Keeps the finite observations, in their order, in place.
void keep_finite(seq<f64>& observations) {
  observations.erase(
      std::remove_if(observations.begin(), observations.end(), [](double v) { return !std::isfinite(v); }),
      observations.end());
}

}  // namespace

hmm::GaussianHmmParams core_params_from_py(const GaussianHmmParamsPy& py) {
  // The model has as many states as delta has values: a record whose n_states
  // differs cannot be valid whatever gamma_flat holds, so no row is read or sized
  // for it and the core's validation names the fault.
  const std::uint64_t n = py.n_states == py.delta.size() ? py.n_states : 0;
  if (py.gamma_flat.size() < n * n) {
    const std::string len = std::to_string(py.gamma_flat.size());
    throw std::runtime_error("index out of bounds: the len is " + len + " but the index is " + len);
  }
  std::vector<std::vector<double>> gamma(n);
  for (std::uint64_t i = 0; i < n; ++i)
    gamma[i].assign(py.gamma_flat.begin() + i * n, py.gamma_flat.begin() + (i + 1) * n);
  std::vector<double> lambdas = py.lambdas.empty() ? std::vector<double>(n, 1.0) : py.lambdas;
  auto params = hmm::GaussianHmmParams::new_with_lambdas(py.delta, std::move(gamma), py.means, py.stds,
                                                         std::move(lambdas));
  if (!params.ok()) fail("invalid HMM params", params.error());
  return std::move(params).value();
}

// Fits n = max(n_states, 2) states (n_states 0 and 1 give 2) with at least one
// iteration, tolerance 1e-6 and the tail shapes when fit_lambdas is set, then
// decodes the kept observations with the fitted model.
GaussianHmmFitResultPy fit_gaussian_hmm(seq<f64> observations, u32 n_states, u32 max_iter, bool fit_lambdas) {
  keep_finite(observations);
  const hmm::GaussianHmmEmConfig config{n_states >= 3 ? n_states : 2u, max_iter == 0 ? 1u : max_iter, 1e-6,
                                        fit_lambdas, fit_lambdas};
  auto fitted = hmm::fit_em(observations, config);
  if (!fitted.ok()) fail("gaussian HMM EM fit failed", fitted.error());
  const hmm::GaussianHmmFit& fit = fitted.value();
  const hmm::GaussianHmmParams& model = fit.params;
  auto decoded = hmm::decode(model, observations);
  if (!decoded.ok()) fail("gaussian HMM decode failed", decoded.error());
  const hmm::GaussianHmmDecode& d = decoded.value();

  const std::size_t n = model.n_states(), T = observations.size();
  GaussianHmmFitResultPy out;
  out.params.n_states = static_cast<u32>(n);
  out.params.delta = model.delta();
  out.params.gamma_flat.reserve(n * n);
  for (const std::vector<double>& row : model.gamma())
    out.params.gamma_flat.insert(out.params.gamma_flat.end(), row.begin(), row.end());
  out.params.means = model.means();
  out.params.stds = model.stds();
  out.params.lambdas = model.lambdas().empty() ? seq<f64>(n, 1.0) : model.lambdas();
  out.log_likelihood = fit.log_likelihood;
  out.aic = fit.aic;
  out.bic = fit.bic;
  out.iterations = static_cast<u32>(fit.iterations);
  out.viterbi_path.assign(d.viterbi_path.begin(), d.viterbi_path.end());
  // Time-major: position t n + s is state s at observation t.
  out.smooth_probs_flat.reserve(T * n);
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t s = 0; s < n; ++s) out.smooth_probs_flat.push_back(d.smooth_probs(s, t));
  out.n_observations = static_cast<u32>(std::min<std::size_t>(T, UINT32_MAX));
  return out;
}

GaussianHmmDiagnosticsPy gaussian_hmm_diagnostics(GaussianHmmParamsPy params, seq<f64> observations) {
  keep_finite(observations);
  const hmm::GaussianHmmParams model = core_params_from_py(params);
  // The diagnostics' one-step forecasts refuse more states than a power may
  // have: refused before the decode, whose work grows with the states squared.
  if (auto refusal = tessaline::regimes::analytics::too_many_states("n_states", model.n_states()))
    fail("hmm diagnostics failed", hmm::GaussianHmmError::invalid_params(*refusal));
  auto decoded = hmm::decode(model, observations);
  if (!decoded.ok()) fail("hmm decode failed", decoded.error());
  auto diag = fc::diagnostics(model, decoded.value(), observations);
  if (!diag.ok()) fail("hmm diagnostics failed", diag.error());
  const fc::GaussianHmmDiagnostics& d = diag.value();
  GaussianHmmDiagnosticsPy out;
  out.pseudo_residuals = d.pseudo_residuals;
  const std::size_t T = d.decode_weighted.size();
  out.decode_weighted_means.reserve(T);
  out.decode_weighted_vols.reserve(T);
  out.decode_weighted_lambdas.reserve(T);
  for (const fc::WeightedStats& w : d.decode_weighted) {
    out.decode_weighted_means.push_back(w.mean);
    out.decode_weighted_vols.push_back(w.vol);
    out.decode_weighted_lambdas.push_back(w.lambda);
  }
  out.forecast_state_h1 = d.forecast_state_h1;
  out.forecast_vol_h1 = d.forecast_vol_h1;
  out.forecast_mean_h1 = d.forecast_mean_h1;
  return out;
}

seq<f64> gaussian_hmm_forecast_state(GaussianHmmParamsPy params, seq<f64> current_state_probs, u32 horizon) {
  const hmm::GaussianHmmParams model = core_params_from_py(params);
  auto r = fc::forecast_state(model, current_state_probs, horizon == 0 ? 1 : horizon);
  if (!r.ok()) fail("forecast state failed", r.error());
  return std::move(r).value();
}

f64 gaussian_hmm_forecast_vol(GaussianHmmParamsPy params, seq<f64> current_state_probs, u32 horizon) {
  const hmm::GaussianHmmParams model = core_params_from_py(params);
  auto r = fc::forecast_volatility(model, current_state_probs, horizon == 0 ? 1 : horizon);
  if (!r.ok()) fail("forecast vol failed", r.error());
  return r.value();
}

}  // namespace tessaline_python
