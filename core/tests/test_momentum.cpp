// Momentum family (MOM, ROC, ROCP, ROCR, ROCR100) and rolling windows (MAX,
// MIN, SUM, MAXINDEX, MININDEX).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "indicators/talib/mom.hpp"
#include "indicators/talib/rolling.hpp"
#include "support.hpp"

namespace {

using namespace tessaline::indicators::incremental;
using tessaline::test::same_bits;
using tessaline::test::show;
using Series = std::vector<double>;

constexpr double N = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

template <class T>
Series run(std::uint64_t period, const Series& xs) {
  return tessaline::test::run(T(period), xs);
}

using Runner = Series (*)(std::uint64_t, const Series&);

// One table row: a label for failures, the runner that picks the type, the period, the input
// series and the expected output, bar for bar and of the same length.
struct Case {
  const char* what;
  Runner run;
  std::uint64_t period;
  Series in;
  Series out;
};

// The sizes are asserted first, so a length mismatch stops the test before indexing; then every
// bar goes through `same_bits`, so a NaN is matched against a NaN and the sign of a zero counts,
// which `==` would not check. A failing row prints both whole series.
void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Series got = c.run(c.period, c.in);
    ASSERT_EQ(got.size(), c.out.size()) << c.what;
    bool ok = true;
    for (std::size_t i = 0; i < got.size(); ++i) ok = ok && same_bits(got[i], c.out[i]);
    EXPECT_TRUE(ok) << c.what << "\n  got:      " << show(got) << "\n  expected: " << show(c.out);
  }
}

// ---------------------------------------------------------------- momentum

TEST(Momentum, EdgeCases) {
  // The fixture 3 -> 1 tells the two possible operation orders apart.
  ASSERT_NE((1.0 - 3.0) / 3.0 * 100.0, (1.0 - 3.0) * 100.0 / 3.0);
  // Scaling before or after the division also differs for ROCR100 on 3 then 1, so each "divides,
  // then scales" case below pins the order the type uses.
  ASSERT_NE(1.0 / 3.0 * 100.0, 1.0 * 100.0 / 3.0);
  // Traces: MOM p3 at bar 3 gives 7 - 1 = 6; ROC p2 on {0, 5, 10, 20} gives 0 where the oldest
  // value is 0, then (20 - 5) / 5 x 100 = 300. ROCR100 treats an oldest -0 like 0. With period 0
  // each bar is set against itself: MOM gives 0, except NaN for a NaN input and Inf - Inf = NaN;
  // ROCR gives 2 / 2 = 1, then 0 for 0 / 0, then -3 / -3 = 1.
  check_cases({
      {"MOM p3", run<mom::MOM>, 3, {1, 2, 4, 7, 11}, {N, N, N, 6, 9}},
      {"ROC oldest 0 gives 0", run<mom::ROC>, 2, {0, 5, 10, 20}, {N, N, 0.0, 300}},
      {"ROC oldest NaN gives NaN", run<mom::ROC>, 1, {N, 5}, {N, N}},
      {"ROC divides, then scales", run<mom::ROC>, 1, {3, 1}, {N, (1.0 - 3.0) / 3.0 * 100.0}},
      {"ROCP", run<mom::ROCP>, 1, {0, 4, 2}, {N, 0.0, -0.5}},
      {"ROCR", run<mom::ROCR>, 1, {0, 4, 2}, {N, 0.0, 0.5}},
      {"ROCR100 guard on -0", run<mom::ROCR100>, 1, {-0.0, 4, 2}, {N, 0.0, 50}},
      {"ROCR100 divides, then scales", run<mom::ROCR100>, 1, {3, 1}, {N, 1.0 / 3.0 * 100.0}},
      {"ROCR p1 NaN oldest", run<mom::ROCR>, 1, {N, 2}, {N, N}},
      {"MOM p0 compares with itself", run<mom::MOM>, 0, {1, N, Inf, -2}, {0, N, N, 0}},
      {"ROCR p0", run<mom::ROCR>, 0, {2, 0, -3}, {1, 0, 1}},
      {"ROC p0", run<mom::ROC>, 0, {0, 5}, {0, 0}},
  });
}

// The inputs 1 to 20 are nonzero and finite, so only warm-up can give NaN: for every type and
// period p from 0 to 8, exactly bars 0 to p - 1 are NaN, and none at all for p = 0.
TEST(Momentum, WarmUpIsTimeperiodBars) {
  Series xs;
  for (int i = 1; i <= 20; ++i) xs.push_back(i);
  const Runner runners[] = {run<mom::MOM>, run<mom::ROC>, run<mom::ROCP>, run<mom::ROCR>, run<mom::ROCR100>};
  for (Runner r : runners) {
    for (std::uint64_t p = 0; p <= 8; ++p) {
      const Series out = r(p, xs);
      for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(std::isnan(out[i]), i < p) << "period " << p << " bar " << i + 1;
    }
  }
}

