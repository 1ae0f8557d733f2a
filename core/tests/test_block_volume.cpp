// The volume indicators' block steps against their one-bar steps: the same bits
// on every bar and the same state after, over blocks of many lengths, and the
// row rule: a bar with a NaN in any input gives NaN and does not step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "indicators/talib/simple.hpp"
#include "indicators/talib/volume_ta.hpp"
#include "support.hpp"

namespace volume_ta = tessaline::indicators::incremental::volume_ta;
namespace simple = tessaline::indicators::incremental::simple;
using tessaline::HLCV;
using tessaline::Pair;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Bars {
  std::vector<double> h, l, c, v;
};

// Quarter-point prices (ties, closes at the high or the low), flat bars every
// 50 bars; optionally an infinite volume and an infinite high, and NaN in one
// input at a time, alone or in runs.
Bars make_bars(bool infinite, bool nan) {
  std::mt19937_64 rng(9);
  Bars b;
  double p = 100;
  for (int i = 0; i < 500; ++i) {
    p += static_cast<double>(static_cast<int>(rng() % 7) - 3) * 0.25;
    const bool flat = i % 50 == 7;
    const double up = static_cast<double>(rng() % 4) * 0.5, down = static_cast<double>(rng() % 4) * 0.5;
    b.h.push_back(p + up);
    b.l.push_back(flat ? p + up : p - down);
    b.c.push_back(flat ? p + up : (rng() % 3 == 0 ? p - down : p));
    b.v.push_back(1000.0 + static_cast<double>(rng() % 5000));
  }
  if (infinite) {
    b.v[300] = HUGE_VAL;
    b.h[420] = HUGE_VAL;
  }
  if (nan) {
    std::vector<double>* cols[] = {&b.h, &b.l, &b.c, &b.v};
    for (std::size_t i = 0; i < 500; i += 1 + rng() % 23) (*cols[rng() % 4])[i] = kNaN;
    for (std::size_t i = 100; i < 120; ++i) b.c[i] = kNaN;
  }
  return b;
}

// One indicator: one bar by next, or a block from `at` by next_block, both
// into out.
struct Case {
  std::string name;
  std::function<double(std::size_t, const Bars&)> next;
  std::function<void(const Bars&, std::size_t at, std::size_t len, double* out)> block;
};

template <class Ind>
Case four_inputs(std::string name, Ind one, Ind many) {
  auto a = std::make_shared<Ind>(one);
  auto b = std::make_shared<Ind>(many);
  return {name, [a](std::size_t k, const Bars& x) { return a->next(HLCV{x.h[k], x.l[k], x.c[k], x.v[k]}); },
          [b](const Bars& x, std::size_t at, std::size_t len, double* out) {
            b->next_block(x.h.data() + at, x.l.data() + at, x.c.data() + at, x.v.data() + at, out, len);
          }};
}

Case obv() {
  auto a = std::make_shared<simple::OBV>();
  auto b = std::make_shared<simple::OBV>();
  return {"OBV", [a](std::size_t k, const Bars& x) { return a->next(Pair{x.c[k], x.v[k]}); },
          [b](const Bars& x, std::size_t at, std::size_t len, double* out) {
            b->next_block(x.c.data() + at, x.v.data() + at, out, len);
          }};
}

std::vector<Case> cases() {
  std::vector<Case> all = {four_inputs("AD", volume_ta::AD(), volume_ta::AD()), obv()};
  for (auto [fast, slow] : {std::pair<std::size_t, std::size_t>{3, 10}, {10, 3}, {1, 1}, {0, 5}, {2, 400}}) {
    all.push_back(four_inputs("ADOSC " + std::to_string(fast) + "/" + std::to_string(slow),
                              volume_ta::ADOSC(fast, slow), volume_ta::ADOSC(fast, slow)));
  }
  return all;
}

bool nan_bar(const Bars& b, std::size_t k, bool obv_inputs) {
  if (obv_inputs) return std::isnan(b.c[k]) || std::isnan(b.v[k]);
  return std::isnan(b.h[k]) || std::isnan(b.l[k]) || std::isnan(b.c[k]) || std::isnan(b.v[k]);
}

TEST(VolumeBlocks, SameBitsAndStateAsTheRowRule) {
  for (bool nan : {false, true}) {
    for (bool infinite : {false, true}) {
      const Bars b = make_bars(infinite, nan);
      const std::size_t n = b.h.size();
      for (Case& c : cases()) {
        std::vector<double> out(n);
        for (std::size_t i = 0, len = 1; i < n; i += len, len = len % 60 + 5) {
          len = std::min(len, n - i);
          c.block(b, i, len, out.data() + i);
        }
        const bool two = c.name == "OBV";
        for (std::size_t i = 0; i < n; ++i) {
          const double want = nan_bar(b, i, two) ? kNaN : c.next(i, b);
          ASSERT_TRUE(tessaline::test::identical_bits(out[i], want))
              << c.name << " nan " << nan << " infinite " << infinite << " bar " << i;
        }
        // Bars after, by next on the block-stepped copy, show the state left behind.
        std::vector<double> after(1);
        for (std::size_t k = 0; k < 5; ++k) {
          if (nan_bar(b, k, two)) continue;
          c.block(b, k, 1, after.data());
          ASSERT_TRUE(tessaline::test::identical_bits(after[0], c.next(k, b))) << c.name << " after " << k;
        }
      }
    }
  }
}

}  // namespace
