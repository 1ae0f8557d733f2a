// PELT over piecewise-constant levels with noise: n values in segments of a given
// length (arguments n, segment length). Work grows with the square of the segment
// length (every start inside the current segment stays a candidate) and only
// linearly with the number of segments, so 100,000 values in 8 segments cost far
// more than 1,000,000 in segments of 1,000.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "regimes/pelt.hpp"

namespace {

std::vector<double> levels(std::size_t n, std::size_t segment) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> z(0.0, 0.5);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>((i / segment) % 3) + z(rng);
  return x;
}

void pelt_levels(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  const std::vector<double> x = levels(n, static_cast<std::size_t>(st.range(1)));
  const tessaline::regimes::pelt::PELT pelt{20.0, 5};
  for (auto _ : st) {
    auto points = pelt.detect(x);
    benchmark::DoNotOptimize(points.data());
  }
  st.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(n),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(pelt_levels)->Args({100'000, 12'500})->Args({1'000'000, 1'000})->Unit(benchmark::kMillisecond);

}  // namespace
