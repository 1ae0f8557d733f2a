#pragma once
// MSGarch: a Markov-switching GARCH(1,1) filter. A Markov chain of volatility
// states, each with its own conditional variance h_j <- beta_j h_j + (omega_j +
// alpha_j x^2) and zero-mean normal emissions; every bar updates the state
// probabilities by Bayes' rule, then every state's variance, and reports the most
// probable state with the probability-weighted volatility.
//
// State: the n x n transition matrix (row i: from state i), one GarchParams per
// state, the variances (each 0.0001 at construction), the filtered probabilities.
//
// `next(x)`:
//   - first call: starts and returns (LowVol, sqrt(h_0)) without using x;
//   - then, with p and h as the previous call left them:
//       q_j = sum_i p_i transition[i][j]    (i ascending, from 0.0)
//       L_j = exp(-x^2 / (2 s_j^2)) / sqrt(2 pi s_j^2),  s_j = sqrt(h_j), s_j^2 = s_j * s_j
//       J_j = q_j L_j,  T = sum_j J_j      (j ascending, from 0.0)
//       new = J / T if T > 0; when T is 0 (every likelihood underflows) the same
//             step from log-likelihoods (log-sum-exp); otherwise new = p
//       h_j <- beta_j h_j + (omega_j + alpha_j x^2), after the likelihoods
//       regime: the first greatest new_j (0 LowVol, 1 HighVol, k Other(k));
//       vol = sqrt(sum_j new_j h_j)        (j ascending, from 0.0)
//   A return whose square is not finite (NaN, an infinity, overflow) changes
//   nothing and repeats the previous output: it would leave every later variance
//   infinite or NaN.
//
// `low_high_vol()`: a calm state and a turbulent one.
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "regimes/normal_density.hpp"
#include "regimes/regime.hpp"
#include "utils/error.hpp"

namespace tessaline::regimes::ms_garch {

// The variance recursion of one state.
struct GarchParams {
  double omega;
  double alpha;
  double beta;
};

struct MsGarchOutput {
  Regime regime;
  double estimated_vol;
};

class MSGarch {
 public:
  // n = the number of transition rows, at least one; every row, `params` and
  // `probs` need at least n entries.
  MSGarch(std::vector<std::vector<double>> transition, std::vector<GarchParams> params, std::vector<double> probs)
      : n_(transition.size()),
        params_(std::move(params)),
        variances_(n_, 0.0001),
        probs_(std::move(probs)),
        fresh_(n_, 0.0) {
    if (n_ == 0) throw CoreError("MSGarch: no states");
    transition_.reserve(n_ * n_);
    for (std::size_t i = 0; i < n_; ++i) {
      if (transition[i].size() < n_) throw CoreError(short_vector("transition row " + std::to_string(i)));
      transition_.insert(transition_.end(), transition[i].begin(), transition[i].begin() + static_cast<std::ptrdiff_t>(n_));
    }
    if (params_.size() < n_) throw CoreError(short_vector("params"));
    if (probs_.size() < n_) throw CoreError(short_vector("probs"));
    probs_.resize(n_);
    params_.resize(n_);
    last_ = {Regime::low_vol(), std::sqrt(variances_[0])};
  }

  static MSGarch low_high_vol() {
    return MSGarch({{0.98, 0.02}, {0.05, 0.95}}, {{1e-6, 0.05, 0.9}, {0.0001, 0.15, 0.8}}, {0.9, 0.1});
  }

  // x: the bar's return.
  MsGarchOutput next(double x) {
    const double x2 = x * x;
    if (!std::isfinite(x2)) return last_;
    if (!started_) {
      started_ = true;
      return last_;
    }
    double total = 0.0;
    for (std::size_t j = 0; j < n_; ++j) {
      double q = 0.0;
      for (std::size_t i = 0; i < n_; ++i) q = q + probs_[i] * transition_[i * n_ + j];
      fresh_[j] = q * normal_density(x, 0.0, std::sqrt(variances_[j]));
      total = total + fresh_[j];
    }
    if (total > 0.0) {
      for (double& v : fresh_) v = v / total;
    } else if (!(total == 0.0 && from_logs(x))) {
      fresh_ = probs_;
    }
    for (std::size_t j = 0; j < n_; ++j) {
      const GarchParams& g = params_[j];
      variances_[j] = g.beta * variances_[j] + (g.omega + g.alpha * x2);
    }
    std::swap(probs_, fresh_);
    std::size_t best_state = 0;
    double best = -1.0;
    double weighted = 0.0;
    for (std::size_t j = 0; j < n_; ++j) {
      if (probs_[j] > best) best = probs_[j], best_state = j;
      weighted = weighted + probs_[j] * variances_[j];
    }
    last_ = {Regime::of_vol_state(best_state), std::sqrt(weighted)};
    return last_;
  }

  std::size_t n_states() const { return n_; }
  std::span<const double> probs() const { return probs_; }
  std::span<const double> variances() const { return variances_; }

 private:
  static std::string short_vector(const std::string& what) {
    return "MSGarch: " + what + " has fewer entries than the number of states";
  }

  // The step's probabilities into fresh_ from the log weights ln q_j + ln L_j,
  // for a step whose likelihoods all underflowed; false when some log weight is
  // NaN or none is finite.
  bool from_logs(double x) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n_; ++j) {
      double q = 0.0;
      for (std::size_t i = 0; i < n_; ++i) q = q + probs_[i] * transition_[i * n_ + j];
      const double l = std::log(q) + normal_log_density(x, 0.0, std::sqrt(variances_[j]));
      if (std::isnan(l)) return false;
      fresh_[j] = l;
      if (l > top) top = l;
    }
    if (!std::isfinite(top)) return false;
    double sum = 0.0;
    for (std::size_t j = 0; j < n_; ++j) sum = sum + std::exp(fresh_[j] - top);
    for (double& v : fresh_) v = std::exp(v - top) / sum;
    return true;
  }

  std::size_t n_;
  std::vector<double> transition_;  // n x n, row-major
  std::vector<GarchParams> params_;
  std::vector<double> variances_;
  std::vector<double> probs_;
  std::vector<double> fresh_;  // the step's joint terms, then its probabilities
  bool started_ = false;
  MsGarchOutput last_;
};

}  // namespace tessaline::regimes::ms_garch
