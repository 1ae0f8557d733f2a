// Batch forms of the classic indicators: a fresh core indicator built from the
// scalar arguments exactly as passed, stepped once per element.
#include <cstdint>
#include <vector>

#include "indicators/smoothing.hpp"
#include "interface.hpp"

namespace tessaline_python {

double nse_risk_free_rate() { return 0.065; }

std::vector<double> sma(std::uint64_t period, std::vector<double> series) {
  tessaline::indicators::smoothing::SMA ind(period);
  std::vector<double> out;
  out.reserve(series.size());
  for (double x : series) out.push_back(ind.next(x));
  return out;
}

}  // namespace tessaline_python
