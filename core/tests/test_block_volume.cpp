// The volume indicators' block steps against their one-bar steps: the same bits
// on every bar and the same state after, over blocks of many lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "indicators/incremental/volume_ta.hpp"
#include "support.hpp"

namespace volume_ta = tessaline::indicators::incremental::volume_ta;
using tessaline::HLCV;

namespace {

struct Bars {
  std::vector<double> h, l, c, v;
};

// Quarter-point prices (ties, closes at the high or the low), flat bars every
// 50 bars, and optionally an infinite volume and an infinite high.
Bars make_bars(bool infinite) {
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
  return b;
}

TEST(AD, NextBlockMatchesNext) {
  for (bool infinite : {false, true}) {
    const Bars b = make_bars(infinite);
    const std::size_t n = b.h.size();
    volume_ta::AD one, block;
    std::vector<double> out(n);
    for (std::size_t i = 0, len = 1; i < n; i += len, len = len % 60 + 5) {
      len = std::min(len, n - i);
      block.next_block(b.h.data() + i, b.l.data() + i, b.c.data() + i, b.v.data() + i, out.data() + i, len);
    }
    // Five more bars by next show the state left behind.
    for (std::size_t i = 0; i < n + 5; ++i) {
      const std::size_t k = i % n;
      const double want = one.next(HLCV{b.h[k], b.l[k], b.c[k], b.v[k]});
      const double got = i < n ? out[i] : block.next(HLCV{b.h[k], b.l[k], b.c[k], b.v[k]});
      ASSERT_TRUE(tessaline::test::identical_bits(got, want)) << "infinite " << infinite << " bar " << i;
    }
  }
}

}  // namespace
