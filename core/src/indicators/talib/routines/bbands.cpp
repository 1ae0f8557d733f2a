// Batch Bollinger bands over a whole series (see bbands.hpp).
#include "indicators/talib/routines/bbands.hpp"

#include <algorithm>

namespace tessaline::indicators::ta_routines {

std::optional<BbandsSeries> bbands(std::span<const double> x, std::uint64_t period, int matype, double nbdevup,
                                   double nbdevdn) {
  // Invalid parameters return nothing before any series is allocated.
  if (!ma_params_valid(period, matype)) return std::nullopt;
  const std::size_t size = x.size();
  const std::uint64_t n = period;

  // Window mean and deviation, from index n - 1 on.
  std::vector<double> mean(size, kNaN);
  std::vector<double> dev(size, kNaN);
  BollingerWindow window(n);
  for (std::size_t i = 0; i < size; ++i) {
    if (window.push(x[i])) {
      mean[i] = window.mean();
      dev[i] = window.deviation();
    }
  }

  BbandsSeries out{std::vector<double>(size, kNaN), std::vector<double>(size, kNaN), std::vector<double>(size, kNaN)};
  // For kind 0 the window's mean already is the middle band, so it is moved in rather than
  // computed again; `mean` is not read after this line.
  const std::vector<double> middle = matype == kSma ? std::move(mean) : *moving_average(x, n, matype);
  // The first row with both the average and a full window; earlier rows stay NaN. For example,
  // with period 5 and an average whose lookback is below 4, output starts at row 4.
  const std::uint64_t first = std::max(ma_lookback(n, matype), n - 1);
  for (std::size_t i = first; i < size; ++i) {
    out.upper[i] = nbdevup * dev[i] + middle[i];
    out.middle[i] = middle[i];
    out.lower[i] = middle[i] - dev[i] * nbdevdn;
  }
  return out;
}

}  // namespace tessaline::indicators::ta_routines
