#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "indicators/candles/collection.hpp"
#include "indicators/candles/pattern.hpp"
#include "utils/error.hpp"
#include "utils/numeric.hpp"

using tessaline::CoreError;
using tessaline::kNaN;
using tessaline::OHLC;
namespace candles = tessaline::indicators::candles;
namespace pattern = tessaline::indicators::pattern;

namespace {

struct Series {
  std::vector<double> open, high, low, close;
  std::size_t size() const { return open.size(); }
  void push(OHLC b) {
    open.push_back(b.open);
    high.push_back(b.high);
    low.push_back(b.low);
    close.push_back(b.close);
  }
  OHLC bar(std::size_t i) const { return {open[i], high[i], low[i], close[i]}; }
  candles::Candles view(std::size_t from, std::size_t to) const {
    return {std::span(open).subspan(from, to - from), std::span(high).subspan(from, to - from),
            std::span(low).subspan(from, to - from), std::span(close).subspan(from, to - from)};
  }
};

// Candles of every shape: dojis, tiny to long bodies, missing to long shadows. With
// `grid`, prices sit on a quarter grid so that equal bodies, shadows and averages
// (exact sums) occur often.
Series random_series(std::size_t n, unsigned seed, bool grid) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 7);
  const double bodies[] = {0, 0, 0.25, 0.5, 1, 2, 3, 4};
  const double shadows[] = {0, 0, 0.25, 0.5, 1, 2, 4, 0.1};
  Series s;
  double mid = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    mid += grid ? 0.25 * (pick(rng) - 3.5 + 0.5) : (u(rng) - 0.5);
    const double body = grid ? bodies[pick(rng)] : bodies[pick(rng)] * u(rng) * 1.5;
    const double up = grid ? shadows[pick(rng) % 7] : shadows[pick(rng)] * u(rng) * 1.5;
    const double dn = grid ? shadows[pick(rng) % 7] : shadows[pick(rng)] * u(rng) * 1.5;
    const bool white = u(rng) < 0.5;
    const double open = mid;
    const double close = white ? mid + body : mid - body;
    s.push({open, std::max(open, close) + up, std::min(open, close) - dn, close});
  }
  return s;
}

// The first 4,200 bars of the pattern-rich series the Python tests use (planted
// formations on a quarter grid), in which every pattern of the table occurs.
const Series& crafted_series() {
  static const Series s = [] {
    Series r;
    std::ifstream in(TESSALINE_TEST_DIR "/fixtures/candles_crafted.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      long o, h, l, c;
      if (std::sscanf(line.c_str(), "%ld %ld %ld %ld", &o, &h, &l, &c) == 4)
        r.push({o * 0.25, h * 0.25, l * 0.25, c * 0.25});
    }
    return r;
  }();
  return s;
}

// Ten bars of body 2, range 10 and shadows 3 + 5, so that the averages of the next
// bar are exact: long/short body 2, doji body 1, very short shadow 1, short shadow
// 4, near 2.
Series context() {
  Series s;
  for (int i = 0; i < 10; ++i) s.push({100, 105, 95, 102});
  return s;
}

using Routine = std::vector<std::int32_t> (*)(std::span<const double>, std::span<const double>,
                                              std::span<const double>, std::span<const double>);
using Newest = std::int32_t (*)(const candles::Candles&);

// Drives a fresh wrapper over bars [0, n) and returns its outputs.
template <class W>
std::vector<double> wrapper_outputs(const Series& s) {
  W w;
  std::vector<double> out;
  for (std::size_t i = 0; i < s.size(); ++i) out.push_back(w.next(s.bar(i)));
  return out;
}
using Wrapper = std::vector<double> (*)(const Series&);

struct Entry {
  std::string name;
  std::size_t lookback;
  Routine routine;
  Newest newest;
  Wrapper wrapper;
};

