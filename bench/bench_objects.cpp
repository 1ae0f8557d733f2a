// The streaming-object frame's own cost per step, against the bare core step:
// "object/<name>" steps an object through its C exports as a caller does (one
// clone, the method call that consumes it, and for a record result the release
// of its buffer), "object_core/<name>" steps the same core type directly. Both
// store every result; the difference is the frame's cost (handle checks, count
// updates, the object's lock, the guard and the record's buffer).
#include <cstdint>
#include <vector>

#include "bench_common.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/macd.hpp"
#include "indicators/talib/volume_ta.hpp"
#include "lib/ffi.hpp"
#include "object_exports.hpp"

extern "C" {
void ffi_tessaline_python_bytebuffer_free(ByteBuffer buf, CallStatus* status);
}

namespace {

using tessaline::indicators::incremental::macd::MACD;
using tessaline::indicators::incremental::volume_ta::AD;
using tessaline::indicators::smoothing::EMA;

void per_bar(benchmark::State& st, std::size_t n) {
  st.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(n),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Steps a fresh object over every bar through `step(handle, i, status)`.
template <class Make, class Step, class Free>
void run_object(benchmark::State& st, Make make, Step step, Free free_object) {
  const bench::Data& d = bench::data();
  std::vector<double> out(d.n);
  CallStatus status{};
  for (auto _ : st) {
    const std::uint64_t h = make(&status);
    for (std::size_t i = 0; i < d.n; ++i) out[i] = step(h, i, &status);
    free_object(h, &status);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (status.code != 0) st.SkipWithError("a call failed");
  per_bar(st, d.n);
}

const int registered = [] {
  bench::reg("object_core/ema", [] { return EMA(10); }, bench::close);
  bench::reg("object_core/macd", [] { return MACD(12, 26, 9); }, bench::close);
  bench::reg("object_core/ad", [] { return AD(); }, bench::hlcv);
  benchmark::RegisterBenchmark("object/ema", [](benchmark::State& st) {
    const bench::Data& d = bench::data();
    run_object(
        st, [](CallStatus* s) { return linkwell_tessaline_python_fn_constructor_ema_new(10, s); },
        [&](std::uint64_t h, std::size_t i, CallStatus* s) {
          return linkwell_tessaline_python_fn_method_ema_next(linkwell_tessaline_python_fn_clone_ema(h, s),
                                                              d.close[i], s);
        },
        linkwell_tessaline_python_fn_free_ema);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("object/macd", [](benchmark::State& st) {
    const bench::Data& d = bench::data();
    run_object(
        st, [](CallStatus* s) { return linkwell_tessaline_python_fn_constructor_macd_new(12, 26, 9, s); },
        [&](std::uint64_t h, std::size_t i, CallStatus* s) {
          const ByteBuffer r = linkwell_tessaline_python_fn_method_macd_next(
              linkwell_tessaline_python_fn_clone_macd(h, s), d.close[i], s);
          const double first = r.len > 0 ? static_cast<double>(r.data[0]) : 0.0;
          ffi_tessaline_python_bytebuffer_free(r, s);
          return first;
        },
        linkwell_tessaline_python_fn_free_macd);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("object/ad", [](benchmark::State& st) {
    const bench::Data& d = bench::data();
    run_object(
        st, [](CallStatus* s) { return linkwell_tessaline_python_fn_constructor_ad_new(s); },
        [&](std::uint64_t h, std::size_t i, CallStatus* s) {
          return linkwell_tessaline_python_fn_method_ad_next(linkwell_tessaline_python_fn_clone_ad(h, s), d.high[i],
                                                             d.low[i], d.close[i], d.volume[i], s);
        },
        linkwell_tessaline_python_fn_free_ad);
  })->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
