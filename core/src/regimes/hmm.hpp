#pragma once
// HMM: a hidden Markov model with normal emissions that labels each observation
// with the end state of the most probable state path so far: an online
// max-product (Viterbi) score per state, without backtracking, so a label once
// given is never revised. Each step counts the scores from the previous step's
// best one (subtracted from every score as it is read): the decisions are
// those of the raw scores up to rounding, but the scores no longer grow without
// bound, and one huge log-density (a return of 1e20 scores about -1e43) cannot
// swallow every later step's increments.
//
// State: the n x n transition matrix (row i: from state i), the per-state
// emission means and standard deviations, the initial probabilities, the log
// score of the best path ending in each state (all 0.0 before the first
// observation) and the best of them, from which the next step counts.
//
// The emission density of state j is
//   pdf_j(x) = exp(-(x - mean_j)^2 / (2 sd_j^2)) / sqrt(2 pi sd_j^2),
// with sd_j^2 formed as sd_j * sd_j. Where it underflows to 0, the log-density
//   -(x - mean_j)^2 / (2 sd_j^2) - ln sqrt(2 pi sd_j^2)
// is used directly, so an observation far from every mean (a price level fed as
// a return) still ranks the states. An observation that no state can explain even
// so (NaN, an infinity, a square that overflows) leaves the scores unchanged and
// repeats the previous label (Bull before any).
//
// `bull_bear()`: two states of one-bar returns, a calm rising one (Bull) and a
// volatile falling one (Bear).
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "regimes/normal_density.hpp"
#include "regimes/regime.hpp"
#include "utils/error.hpp"

namespace tessaline::regimes::hmm {

class HMM {
 public:
  // n = the number of transition rows. Every row, and each of the other three
  // vectors, needs at least n entries.
  HMM(std::vector<std::vector<double>> transition, std::vector<double> means, std::vector<double> stds,
      std::vector<double> initial)
      : n_(transition.size()),
        means_(std::move(means)),
        stds_(std::move(stds)),
        initial_(std::move(initial)),
        log_delta_(n_, 0.0),
        score_(n_, 0.0) {
    for (std::size_t i = 0; i < n_; ++i)
      if (transition[i].size() < n_) throw CoreError(short_vector("transition row " + std::to_string(i)));
    if (means_.size() < n_) throw CoreError(short_vector("means"));
    if (stds_.size() < n_) throw CoreError(short_vector("stds"));
    if (initial_.size() < n_) throw CoreError(short_vector("initial"));
    // ln transition[k][j], stored by target state j: the terms of one score are contiguous.
    log_transition_.resize(n_ * n_);
    for (std::size_t j = 0; j < n_; ++j)
      for (std::size_t k = 0; k < n_; ++k) log_transition_[j * n_ + k] = std::log(transition[k][j]);
  }

  static HMM bull_bear() { return HMM({{0.95, 0.05}, {0.1, 0.9}}, {0.001, -0.002}, {0.01, 0.02}, {0.5, 0.5}); }

  // x: one observation (for the preset, a one-bar return).
  Regime next(double x) {
    bool explained = false;  // some state gives x a log-density above -infinity
    for (std::size_t j = 0; j < n_; ++j) {
      const double p = pdf(j, x);
      const double log_p = p > 0.0 ? std::log(p) : log_pdf(j, x);
      explained |= log_p > -kInf;
      if (!started_) {
        const double joint = p * initial_[j];
        score_[j] = joint > 0.0 ? std::log(joint) : log_p + std::log(initial_[j]);
      } else {
        double best_in = -kInf;
        const double* lt = &log_transition_[j * n_];
        for (std::size_t k = 0; k < n_; ++k) {
          const double c = lt[k] + (log_delta_[k] - offset_);
          if (c > best_in) best_in = c;
        }
        score_[j] = best_in + log_p;
      }
    }
    if (!explained) return label_;
    started_ = true;
    std::swap(log_delta_, score_);
    std::size_t best_state = 0;
    double best = -kInf;
    for (std::size_t j = 0; j < n_; ++j)
      if (log_delta_[j] > best) best = log_delta_[j], best_state = j;
    // No finite best (every path impossible, or an infinite density): nothing
    // to count from, and subtracting it would turn the scores NaN.
    offset_ = std::isfinite(best) ? best : 0.0;
    label_ = Regime::of_bull_bear_state(best_state);
    return label_;
  }

  std::size_t n_states() const { return n_; }
  // The log score of the best path ending in each state, counted from the
  // best score of the step before.
  const std::vector<double>& log_delta() const { return log_delta_; }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  static std::string short_vector(const std::string& what) {
    return "HMM: " + what + " has fewer entries than the number of states";
  }

  double pdf(std::size_t j, double x) const { return normal_density(x, means_[j], stds_[j]); }
  double log_pdf(std::size_t j, double x) const { return normal_log_density(x, means_[j], stds_[j]); }

  std::size_t n_;
  std::vector<double> log_transition_;  // n x n, by target state
  std::vector<double> means_;
  std::vector<double> stds_;
  std::vector<double> initial_;
  std::vector<double> log_delta_;
  std::vector<double> score_;  // the step's new scores, swapped into log_delta_
  double offset_ = 0.0;        // the best of log_delta_, the origin of the next step's scores
  bool started_ = false;
  Regime label_ = Regime::bull();
};

}  // namespace tessaline::regimes::hmm