std::vector<Entry> table() {
  std::vector<Entry> t;
#define ROW(NAME, name)                                                                               \
  t.push_back({"CDL" #NAME, TESSALINE_CANDLE_RULE(NAME)::kLookback, &candles::CDL##NAME,                \
               [](const candles::Candles& c) { return candles::evaluate_newest<TESSALINE_CANDLE_RULE(NAME)>(c); }, \
               &wrapper_outputs<pattern::CDL##NAME>});
  TESSALINE_CANDLE_PATTERNS(ROW)
#undef ROW
  return t;
}

std::vector<std::int32_t> run(const Entry& e, const Series& s) { return e.routine(s.open, s.high, s.low, s.close); }

}  // namespace

// ---- the routine contract ---------------------------------------------------------

TEST(CandleRoutines, LookbacksAreTaLibs) {
  // Lookbacks of the single-candle patterns: 10 (the averages of the ten candles before).
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"CDLCLOSINGMARUBOZU", 10}, {"CDLHIGHWAVE", 10}, {"CDLLONGLEGGEDDOJI", 10}, {"CDLLONGLINE", 10},
      {"CDLMARUBOZU", 10},        {"CDLRICKSHAWMAN", 10}, {"CDLSHORTLINE", 10},  {"CDLSPINNINGTOP", 10}};
  const auto t = table();
  for (const auto& [name, lookback] : expected) {
    const auto it = std::find_if(t.begin(), t.end(), [&](const Entry& e) { return e.name == name; });
    ASSERT_NE(it, t.end()) << name;
    EXPECT_EQ(it->lookback, lookback) << name;
  }
}

TEST(CandleRoutines, UnequalLengthsFail) {
  const std::vector<double> four(4, 1.0), three(3, 1.0);
  for (const auto& e : table()) {
    EXPECT_THROW(e.routine(three, four, four, four), CoreError) << e.name;
    EXPECT_THROW(e.routine(four, three, four, four), CoreError) << e.name;
    EXPECT_THROW(e.routine(four, four, three, four), CoreError) << e.name;
    EXPECT_THROW(e.routine(four, four, four, three), CoreError) << e.name;
    EXPECT_TRUE(e.routine({}, {}, {}, {}).empty()) << e.name;
  }
}

TEST(CandleRoutines, OneCodePerBarZeroInsideLookbackAndOnlyPastBarsUsed) {
  const Series& s = crafted_series();
  ASSERT_EQ(s.size(), 4200u);
  for (const auto& e : table()) {
    const auto full = run(e, s);
    ASSERT_EQ(full.size(), s.size()) << e.name;
    for (std::size_t i = 0; i < e.lookback; ++i) EXPECT_EQ(full[i], 0) << e.name << " bar " << i;
    // +-200 (a confirmation) from the hikkake pair only.
    const bool confirms = e.name == "CDLHIKKAKE" || e.name == "CDLHIKKAKEMOD";
    std::size_t nonzero = 0;
    for (const auto code : full) {
      EXPECT_TRUE(code == 0 || code == 100 || code == -100 || (confirms && (code == 200 || code == -200)))
          << e.name << " code " << code;
      nonzero += code != 0;
    }
    EXPECT_GT(nonzero, 0u) << e.name << ": the series should show the pattern";
    // Entry k depends on bars 0..k only: every prefix gives the same codes.
    for (std::size_t len : {1u, 10u, 11u, 57u, 200u}) {
      const candles::Candles c = s.view(0, len);
      const auto prefix = e.routine(c.open, c.high, c.low, c.close);
      EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), full.begin())) << e.name << " prefix " << len;
    }
  }
}

TEST(CandleRoutines, DojiPatternsAreNeverBearish) {
  const Series s = random_series(2000, 5, false);
  for (const auto& e : table()) {
    if (e.name != "CDLLONGLEGGEDDOJI" && e.name != "CDLRICKSHAWMAN") continue;
    for (const auto code : run(e, s)) EXPECT_TRUE(code == 0 || code == 100) << e.name;
  }
}

