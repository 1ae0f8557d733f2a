// The hardware floor: a dependent scan that reads and writes 8 bytes a row
// (a running sum, out[i] = out[i-1] + x[i]), which no indicator can beat, and a
// plain copy (read and write, no dependency) for the memory bandwidth alone.
// floor_wilder is the floor of every Wilder-smoothed indicator (RSI, ATR, the
// directional movement family): its step ((n - 1) * prev + x) / n puts a
// multiply, an add and a divide on the chain from row to row.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

std::vector<double> ramp(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 1.0 + 1e-9 * static_cast<double>(i % 1000);
  return v;
}

void set_rate(benchmark::State& st, std::size_t n) {
  st.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(n),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void floor_scan(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  const std::vector<double> x = ramp(n);
  std::vector<double> out(n);
  for (auto _ : st) {
    double acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) out[i] = (acc += x[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_rate(st, n);
}

void floor_copy(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  const std::vector<double> x = ramp(n);
  std::vector<double> out(n);
  for (auto _ : st) {
    for (std::size_t i = 0; i < n; ++i) out[i] = x[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_rate(st, n);
}

void floor_wilder(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  const std::vector<double> x = ramp(n);
  std::vector<double> out(n);
  const double p = 14.0;
  for (auto _ : st) {
    double acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) out[i] = acc = ((p - 1.0) * acc + x[i]) / p;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_rate(st, n);
}

BENCHMARK(floor_scan)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_copy)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_wilder)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
