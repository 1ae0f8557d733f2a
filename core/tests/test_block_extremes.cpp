// The whole-run window extremes and the block hooks built on them, against the
// literal definitions: the window kernel against a scan of each window, and
// every next_block against its own next() loop, bit for bit and with the same
// state left behind, over blocks long enough to take the whole-run path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "block.hpp"
#include "indicators/kernels/extremes.hpp"
#include "indicators/talib/aroon.hpp"
#include "indicators/talib/overlap_ta.hpp"
#include "indicators/talib/rolling.hpp"
#include "indicators/talib/stoch.hpp"
#include "indicators/talib/ultosc.hpp"
#include "indicators/talib/willr.hpp"
#include "support.hpp"

namespace inc = tessaline::indicators::incremental;
namespace kernels = tessaline::kernels;
using tessaline::HLC;
using tessaline::Pair;
using tessaline::test::for_each_target;
using tessaline::test::identical_bits;
using tessaline::test::same_bits;

namespace {

constexpr double kInf = HUGE_VAL;

// Series with what the window merge must get right: random walks, small
// integers with many ties and signed zeros, flat runs, infinities.
std::vector<std::vector<double>> series(std::size_t n) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> walk, ints, odd;
  double p = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    p *= std::exp(0.01 * z(rng));
    walk.push_back(p);
    const double v = static_cast<double>(static_cast<int>(rng() % 5) - 2);
    ints.push_back(v == 0 && rng() % 2 ? -0.0 : v);
    odd.push_back((i / 50) % 3 == 1 ? 3.0 : i % 37 == 5 ? kInf : i % 41 == 3 ? -kInf : z(rng));
  }
  return {walk, ints, odd};
}

// The same with NaN bars here and there (stepped by next, never by the hook).
std::vector<std::vector<double>> with_nan(std::vector<std::vector<double>> all) {
  for (std::size_t s = 0; s < all.size(); ++s)
    for (std::size_t i = 7 * s + 100; i < all[s].size(); i += 997 + 13 * s) all[s][i] = std::nan("");
  return all;
}

// The window kernel against a scan of every window from the oldest value,
// taking a value when it beats the best so far (strictly; LatestWins: or
// equals it), from the start value.
template <bool IsMax, bool LatestWins>
void expect_kernel_matches_scan(const std::vector<double>& s, std::size_t p, const std::string& target) {
  const std::vector<double> head(s.begin(), s.begin() + static_cast<long>(p - 1));
  const std::vector<double> x(s.begin() + static_cast<long>(p - 1), s.end());
  std::vector<double> got(x.size()), scratch;
  const bool ok = kernels::window_extremes_run<IsMax, LatestWins>(
      [&](double* to) { std::copy(head.begin(), head.end(), to); }, x.data(), x.size(), p, got.data(), scratch);
  ASSERT_TRUE(ok);
  // The same values with their positions, in chunks.
  std::vector<double> got_v(x.size()), got_at(x.size());
  ASSERT_TRUE((kernels::window_positions_run<IsMax, LatestWins>(
      [&](double* to) { std::copy(head.begin(), head.end(), to); }, x.data(), x.size(), p, scratch,
      [&](std::size_t from, const double* v, const double* q, std::size_t m) {
        for (std::size_t k = 0; k < m; ++k) {
          got_v[from + k] = v[k];
          got_at[from + k] = static_cast<double>(from) + q[k];  // index into s
        }
      })));
  // The long-window kernel over the whole series at once (it takes no NaN).
  const bool long_form = !LatestWins && std::none_of(s.begin(), s.end(), [](double v) { return std::isnan(v); });
  std::vector<double> long_v(x.size()), long_at(x.size()), pre(s.size()), pre_i(s.size()), suf(s.size()),
      suf_i(s.size()), long_only(x.size());
  if (long_form) {
    kernels::long_windows(IsMax, s.data(), x.size(), p, pre.data(), pre_i.data(), suf.data(), suf_i.data(),
                          long_v.data(), long_at.data());
    kernels::long_windows(IsMax, s.data(), x.size(), p, pre.data(), nullptr, suf.data(), nullptr, long_only.data(),
                          nullptr);
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    double best = IsMax ? -kInf : kInf;
    std::size_t at = i;
    for (std::size_t k = i; k < i + p; ++k) {
      const double v = s[k];
      if (IsMax ? (v > best || (LatestWins && v == best)) : (v < best || (LatestWins && v == best))) best = v, at = k;
    }
    ASSERT_TRUE(identical_bits(got[i], best)) << target << " max " << IsMax << " latest " << LatestWins << " p " << p
                                              << " row " << i << ": " << got[i] << " vs " << best;
    ASSERT_TRUE(identical_bits(got_v[i], best)) << "with positions, p " << p << " row " << i;
    if (long_form) {
      ASSERT_TRUE(identical_bits(long_v[i], best) && identical_bits(long_only[i], best))
          << target << " long windows, max " << IsMax << " p " << p << " row " << i;
      if (best != (IsMax ? -kInf : kInf)) {
        ASSERT_EQ(long_at[i], static_cast<double>(at)) << "long windows, p " << p << " row " << i;
      }
    }
    // A window without a winner has no position to compare.
    if (best != (IsMax ? -kInf : kInf) || LatestWins) {
      ASSERT_EQ(got_at[i], static_cast<double>(at)) << "max " << IsMax << " latest " << LatestWins << " p " << p
                                                    << " row " << i;
    }
  }
}