// Ten context bars (averages: long/short body 2, doji body 1, very short shadow 1,
// short shadow 4, near 2; the very long and long shadows are 2x and 1x the bar's
// own body), then the bar under test. Equal prices exactly on a threshold are
// the touching cases: strict comparisons fail there.
TEST(CandleRoutines, CraftedCandles) {
  struct Case {
    std::string pattern;
    OHLC bar;
    std::int32_t expected;
    const char* why;
  };
  const Case cases[] = {
      {"CDLMARUBOZU", {100, 103.5, 99.5, 103}, 100, "long white body, shadows 0.5"},
      {"CDLMARUBOZU", {103, 103.5, 99.5, 100}, -100, "long black body"},
      {"CDLMARUBOZU", {100, 103, 100, 103}, 100, "no shadows at all"},
      {"CDLMARUBOZU", {100, 104, 99.5, 103}, 0, "upper shadow equals the very-short average"},
      {"CDLMARUBOZU", {100, 102.5, 99.5, 102}, 0, "body equals the long-body average"},
      {"CDLCLOSINGMARUBOZU", {100, 103, 97, 103}, 100, "white, closes at the high, long lower shadow"},
      {"CDLCLOSINGMARUBOZU", {103, 106, 100, 100}, -100, "black, closes at the low, long upper shadow"},
      {"CDLCLOSINGMARUBOZU", {100, 105, 100, 103}, 0, "white, opens at the low but closes below the high"},
      {"CDLCLOSINGMARUBOZU", {100, 104, 97, 103}, 0, "white, upper shadow equals the very-short average"},
      {"CDLCLOSINGMARUBOZU", {103, 103, 99, 100}, 0, "black, lower shadow equals the very-short average"},
      {"CDLLONGLINE", {100, 107.9, 96.1, 104}, 100, "long white body, shadows below 4"},
      {"CDLLONGLINE", {104, 107.9, 96.1, 100}, -100, "long black body"},
      {"CDLLONGLINE", {100, 108, 96.1, 104}, 0, "upper shadow equals the short-shadow average"},
      {"CDLLONGLINE", {100, 102, 96.1, 102}, 0, "body equals the long-body average"},
      {"CDLSHORTLINE", {100, 103, 98, 101}, 100, "short white body, short shadows"},
      {"CDLSHORTLINE", {101, 103, 98, 100}, -100, "short black body"},
      {"CDLSHORTLINE", {100, 103, 98, 102}, 0, "body equals the short-body average"},
      {"CDLSHORTLINE", {100, 105, 98, 101}, 0, "upper shadow equals the short-shadow average"},
      {"CDLSPINNINGTOP", {100, 102.5, 98.5, 101}, 100, "small white body, longer shadows"},
      {"CDLSPINNINGTOP", {101, 102.5, 98.5, 100}, -100, "small black body"},
      {"CDLSPINNINGTOP", {100, 102, 98.5, 101}, 0, "upper shadow equals the body"},
      {"CDLSPINNINGTOP", {100, 104, 98, 102}, 0, "body equals the short-body average"},
      {"CDLHIGHWAVE", {100, 103.5, 97.5, 101}, 100, "small body, shadows above twice the body"},
      {"CDLHIGHWAVE", {101, 103.5, 97.5, 100}, -100, "small black body"},
      {"CDLHIGHWAVE", {100, 103, 97.5, 101}, 0, "upper shadow equals twice the body"},
      {"CDLHIGHWAVE", {100, 100, 100, 100}, 0, "a flat bar: no shadow beyond 0"},
      {"CDLLONGLEGGEDDOJI", {100, 101, 97, 101}, 100, "body equals the doji average, long lower shadow"},
      {"CDLLONGLEGGEDDOJI", {101, 104, 100, 100}, 100, "black doji, long upper shadow"},
      {"CDLLONGLEGGEDDOJI", {100, 102, 99, 101}, 0, "both shadows equal the body"},
      {"CDLLONGLEGGEDDOJI", {100, 104, 95, 101.5}, 0, "body above the doji average"},
      {"CDLRICKSHAWMAN", {100, 105, 95, 100.5}, 100, "doji at the middle of the range"},
      {"CDLRICKSHAWMAN", {102, 105, 95, 102}, 100, "body bottom exactly at middle + near"},
      {"CDLRICKSHAWMAN", {98, 105, 95, 98}, 100, "body top exactly at middle - near"},
      {"CDLRICKSHAWMAN", {102.25, 105, 95, 102.25}, 0, "body just above middle + near"},
      {"CDLRICKSHAWMAN", {100, 101, 95, 100}, 100, "body near the middle of a shorter bar"},
      {"CDLRICKSHAWMAN", {100, 100.5, 95, 100.5}, 0, "no upper shadow"},
  };
  const auto t = table();
  for (const auto& c : cases) {
    const auto it = std::find_if(t.begin(), t.end(), [&](const Entry& e) { return e.name == c.pattern; });
    ASSERT_NE(it, t.end()) << c.pattern;
    Series s = context();
    s.push(c.bar);
    const auto codes = run(*it, s);
    EXPECT_EQ(codes.back(), c.expected) << c.pattern << ": " << c.why;
  }
}

// ---- the newest-bar evaluation ----------------------------------------------------

