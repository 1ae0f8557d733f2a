#pragma once
// Trading-system evaluators.
//
// SystemEvaluator: seven running statistics of a stream of closed-trade
//   results (a result of 0 or NaN counts as neither a win nor a loss).
// RobustnessEvaluator: the net profits of repeated tests of a system, scored by
//   how far the median result falls below the best one (median / best, 0 when
//   the best is not positive).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "utils/numeric.hpp"

namespace tessaline::indicators {

namespace system_evaluator {

struct SystemStatistics {
  double average_win_loss_ratio;
  double average_trade;
  double profit_factor;
  double percent_winners;  // a fraction in [0, 1]
  double breakeven_profit_factor;
  double weighted_average_trade;
  double theoretical_consecutive_losers;  // the losing streak of probability 0.27 %
};

class SystemEvaluator {
 public:
  static constexpr double kLn0027 = -5.914503505971854;  // ln(0.0027)

  SystemStatistics next(double r) {
    if (r > 0) {
      gross_profit_ += r;
      wins_ += 1;
    } else if (r < 0) {
      gross_loss_ += std::fabs(r);
      losses_ += 1;
    }
    if (wins_ + losses_ == 0) return {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double n = to_f64(wins_ + losses_);
    const double w = to_f64(wins_) / n;
    const double avg_win = wins_ > 0 ? gross_profit_ / to_f64(wins_) : 0.0;
    const double avg_loss = losses_ > 0 ? gross_loss_ / to_f64(losses_) : 0.0;
    SystemStatistics s{};
    s.average_win_loss_ratio = avg_loss > 0 ? avg_win / avg_loss : 0.0;
    s.average_trade = (gross_profit_ - gross_loss_) / n;
    s.profit_factor = gross_loss_ > 0 ? gross_profit_ / gross_loss_ : gross_profit_ > 0 ? 100.0 : 0.0;
    s.percent_winners = w;
    s.breakeven_profit_factor = w > 0 ? (1.0 - w) / w : 100.0;
    s.weighted_average_trade = s.average_trade * s.average_win_loss_ratio;
    // ln(1 - w) is 0 with no winner: the streak length grows without bound as w
    // falls to 0, so +inf (the formula's own -inf would be a negative length).
    s.theoretical_consecutive_losers = w >= 1.0  ? 0.0
                                       : w == 0.0 ? std::numeric_limits<double>::infinity()
                                                  : kLn0027 / std::log(1.0 - w);
    return s;
  }

 private:
  double gross_profit_ = 0.0;
  double gross_loss_ = 0.0;
  std::uint64_t wins_ = 0;
  std::uint64_t losses_ = 0;
};

}  // namespace system_evaluator

namespace robustness {

class RobustnessEvaluator {
 public:
  void add_test_result(double net_profit) { results_.push_back(net_profit); }

  // sorted[n / 2] / sorted[0] over the results in descending order (NaN after
  // every number); 0 with no result or a best result that is not positive.
  double calculate_score() const {
    if (results_.empty()) return 0.0;
    std::vector<double> sorted = results_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); });
    if (sorted[0] <= 0) return 0.0;
    return sorted[sorted.size() / 2] / sorted[0];
  }

 private:
  std::vector<double> results_;
};

}  // namespace robustness

}  // namespace tessaline::indicators