TEST(WindowExtremes, MatchScanOfEachWindow) {
  for_each_target([](const std::string& target) {
    for (const auto& s : series(5000)) {
      for (std::size_t p : {1, 2, 3, 4, 5, 14, 16, 30, 64, 65, 257, 600, 3000}) {
        expect_kernel_matches_scan<true, false>(s, p, target);
        expect_kernel_matches_scan<false, false>(s, p, target);
        expect_kernel_matches_scan<true, true>(s, p, target);
        expect_kernel_matches_scan<false, true>(s, p, target);
      }
    }
  });
}

// Without LatestWins a NaN never wins (the scan passes over it); with it a NaN
// is refused, as the trackers that use that form treat NaN differently.
TEST(WindowExtremes, NaN) {
  std::vector<double> s = series(3000)[1];
  for (std::size_t i = 0; i < s.size(); i += 1 + i % 7) s[i] = std::nan("");
  for (std::size_t i = 1000; i < 1100; ++i) s[i] = std::nan("");
  for_each_target([&](const std::string& target) {
    for (std::size_t p : {1, 3, 14, 30, 200}) {
      expect_kernel_matches_scan<true, false>(s, p, target);
      expect_kernel_matches_scan<false, false>(s, p, target);
      std::vector<double> out(s.size()), scratch;
      EXPECT_FALSE((kernels::window_extremes_run<true, true>([](double*) {}, s.data() + p, s.size() - p, p,
                                                             out.data(), scratch)))
          << target;
    }
  });
}

// One indicator run bar by bar (blocks = false) or through next_block in
// random blocks, mostly long ones; then 50 more bars by next.
struct Case {
  std::string name;
  std::function<std::vector<double>(const std::vector<const std::vector<double>*>&, bool, std::uint64_t)> run;
};

