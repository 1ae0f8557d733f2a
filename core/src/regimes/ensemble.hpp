#pragma once
// RegimeEnsemble: a weighted vote of several regime models' answers for one bar.
// Position i weighs weights[i] (1.0 beyond the list); equal answers pool their
// weights (Other(k) only with the same k), each total summed from 0.0 in
// position order, and the greatest total wins. Among equal totals the answer
// seen first wins; a NaN total never beats a number (all NaN: the answer seen
// first). No answers: LowVol.
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "regimes/regime.hpp"

namespace tessaline::regimes::ensemble {

struct RegimeEnsemble {
  std::vector<double> weights;

  Regime vote(std::span<const Regime> regimes) const {
    if (regimes.empty()) return Regime::low_vol();
    Regime best = regimes[0];
    double best_total = total_from(regimes, 0);
    for (std::size_t i = 1; i < regimes.size(); ++i) {
      if (seen_before(regimes, i)) continue;
      const double total = total_from(regimes, i);
      if (total > best_total || (std::isnan(best_total) && !std::isnan(total))) best = regimes[i], best_total = total;
    }
    return best;
  }

 private:
  double weight(std::size_t i) const { return i < weights.size() ? weights[i] : 1.0; }
  static bool seen_before(std::span<const Regime> r, std::size_t i) {
    for (std::size_t j = 0; j < i; ++j)
      if (r[j] == r[i]) return true;
    return false;
  }
  // The total of the answer first seen at position i.
  double total_from(std::span<const Regime> r, std::size_t i) const {
    double total = 0.0;
    for (std::size_t j = i; j < r.size(); ++j)
      if (r[j] == r[i]) total = total + weight(j);
    return total;
  }
};

}  // namespace tessaline::regimes::ensemble
