#pragma once
// Shared pieces of the core benchmarks: the bar data and a one-line registration
// of "step this indicator over every bar, storing every result".
//
// The data is the runner's (bench/run_bench.py writes it and passes the file in
// TESSALINE_BENCH_DATA: eight float64 columns of n rows each, in the order of
// `Data`). Without that variable a random walk of one million bars is generated
// here, so each executable also runs on its own.
//
// A benchmark is named after the plug-in that drives the same core type, so the
// runner can put the core's ns per bar next to the plug-in's:
//
//   BENCH_ROW(rsi, bench::close, RSI(14));
//
// registers "rsi": a fresh RSI(14) per iteration, stepped over every bar with the
// close, each result stored into an output array (as the plug-in loop does). The
// counter "ns_per_bar" is the time per bar.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "traits.hpp"

namespace bench {

using tessaline::HLC;
using tessaline::HLCV;
using tessaline::OHLC;
using tessaline::Pair;

struct Data {
  std::size_t n = 0;
  std::vector<double> open, high, low, close, volume, other, unit, period;
};

namespace detail {

inline Data read_data(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) throw std::runtime_error(std::string("cannot open ") + path);
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  Data d;
  d.n = static_cast<std::size_t>(bytes) / (8 * sizeof(double));
  for (auto* col : {&d.open, &d.high, &d.low, &d.close, &d.volume, &d.other, &d.unit, &d.period}) {
    col->resize(d.n);
    if (std::fread(col->data(), sizeof(double), d.n, f) != d.n) throw std::runtime_error("short data file");
  }
  std::fclose(f);
  return d;
}

// The runner's recipe with another generator: a log-price random walk, bars
// around it, a second correlated walk, a bounded series and a period column.
inline Data generate(std::size_t n) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  Data d;
  d.n = n;
  for (auto* col : {&d.open, &d.high, &d.low, &d.close, &d.volume, &d.other, &d.unit, &d.period}) col->resize(n);
  double lp = std::log(100.0), lq = std::log(50.0), phase = 0.0, prev = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = z(rng);
    lp += 0.0005 * e;
    lq += 0.0005 * (0.6 * e + 0.8 * z(rng));
    phase += 0.05 * z(rng);
    const double c = std::exp(lp);
    const double o = prev * std::exp(0.0002 * z(rng));
    d.open[i] = o;
    d.close[i] = c;
    d.high[i] = std::max(o, c) * (1.0 + std::abs(0.0005 * z(rng)));
    d.low[i] = std::min(o, c) * (1.0 - std::abs(0.0005 * z(rng)));
    d.volume[i] = 1000.0 + 99000.0 * u01(rng);
    d.other[i] = std::exp(lq);
    d.unit[i] = std::sin(phase);
    d.period[i] = std::floor(2.0 + 29.0 * u01(rng));
    prev = c;
  }
  return d;
}

}  // namespace detail

inline const Data& data() {
  static const Data d = [] {
    const char* path = std::getenv("TESSALINE_BENCH_DATA");
    return path != nullptr && *path != '\0' ? detail::read_data(path) : detail::generate(1'000'000);
  }();
  return d;
}

// Input shapes: the value(s) of bar i as the indicator's next() takes them.
inline constexpr auto close = [](const Data& d, std::size_t i) { return d.close[i]; };
inline constexpr auto unit = [](const Data& d, std::size_t i) { return d.unit[i]; };
inline constexpr auto hl = [](const Data& d, std::size_t i) { return Pair{d.high[i], d.low[i]}; };
inline constexpr auto xy = [](const Data& d, std::size_t i) { return Pair{d.close[i], d.other[i]}; };
inline constexpr auto cv = [](const Data& d, std::size_t i) { return Pair{d.close[i], d.volume[i]}; };
inline constexpr auto cp = [](const Data& d, std::size_t i) { return Pair{d.close[i], d.period[i]}; };
inline constexpr auto hlc = [](const Data& d, std::size_t i) { return HLC{d.high[i], d.low[i], d.close[i]}; };
inline constexpr auto ohlc = [](const Data& d, std::size_t i) {
  return OHLC{d.open[i], d.high[i], d.low[i], d.close[i]};
};
inline constexpr auto hlcv = [](const Data& d, std::size_t i) {
  return HLCV{d.high[i], d.low[i], d.close[i], d.volume[i]};
};

// A stateless per-value (or per-pair) operation given as a lambda.
template <class F>
struct Op {
  F f;
  template <class X>
  auto next(X x) const {
    return f(x);
  }
};
template <class F>
Op<F> op(F f) {
  return {f};
}

template <class Make, class In>
void run(benchmark::State& st, Make make, In in) {
  const Data& d = data();
  using R = decltype(make().next(in(d, 0)));
  std::vector<R> out(d.n);
  for (auto _ : st) {
    auto ind = make();
    for (std::size_t i = 0; i < d.n; ++i) out[i] = ind.next(in(d, i));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(d.n),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Make, class In>
int reg(const char* name, Make make, In in) {
  benchmark::RegisterBenchmark(name, [=](benchmark::State& st) { run(st, make, in); })
      ->Unit(benchmark::kMillisecond);
  return 0;
}

// One next_block call over the whole series: `ins` picks the input columns.
template <class Make, class Ins>
int reg_block(const char* name, Make make, Ins ins) {
  benchmark::RegisterBenchmark(name, [=](benchmark::State& st) {
    const bench::Data& d = bench::data();
    std::vector<double> out(d.n);
    for (auto _ : st) {
      auto ind = make();
      std::apply([&](const auto*... in) { ind.next_block(in..., out.data(), d.n); }, ins(d));
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    st.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(d.n),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  })->Unit(benchmark::kMillisecond);
  return 0;
}

}  // namespace bench

#define BENCH_ROW(name, in, ...) \
  [[maybe_unused]] static const int bench_row_##name = ::bench::reg(#name, [] { return __VA_ARGS__; }, in)

// The row loop (next) of an indicator whose row above times its next_block, as
// `name/next`: the gain of the block step. Not one of the plug-ins' rows.
#define NEXT_ROW(name, in, ...) \
  [[maybe_unused]] static const int next_row_##name = ::bench::reg(#name "/next", [] { return __VA_ARGS__; }, in)
