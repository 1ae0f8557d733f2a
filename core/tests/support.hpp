#pragma once
// Helpers shared by the core test programs: bit and value comparisons, stepping
// an indicator over a series, seeded random series and allocation counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/resource.h>

#include <hwy/targets.h>

#include "traits.hpp"
#include "utils/error.hpp"

namespace tessaline::test {

// Identical bits, or NaN on both sides.
inline bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Identical bits, NaN payload and sign included.
inline bool identical_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal values (0 equals -0), or NaN on both sides.
inline bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Whether `make()` throws the core's "capacity overflow".
template <class F>
bool overflows(F make) {
  try {
    make();
  } catch (const CoreError& e) {
    return std::string(e.what()) == "capacity overflow";
  }
  return false;
}

// Steps `ind` over x: by next, or in blocks through next_block whose lengths
// block_len(rng) draws; then ten more bars by next, to compare the state left.
template <class Ind, class BlockLen>
std::vector<double> next_or_blocks(Ind& ind, const std::vector<double>& x, bool blocks, std::uint64_t seed,
                                   BlockLen block_len) {
  std::vector<double> out(x.size());
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < x.size();) {
    const std::size_t len = std::min<std::size_t>(block_len(rng), x.size() - i);
    if (blocks) {
      ind.next_block(x.data() + i, out.data() + i, len);
    } else {
      for (std::size_t k = 0; k < len; ++k) out[i + k] = ind.next(x[i + k]);
    }
    i += len;
  }
  for (std::size_t k = 0; k < 10; ++k) out.push_back(ind.next(x[k]));
  return out;
}

// Series a block step can receive (never NaN), n values each: a random walk,
// integer prices with ties and a flat run every `flat` values, standard normal
// values with zeros, +inf every `inf_every` and -inf every `ninf_every` values,
// and tiny values near the subnormals.
inline std::vector<std::vector<double>> block_series(int n, unsigned seed, int flat, int inf_every, int ninf_every) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> walk, ints, odd, tiny;
  double p = 100.0, q = 50.0;
  for (int i = 0; i < n; ++i) {
    p *= std::exp(0.01 * z(rng));
    walk.push_back(p);
    q += static_cast<double>(static_cast<int>(rng() % 3) - 1);
    ints.push_back((i / flat) % 3 == 1 ? 7.0 : q);
    odd.push_back(i % inf_every == 5 ? HUGE_VAL : i % ninf_every == 3 ? -HUGE_VAL : i % 13 == 0 ? 0.0 : z(rng));
    tiny.push_back(std::ldexp(z(rng), -1000 + static_cast<int>(rng() % 200)));
  }
  return {walk, ints, odd, tiny};
}

// The values of a series, a negative zero marked "(-0)".
inline std::string show(const std::vector<double>& s) {
  std::string out;
  for (double v : s) out += std::to_string(v) + (std::signbit(v) && v == 0 ? "(-0) " : " ");
  return out;
}

// Every bar of `got` has the bits of the same bar of `want` (NaN matching NaN).
inline void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(same_bits(got[i], want[i])) << what << " bar " << i + 1 << ": " << got[i] << " vs " << want[i];
}

// NaN where `want` is NaN, otherwise the exact value (0 equals -0).
inline void expect_same_values(const std::vector<double>& got, const std::vector<double>& want,
                               const char* what = "") {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << what << " bar " << i + 1 << ": " << got[i];
    else
      EXPECT_EQ(got[i], want[i]) << what << " bar " << i + 1;
  }
}

// The outputs of `ind` stepped over `xs`, one per input. A braced list of
// numbers is taken as a series of doubles.
template <class Ind, class In = double>
auto run(Ind ind, const std::vector<In>& xs) {
  std::vector<std::decay_t<decltype(ind.next(xs.front()))>> out;
  for (const In& x : xs) out.push_back(ind.next(x));
  return out;
}

// Index (from 0) of the first non-NaN value, or the length when there is none.
inline std::size_t first_value(const std::vector<double>& v) {
  std::size_t i = 0;
  while (i < v.size() && std::isnan(v[i])) ++i;
  return i;
}

// A walk of `n` values from `start`: each value is step(previous, draw) with
// one draw of `dist` from a generator seeded with `seed`.
template <class Dist, class Step>
std::vector<double> walk(std::size_t n, std::uint64_t seed, double start, Dist dist, Step step) {
  std::mt19937_64 rng(seed);
  std::vector<double> xs;
  double x = start;
  for (std::size_t i = 0; i < n; ++i) xs.push_back(x = step(x, dist(rng)));
  return xs;
}

// A walk from `start` with standard normal steps.
inline std::vector<double> normal_walk(std::size_t n, std::uint64_t seed, double start = 100.0) {
  return walk(n, seed, start, std::normal_distribution<double>(0.0, 1.0), [](double x, double d) { return x + d; });
}