// The static asserts hold only if each constructor from the period is not `explicit`.
TEST(Momentum, ConvertsFromBarePeriod) {
  static_assert(std::is_convertible_v<std::uint64_t, mom::MOM>);
  static_assert(std::is_convertible_v<std::uint64_t, mom::ROC>);
  static_assert(std::is_convertible_v<std::uint64_t, mom::ROCP>);
  static_assert(std::is_convertible_v<std::uint64_t, mom::ROCR>);
  static_assert(std::is_convertible_v<std::uint64_t, mom::ROCR100>);
  // Copy-initialization from a bare integer compiles only through that implicit conversion.
  mom::ROC r = std::uint64_t{2};
  EXPECT_EQ(r.timeperiod(), 2u);
  // A braced initializer list evaluates its elements left to right, so the three calls run in
  // order: bars 4 and 1 fill the period-2 warm-up, and bar 5 gives (5 - 4) / 4 x 100 = 25.
  const double outs[] = {r.next(4), r.next(1), r.next(5)};
  EXPECT_TRUE(std::isnan(outs[0]) && std::isnan(outs[1]));
  EXPECT_EQ(outs[2], 25.0);
}

// The append-only window wraps many times; the value timeperiod bars back must
// stay intact, including periods at and next to a power of two.
TEST(Momentum, LongSeriesAgainstDirectLookBack) {
  // i^2 + 1 is never zero and differs at every lag, so ROCR never meets its zero guard, and
  // reading a value from the wrong slot changes the result.
  Series xs;
  for (int i = 0; i < 1000; ++i) xs.push_back(double(i) * double(i) + 1.0);
  for (std::uint64_t p : {1u, 3u, 7u, 8u, 15u, 16u, 100u}) {
    const Series mo = run<mom::MOM>(p, xs);
    const Series rr = run<mom::ROCR>(p, xs);
    // From bar p on, MOM and ROCR must equal the direct subtraction and division exactly, since
    // the same single operation is done on the same operands.
    for (std::size_t i = p; i < xs.size(); ++i) {
      ASSERT_EQ(mo[i], xs[i] - xs[i - p]) << "p " << p << " bar " << i;
      ASSERT_EQ(rr[i], xs[i] / xs[i - p]) << "p " << p << " bar " << i;
    }
  }
}

// ---------------------------------------------------------- rolling windows

TEST(Rolling, EdgeCases) {
  // Traces: MAXINDEX p3 on {1, 5, 3, 5, 2} finds 5 at bar 1 in bars 0 to 2 and again in bars 1 to
  // 3, where bars 1 and 3 tie and the oldest wins, then 5 at bar 3 in bars 2 to 4. An all-NaN MIN
  // window gives +inf. With period 0, MAXINDEX returns the count of bars seen (1, 2, 3); with
  // period 1 it returns the bar index (0, 1, 2).
  check_cases({
      {"MAXINDEX oldest equal max wins", run<rolling::MAXINDEX>, 3, {1, 5, 3, 5, 2}, {N, N, 1, 1, 3}},
      {"MAX", run<rolling::MAX>, 3, {1, 5, 3, 5, 2}, {N, N, 5, 5, 5}},
      {"MININDEX oldest equal min wins", run<rolling::MININDEX>, 3, {4, 1, 3, 1, 5}, {N, N, 1, 1, 3}},
      {"MIN", run<rolling::MIN>, 3, {4, 1, 3, 1, 5}, {N, N, 1, 1, 1}},
      {"MAX skips NaN", run<rolling::MAX>, 3, {1, N, 3, N, N}, {N, N, 3, 3, 3}},
      {"MIN skips NaN", run<rolling::MIN>, 3, {1, N, 3, N, N, N}, {N, N, 1, 3, 3, Inf}},
      {"MAX of NaN only is -inf", run<rolling::MAX>, 2, {N, N}, {N, -Inf}},
      {"MIN of NaN only is +inf", run<rolling::MIN>, 2, {N, N}, {N, Inf}},
      {"MAXINDEX of NaN only is oldest bar", run<rolling::MAXINDEX>, 2, {7, N, N, N}, {N, 0, 1, 2}},
      {"MININDEX of NaN only is oldest bar", run<rolling::MININDEX>, 2, {7, N, N, N}, {N, 0, 1, 2}},
      {"MAXINDEX of -inf only is oldest bar", run<rolling::MAXINDEX>, 2, {N, -Inf, -Inf, 1}, {N, 0, 1, 3}},
      {"MAX of -inf and NaN", run<rolling::MAX>, 2, {N, -Inf}, {N, -Inf}},
      {"MAX keeps the oldest of equal zeros", run<rolling::MAX>, 2, {0.0, -0.0, 0.0}, {N, 0.0, -0.0}},
      {"MIN keeps the oldest of equal zeros", run<rolling::MIN>, 2, {-0.0, 0.0, -0.0}, {N, -0.0, 0.0}},
      {"MAXINDEX of +inf ties", run<rolling::MAXINDEX>, 3, {Inf, 1, Inf, 2}, {N, N, 0, 2}},
      {"SUM", run<rolling::SUM>, 3, {1, 2, 3, 4}, {N, N, 6, 9}},
      {"SUM NaN while in the window", run<rolling::SUM>, 2, {1, N, 3, 4, 5}, {N, N, N, 7, 9}},
      {"SUM inf while in the window", run<rolling::SUM>, 2, {1, Inf, 3, 4}, {N, Inf, Inf, 7}},
      {"MAX p0 is the input", run<rolling::MAX>, 0, {3, -1, 2, N}, {3, -1, 2, -Inf}},
      {"MIN p0 is the input", run<rolling::MIN>, 0, {3, -1, 2}, {3, -1, 2}},
      {"SUM p0 is the input", run<rolling::SUM>, 0, {3, -1, 2}, {3, -1, 2}},
      {"MAX p1 is the input", run<rolling::MAX>, 1, {3, -1, 2}, {3, -1, 2}},
      {"SUM p1 is the input", run<rolling::SUM>, 1, {3, -1, 2}, {3, -1, 2}},
      {"MAXINDEX p0 is bars seen", run<rolling::MAXINDEX>, 0, {3, 1, 2}, {1, 2, 3}},
      {"MININDEX p0 is bars seen", run<rolling::MININDEX>, 0, {3, 1, 2}, {1, 2, 3}},
      {"MAXINDEX p1 is the bar index", run<rolling::MAXINDEX>, 1, {3, 1, 2}, {0, 1, 2}},
  });
}

