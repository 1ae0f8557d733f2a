// next_block of the moving averages and the oscillators built on them against
// their next: the same bits on every bar and the same state after, over blocks
// short and long (the fast paths start once a block reaches past the period),
// on series with ties, flat runs, zeros, infinities and tiny values; also the
// MAD, USI and EMD, which are built on simple averages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "block.hpp"
#include "indicators/averages/adaptive_offset_averages.hpp"
#include "indicators/averages/smoothing.hpp"
#include "indicators/cycles/bandpass_cycles.hpp"
#include "indicators/oscillators/rsi_oscillators.hpp"
#include "indicators/talib/apo.hpp"
#include "indicators/talib/bbands.hpp"
#include "indicators/talib/dema.hpp"
#include "indicators/talib/macd.hpp"
#include "indicators/talib/macd_ext.hpp"
#include "indicators/talib/overlap_ta.hpp"
#include "indicators/talib/trix.hpp"
#include "support.hpp"
#include "traits.hpp"

namespace inc = tessaline::indicators::incremental;
namespace sm = tessaline::indicators::smoothing;
using tessaline::test::identical_bits;

namespace {

// The shared block series, a walk with spikes of either sign whose squares
// dwarf the rest or near the largest double (the running sums are then added up
// again from the window, in blocks as in next), and a walk at a high level.
std::vector<std::vector<double>> series() {
  auto all = tessaline::test::block_series(5000, 17, 300, 997, 1999);
  std::vector<double> spikes = all[0];
  for (std::size_t i = 0; i < spikes.size(); ++i) {
    const std::size_t roll = (i * 7919) % 211;
    spikes[i] *= roll == 0 ? 1e8 : roll == 1 ? -1e18 : roll == 2 ? 1e152 : 1.0;
  }
  all.push_back(spikes);
  // A walk at a high price level, far from its origin between addings-up: the
  // sums of the Bollinger window are added up every few hundred rows.
  std::mt19937_64 rng(29);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> high(all[0].size());
  double level = 1e9;
  for (double& v : high) v = level += 50.0 * z(rng);
  all.push_back(high);
  return all;
}

// Block lengths: mostly short, some past any period below tested here, some
// the frame's 2048.
std::size_t block_len(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return 1 + rng() % 40;
    case 1: return 2048;
    default: return 1 + rng() % 1500;
  }
}

// The outputs of one indicator over a series, by next or in random blocks,
// then ten more bars by next (the state left behind), all outputs flattened.
using Run = std::function<std::vector<double>(const std::vector<double>&, bool, std::uint64_t)>;
struct Case {
  std::string name;
  Run run;
};

template <class Make>
Case single(std::string name, Make make) {
  return {name, [make](const std::vector<double>& x, bool blocks, std::uint64_t seed) {
            auto ind = make();
            return tessaline::test::next_or_blocks(ind, x, blocks, seed, block_len);
          }};
}

// Three outputs; `fields` turns next's result into its three values.
template <class Make, class Fields>
Case triple(std::string name, Make make, Fields fields) {
  return {name, [make, fields](const std::vector<double>& x, bool blocks, std::uint64_t seed) {
            auto ind = make();
            std::vector<double> o[3] = {std::vector<double>(x.size()), std::vector<double>(x.size()),
                                        std::vector<double>(x.size())};
            std::mt19937_64 rng(seed);
            for (std::size_t i = 0; i < x.size();) {
              const std::size_t len = std::min(block_len(rng), x.size() - i);
              if (blocks) {
                double* outs[3] = {o[0].data() + i, o[1].data() + i, o[2].data() + i};
                ind.next_block(x.data() + i, outs, len);
              } else {
                for (std::size_t k = 0; k < len; ++k) {
                  const auto v = fields(ind.next(x[i + k]));
                  for (int m = 0; m < 3; ++m) o[m][i + k] = v[m];
                }
              }
              i += len;
            }
            std::vector<double> out;
            for (const auto& v : o) out.insert(out.end(), v.begin(), v.end());
            for (std::size_t k = 0; k < 10; ++k) {
              const auto v = fields(ind.next(x[k]));
              out.insert(out.end(), v.begin(), v.end());
            }
            return out;
          }};
}

const auto bands_fields = [](const tessaline::BandsOutput& r) {
  return std::vector<double>{r.upper, r.middle, r.lower};
};
const auto macd_fields = [](const tessaline::MacdOutput& r) { return std::vector<double>{r.macd, r.signal, r.histogram}; };
const auto emd_fields = [](const tessaline::indicators::emd::EmdOutput& r) {
  return std::vector<double>{r.trend, r.upper, r.lower};
};

