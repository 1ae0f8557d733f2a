/*
 * Tests pin down RingBuffer: its capacity rule, 64-bit head and tail counters that wrap and are
 * masked into slots, pushes and pops at both ends, growth, and storage allocated only as data
 * arrives. They also cover the numeric helpers and DelayLine. Most checks compare against a
 * std::vector model or hand-traced values, and the windowed tests follow two owner idioms: push
 * then trim, or trim then push.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <cstring>
#include <span>

#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"

using tessaline::CoreError;
using tessaline::utils::RingBuffer;

TEST(RingBuffer, CapacityRule) {
  // Capacity is the smallest power of two strictly above n, so an exact power such as 8 goes to
  // 16, and n = 0 also gets 16. from() must follow the constructor's rule.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 16}, {1, 2}, {3, 4}, {4, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 32}, {1000, 1024}};
  for (auto [n, cap] : cases) {
    EXPECT_EQ(RingBuffer<double>(n).capacity(), cap) << "n=" << n;
    EXPECT_EQ(RingBuffer<double>::from(std::vector<double>(n, 0.0)).capacity(), cap) << "from n=" << n;
  }
}

TEST(RingBuffer, FromVector) {
  auto e = RingBuffer<double>::from({});
  EXPECT_EQ(e.capacity(), 16u);
  EXPECT_EQ(e.len(), 0u);
  auto r = RingBuffer<double>::from({0, 0, 0, 0, 0, 0, 7});
  EXPECT_EQ(r.capacity(), 8u);
  EXPECT_EQ(r.len(), 7u);
  // head is one past the last element and tail is the first, so seven elements on a fresh buffer
  // give head 7 and tail 0.
  EXPECT_EQ(r.head(), 7u);
  EXPECT_EQ(r.tail(), 0u);
  EXPECT_EQ(r.get(6), 7.0);
  EXPECT_FALSE(r.get(7).has_value());
}

TEST(RingBuffer, EmptyPopsChangeNothing) {
  RingBuffer<double> r(4);
  EXPECT_FALSE(r.pop_front());
  EXPECT_FALSE(r.pop_back());
  EXPECT_FALSE(r.front());
  EXPECT_FALSE(r.back());
  // A failed pop must leave the counters untouched, or a later push would land in the wrong slot.
  EXPECT_EQ(r.head(), 0u);
  EXPECT_EQ(r.tail(), 0u);
  EXPECT_EQ(r.len(), 0u);
}

TEST(RingBuffer, PushFrontOnFreshBufferWrapsTail) {
  RingBuffer<double> r(3);
  r.push_front(5.0);
  // push_front decrements tail from 0, which wraps the unsigned counter to its maximum, and
  // masking still selects a valid slot.
  EXPECT_EQ(r.tail(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.tail() & r.mask(), r.capacity() - 1);  // the last slot
  EXPECT_EQ(r.front(), 5.0);
  EXPECT_EQ(r.get(0), 5.0);
  EXPECT_EQ(r.back(), 5.0);
  r.push_front(6.0);
  EXPECT_EQ(r.get(0), 6.0);
  EXPECT_EQ(r.get(1), 5.0);
  EXPECT_EQ(r.pop_back(), 5.0);
  EXPECT_EQ(r.pop_back(), 6.0);
  EXPECT_EQ(r.len(), 0u);
}

TEST(RingBuffer, WindowIdiomsBoundLength) {
  for (std::size_t p : {1u, 2u, 5u, 8u}) {
    RingBuffer<double> pe(p), ep(p);
    for (int i = 0; i < 50; ++i) {
      pe.push_back(i);
      if (pe.len() > p) pe.pop_front();
      EXPECT_LE(pe.len(), p);
      if (ep.len() >= p && ep.len() > 0) ep.pop_front();
      ep.push_back(i);
      EXPECT_LE(ep.len(), p);
      EXPECT_EQ(pe.back(), double(i));
      // Trim-then-push never holds more than p elements. With p = 2 at i = 4, ep holds 3 and 4, so
      // its front is i + 1 - p = 3.
      EXPECT_EQ(ep.front(), double(i + 1 >= int(p) ? i + 1 - int(p) : 0));
    }
  }
}

TEST(RingBuffer, AppendOnlyKeepsNewestCapacity) {
  RingBuffer<double> r(7);  // capacity 8
  ASSERT_EQ(r.capacity(), 8u);
  for (int v = 1; v <= 20; ++v) r.push_back(v);
  EXPECT_EQ(r.len(), 20u);
  // len reaches 20 though 7 was requested, so the buffer grows instead of overwriting. Only the
  // newest eight positions are checked, each holding i + 1.
  for (std::size_t i = 12; i < 20; ++i) EXPECT_EQ(r.get(i), double(i + 1)) << i;
  EXPECT_EQ(r.back(), 20.0);
}

TEST(RingBuffer, NewestFirstWindowFromZeros) {
  auto r = RingBuffer<double>::from(std::vector<double>(7, 0.0));
  for (int v = 1; v <= 10; ++v) {
    r.push_front(v);
    if (r.len() > 7) r.pop_back();
    EXPECT_EQ(r.len(), 7u);
    EXPECT_EQ(r.get(0), double(v));
  }
  // After ten front pushes and trims the window holds 10 down to 4, with the oldest survivor at
  // index 6.
  EXPECT_EQ(r.get(6), 4.0);
}

TEST(RingBuffer, IterationFrontToBack) {
  RingBuffer<double> r(4);
  for (int v = 1; v <= 6; ++v) {
    r.push_back(v);
    if (r.len() > 4) r.pop_front();
  }
  std::vector<double> seen(r.begin(), r.end());
  EXPECT_EQ(seen, (std::vector<double>{3, 4, 5, 6}));
}

// Storage follows the data: a huge window on a short series allocates only
// what it holds, and a size that cannot be represented is reported.
TEST(RingBuffer, StorageFollowsData) {
  RingBuffer<double> r(std::size_t{1} << 40);
  EXPECT_EQ(r.capacity(), std::size_t{1} << 41);
  EXPECT_EQ(r.storage_size(), 0u);
  for (int i = 0; i < 100; ++i) r.push_back(i);
  EXPECT_LE(r.storage_size(), 128u);
  EXPECT_EQ(r.get(0), 0.0);
  EXPECT_EQ(r.get(99), 99.0);
  try {
    // Only the CoreError type and its message are fixed, and the test fails if construction
    // returns.
    RingBuffer<double> big(std::size_t{1} << 62);
    FAIL() << "expected capacity overflow";
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "capacity overflow");
  }
  EXPECT_THROW(RingBuffer<double>(std::numeric_limits<std::size_t>::max()), CoreError);
}

// Growth keeps every element at its place under pushes at both ends.
TEST(RingBuffer, GrowthPreservesOrderAtBothEnds) {
  RingBuffer<double> r(100);
  std::vector<double> model;
  for (int i = 0; i < 60; ++i) {
    if (i % 3 == 0) {
      r.push_front(i);
      // Every third value goes to the front, so both ends must stay in model order after the
      // buffer grows past its first storage.
      model.insert(model.begin(), i);
    } else {
      r.push_back(i);
      model.push_back(i);
    }
  }
  ASSERT_EQ(r.len(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(r.get(i), model[i]);
}

TEST(Numeric, RunningSumNanAndInfinity) {
  // A running sum over a window of 2, add on entry and subtract on exit.
  auto run = [](std::vector<double> xs) {
    RingBuffer<double> w(2);
    double sum = 0.0;
    std::vector<double> out;
    for (double x : xs) {
      w.push_back(x);
      sum = x + sum;
      // Adding before subtracting lets a leaving infinity meet itself. With 1, inf, 2, 3, 4 the
      // sum is inf at rows 1 and 2, then inf - inf = NaN from row 3 on, while a NaN once added
      // never leaves.
      if (w.len() > 2) sum = sum - *w.pop_front();
      out.push_back(sum);
    }
    return out;
  };
  auto n = run({1, tessaline::kNaN, 2, 3, 4});
  for (std::size_t i = 1; i < n.size(); ++i) EXPECT_TRUE(std::isnan(n[i]));
  const double inf = std::numeric_limits<double>::infinity();
  auto f = run({1, inf, 2, 3, 4});
  EXPECT_EQ(f[1], inf);
  EXPECT_EQ(f[2], inf);
  EXPECT_TRUE(std::isnan(f[3]));
  EXPECT_TRUE(std::isnan(f[4]));
}

TEST(Numeric, Helpers) {
  using namespace tessaline;
  EXPECT_EQ(fmax_nan(kNaN, 2.0), 2.0);
  EXPECT_EQ(fmax_nan(3.0, kNaN), 3.0);
  EXPECT_EQ(fmin_nan(kNaN, 2.0), 2.0);
  EXPECT_EQ(fmin_nan(1.0, 2.0), 1.0);
  EXPECT_TRUE(std::isnan(fmax_nan(kNaN, kNaN)));
  const double empty[] = {0.0};
  // An empty span sums to negative zero, which signbit tells apart from +0.0.
  EXPECT_TRUE(std::signbit(sum_from_scratch(std::span<const double>(empty, 0))));
  // saturating_cast maps NaN to 0, clamps to the target's limits, and truncates toward zero, so
  // -2.9 becomes -2.
  EXPECT_EQ(saturating_cast<std::uint32_t>(kNaN), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-5.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(1e20), 4294967295u);
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e20), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  std::uint64_t bits;
  std::memcpy(&bits, &kNaN, 8);
  EXPECT_EQ(bits, 0x7ff8000000000000ull);
  // 2^40 times 2^40 is 2^80, beyond a 64-bit size_t.
  EXPECT_THROW(checked_mul(std::size_t{1} << 40, std::size_t{1} << 40), CoreError);
}

// The delay line against the series itself: fill, exchange and exchange_block
// all give the value n pushes back, including across the wrap and for n = 0;
// a copy carries on independently.
TEST(DelayLine, GivesTheValueNPushesBack) {
  using tessaline::utils::DelayLine;
  std::vector<double> xs(200);
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<double>(i * 7 % 31) - 0.5;
  for (std::size_t n : {0, 1, 3, 8, 9, 100, 1000}) {
    DelayLine<double> line(n);
    std::size_t i = 0;
    // With n = 1000 the 200 inputs never fill the line, so that case ends after the size check.
    // With n = 0 the line is full at once and exchange returns the value just given.
    for (; i < xs.size() && !line.full(); ++i) line.fill(xs[i]);
    ASSERT_EQ(line.size(), std::min(n, xs.size())) << n;
    if (!line.full()) continue;
    // When n exceeds 60, as 100 does, i already passed 60 while filling and this loop does
    // nothing.
    for (; i < 60; ++i) ASSERT_EQ(line.exchange(xs[i]), xs[i - n]) << "n=" << n << " i=" << i;
    DelayLine<double> copy = line;
    std::vector<double> got;
    // The callback gets the offset k within the block, the value leaving and the value entering.
    line.exchange_block(xs.data() + i, xs.size() - i, [&](std::size_t k, double old, double x) {
      ASSERT_EQ(x, xs[i + k]);
      got.push_back(old);
    });
    ASSERT_EQ(got.size(), xs.size() - i);
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], xs[i + k - n]) << "n=" << n << " k=" << k;
    // The copy taken before the block call must still yield the delayed values on its own.
    for (std::size_t k = i; k < xs.size(); ++k) ASSERT_EQ(copy.exchange(xs[k]), xs[k - n]) << "copy n=" << n;
  }
}