// The rolling extremes as written out: evict, then push, then scan the window
// from the oldest value, taking a value only when it is strictly better.
struct NaiveScan {
  // Chooses MAX or MIN; `want_index` turns the result into an absolute bar index.
  bool is_max;
  bool want_index;
  std::uint64_t period;
  Series window;
  // Counts every bar fed in, including warm-up bars.
  std::uint64_t seen = 0;
  double next(double x) {
    // Evicting before the push keeps at most max(period, 1) values; with period 0 the non-empty
    // window is emptied on every bar and then holds only the current value.
    if (!window.empty() && window.size() >= period) window.erase(window.begin());
    window.push_back(x);
    ++seen;
    // Periods 0 and 1 never return NaN, as the window always holds at least one value.
    if (window.size() < period) return N;
    // Starting from the worst infinity and comparing strictly means NaN never wins and ties keep
    // the oldest; a window of only NaN, or only -inf for MAX, leaves `pos` at 0, the oldest bar.
    double best = is_max ? -Inf : Inf;
    std::uint64_t pos = 0;
    for (std::size_t j = 0; j < window.size(); ++j) {
      if (is_max ? window[j] > best : window[j] < best) {
        best = window[j];
        pos = j;
      }
    }
    // The window starts at bar seen - period: period 3 at seen 5 with `pos` 1 gives bar 3. For
    // period 0 this is `seen` itself, and for period 1 it is seen - 1, the current bar index.
    return want_index ? double(seen - period + pos) : best;
  }
};

// MAX, MIN, MAXINDEX and MININDEX over xs against the naive scan, bar by bar
// (`trial` only labels a failure; -1 for none).
void expect_extremes_match_naive_scan(std::uint64_t period, const Series& xs, int trial) {
  // The order of this array matters: k even is a maximum, k >= 2 is an index, matching the flags
  // passed to NaiveScan.
  const Series got[] = {run<rolling::MAX>(period, xs), run<rolling::MIN>(period, xs),
                        run<rolling::MAXINDEX>(period, xs), run<rolling::MININDEX>(period, xs)};
  for (int k = 0; k < 4; ++k) {
    // A fresh reference for each kind, so no state carries over between kinds.
    NaiveScan ref{k % 2 == 0, k >= 2, period, {}, 0};
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double want = ref.next(xs[i]);
      ASSERT_TRUE(same_bits(got[k][i], want)) << "kind " << k << " period " << period << " trial " << trial
                                              << " bar " << i << ": got " << got[k][i] << " want " << want;
    }
  }
}

