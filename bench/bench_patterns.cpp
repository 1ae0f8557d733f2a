// Chart-structure trackers over (high, low) bars: ns per bar of the market
// structure, and of the geometric pattern scanner with its memory: the growth
// of the resident set's high-water mark over a run, and the largest pending
// and active lists it held (flat once the series is long).
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>

#include "bench_common.hpp"
#include "indicators/patterns/geometric_patterns.hpp"
#include "indicators/patterns/market_structure.hpp"

using namespace tessaline::indicators;

BENCH_ROW(market_structure, bench::hl, market_structure::MarketStructure(5));

namespace {

long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The scanner over the first `bars` bars; each output is consumed, not kept, so
// the memory counted is the scanner's own.
void scan(benchmark::State& st) {
  const bench::Data& d = bench::data();
  const std::size_t n = std::min<std::size_t>(d.n, static_cast<std::size_t>(st.range(0)));
  std::size_t flags = 0, hs = 0;
  const long before = max_rss_kib();
  for (auto _ : st) {
    geometric_patterns::GeometricPatternScanner g(5);
    for (std::size_t i = 0; i < n; ++i) {
      const auto out = g.next({d.high[i], d.low[i]});
      flags += out.flag.has_value();
      hs += out.hs.has_value();
    }
    benchmark::DoNotOptimize(flags);
    benchmark::DoNotOptimize(hs);
  }
  const long growth = max_rss_kib() - before;
  std::size_t pending = 0, active = 0, active_hs = 0, triples = 0;  // an untimed pass
  geometric_patterns::GeometricPatternScanner g(5);
  for (std::size_t i = 0; i < n; ++i) {
    g.next({d.high[i], d.low[i]});
    pending = std::max(pending, g.pending_poles().size());
    active = std::max(active, g.active_flags().size());
    active_hs = std::max(active_hs, g.active_head_and_shoulders().size());
    triples = std::max(triples, g.used_hs_triples());
  }
  st.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(n),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["rss_growth_kib"] = static_cast<double>(growth);
  st.counters["max_pending"] = static_cast<double>(pending);
  st.counters["max_active"] = static_cast<double>(active);
  st.counters["flags_per_run"] = static_cast<double>(flags) / static_cast<double>(st.iterations());
  st.counters["max_active_hs"] = static_cast<double>(active_hs);
  st.counters["max_hs_triples"] = static_cast<double>(triples);
  st.counters["hs_per_run"] = static_cast<double>(hs) / static_cast<double>(st.iterations());
}

}  // namespace

BENCHMARK(scan)->Name("geometric_patterns")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
