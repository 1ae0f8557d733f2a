// The library's own work behind the binding's scalar functions, called as a C
// caller calls their exports: "scalar/<name>" is one call (for a buffer result,
// its release too) per option of a chain of strikes; for the HMM forecasts, whose
// arguments are buffers that a call takes over, the argument buffers of 64 calls
// are made first and only the 64 calls (and the releases of their results) are
// timed. bench/binding.py sets these beside the same calls made from Python.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "lib/interface.hpp"

namespace tessaline_python {
extern "C" {
#define TL_FUNCTION(name, NAME, Ret, ...) \
  CRet<Ret> linkwell_tessaline_python_fn_func_##name(TL_FOR_EACH(TL_ARG_CPARAM, ~, __VA_ARGS__) CallStatus*) noexcept;
#define TL_FUNCTION_UNGUARDED(...) TL_FUNCTION(__VA_ARGS__)
#include "lib/item_table.hpp"
void ffi_tessaline_python_bytebuffer_free(ByteBuffer buf, CallStatus* status);
}
}  // namespace tessaline_python

namespace {

using namespace tessaline_python;

// Strikes of a chain around a spot of 100, with market prices of calls on them.
constexpr int kOptions = 64;
double strike(int i) { return 70.0 + i; }
double market(int i) { return i < 30 ? 31.0 - 0.9 * i : 4.0 - 0.05 * (i - 30); }

void per_call(benchmark::State& st, int calls) {
  st.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(st.iterations()) * calls,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Call>
void options(benchmark::State& st, Call call) {
  CallStatus status{};
  for (auto _ : st) {
    double sum = 0.0;
    for (int i = 0; i < kOptions; ++i) sum += call(i, &status);
    benchmark::DoNotOptimize(sum);
  }
  if (status.code != 0) st.SkipWithError("a call failed");
  per_call(st, kOptions);
}

void released(ByteBuffer b, CallStatus* s) { ffi_tessaline_python_bytebuffer_free(b, s); }

// The bench's two-state model: as bench/binding.py builds it.
GaussianHmmParamsPy model() { return {2, {0.6, 0.4}, {0.95, 0.05, 0.1, 0.9}, {0.001, -0.002}, {0.01, 0.03}, {}}; }

template <class Call>
void forecasts(benchmark::State& st, Call call) {
  const GaussianHmmParamsPy params = model();
  const std::vector<double> probs = {0.7, 0.3};
  CallStatus status{};
  std::vector<ByteBuffer> p(kOptions), q(kOptions);
  for (auto _ : st) {
    for (int i = 0; i < kOptions; ++i) p[i] = lower_value(params), q[i] = lower_value(probs);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOptions; ++i) call(p[i], q[i], &status);
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (status.code != 0) st.SkipWithError("a call failed");
  per_call(st, kOptions);
}

const int registered = [] {
  const double s = 100.0, r = 0.05, t = 0.5, sigma = 0.2;
  auto reg = [](const char* name, auto call) {
    benchmark::RegisterBenchmark(name, [call](benchmark::State& st) { options(st, call); });
  };
  reg("scalar/bs_call_price", [=](int i, CallStatus* st) {
    return linkwell_tessaline_python_fn_func_bs_call_price(s, strike(i), r, t, sigma, st);
  });
  reg("scalar/bs_put_price", [=](int i, CallStatus* st) {
    return linkwell_tessaline_python_fn_func_bs_put_price(s, strike(i), r, t, sigma, st);
  });
  reg("scalar/bs_delta", [=](int i, CallStatus* st) {
    return linkwell_tessaline_python_fn_func_bs_delta(s, strike(i), r, t, sigma, 1, st);
  });
  reg("scalar/bs_gamma", [=](int i, CallStatus* st) {
    return linkwell_tessaline_python_fn_func_bs_gamma(s, strike(i), r, t, sigma, st);
  });
  reg("scalar/bs_theta", [=](int i, CallStatus* st) {
    return linkwell_tessaline_python_fn_func_bs_theta(s, strike(i), r, t, sigma, 1, st);
  });
  reg("scalar/bs_vega", [=](int i, CallStatus* st) {
    return linkwell_tessaline_python_fn_func_bs_vega(s, strike(i), r, t, sigma, st);
  });
  reg("scalar/bs_rho", [=](int i, CallStatus* st) {
    return linkwell_tessaline_python_fn_func_bs_rho(s, strike(i), r, t, sigma, 1, st);
  });
  reg("scalar/implied_vol", [=](int i, CallStatus* st) {
    const ByteBuffer b = linkwell_tessaline_python_fn_func_implied_vol(market(i), s, strike(i), r, t, 1, st);
    const double len = static_cast<double>(b.len);
    released(b, st);
    return len;
  });
  benchmark::RegisterBenchmark("scalar/gaussian_hmm_forecast_state", [](benchmark::State& st) {
    forecasts(st, [](ByteBuffer p, ByteBuffer q, CallStatus* s) {
      released(linkwell_tessaline_python_fn_func_gaussian_hmm_forecast_state(p, q, 5, s), s);
    });
  })->UseManualTime();
  benchmark::RegisterBenchmark("scalar/gaussian_hmm_forecast_vol", [](benchmark::State& st) {
    forecasts(st, [](ByteBuffer p, ByteBuffer q, CallStatus* s) {
      benchmark::DoNotOptimize(linkwell_tessaline_python_fn_func_gaussian_hmm_forecast_vol(p, q, 5, s));
    });
  })->UseManualTime();
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