template <class Make, class Next, class Block>
Case make_case(std::string name, Make make, Next next, Block block) {
  return {name, [=](const std::vector<const std::vector<double>*>& in, bool blocks, std::uint64_t seed) {
            auto ind = make();
            const std::size_t n = in[0]->size();
            std::vector<double> out;
            std::mt19937_64 rng(seed);
            auto nan_at = [&](std::size_t k) {
              for (const auto* x : in)
                if (std::isnan((*x)[k])) return true;
              return false;
            };
            // An indicator whose hook takes NaN rows gets them there; its
            // row loop gives them kNaN without a step, as the hook must.
            // (Its inputs: three for an HLC bar, two for a Pair, else one.)
            constexpr bool takes_nan = tessaline::block::takes_nan<decltype(ind)>;
            constexpr std::size_t arity = requires { ind.next(HLC{}); } ? 3 : requires { ind.next(Pair{}); } ? 2 : 1;
            auto nan_row = [&](std::size_t k) {
              for (std::size_t j = 0; j < arity; ++j)
                if (std::isnan((*in[j])[k])) return true;
              return false;
            };
            for (std::size_t i = 0; i < n;) {
              const std::uint64_t kind = rng() % 8;
              std::size_t len = std::min<std::size_t>(kind < 2 ? 1 + rng() % 40 : kind < 7 ? 1 + rng() % 3000 : 1 + rng() % 9000, n - i);
              if (takes_nan) {
                if (blocks) {
                  block(ind, in, i, len, out);
                } else {
                  for (std::size_t k = i; k < i + len; ++k) {
                    if (nan_row(k)) out.push_back(tessaline::kNaN);
                    else next(ind, in, k, out);
                  }
                }
              } else if (blocks) {
                // The hook never receives NaN: such bars go to next.
                if (nan_at(i)) {
                  next(ind, in, i, out);
                  ++i;
                  continue;
                }
                for (std::size_t k = i; k < i + len; ++k) {
                  if (nan_at(k)) {
                    len = k - i;
                    break;
                  }
                }
                block(ind, in, i, len, out);
              } else {
                for (std::size_t k = i; k < i + len; ++k) next(ind, in, k, out);
              }
              i += len;
            }
            for (std::size_t k = 0; k < 50; ++k) next(ind, in, k, out);
            return out;
          }};
}

using Inputs = std::vector<const std::vector<double>*>;

// A one-output indicator over one input, two (next takes a Pair) or three (an HLC).
template <class Make>
Case one_output(std::string name, Make make) {
  return make_case(
      name, make,
      [](auto& ind, const Inputs& in, std::size_t k, std::vector<double>& out) {
        if constexpr (requires { ind.next(HLC{}); })
          out.push_back(ind.next(HLC{(*in[0])[k], (*in[1])[k], (*in[2])[k]}));
        else if constexpr (requires { ind.next(Pair{}); })
          out.push_back(ind.next(Pair{(*in[0])[k], (*in[1])[k]}));
        else
          out.push_back(ind.next((*in[0])[k]));
      },
      [](auto& ind, const Inputs& in, std::size_t i, std::size_t len, std::vector<double>& out) {
        const std::size_t at = out.size();
        out.resize(at + len);
        if constexpr (requires { ind.next(HLC{}); })
          ind.next_block(in[0]->data() + i, in[1]->data() + i, in[2]->data() + i, out.data() + at, len);
        else if constexpr (requires { ind.next(Pair{}); })
          ind.next_block(in[0]->data() + i, in[1]->data() + i, out.data() + at, len);
        else
          ind.next_block(in[0]->data() + i, out.data() + at, len);
      });
}

// Two outputs, compared both: STOCH and STOCHF (k, d) over (high, low,
// close), STOCHRSI (k, d) over one series, AROON (down, up) over (high, low).
template <class Make>
Case two_outputs(std::string name, Make make) {
  return make_case(
      name, make,
      [](auto& ind, const Inputs& in, std::size_t k, std::vector<double>& out) {
        if constexpr (requires { ind.next(HLC{}).k; }) {
          const auto r = ind.next(HLC{(*in[0])[k], (*in[1])[k], (*in[2])[k]});
          out.push_back(r.k);
          out.push_back(r.d);
        } else if constexpr (requires { ind.next(0.0).k; }) {
          const auto r = ind.next((*in[0])[k]);
          out.push_back(r.k);
          out.push_back(r.d);
        } else {
          const auto r = ind.next(Pair{(*in[0])[k], (*in[1])[k]});
          out.push_back(r.down);
          out.push_back(r.up);
        }
      },
      [](auto& ind, const Inputs& in, std::size_t i, std::size_t len, std::vector<double>& out) {
        std::vector<double> a(len), b(len);
        double* const outs[2] = {a.data(), b.data()};
        if constexpr (requires { ind.next(HLC{}).k; })
          ind.next_block(in[0]->data() + i, in[1]->data() + i, in[2]->data() + i, outs, len);
        else if constexpr (requires { ind.next(0.0).k; })
          ind.next_block(in[0]->data() + i, outs, len);
        else
          ind.next_block(in[0]->data() + i, in[1]->data() + i, outs, len);
        for (std::size_t j = 0; j < len; ++j) {
          out.push_back(a[j]);
          out.push_back(b[j]);
        }
      });
}

