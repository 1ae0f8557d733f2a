// The streaming evaluators of the hikkake pair against the routine over the same
// window, and the doji recogniser against a literal ring-and-total version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indicators/candles/collection.hpp"
#include "indicators/candles/pattern.hpp"
#include "indicators/talib/cdl_doji.hpp"
#include "traits.hpp"
#include "utils/numeric.hpp"

using tessaline::kNaN;
using tessaline::OHLC;
namespace candles = tessaline::indicators::candles;
namespace pattern = tessaline::indicators::pattern;
namespace rules = tessaline::indicators::candles::rules;
using tessaline::indicators::incremental::cdl_doji::CDLDOJI;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Data {
  std::string name;
  std::vector<OHLC> bars;
};

// Integer prices a few ticks wide: ties, inside bars and breakouts everywhere.
// `odd` in [0, 1]: share of bars given a NaN or infinite price; `spike`: share of
// bars with a huge range, whose passage through a rolled total wipes out the
// small ranges beside it (so the total depends on where the total started).
std::vector<OHLC> tick_bars(std::size_t n, unsigned seed, double odd, double spike, double flat) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> step(-3, 3), width(0, 6), shrink(1, 2);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<OHLC> bars;
  double mid = 100.0;
  while (bars.size() < n) {
    if (u(rng) < flat) {  // a run of identical bars
      const OHLC b{mid, mid + 1, mid - 1, mid};
      for (int k = 0; k < 6 && bars.size() < n; ++k) bars.push_back(b);
      continue;
    }
    mid += step(rng);
    double high = mid + width(rng), low = mid - width(rng);
    if (!bars.empty() && u(rng) < 0.4) {  // an inside bar, when the previous bar leaves room
      const OHLC& p = bars.back();
      const double h = p.high - shrink(rng), l = p.low + shrink(rng);
      if (h >= l && h - l < 1e3) high = h, low = l, mid = std::floor((h + l) / 2);
    }
    std::uniform_int_distribution<int> in(static_cast<int>(low), static_cast<int>(high));
    OHLC b{static_cast<double>(in(rng)), high, low, static_cast<double>(in(rng))};
    if (u(rng) < spike) b.high = b.low + 1e17;
    if (u(rng) < odd) {
      const double bad[] = {kNaN, kInf, -kInf};
      double* field[] = {&b.open, &b.high, &b.low, &b.close};
      *field[rng() % 4] = bad[rng() % 3];
    }
    bars.push_back(b);
  }
  return bars;
}

// A real-valued random walk with bars around it.
std::vector<OHLC> walk_bars(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<OHLC> bars;
  double close = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = close + 0.02 * z(rng);
    close = open + 0.1 * z(rng);
    bars.push_back({open, std::max(open, close) + std::fabs(0.05 * z(rng)), std::min(open, close) - std::fabs(0.05 * z(rng)),
                    close});
  }
  return bars;
}

std::vector<Data> datasets() {
  return {{"walk", walk_bars(20000, 1)},
          {"ticks", tick_bars(20000, 2, 0.0, 0.0, 0.0)},
          {"ticks with flat runs", tick_bars(20000, 3, 0.0, 0.0, 0.05)},
          {"ticks with NaN and inf", tick_bars(20000, 4, 0.03, 0.0, 0.02)},
          {"ticks with huge ranges", tick_bars(20000, 5, 0.0, 0.02, 0.0)}};
}

struct Tally {
  std::size_t pattern = 0, confirmed = 0, shape_rejected = 0, differs_from_history = 0;
};

// Drives the pattern type over the bars, restarting it every `restart` bars so that
// windows still filling up are checked many times, and compares every output with
// the routine's newest code over the window. Counts what the data exercised.
template <class Rule>
Tally check_stream(const Data& d, std::size_t restart) {
  Tally t;
  std::vector<double> o, h, l, c;
  for (const OHLC& b : d.bars) {
    o.push_back(b.open);
    h.push_back(b.high);
    l.push_back(b.low);
    c.push_back(b.close);
  }
  const std::vector<std::int32_t> history = candles::routine<Rule>(o, h, l, c);
  pattern::CandlePattern<Rule> p;
  for (std::size_t i = 0; i < d.bars.size(); ++i) {
    if (i % restart == 0) p = pattern::CandlePattern<Rule>();
    const double got = p.next(d.bars[i]);
    const candles::Candles w = p.window();
    const std::int32_t want = candles::evaluate_newest<Rule>(w);
    EXPECT_EQ(got, static_cast<double>(want)) << d.name << " bar " << i;
    if (got != static_cast<double>(want)) return t;  // one report per series
    const std::size_t n = w.size();
    if (std::abs(want) == 100) ++t.pattern;
    if (std::abs(want) == 200) ++t.confirmed;
    if (n > Rule::kLookback) {
      const int s = Rule::shape(w, n - 1);
      if (s != 0 && want != 100 * s) ++t.shape_rejected;
      if (n == pattern::CandlePattern<Rule>::kWindow && want != history[i]) ++t.differs_from_history;
    }
  }
  return t;
}