std::vector<Case> cases(std::uint64_t p) {
  return {
      single("SMA", [p] { return sm::SMA(p); }),
      single("WMA", [p] { return sm::WMA(p); }),
      single("DEMA", [p] { return inc::dema::DEMA(p); }),
      single("TRIX", [p] { return inc::trix::TRIX(p); }),
      single("T3 0.7", [p] { return inc::overlap_ta::T3(p, 0.7); }),
      single("T3 -1.5", [p] { return inc::overlap_ta::T3(p, -1.5); }),
      single("TRIMA", [p] { return inc::overlap_ta::TRIMA(p); }),
      single("TRIMA odd", [p] { return inc::overlap_ta::TRIMA(p + 1); }),
      single("KAMA", [p] { return inc::overlap_ta::KAMA(p); }),
      single("TA-Lib simple stage", [p] { return inc::MaStage(p, 0); }),
      single("TA-Lib seeded stage", [p] { return inc::MaStage(p, 1); }),
      single("APO sma", [p] { return inc::apo::APO(p, 2 * p + 1, 0); }),
      single("APO sma fast > slow", [p] { return inc::apo::APO(p + 5, p, 2); }),
      single("APO ema", [p] { return inc::apo::APO(2 * p + 1, p, 1); }),
      single("PPO sma", [p] { return inc::apo::PPO(p, p + 3, 0); }),
      single("PPO ema", [p] { return inc::apo::PPO(p, p + 3, 1); }),
      triple("MACD", [p] { return inc::macd::MACD(p, 2 * p, p / 2 + 1); }, macd_fields),
      triple("MACDFIX", [p] { return inc::macd_ext::MACDFIX(p); }, macd_fields),
      triple("MACDEXT ema", [p] { return inc::macd_ext::MACDEXT(p, 1, 2 * p, 1, p / 2 + 1, 1); }, macd_fields),
      triple("MACDEXT mixed", [p] { return inc::macd_ext::MACDEXT(2 * p, 0, p, 1, p + 1, 1); }, macd_fields),
      triple("MACDEXT sma", [p] { return inc::macd_ext::MACDEXT(p, 0, 2 * p, 0, p / 2 + 1, 0); }, macd_fields),
      triple("MACDEXT ema signal sma", [p] { return inc::macd_ext::MACDEXT(p + 1, 1, p, 2, p / 2 + 1, 0); },
             macd_fields),
      triple("BBANDS sma", [p] { return inc::bbands::BBANDS(p, 2.0, 1.5, inc::MaType::SMA); }, bands_fields),
      triple("BBANDS ema", [p] { return inc::bbands::BBANDS(p, 2.0, 1.5, inc::MaType::EMA); }, bands_fields),
      triple("BBANDS trima", [p] { return inc::bbands::BBANDS(p, 2.0, 1.5, inc::MaType::TRIMA); }, bands_fields),
      triple("BBANDS trima odd", [p] { return inc::bbands::BBANDS(p + 1, 2.0, 1.5, inc::MaType::TRIMA); },
             bands_fields),
      triple("BBANDS kama", [p] { return inc::bbands::BBANDS(p, 2.0, 1.5, inc::MaType::KAMA); }, bands_fields),
      single("MAD", [p] { return tessaline::indicators::mad::MAD(p, 2 * p + 1); }),
      single("MAD short > long", [p] { return tessaline::indicators::mad::MAD(p + 5, p); }),
      single("USI", [p] { return tessaline::indicators::usi::USI(p); }),
      // Period 0 (NaN coefficients) and an infinity (the band-pass is NaN from
      // then on) give the NaN band-pass rows.
      triple("EMD", [p] { return tessaline::indicators::emd::EMD(p, 0.5, 0.1); }, emd_fields),
  };
}

}  // namespace

TEST(BlockAverages, SameBitsAndStateAsNext) {
  const auto all = series();
  for (std::uint64_t p : {0, 1, 2, 3, 14, 30, 200, 1500}) {
    for (const Case& c : cases(p)) {
      for (std::size_t s = 0; s < all.size(); ++s) {
        for (std::uint64_t seed : {1, 2}) {
          const auto want = c.run(all[s], false, seed);
          const auto got = c.run(all[s], true, seed);
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_TRUE(identical_bits(got[i], want[i]))
                << c.name << " period " << p << " series " << s << " value " << i << ": " << got[i] << " vs "
                << want[i];
          }
        }
      }
    }
  }
}

// The Bollinger block path's bands come from a kernel: the same bits under
// every vector target (a period of 300 takes a block's first rows one by one).
TEST(BlockAverages, BollingerKernelUnderEveryTarget) {
  const auto all = series();
  tessaline::test::for_each_target([&](const std::string& target) {
    for (std::uint64_t p : {2, 3, 14, 200, 300}) {
      for (const Case& c : cases(p)) {
        if (c.name != "BBANDS sma") continue;
        for (std::size_t s = 0; s < all.size(); ++s) {
          const auto want = c.run(all[s], false, 1);
          const auto got = c.run(all[s], true, 1);
          for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_TRUE(identical_bits(got[i], want[i])) << target << " period " << p << " series " << s << " value " << i;
          }
        }
      }
    }
  });
}

