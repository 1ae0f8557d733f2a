// The batch frame over a recording core (lockstep, the shortest input, NaN and
// infinities, the empty result element), and every function of the item table
// that takes vectors: each argument buffer released exactly once whether the call
// succeeds or one of its vectors or enumerations fails to lift.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding_test_util.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/talib/cci.hpp"
#include "indicators/talib/dema.hpp"
#include "indicators/talib/dmi.hpp"
#include "indicators/talib/macd.hpp"
#include "indicators/talib/mom.hpp"
#include "indicators/talib/overlap_ta.hpp"
#include "indicators/talib/rsi.hpp"
#include "indicators/talib/simple.hpp"
#include "indicators/talib/volume_ta.hpp"
#include "indicators/talib/willr.hpp"
#include "lib/batch.hpp"
#include "lib/classic_fields.hpp"
#include "lib/interface.hpp"

namespace tessaline_python {
extern "C" {
#define TL_FUNCTION(name, NAME, Ret, ...) \
  CRet<Ret> linkwell_tessaline_python_fn_func_##name(TL_FOR_EACH(TL_ARG_CPARAM, ~, __VA_ARGS__) CallStatus*) noexcept;
#include "lib/item_table.hpp"
}
}  // namespace tessaline_python

namespace {

using namespace tl_test;
using namespace tessaline_python;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records every bar it is stepped with; returns the bar's close plus the bars seen.
struct RecordingCore {
  std::vector<tessaline::HLC>* seen;
  double next(tessaline::HLC bar) {
    seen->push_back(bar);
    return bar.close + static_cast<double>(seen->size());
  }
};

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(BatchFrame, StepsInLockstepUpToTheShortestInputWithTheNanRule) {
  struct Case {
    std::vector<double> high, low, close;
    std::vector<double> want;           // results
    std::vector<std::size_t> stepped;   // positions that reached the core
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5}, {0, 0, 0}, {10, 20, 30, 40}, {11, 22, 33}, {0, 1, 2}},
      {{}, {1}, {1}, {}, {}},
      // NaN in the skipped close: the empty value, the core not stepped.
      {{1, 2, 3}, {0, 0, 0}, {10, kNaN, 30}, {11, kNaN, 32}, {0, 2}},
      // NaN in a stepped input and infinities anywhere reach the core.
      {{kNaN, 2, kInf}, {0, -kInf, 0}, {10, 20, kInf}, {11, 22, kInf}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<tessaline::HLC> seen;
    const std::vector<double> out = batch(RecordingCore{&seen}, as_is, c.high, c.low, nan_skipped(c.close));
    ASSERT_EQ(out.size(), c.want.size());
    EXPECT_EQ(out.capacity(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(same(out[i], c.want[i])) << i << ": " << out[i];
    ASSERT_EQ(seen.size(), c.stepped.size());
    for (std::size_t k = 0; k < seen.size(); ++k) {
      const std::size_t i = c.stepped[k];
      EXPECT_TRUE(same(seen[k].high, c.high[i]) && same(seen[k].low, c.low[i]) && seen[k].close == c.close[i]);
    }
  }
}

TEST(BatchFrame, EmptyRecordHasNanFloatsAndZeroElsewhere) {
  const auto flip = empty_value<FlipEventResult>();
  EXPECT_TRUE(std::isnan(flip.price));
  EXPECT_EQ(flip.is_bearish, false);
  EXPECT_EQ(flip.bar, 0u);
  EXPECT_EQ(flip.structure_strength, 0u);
  const auto geo = empty_value<GeometricNextResult>();
  EXPECT_FALSE(geo.flag.has_value());
  EXPECT_FALSE(geo.market_structure.current_flip.has_value());
  EXPECT_EQ(geo.market_structure.bar_index, 0u);
  const auto macd = empty_value<MacdResult>();
  EXPECT_TRUE(std::isnan(macd.macd) && std::isnan(macd.signal) && std::isnan(macd.histogram));
}

// ---- the block form, pinned to the step -------------------------------------------------

// The core with its step alone: the frame then steps it element by element.
template <class Core>
struct StepOnly {
  Core core;
  template <class X>
    requires requires(Core& c, X x) { c.next(x); }
  auto next(X x) {
    return core.next(x);
  }
};

// Identical bits, NaN included.
bool bits_equal(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool bits_equal(const MacdResult& a, const MacdResult& b) {
  return bits_equal(a.macd, b.macd) && bits_equal(a.signal, b.signal) && bits_equal(a.histogram, b.histogram);
}

// Random-walk prices of n bars with NaN at `holes` (a run of three from each).
std::vector<double> walk(std::size_t n, unsigned seed, const std::vector<std::size_t>& holes) {
  std::vector<double> v(n);
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ULL + 1;
  double x = 100.0;
  for (double& e : v) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    x += static_cast<double>(static_cast<std::int64_t>(s >> 33) % 2001 - 1000) / 1000.0;
    e = x;
  }
  for (std::size_t h : holes)
    for (std::size_t i = h; i < h + 3 && i < n; ++i) v[i] = kNaN;
  return v;
}

TEST(BatchFrame, BlockFormGivesTheStepsBits) {
  namespace inc = tessaline::indicators::incremental;
  namespace sm = tessaline::indicators::smoothing;
  using inc::cci::CCI, inc::dema::DEMA, inc::dmi::ADX, inc::macd::MACD, inc::mom::MOM, inc::overlap_ta::KAMA,
      inc::simple::OBV, inc::volume_ta::AD, inc::volume_ta::ADOSC, inc::willr::WILLR, tessaline::indicators::rsi::RSI;
  // Runs long enough for several chunks of the block forms and of the frame,
  // NaN runs between them and across the chunks' edges.
  const std::size_t n = 3 * detail::kResultChunk + 500;
  const std::vector<std::vector<std::size_t>> hole_sets = {
      {}, {0}, {1, 17, 1023, 2047, 2048, detail::kResultChunk - 1, 2 * detail::kResultChunk, n - 1}, {3000}};
  for (const auto& holes : hole_sets) {
    const std::vector<double> x = walk(n, 1, holes), h = walk(n, 2, {}), l = walk(n, 3, holes);
    std::vector<double> hi(n), lo(n);
    for (std::size_t i = 0; i < n; ++i) hi[i] = std::max(h[i], x[i]) + 1.0, lo[i] = std::min(h[i], x[i]) - 1.0;
    auto check = [&](const char* what, const auto& got, const auto& want) {
      ASSERT_EQ(got.size(), want.size()) << what;
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(bits_equal(got[i], want[i])) << what << " at " << i;
    };
    static_assert(detail::has_blocks<sm::SMA, decltype(as_is), NanSkipped>());
    check("sma", batch(sm::SMA(20), as_is, nan_skipped(x)), batch(StepOnly<sm::SMA>{sm::SMA(20)}, as_is, nan_skipped(x)));
    check("rsi", batch(RSI(14), as_is, nan_skipped(x)), batch(StepOnly<RSI>{RSI(14)}, as_is, nan_skipped(x)));
    check("kama", batch(KAMA(10), as_is, nan_skipped(x)), batch(StepOnly<KAMA>{KAMA(10)}, as_is, nan_skipped(x)));
    static_assert(detail::has_blocks<MACD, decltype(macd_fields), NanSkipped>());
    check("macd", batch(MACD(12, 26, 9), macd_fields, nan_skipped(x)),
          batch(StepOnly<MACD>{MACD(12, 26, 9)}, macd_fields, nan_skipped(x)));
    // Plain inputs: by blocks only while no input holds a NaN.
    static_assert(detail::has_blocks<DEMA, decltype(as_is), std::vector<double>>());
    check("dema", batch(DEMA(7), as_is, x), batch(StepOnly<DEMA>{DEMA(7)}, as_is, x));
    check("mom", batch(MOM(3), as_is, x), batch(StepOnly<MOM>{MOM(3)}, as_is, x));
    check("willr", batch(WILLR(9), as_is, hi, lo, x), batch(StepOnly<WILLR>{WILLR(9)}, as_is, hi, lo, x));
    check("adx", batch(ADX(14), as_is, hi, lo, x), batch(StepOnly<ADX>{ADX(14)}, as_is, hi, lo, x));
    check("cci", batch(CCI(20), as_is, nan_skipped(hi), nan_skipped(lo), nan_skipped(x)),
          batch(StepOnly<CCI>{CCI(20)}, as_is, nan_skipped(hi), nan_skipped(lo), nan_skipped(x)));
    // Every input skipped, with a high whose NaN rows are not the close's and a
    // volume with none: by blocks, the NaN rows between the runs.
    std::vector<double> hn = hi;
    for (std::size_t i = 0; i + 5 < n; ++i)
      if (std::isnan(x[i + 5])) hn[i] = kNaN;
    const std::vector<double> v = walk(n, 4, {});
    auto skipped = [](const auto&... in) { return std::tuple{nan_skipped(in)...}; };
    auto both = [&](const char* what, auto core, auto output, const auto& in) {
      using Core = decltype(core);
      std::apply(
          [&](const auto&... s) { check(what, batch(core, output, s...), batch(StepOnly<Core>{core}, output, s...)); },
          in);
    };
    both("adx skipped", ADX(14), as_is, skipped(hn, lo, x));
    both("ad", AD(), as_is, skipped(hn, lo, x, v));
    both("adosc", ADOSC(3, 10), as_is, skipped(hn, lo, x, v));
    both("obv", OBV(), as_is, skipped(x, v));
  }
}

// ---- every function with vector arguments, from the item table ----------------------

template <class T>
constexpr bool is_seq_v = false;
template <class T>
constexpr bool is_seq_v<std::vector<T>> = true;

// A plausible argument as it crosses the boundary; a sequence fails to lift when
// `bad` (its count is negative), an enumeration when `bad` (its number is 10).
template <class T>
CArg<T> make_arg(bool bad) {
  if constexpr (std::is_enum_v<T>) {
    return bad ? make_buffer({0, 0, 0, 10}) : lower_value<T>(static_cast<T>(1));
  } else if constexpr (std::is_same_v<T, bool>) {
    return 1;
  } else if constexpr (by_value_v<T>) {
    return static_cast<CArg<T>>(2);
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    return make_buffer(bad ? Bytes{0x80, 0, 0, 0} : f64_seq({101.0, 102.5, 100.25, 103.0}));
  } else if constexpr (std::is_same_v<T, std::vector<std::uint64_t>>) {
    // As many as the float vectors: the option-chain functions read them in parallel.
    return bad ? make_buffer({0x80, 0, 0, 0}) : lower_value<T>(T{50, 0, 75, 50});
  } else if constexpr (std::is_same_v<T, GaussianHmmParamsPy>) {
    // A valid model of four states, as many as the vectors above have elements.
    const std::vector<double> quarter(4, 0.25);
    std::vector<double> gamma;
    for (int i = 0; i < 4; ++i) gamma.insert(gamma.end(), quarter.begin(), quarter.end());
    return lower_value<T>(GaussianHmmParamsPy{4, quarter, gamma, {100.0, 101.0, 102.0, 103.0}, quarter, {}});
  } else {
    return bad ? make_buffer({0x80, 0, 0, 0}) : lower_value<T>(T{});
  }
}

// The cause text of a failed lift of what make_arg makes when `bad`.
template <class T>
std::string lift_failure() {
  if constexpr (std::is_enum_v<T>) {
    return "Invalid " + std::string(EnumInfo<T>::name) + " enum value: 10";
  } else {
    return "out of range integral type conversion attempted";
  }
}

template <class A>
std::uint8_t* data_of(const CArg<typename A::type>& v) {
  if constexpr (by_value_v<typename A::type>) {
    return nullptr;
  } else {
    return v.data;
  }
}

template <class... A, std::size_t... I>
std::tuple<CArg<typename A::type>...> make_args(std::size_t bad, std::index_sequence<I...>) {
  return {make_arg<typename A::type>(I == bad)...};
}

// What a call with every argument lifted reports when equal scalars (all 2) are
// not a valid set: the failure after the lift must release every argument too.
std::string lifted_call_error(const std::string& function) {
  if (function == "cycletrendanalytics") return "index out of bounds: the len is 1 but the index is 1";
  return "";
}

template <class Ret, class... A, class Fn>
void check_releases(const char* function, Fn fn) {
  constexpr std::size_t kArgs = sizeof...(A);
  // Arguments that can fail to lift: sequences and enumerations.
  constexpr bool kLifted[] = {(is_seq_v<typename A::type> || std::is_enum_v<typename A::type>)..., false};
  const std::string causes[] = {lift_failure<typename A::type>()..., ""};
  const std::string names[] = {std::string(A::name)..., ""};
  for (std::size_t bad = 0; bad <= kArgs; ++bad) {  // bad == kArgs: every argument lifts
    if (bad < kArgs && !kLifted[bad]) continue;
    ReleaseCounter counter;
    auto args = make_args<A...>(bad, std::index_sequence_for<A...>{});
    std::vector<std::uint8_t*> buffers;
    std::apply([&](const auto&... v) { (buffers.push_back(data_of<A>(v)), ...); }, args);
    CallStatus st{};
    auto result = std::apply([&](auto... v) { return fn(v..., &st); }, args);
    for (std::size_t i = 0; i < kArgs; ++i) {
      if (buffers[i] != nullptr) {
        EXPECT_EQ(counter.count(buffers[i]), 1) << function << " arg " << names[i];
      }
    }
    const std::string error = take_error(st);
    if (bad < kArgs) {
      EXPECT_EQ(error, std::string("Failed to convert arg '") + names[bad] + "':\n" + causes[bad]) << function;
    } else {
      EXPECT_EQ(error, lifted_call_error(function)) << function;
      if constexpr (std::is_same_v<decltype(result), ByteBuffer>) free_buffer(result);
    }
  }
}

struct FunctionCheck {
  const char* name;
  void (*run)();
  bool takes_sequences;
};

#define TL_FUNCTION(name, NAME, Ret, ...)                                                              \
  {#name,                                                                                              \
   [] {                                                                                                \
     check_releases<Ret TL_FOR_EACH(TL_ARG_DESC, ~, __VA_ARGS__)>(#name,                               \
                                                                  &linkwell_tessaline_python_fn_func_##name); \
   },                                                                                                  \
   (false TL_FOR_EACH(TL_SEQ_ARG, ~, __VA_ARGS__))},
#define TL_SEQ_ARG(ctx, p) || is_seq_v<TL_TUPLE_TYPE p>
const FunctionCheck kFunctions[] = {
#include "lib/item_table.hpp"
};
#undef TL_SEQ_ARG

TEST(BatchFunctions, EveryArgumentReleasedOnceWhenAVectorFailsToLift) {
  int checked = 0;
  for (const FunctionCheck& f : kFunctions) {
    if (!f.takes_sequences) continue;
    SCOPED_TRACE(f.name);
    f.run();
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