// The deque's extremes must match the scan bit for bit on data full of
// ties, signed zeros, infinities and NaN, for every period including 0 and 1.
TEST(Rolling, ExtremesMatchNaiveScan) {
  // A fixed seed makes a failing trial reproducible by its number.
  std::mt19937_64 rng(20240611);
  // 1 and 2 appear more than once in the pool, which makes ties more frequent.
  const double pool[] = {-2, -1, -0.0, 0.0, 1, 2, N, Inf, -Inf, 1, 1, 2};
  std::uniform_int_distribution<int> pick(0, std::size(pool) - 1);
  std::uniform_real_distribution<double> real(-1, 1);
  for (int trial = 0; trial < 400; ++trial) {
    // Periods cycle through 0 to 12, and trials alternate between the pool and rounded reals.
    const std::uint64_t period = trial % 13;
    const bool discrete = trial % 2 == 0;
    Series xs;
    // In the real branch about one value in ten is NaN (real < -0.8); the others are multiples of
    // 1/8 in [-6.25, 6.25], so ties still occur.
    for (int i = 0; i < 300; ++i) {
      if (discrete) xs.push_back(pool[pick(rng)]);
      else xs.push_back(real(rng) < -0.8 ? N : std::round(real(rng) * 50) / 8);
    }
    expect_extremes_match_naive_scan(period, xs, trial);
  }
}

// Steady runs against the extreme make it leave the window on every bar (the
// rescan path), including plateaus of equal extremes and NaN gaps.
TEST(Rolling, ExtremesMatchNaiveScanOnSteadyRuns) {
  // A falling run forces MAX to rescan on every bar and a rising run forces MIN to; the last two
  // add plateaus of equal values, signed zeros, NaN gaps and infinities.
  const Series runs[] = {
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2, -3},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
      {5, 5, 4, 4, 3, 3, N, 2, 2, 1, 1, 0.0, -0.0, -0.0, 0.0},
      {Inf, 3, 3, 2, N, N, N, 1, -Inf, -Inf, N, 0, 0},
  };
  for (const Series& xs : runs) {
    for (std::uint64_t period : {0u, 1u, 2u, 3u, 5u}) {
      expect_extremes_match_naive_scan(period, xs, -1);
    }
  }
}

// SUM against a rescan: exact on small integers; NaN while the window holds
// the NaN, the rescan's sum again once it has left.
TEST(Rolling, SumMatchesRescan) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> val(-20, 20);
  for (int trial = 0; trial < 200; ++trial) {
    const std::uint64_t period = trial % 11;
    // The number of bars the reference adds up; period 0 sums just the current bar.
    const std::uint64_t span = period == 0 ? 1 : period;
    // `nan_at` runs from 50 to 249, so trials from 150 on have no NaN within the 200 bars.
    const std::size_t nan_at = 50 + trial;  // beyond the series for later trials
    Series xs;
    for (std::size_t i = 0; i < 200; ++i) xs.push_back(i == nan_at ? N : val(rng));
    const Series got = run<rolling::SUM>(period, xs);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      double want = N;
      // Bars before index period - 1 stay NaN, as warm-up.
      if (i + 1 >= period) {
        // Starting from -0.0 makes the first addition return that value unchanged, since -0 + x is
        // x for every x.
        want = -0.0;
        // The start index is clamped at bar 0; with period 0 only bar i is added.
        for (std::size_t j = i + 1 - std::min<std::size_t>(span, i + 1); j <= i; ++j) want = want + xs[j];
      }
      // NaN on both sides counts as a match; otherwise `==` is exact, because sums of small
      // integers are exact.
      ASSERT_TRUE(std::isnan(got[i]) ? std::isnan(want) : got[i] == want)
          << "period " << period << " bar " << i << ": got " << got[i] << " want " << want;
    }
  }
}

// Memory follows the data: a period far beyond the series allocates nothing
// for the period, and every output stays in warm-up.
TEST(Rolling, HugePeriodOnShortSeries) {
  // A buffer of 2^40 doubles would take 8 TiB, so the storage cannot be sized from the period up
  // front.
  const std::uint64_t huge = std::uint64_t{1} << 40;
  Series xs(1000, 1.5);
  const Runner runners[] = {run<rolling::MAX>,      run<rolling::MIN>, run<rolling::SUM>,
                            run<rolling::MAXINDEX>, run<rolling::MININDEX>, run<mom::MOM>,
                            run<mom::ROC>,          run<mom::ROCP>,    run<mom::ROCR>,
                            run<mom::ROCR100>};
  // 1000 bars never reach the period, so every output of every type must still be NaN.
  for (Runner r : runners)
    for (double v : r(huge, xs)) ASSERT_TRUE(std::isnan(v));
}

}  // namespace