// The wrappers test only the newest bar; that must give exactly the routine's last
// entry, on real-valued data and on grid data full of ties, for every window
// length the wrappers use and beyond.
TEST(CandleRoutines, NewestBarEqualsRoutineLastEntry) {
  const auto t = table();
  std::vector<std::size_t> nonzero(t.size(), 0);
  for (int kind = 0; kind < 3; ++kind) {
    const Series s = kind == 2 ? crafted_series() : random_series(3000, kind ? 11 : 12, kind == 1);
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<std::size_t> len_of(1, 40);
    for (std::size_t k = 0; k < t.size(); ++k) {
      const auto& e = t[k];
      for (std::size_t end = 1; end <= s.size(); ++end) {
        const std::size_t len = std::min(end, len_of(rng));
        const candles::Candles c = s.view(end - len, end);
        const auto all = e.routine(c.open, c.high, c.low, c.close);
        const std::int32_t newest = e.newest(c);
        ASSERT_EQ(newest, all.back()) << e.name << " window [" << end - len << ", " << end << ")";
        nonzero[k] += newest != 0;
      }
    }
  }
  for (std::size_t k = 0; k < t.size(); ++k) EXPECT_GT(nonzero[k], 0u) << t[k].name << ": no window showed the pattern";
}

// A rule with state carried across bars goes through its own run(): the newest-bar
// evaluation runs it in full, on the stack up to 32 bars, on the heap beyond.
struct CountWhiteRun {
  static constexpr std::size_t kLookback = 2;
  static void run(const candles::Candles& c, std::span<std::int32_t> out) {
    int streak = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
      streak = c.white(i) ? streak + 1 : 0;
      out[i] = i < kLookback ? 0 : streak;
    }
  }
};

TEST(CandleRoutines, SeriesRulesRunInFull) {
  const Series s = random_series(100, 9, true);
  for (std::size_t len : {1u, 2u, 3u, 32u, 33u, 100u}) {
    const candles::Candles c = s.view(0, len);
    const auto all = candles::routine<CountWhiteRun>(c.open, c.high, c.low, c.close);
    EXPECT_EQ(candles::evaluate_newest<CountWhiteRun>(c), all.back()) << len;
  }
  const std::vector<double> four(4, 1.0), three(3, 1.0);
  EXPECT_THROW(candles::routine<CountWhiteRun>(four, four, three, four), CoreError);
}

// ---- the 32-bar wrappers ----------------------------------------------------------

TEST(CandlePattern, FirstBarIsZero) {
  for (const auto& e : table()) {
    Series s;
    s.push({100, 103, 100, 103});  // a marubozu, a long line...: still inside the lookback
    EXPECT_EQ(e.wrapper(s).front(), 0.0) << e.name;
  }
}

TEST(CandlePattern, WindowHoldsTheLast32BarsInOrder) {
  const Series s = random_series(200, 21, false);
  pattern::CDLMARUBOZU w;
  for (std::size_t i = 0; i < s.size(); ++i) {
    w.next(s.bar(i));
    const std::size_t n = i + 1;
    if (n != 1 && n != 31 && n != 32 && n != 33 && n != 40 && n != 64 && n != 65 && n != 96 && n != 200) continue;
    const std::size_t first = n > 32 ? n - 32 : 0;
    const candles::Candles c = w.window();
    ASSERT_EQ(c.size(), n - first) << "after " << n << " bars";
    for (std::size_t k = 0; k < c.size(); ++k) {
      EXPECT_EQ(c.open[k], s.open[first + k]) << n << " " << k;
      EXPECT_EQ(c.high[k], s.high[first + k]) << n << " " << k;
      EXPECT_EQ(c.low[k], s.low[first + k]) << n << " " << k;
      EXPECT_EQ(c.close[k], s.close[first + k]) << n << " " << k;
    }
  }
}

// Every output is the routine's last code over the last min(bars, 32) bars; on grid
// data (exact sums) that is also the full-history routine's code.
TEST(CandlePattern, ReportsTheRoutineOverTheWindow) {
  for (bool grid : {false, true}) {
    const Series s = random_series(500, grid ? 31 : 32, grid);
    for (const auto& e : table()) {
      const auto out = e.wrapper(s);
      const auto full = run(e, s);
      for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t first = i + 1 > 32 ? i + 1 - 32 : 0;
        const candles::Candles c = s.view(first, i + 1);
        const auto windowed = e.routine(c.open, c.high, c.low, c.close);
        ASSERT_EQ(out[i], static_cast<double>(windowed.back())) << e.name << " bar " << i;
        if (grid) {
          ASSERT_EQ(out[i], static_cast<double>(full[i])) << e.name << " bar " << i;
        }
      }
    }
  }
}

