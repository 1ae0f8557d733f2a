// The Gaussian HMM functions: diagnostics of a given model over a series, and
// forecasts of its state distribution and volatility. Failures of the core
// become the call's error with the stage's text and the error's debug form.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hmm_params.hpp"
#include "interface.hpp"
#include "regimes/hmm_forecast.hpp"

namespace tessaline_python {

namespace hmm = tessaline::regimes::gaussian_hmm;
namespace fc = tessaline::regimes::hmm_forecast;

namespace {

[[noreturn]] void fail(const char* stage, const hmm::GaussianHmmError& e) {
  throw std::runtime_error(std::string(stage) + ": " + e.debug());
}

}  // namespace

hmm::GaussianHmmParams core_params_from_py(const GaussianHmmParamsPy& py) {
  const std::uint64_t n = py.n_states;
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

GaussianHmmDiagnosticsPy gaussian_hmm_diagnostics(GaussianHmmParamsPy params, seq<f64> observations) {
  // Only the finite observations count, in their order.
  observations.erase(std::remove_if(observations.begin(), observations.end(), [](double v) { return !std::isfinite(v); }),
                     observations.end());
  const hmm::GaussianHmmParams model = core_params_from_py(params);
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
