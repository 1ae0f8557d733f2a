// next_block against next: the same bits on every bar and the same state after,
// over random splits of a series into blocks, for every type that has it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "indicators/averages/smoothing.hpp"
#include "indicators/cycles/fourier_cycles.hpp"
#include "indicators/filters/swiss_army_knife.hpp"
#include "indicators/talib/apo.hpp"
#include "indicators/talib/cmo.hpp"
#include "indicators/talib/dema.hpp"
#include "indicators/talib/dm.hpp"
#include "indicators/talib/mom.hpp"
#include "indicators/talib/rolling.hpp"
#include "indicators/talib/rsi.hpp"
#include "indicators/talib/sar.hpp"
#include "indicators/talib/simple.hpp"
#include "indicators/talib/trix.hpp"
#include "support.hpp"

namespace inc = tessaline::indicators::incremental;
using tessaline::indicators::swiss_army_knife::SwissMode;
using tessaline::Pair;
using tessaline::test::identical_bits;

namespace {

// Series the hook can receive (never NaN): random walks, integer prices with
// ties and flat runs, zeros, infinities, and tiny values near the subnormals.
std::vector<std::vector<double>> series() { return tessaline::test::block_series(600, 5, 40, 97, 89); }

// One indicator over one or two inputs: bar by bar and in blocks.
struct Case {
  // Printed with a failing bar to identify the indicator and its setup.
  std::string name;
  // Arguments: first input, second input (ignored by one-input types), whether to use next_block,
  // and a seed for the block lengths; it returns the outputs plus ten trailing outputs from next.
  std::function<std::vector<double>(const std::vector<double>&, const std::vector<double>&, bool, std::uint64_t)> run;
};

// Steps `make()` over the series, by next or in random blocks through
// next_block, then ten more bars by next to compare the state left behind.
template <class Make>
Case one_input(std::string name, Make make) {
  return {name, [make](const std::vector<double>& x, const std::vector<double>&, bool blocks, std::uint64_t seed) {
            // Each call builds a fresh indicator, so the run by next and the run in blocks start
            // from the same state.
            auto ind = make();
            // Block lengths of 1 to 70 bars are drawn from the seed.
            return tessaline::test::next_or_blocks(ind, x, blocks, seed, [](std::mt19937_64& r) { return 1 + r() % 70; });
          }};
}

template <class Make>
Case two_inputs(std::string name, Make make) {
  // Both modes take the same seeded split; the run by next just steps through each block bar by
  // bar.
  return {name, [make](const std::vector<double>& x, const std::vector<double>& y, bool blocks, std::uint64_t seed) {
            auto ind = make();
            std::vector<double> out(x.size());
            std::mt19937_64 rng(seed);
            for (std::size_t i = 0; i < x.size();) {
              const std::size_t len = std::min<std::size_t>(1 + rng() % 70, x.size() - i);
              if (blocks) {
                // next_block takes the two inputs as separate arrays, while next takes them as a
                // Pair.
                ind.next_block(x.data() + i, y.data() + i, out.data() + i, len);
              } else {
                for (std::size_t k = 0; k < len; ++k) out[i + k] = ind.next(Pair{x[i + k], y[i + k]});
              }
              i += len;
            }
            // Ten more bars by next, taken from the start of both inputs, expose any state that
            // differs after the two runs.
            for (std::size_t k = 0; k < 10; ++k) out.push_back(ind.next(Pair{x[k], y[k]}));
            return out;
          }};
}

// Periods are derived from p: for p = 14, APO sma is APO(14, 29, 0) and APO ema is APO(29, 14, 1).
// SAR, SAREXT and OBV do not use p.
std::vector<Case> cases(std::uint64_t p) {
  namespace sm = tessaline::indicators::smoothing;
  return {
      one_input("SMA", [p] { return sm::SMA(p); }),
      one_input("WMA", [p] { return sm::WMA(p); }),
      one_input("SUM", [p] { return inc::rolling::SUM(p); }),
      one_input("RSI", [p] { return tessaline::indicators::rsi::RSI(p); }),
      one_input("CMO", [p] { return inc::cmo::CmoState(p); }),
      one_input("MOM", [p] { return inc::mom::MOM(p); }),
      one_input("ROC", [p] { return inc::mom::ROC(p); }),
      one_input("ROCP", [p] { return inc::mom::ROCP(p); }),
      one_input("ROCR", [p] { return inc::mom::ROCR(p); }),
      one_input("ROCR100", [p] { return inc::mom::ROCR100(p); }),
      one_input("DEMA", [p] { return inc::dema::DEMA(p); }),
      one_input("TRIX", [p] { return inc::trix::TRIX(p); }),
      one_input("APO sma", [p] { return inc::apo::APO(p, 2 * p + 1, 0); }),
      one_input("APO ema", [p] { return inc::apo::APO(2 * p + 1, p, 1); }),
      one_input("PPO sma", [p] { return inc::apo::PPO(p, p + 3, 0); }),
      one_input("PPO ema", [p] { return inc::apo::PPO(p, p + 3, 1); }),
      one_input("FourierSeriesModel", [p] { return tessaline::indicators::fourier_series::FourierSeriesModel(p); }),
      one_input("SwissArmyKnife sma",
                [p] { return tessaline::indicators::swiss_army_knife::SwissArmyKnife(SwissMode::SMA, p, 0.1); }),
      one_input("SwissArmyKnife gauss",
                [p] { return tessaline::indicators::swiss_army_knife::SwissArmyKnife(SwissMode::Gauss, p, 0.1); }),
      two_inputs("PLUS_DM", [p] { return inc::dm::PLUS_DM(p); }),
      two_inputs("MINUS_DM", [p] { return inc::dm::MINUS_DM(p); }),
      two_inputs("SAR", [] { return inc::sar::SAR(0.02, 0.2); }),
      two_inputs("SAREXT", [] { return inc::sar::SAREXT(-3.0, 0.01, 0.02, 0.02, 0.2, 0.03, 0.03, 0.3); }),
      two_inputs("OBV", [] { return inc::simple::OBV(); }),
      two_inputs("AMDetector", [p] { return tessaline::indicators::amfm::AMDetector(p, p + 3); }),
      two_inputs("AMDetector long average", [p] { return tessaline::indicators::amfm::AMDetector(3, p); }),
  };
}

}  // namespace

TEST(NextBlock, SameBitsAndStateAsNext) {
  const auto all = series();
  for (std::uint64_t p : {0, 1, 2, 3, 14, 64, 1000}) {
    for (const Case& c : cases(p)) {
      for (std::size_t s = 0; s < all.size(); ++s) {
        const auto& x = all[s];
        // The second input is the next series in the list, wrapping around, so the two inputs are
        // never the same series.
        const auto& y = all[(s + 1) % all.size()];
        // Each seed gives a different split into blocks.
        for (std::uint64_t seed : {1, 2}) {
          const auto want = c.run(x, y, false, seed);
          const auto got = c.run(x, y, true, seed);
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < want.size(); ++i) {
            // `identical_bits` compares bar by bar, so every output, including the ten state
            // probes, must have the same bits.
            ASSERT_TRUE(identical_bits(got[i], want[i]))
                << c.name << " period " << p << " series " << s << " bar " << i << ": " << got[i] << " vs " << want[i];
          }
        }
      }
    }
  }
}
