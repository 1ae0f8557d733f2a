// next_block of the candlestick recognisers against their next(): the same code on
// every bar and the same state after, under every vector target of the per-bar
// values' kernel, over random splits of a series into blocks
// (short ones that never hold a whole window, long ones that restart the block
// totals several times), on the data where the bounded evaluation must fall back
// to the window walk: whole-number prices full of ties, flat runs, huge spikes,
// infinities and extreme magnitudes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "block.hpp"
#include "indicators/candles/collection.hpp"
#include "indicators/candles/pattern.hpp"
#include "indicators/talib/cdl_doji.hpp"
#include "support.hpp"
#include "traits.hpp"

using tessaline::OHLC;
using tessaline::test::identical_bits;
namespace pattern = tessaline::indicators::pattern;

namespace {

struct Bars {
  std::string name;
  std::vector<double> open, high, low, close;
  void push(double o, double h, double l, double c) {
    open.push_back(o), high.push_back(h), low.push_back(l), close.push_back(c);
  }
};

std::vector<Bars> kinds() {
  constexpr std::size_t n = 1500;
  std::mt19937_64 rng(91);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_int_distribution<int> step(-2, 2), len(0, 3);
  std::vector<Bars> out;
  {
    Bars b;
    b.name = "walk";
    double p = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double o = p;
      p *= std::exp(0.01 * z(rng));
      b.push(o, std::max(o, p) * (1 + 0.004 * std::fabs(z(rng))), std::min(o, p) * (1 - 0.004 * std::fabs(z(rng))), p);
    }
    out.push_back(b);
  }
  {
    // Whole numbers on a narrow band, with runs of identical bars.
    Bars b;
    b.name = "ties";
    double mid = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 50 < 12 && i > 0) {
        b.push(b.open.back(), b.high.back(), b.low.back(), b.close.back());
        continue;
      }
      mid += step(rng);
      const double c = mid + step(rng) * len(rng);
      b.push(mid, std::max(mid, c) + len(rng) % 2, std::min(mid, c) - len(rng) % 2, c);
    }
    out.push_back(b);
  }
  {
    // Infinite prices now and then: infinite and NaN ranges in the totals.
    const double inf = std::numeric_limits<double>::infinity();
    Bars b = out[1];
    b.name = "inf";
    for (std::size_t i = 7; i < n; i += 211) (i % 2 ? b.high[i] : b.low[i]) = i % 3 ? inf : -inf;
    out.push_back(b);
  }
  {
    // Ranges of 1e16 between whole-number ones: a float total keeps their
    // rounding after they leave it, so where a total started matters.
    Bars b = out[1];
    b.name = "spikes";
    for (std::size_t i = 0; i < n; i += 23) b.high[i] += 1e16, b.low[i] -= 3e15;
    out.push_back(b);
  }
  for (const double k : {1e300, 0x1p-1060}) {
    Bars b = out[1];
    b.name = "scaled " + std::to_string(k);
    for (auto* s : {&b.open, &b.high, &b.low, &b.close})
      for (double& v : *s) v *= k;
    out.push_back(b);
  }
  return out;
}

// The codes of a fresh R over `b`, bar by bar or in random blocks through
// next_block, then 40 more bars (the first ones again) by next to compare the
// state left behind.
template <class R>
std::vector<double> run(const Bars& b, bool blocks, std::uint64_t seed) {
  R r;
  const std::size_t n = b.open.size();
  std::vector<double> out(n);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = std::min<std::size_t>(rng() % 4 == 0 ? 1 + rng() % 400 : 1 + rng() % 40, n - i);
    if (blocks) {
      r.next_block(b.open.data() + i, b.high.data() + i, b.low.data() + i, b.close.data() + i, out.data() + i, len);
    } else {
      for (std::size_t k = i; k < i + len; ++k) out[k] = r.next(OHLC{b.open[k], b.high[k], b.low[k], b.close[k]});
    }
    i += len;
  }
  for (std::size_t k = 0; k < 40; ++k) out.push_back(r.next(OHLC{b.open[k], b.high[k], b.low[k], b.close[k]}));
  return out;
}