// Types that take NaN rows in next_block get them in their blocks: each such row
// gives the canonical NaN and steps nothing, as the frame's own NaN rows do,
// during the warm-up and after it.
TEST(BlockAverages, NanRowsInBlocksAreSkipped) {
  auto xs = series();
  std::mt19937_64 rng(23);
  for (auto& x : xs) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (rng() % 50 == 0 || (i >= 3000 && i < 3100) || i == 1) x[i] = NAN;
    }
  }
  auto check = [&](const std::string& name, auto make) {
    static_assert(tessaline::block::takes_nan<decltype(make())>);
    for (std::size_t s = 0; s < xs.size(); ++s) {
      const auto& x = xs[s];
      auto row = make();
      auto blk = make();
      std::vector<double> want(x.size()), got(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) want[i] = std::isnan(x[i]) ? tessaline::kNaN : row.next(x[i]);
      std::mt19937_64 lens(s);
      for (std::size_t i = 0; i < x.size();) {
        const std::size_t len = std::min(block_len(lens), x.size() - i);
        blk.next_block(x.data() + i, got.data() + i, len);
        i += len;
      }
      for (std::size_t k = 0; k < 10; ++k) {
        want.push_back(row.next(x[200 + k]));
        got.push_back(blk.next(x[200 + k]));
      }
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(identical_bits(got[i], want[i]))
            << name << " series " << s << " value " << i << ": " << got[i] << " vs " << want[i];
      }
    }
  };
  auto check3 = [&](const std::string& name, auto make) {
    static_assert(tessaline::block::takes_nan<decltype(make())>);
    for (std::size_t s = 0; s < xs.size(); ++s) {
      const auto& x = xs[s];
      auto row = make();
      auto blk = make();
      std::vector<double> want, got(3 * x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        const auto r = std::isnan(x[i]) ? macd_fields({tessaline::kNaN, tessaline::kNaN, tessaline::kNaN})
                                        : macd_fields(row.next(x[i]));
        want.insert(want.end(), r.begin(), r.end());
      }
      std::mt19937_64 lens(s);
      for (std::size_t i = 0; i < x.size();) {
        const std::size_t len = std::min(block_len(lens), x.size() - i);
        std::vector<double> o(3 * len);
        double* outs[3] = {o.data(), o.data() + len, o.data() + 2 * len};
        blk.next_block(x.data() + i, outs, len);
        for (std::size_t k = 0; k < len; ++k)
          for (std::size_t m = 0; m < 3; ++m) got[3 * (i + k) + m] = outs[m][k];
        i += len;
      }
      for (std::size_t k = 0; k < 10; ++k) {
        const auto a = macd_fields(row.next(x[200 + k]));
        const auto b = macd_fields(blk.next(x[200 + k]));
        want.insert(want.end(), a.begin(), a.end());
        got.insert(got.end(), b.begin(), b.end());
      }
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(identical_bits(got[i], want[i]))
            << name << " series " << s << " value " << i << ": " << got[i] << " vs " << want[i];
      }
    }
  };
  for (std::uint64_t p : {0, 1, 2, 5, 30}) {
    SCOPED_TRACE(::testing::Message() << "period " << p);
    check3("MACD", [p] { return inc::macd::MACD(p, 2 * p, p / 2 + 1); });
    check3("MACDFIX", [p] { return inc::macd_ext::MACDFIX(p); });
    check3("MACDEXT ema", [p] { return inc::macd_ext::MACDEXT(p, 1, 2 * p, 1, p / 2 + 1, 1); });
    check3("MACDEXT mixed", [p] { return inc::macd_ext::MACDEXT(2 * p, 0, p, 1, p + 1, 1); });
    check3("MACDEXT sma", [p] { return inc::macd_ext::MACDEXT(p, 0, 2 * p, 0, p / 2 + 1, 0); });
    check("SMA", [p] { return sm::SMA(p); });
    check("KAMA", [p] { return inc::overlap_ta::KAMA(p); });
    check("TRIMA", [p] { return inc::overlap_ta::TRIMA(p); });
    check("TRIMA odd", [p] { return inc::overlap_ta::TRIMA(p + 1); });
    check("T3", [p] { return inc::overlap_ta::T3(p, 0.7); });
    check("TRIX", [p] { return inc::trix::TRIX(p); });
    check("DEMA", [p] { return inc::dema::DEMA(p); });
  }
}