std::vector<Case> cases(std::uint64_t p) {
  return {
      one_output("MAX", [p] { return inc::rolling::MAX(p); }),
      one_output("MIN", [p] { return inc::rolling::MIN(p); }),
      one_output("MIDPOINT", [p] { return inc::overlap_ta::MIDPOINT(p); }),
      one_output("MIDPRICE", [p] { return inc::overlap_ta::MIDPRICE(p); }),
      one_output("WILLR", [p] { return inc::willr::WILLR(p); }),
      one_output("ULTOSC", [p] { return inc::ultosc::ULTOSC(p, p / 2 + 1, 2 * p); }),
      one_output("ULTOSC 0", [p] { return inc::ultosc::ULTOSC(p, 0, p / 3); }),
      one_output("ULTOSC long", [p] { return inc::ultosc::ULTOSC(p + 1, 2100, 7); }),
      one_output("MAXINDEX", [p] { return inc::rolling::MAXINDEX(p); }),
      one_output("MININDEX", [p] { return inc::rolling::MININDEX(p); }),
      one_output("AROONOSC", [p] { return inc::aroon::AROONOSC(p); }),
      two_outputs("AROON", [p] { return inc::aroon::AROON(p); }),
      two_outputs("STOCH", [p] { return inc::stoch::STOCH(p, 3, 0, 3, 0); }),
      two_outputs("STOCH ema", [p] { return inc::stoch::STOCH(p, p / 2 + 1, 1, 2, 1); }),
      two_outputs("STOCH sma then ema", [p] { return inc::stoch::STOCH(p, p / 2 + 1, 0, p / 3 + 1, 1); }),
      two_outputs("STOCH ema then sma", [p] { return inc::stoch::STOCH(p, 3, 1, p / 2 + 1, 2); }),
      two_outputs("STOCHF", [p] { return inc::stoch::STOCHF(p, 3, 0); }),
      two_outputs("STOCHF ema", [p] { return inc::stoch::STOCHF(p, p / 3 + 1, 1); }),
      two_outputs("STOCHF long sma", [p] { return inc::stoch::STOCHF(p, p / 2 + 1, 2); }),
      two_outputs("STOCHRSI", [p] { return inc::stoch::STOCHRSI(14, p, 3, 0); }),
      two_outputs("STOCHRSI ema", [p] { return inc::stoch::STOCHRSI(p / 2 + 1, p, p / 4 + 1, 1); }),
      two_outputs("STOCHRSI long sma", [p] { return inc::stoch::STOCHRSI(p / 2 + 1, p, p / 3 + 1, 0); }),
  };
}

TEST(BlockExtremes, SameBitsAndStateAsNext) {
  auto all = series(12000);
  for (auto& s : with_nan(all)) all.push_back(std::move(s));
  for_each_target([&](const std::string& target) {
  for (std::uint64_t p : {0, 1, 2, 3, 5, 14, 30, 100, 600, 1500, 2500}) {
    for (const Case& c : cases(p)) {
      for (std::size_t s = 0; s < all.size(); ++s) {
        // high >= low is not assumed; a second series as the other input.
        const Inputs in = {&all[s], &all[(s + 1) % all.size()], &all[(s + 2) % all.size()]};
        const auto want = c.run(in, false, s);
        const auto got = c.run(in, true, s);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
          // Any NaN matches any NaN: which one an operation on two NaN operands gives
          // follows the operand order the compiler picks.
          ASSERT_TRUE(same_bits(got[i], want[i]))
              << target << " " << c.name << " period " << p << " series " << s << " row " << i << ": " << got[i] << " vs " << want[i];
        }
      }
    }
  }
  });
}

}  // namespace