struct Row {
  std::string name;
  std::vector<double> (*run)(const Bars&, bool, std::uint64_t);
};

}  // namespace

TEST(CandleBlocks, NextBlockEqualsNextOnEveryBar) {
  std::vector<Row> rows;
#define ROW(NAME, name) rows.push_back({"CDL" #NAME, &run<pattern::CDL##NAME>});
  TESSALINE_CANDLE_PATTERNS(ROW)
#undef ROW
  rows.push_back({"CDLDOJI", &run<tessaline::indicators::incremental::cdl_doji::CDLDOJI>});
  const std::vector<Bars> data = kinds();
  tessaline::test::for_each_target([&](const std::string& target) {
    for (const Row& row : rows) {
      for (const Bars& b : data) {
        for (std::uint64_t seed : {1u, 2u}) {
          const std::vector<double> want = row.run(b, false, seed), got = row.run(b, true, seed);
          std::size_t bad = 0, first = 0;
          for (std::size_t i = 0; i < want.size(); ++i)
            if (!identical_bits(got[i], want[i]) && bad++ == 0) first = i;
          EXPECT_EQ(bad, 0u) << row.name << " on " << b.name << " (seed " << seed << ", " << target
                             << "), first at bar " << first;
        }
      }
    }
  });
}

// Tie-heavy data sends bars of a long block to the window walk, so the test
// above covers the walk inside blocks too.
TEST(CandleBlocks, BlocksFallBackToTheWalkOnTies) {
  const Bars ties = kinds()[1];
  pattern::CDLHAMMER a, b;
  const std::size_t n = ties.open.size();
  std::vector<double> out(n);
  b.next_block(ties.open.data(), ties.high.data(), ties.low.data(), ties.close.data(), out.data(), n);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_TRUE(identical_bits(out[k], a.next(OHLC{ties.open[k], ties.high[k], ties.low[k], ties.close[k]}))) << k;
  }
  EXPECT_GT(b.exact_evaluations(), 31u);
}

// The doji's block form takes NaN rows itself: such a row gives the canonical
// NaN and steps nothing, whichever price is NaN; a row with an infinite open
// or close (which the block leaves to next) gives next's code.
TEST(CandleBlocks, DojiBlocksTakeNaNRows) {
  using tessaline::indicators::incremental::cdl_doji::CDLDOJI;
  static_assert(tessaline::block::takes_nan<CDLDOJI>);
  const double inf = std::numeric_limits<double>::infinity();
  for (Bars b : kinds()) {
    std::mt19937_64 rng(5);
    for (std::size_t i = 3; i < b.open.size(); i += 1 + rng() % 60) {
      std::vector<double>* const fields[] = {&b.open, &b.high, &b.low, &b.close};
      std::vector<double>* const field = fields[rng() % 4];
      (*field)[i] = rng() % 5 == 0 ? inf : std::numeric_limits<double>::quiet_NaN();
    }
    CDLDOJI rows, blocks;
    const std::size_t n = b.open.size();
    std::vector<double> want(n), got(n);
    for (std::size_t k = 0; k < n; ++k) {
      const OHLC bar{b.open[k], b.high[k], b.low[k], b.close[k]};
      const bool nan = std::isnan(bar.open) || std::isnan(bar.high) || std::isnan(bar.low) || std::isnan(bar.close);
      want[k] = nan ? tessaline::kNaN : rows.next(bar);
    }
    for (std::size_t i = 0; i < n;) {
      const std::size_t len = std::min<std::size_t>(1 + rng() % 700, n - i);
      blocks.next_block(b.open.data() + i, b.high.data() + i, b.low.data() + i, b.close.data() + i, got.data() + i,
                        len);
      i += len;
    }
    for (std::size_t k = 0; k < 20; ++k) {
      want.push_back(rows.next(OHLC{b.open[k], b.high[k], b.low[k], b.close[k]}));
      got.push_back(blocks.next(OHLC{b.open[k], b.high[k], b.low[k], b.close[k]}));
    }
    for (std::size_t k = 0; k < want.size(); ++k)
      ASSERT_TRUE(identical_bits(got[k], want[k])) << b.name << " bar " << k;
  }
}