TEST(CandlePattern, CompletedPatternIsReportedOnItsBarOnly) {
  Series s = context();
  s.push({100, 103.5, 99.5, 103});  // marubozu
  s.push({100, 105, 95, 102});      // an ordinary bar
  pattern::CDLMARUBOZU w;
  std::vector<double> out;
  for (std::size_t i = 0; i < s.size(); ++i) out.push_back(w.next(s.bar(i)));
  EXPECT_EQ(out[10], 100.0);
  EXPECT_EQ(out[11], 0.0);
}

// A NaN or an inverted bar enters the window like any other bar; no NaN comes out,
// and once the bar has left the window the codes are those of a fresh series.
TEST(CandlePattern, OddBarsPassThroughTheWindow) {
  const double inf = std::numeric_limits<double>::infinity();
  const Series tail = random_series(80, 41, true);
  const OHLC odd[] = {{kNaN, 101, 99, 100}, {100, 99, 101, 100}, {100, inf, 99, 100}, {100, 101, -inf, kNaN}};
  for (const OHLC& bad : odd) {
    Series s;
    s.push(bad);
    for (std::size_t i = 0; i < tail.size(); ++i) s.push(tail.bar(i));
    for (const auto& e : table()) {
      const auto out = e.wrapper(s);
      for (const double v : out) EXPECT_FALSE(std::isnan(v)) << e.name;
      // From bar 33 on the odd bar is gone; the window then equals a window of `tail`.
      for (std::size_t i = 32; i < s.size(); ++i) {
        const candles::Candles c = tail.view(i - 31, i);
        EXPECT_EQ(out[i], static_cast<double>(e.newest(c))) << e.name << " bar " << i;
      }
    }
  }
}

// A rule that brings its own streaming evaluator is answered by it, once per bar,
// over the same window the routine would see.
struct WindowSizeStream {
  static constexpr std::size_t kLookback = 0;
  static void run(const candles::Candles&, std::span<std::int32_t> out) { std::fill(out.begin(), out.end(), -1); }
  struct Stream {
    int calls = 0;
    std::int32_t next(const candles::Candles& c) {
      ++calls;
      return static_cast<std::int32_t>(1000 * calls + c.size());
    }
  };
};

TEST(CandlePattern, RuleStreamAnswersEachBar) {
  const Series s = random_series(40, 3, true);
  pattern::CandlePattern<WindowSizeStream> w;
  for (std::size_t i = 0; i < s.size(); ++i)
    EXPECT_EQ(w.next(s.bar(i)), static_cast<double>(1000 * (i + 1) + std::min<std::size_t>(i + 1, 32))) << i;
}

// ---- bounded evaluation of full windows -----------------------------------------

namespace {

// Bars of `base` scaled by `scale` (prices and ranges alike).
Series scaled(const Series& base, double scale) {
  Series s;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const OHLC b = base.bar(i);
    s.push({b.open * scale, b.high * scale, b.low * scale, b.close * scale});
  }
  return s;
}