template <class Rule>
void check_rule(const char* rule) {
  for (const Data& d : datasets()) {
    for (const std::size_t restart : {std::size_t{45}, d.bars.size()}) {
      const Tally t = check_stream<Rule>(d, restart);
      // The data must reach the paths: patterns, confirmations, rejected shapes.
      EXPECT_GT(t.pattern, 0u) << rule << ' ' << d.name;
      EXPECT_GT(t.confirmed, 0u) << rule << ' ' << d.name;
      if (d.name == "ticks with huge ranges" && restart == d.bars.size() && std::string(rule) == "HIKKAKEMOD") {
        // The window's own rolled Near total decides some bars differently from
        // the total rolled over the whole history: the stream must follow the window.
        EXPECT_GT(t.differs_from_history, 0u) << rule << ' ' << d.name;
      }
      if (std::string(rule) == "HIKKAKEMOD") {
        EXPECT_GT(t.shape_rejected, 0u) << d.name;
      }
    }
  }
}

}  // namespace

TEST(HikkakeStream, EqualsTheWindowRoutineOnEveryBar) { check_rule<rules::HIKKAKE>("HIKKAKE"); }

TEST(HikkakeStream, ModifiedEqualsTheWindowRoutineOnEveryBar) { check_rule<rules::HIKKAKEMOD>("HIKKAKEMOD"); }

namespace {

// The doji as defined: the ten previous ranges in a queue, the running total moved
// by (entering - leaving) + total, the margin 0.01 x total - |close - open|.
struct LiteralDoji {
  std::deque<double> ranges;
  double total = 0.0;
  double next(OHLC b) {
    const double range = b.high - b.low;
    if (ranges.size() < 10) {
      ranges.push_back(range);
      total = total + range;
      return 0.0;
    }
    const double prior = total;
    total = (range - ranges.front()) + prior;
    ranges.pop_front();
    ranges.push_back(range);
    const double margin = 0.01 * prior - std::fabs(b.close - b.open);
    return !std::isnan(margin) && !std::signbit(margin) ? 100.0 : 0.0;
  }
};

// The doji with a total that forgets a range once it has left: the ten previous
// ranges added up afresh, oldest first, on every bar (an infinite or NaN range
// gives the total it gives while the window holds it). On ranges of the tick
// grid (or multiples of the least subnormal) any order of adding gives the
// same total, and where a huge range is held its rounding decides no bar.
struct ForgettingDoji {
  std::deque<double> ranges;
  double total = 0.0;
  double next(OHLC b) {
    const double range = b.high - b.low;
    const double prior = total;
    const bool warm = ranges.size() < 10;
    if (!warm) ranges.pop_front();
    ranges.push_back(range);
    total = -0.0;
    for (double r : ranges) total = r + total;
    if (warm) return 0.0;
    const double margin = 0.01 * prior - std::fabs(b.close - b.open);
    return !std::isnan(margin) && !std::signbit(margin) ? 100.0 : 0.0;
  }
};

}  // namespace

TEST(CdlDoji, EqualsTheLiteralDefinitionOnEveryBar) {
  std::vector<Data> all = datasets();
  // Dojis on the tick grid: bodies of 0 and 1 against ranges near 10 and 100.
  std::vector<OHLC> dojis;
  std::mt19937_64 rng(9);
  for (int i = 0; i < 20000; ++i) {
    const double range = static_cast<double>(rng() % 4 == 0 ? 100 + rng() % 3 : 10 + rng() % 3);
    const double body = static_cast<double>(rng() % 3);
    dojis.push_back({50, 50 + range, 50, 50 + (rng() % 2 ? body : -body)});
  }
  all.push_back({"dojis", dojis});
  // Inverted and subnormal ranges: a total of tiny negative ranges scales to -0.0,
  // and a margin of -0.0 is not a doji while +0.0 is; later ranges of 1 join in.
  std::vector<OHLC> tiny;
  const double ranges[] = {-4.9e-324, -4.9e-324, 0.0, 4.9e-324, 1.0};
  for (int i = 0; i < 20000; ++i) {
    const double range = ranges[rng() % (i < 10000 ? 4 : 5)];
    tiny.push_back({0.0, range, 0.0, rng() % 4 == 0 ? 4.9e-324 : 0.0});
  }
  all.push_back({"inverted and subnormal ranges", tiny});
  // The running total of the literal definition holds its rounding for good
  // once a range that dwarfs the others has passed (the huge ranges, and the
  // ranges of 1 among subnormal ones) and stays NaN after a NaN or infinite
  // range: there the total must instead be the one that forgets. Elsewhere it
  // carries no such rounding and is followed to the bit (the walk's ranges
  // are not on a grid, so only the literal order gives its totals).
  for (const Data& d : all) {
    const bool ordinary = d.name != "ticks with NaN and inf" && d.name != "ticks with huge ranges" &&
                          d.name != "inverted and subnormal ranges";
    const bool grid = d.name != "walk";
    CDLDOJI fast;
    LiteralDoji literal;
    ForgettingDoji forgetting;
    std::size_t hits = 0;
    for (std::size_t i = 0; i < d.bars.size(); ++i) {
      const double got = fast.next(d.bars[i]);
      const double want = literal.next(d.bars[i]), forgot = forgetting.next(d.bars[i]);
      if (ordinary) {
        ASSERT_EQ(std::signbit(got), std::signbit(want)) << d.name << " bar " << i;
        ASSERT_EQ(got, want) << d.name << " bar " << i;
      }
      if (grid) {
        ASSERT_EQ(std::signbit(got), std::signbit(forgot)) << d.name << " bar " << i;
        ASSERT_EQ(got, forgot) << d.name << " bar " << i;
      }
      hits += got != 0.0;
    }
    EXPECT_GT(hits, 0u) << d.name;
  }
}