// A positive walk from `level` with normal log-returns of deviation 0.01.
inline std::vector<double> log_walk(std::size_t n, std::uint64_t seed, double level = 100.0) {
  return walk(n, seed, level, std::normal_distribution<double>(0.0, 0.01),
              [](double x, double d) { return x * std::exp(d); });
}

// 200 bars of log_walk at `level` with `spike` at bar 60, 1.2 x `spike` at bar
// 61 and -`spike` at bar 130: values whose squares dwarf their windows' (or
// overflow), entering and leaving.
inline std::vector<double> spiked_walk(double level, double spike) {
  std::vector<double> xs = log_walk(200, 12, level);
  xs[60] = spike;
  xs[61] = spike * 1.2;
  xs[130] = -spike;
  return xs;
}

// A walk from 100 with steps uniform in [-1, 1).
inline std::vector<double> uniform_walk(std::size_t n, std::uint64_t seed) {
  return walk(n, seed, 100.0, std::uniform_real_distribution<double>(-1.0, 1.0),
              [](double x, double d) { return x + d; });
}

// High, low, close bars around a random walk, with ranges that vary and closes
// inside them.
inline std::vector<HLC> hlc_walk(std::size_t n, std::uint64_t seed) {
  const std::vector<double> mid = normal_walk(n, seed);
  const std::vector<double> noise = uniform_walk(n, seed + 1);
  std::vector<HLC> bars;
  for (std::size_t i = 0; i < n; ++i) {
    const double half = 0.3 + std::fabs(noise[i] - 100.0) * 0.05;
    bars.push_back({mid[i] + half, mid[i] - half, mid[i] + half * std::sin(double(i))});
  }
  return bars;
}

// One row of a fixture file: a kind word, then its numbers.
struct FixtureRow {
  std::string kind;
  std::vector<double> v;
};

// The rows of fixtures/<name> beside this test: whitespace-separated, blank and
// '#' lines skipped. Numbers are read by strtod, so a value past the double range
// reads as an infinity.
inline std::vector<FixtureRow> read_fixture(const std::string& name) {
  std::ifstream in(std::string(TESSALINE_TEST_DIR) + "/fixtures/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<FixtureRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    FixtureRow r;
    ss >> r.kind;
    for (std::string w; ss >> w;) r.v.push_back(std::strtod(w.c_str(), nullptr));
    rows.push_back(std::move(r));
  }
  return rows;
}

// Limits this process's address space to `bytes`, so that an allocation past it
// fails instead of being granted; for a death-test child, which may run out. Not
// under AddressSanitizer, which reserves its shadow memory up front.
inline void limit_address_space(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
#else
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// Calls and bytes of the global operator new, counted once a test program
// expands TESSALINE_TEST_COUNT_ALLOCATIONS().
inline std::atomic<std::size_t> g_allocations{0};
inline std::atomic<std::size_t> g_bytes{0};

// Runs fn(name) once under each vector target that the build contains and this
// processor supports, with Highway's dispatch forced to that target, then lets
// the dispatch choose again.
template <class Fn>
void for_each_target(Fn&& fn) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    fn(std::string(hwy::TargetName(target)));
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace tessaline::test

// Replaces the global operator new (also the non-throwing one, which temporary
// buffers such as std::stable_sort's use) and delete with versions that count into
// tessaline::test::g_allocations and g_bytes, so a test can show that an
// indicator stops allocating. A replacement may not be inline, so this defines
// it: expand exactly once per test program, at file scope (each
// core/tests/test_*.cpp is a program of its own). GCC cannot see that the
// replaced new is malloc-based and warns about the matching free.
#define TESSALINE_TEST_COUNT_ALLOCATIONS()                                      \
  _Pragma("GCC diagnostic push")                                                \
  _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")                 \
  void* operator new(std::size_t n) {                                           \
    ::tessaline::test::g_allocations.fetch_add(1, std::memory_order_relaxed);   \
    ::tessaline::test::g_bytes.fetch_add(n, std::memory_order_relaxed);         \
    if (void* p = std::malloc(n ? n : 1)) return p;                             \
    throw std::bad_alloc();                                                     \
  }                                                                             \
  void* operator new(std::size_t n, const std::nothrow_t&) noexcept {          \
    ::tessaline::test::g_allocations.fetch_add(1, std::memory_order_relaxed);   \
    ::tessaline::test::g_bytes.fetch_add(n, std::memory_order_relaxed);         \
    return std::malloc(n ? n : 1);                                              \
  }                                                                             \
  void operator delete(void* p) noexcept { std::free(p); }                      \
  void operator delete(void* p, std::size_t) noexcept { std::free(p); }         \
  _Pragma("GCC diagnostic pop") static_assert(true)
