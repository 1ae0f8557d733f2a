// Nanoseconds per bar of the smoothing averages over one million bars.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "indicators/averages/smoothing.hpp"

namespace {

// Built once, on the first call, and shared by every benchmark: a million prices walking
// geometrically from 100 by normal log steps of 0.01, seeded so each run sees the same series.
const std::vector<double>& prices() {
  static const std::vector<double> xs = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0.0, 0.01);
    std::vector<double> v(1'000'000);
    double p = 100.0;
    for (double& x : v) x = (p *= std::exp(step(rng)));
    return v;
  }();
  return xs;
}

template <class T>
void run(benchmark::State& state) {
  const auto& xs = prices();
  for (auto _ : state) {
    // A fresh indicator per iteration, so each timed run includes its warm-up; the benchmark
    // argument (14 or 200) is the period.
    T ind(static_cast<std::size_t>(state.range(0)));
    double acc = 0.0;
    for (double x : xs) acc += ind.next(x);
    benchmark::DoNotOptimize(acc);
  }
  // Counts every bar stepped; as an inverted rate it reports the time per bar.
  state.counters["ns_per_bar"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(xs.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using namespace tessaline::indicators::smoothing;
BENCHMARK(run<SMA>)->Name("SMA")->Arg(14)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(run<EMA>)->Name("EMA")->Arg(14)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(run<WMA>)->Name("WMA")->Arg(14)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