// The series kinds the bounded evaluation must get exactly right, by name.
std::vector<std::pair<std::string, Series>> adversarial_series() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<std::string, Series>> kinds;
  kinds.emplace_back("real", random_series(4000, 61, false));
  kinds.emplace_back("grid", random_series(4000, 62, true));
  // Whole-number prices on a narrow band: equal bodies, shadows and totals everywhere.
  {
    std::mt19937_64 rng(63);
    std::uniform_int_distribution<int> step(-1, 1), len(0, 3);
    Series s;
    double mid = 100;
    for (int i = 0; i < 4000; ++i) {
      mid += step(rng);
      const double close = mid + step(rng) * len(rng);
      s.push({mid, std::max(mid, close) + len(rng) % 2, std::min(mid, close) - len(rng) % 2, close});
    }
    kinds.emplace_back("integers", s);
  }
  // Whole-number bodies inside a high-low range of 20 on every bar: the equal
  // distance is then 1, the step between closes.
  {
    std::mt19937_64 rng(68);
    std::uniform_int_distribution<int> step(-2, 2), at(0, 20);
    Series s;
    double low = 100;
    for (int i = 0; i < 4000; ++i) {
      low += step(rng);
      s.push({low + at(rng), low + 20, low, low + at(rng)});
    }
    kinds.emplace_back("range 20", s);
  }
  // Runs of identical bars (averages equal to the bar's own ranges) between moves.
  {
    const Series g = random_series(4000, 64, true);
    Series s;
    for (std::size_t i = 0; i < g.size(); ++i) s.push(g.bar(i % 40 < 25 ? i - i % 40 : i));
    kinds.emplace_back("flat runs", s);
  }
  for (const double k : {1e300, 0x1p-1060, 1e-300, 1e150})
    kinds.emplace_back("scaled " + std::to_string(k), scaled(random_series(2000, 65, k != 1e150), k));
  // Ranges of 1e16 (unit in the last place 2) between quarter-grid ranges: the
  // window's float fold keeps their rounding after they left its total, so its
  // averages are off the grid by whole units.
  {
    Series s = random_series(4000, 66, true);
    for (std::size_t i = 0; i < s.size(); i += 23) {
      s.high[i] += 1e16;
      s.low[i] -= 3e15;
    }
    kinds.emplace_back("spikes", s);
  }
  {
    Series s = random_series(4000, 67, false);
    const double odd[] = {kNaN, inf, -inf};
    for (std::size_t i = 5; i < s.size(); i += 37) {
      double* field[] = {&s.open[i], &s.high[i], &s.low[i], &s.close[i]};
      *field[i % 4] = odd[i % 3];
    }
    kinds.emplace_back("nan and inf", s);
  }
  kinds.emplace_back("crafted", crafted_series());
  return kinds;
}

struct WindowCheck {
  std::size_t mismatches = 0, first_mismatch = 0, exact_evaluations = 0;
};

// Steps a fresh W over `s` and compares each output with the newest-bar routine
// over the window it holds.
template <class W, class Rule>
WindowCheck check_against_window(const Series& s) {
  W w;
  WindowCheck r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double got = w.next(s.bar(i));
    if (got != static_cast<double>(candles::evaluate_newest<Rule>(w.window())) && r.mismatches++ == 0)
      r.first_mismatch = i;
  }
  r.exact_evaluations = w.exact_evaluations();
  return r;
}

template <class Rule>
constexpr bool has_totalled_average() {
  if constexpr (candles::BarRule<Rule>) {
    for (const auto& a : Rule::kAverages)
      if (a.setting.period != 0) return true;
  }
  return false;
}

}  // namespace

// Full windows are decided from bounds on the averages where the bounds allow; every
// output must still be the routine's code over the window, bit for bit, on data full
// of exact ties, at extreme magnitudes and with NaN and inf. Tie-heavy data must
// send some bars of every rule with a totalled average to the full walk, and
// real-valued data almost none.
TEST(CandlePattern, BoundedEvaluationEqualsTheWindowRoutine) {
  struct Row {
    std::string name;
    bool totalled;
    WindowCheck (*check)(const Series&);
  };
  std::vector<Row> rows;
#define ROW(NAME, name)                                                    \
  rows.push_back({"CDL" #NAME, has_totalled_average<TESSALINE_CANDLE_RULE(NAME)>(), \
                  &check_against_window<pattern::CDL##NAME, TESSALINE_CANDLE_RULE(NAME)>});
  TESSALINE_CANDLE_PATTERNS(ROW)
#undef ROW
  const auto kinds = adversarial_series();
  for (const auto& row : rows) {
    std::size_t tie_fallbacks = 0;
    for (const auto& [kind, s] : kinds) {
      const WindowCheck r = row.check(s);
      EXPECT_EQ(r.mismatches, 0u) << row.name << " on " << kind << ", first at bar " << r.first_mismatch;
      if (!row.totalled) continue;
      if (kind == "crafted" || kind == "integers" || kind == "flat runs" || kind == "range 20") {
        tie_fallbacks += r.exact_evaluations - 31;
      } else if (kind == "real") {
        EXPECT_LT(r.exact_evaluations, 31 + s.size() / 100) << row.name;
      }
    }
    if (row.totalled) {
      EXPECT_GT(tie_fallbacks, 0u) << row.name << ": the tie-heavy data never needed the full walk";
    }
  }
}
