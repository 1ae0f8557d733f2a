// Binding functions called from several threads at once over the same input
// bytes: every result equals the single-threaded one and every failure reports
// its own message in its own status record. Run under ThreadSanitizer by
// `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "binding_test_util.hpp"

using namespace tl_test;

extern "C" {
double linkwell_tessaline_python_fn_func_nse_risk_free_rate(CallStatus* status);
ByteBuffer linkwell_tessaline_python_fn_func_sma(std::uint64_t period, ByteBuffer series, CallStatus* status);
}

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 40;

struct Outcome {
  Bytes result;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// One sma call; the export takes over a fresh buffer holding a copy of `series`.
Outcome sma(std::uint64_t period, const Bytes& series) {
  CallStatus st{};
  ByteBuffer r = linkwell_tessaline_python_fn_func_sma(period, make_buffer(series), &st);
  Outcome o;
  o.error = take_error(st);
  o.result = contents(r);
  if (r.data != nullptr) free_buffer(r);
  return o;
}

TEST(BindingThreads, SharedInputsGiveTheSingleThreadedResults) {
  std::vector<double> walk(4000);
  double x = 100.0;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    x += std::sin(static_cast<double>(i) * 0.37) + 0.01;
    walk[i] = i % 301 == 7 ? std::nan("") : x;
  }
  const Bytes series = f64_seq(walk);
  struct Job {
    std::uint64_t period;
    const Bytes* series;
  };
  const Bytes broken = {0, 0, 0, 9, 1, 2};  // a count beyond the bytes: a lifting failure
  const std::vector<Job> jobs = {{1, &series}, {14, &series}, {200, &series}, {std::uint64_t{1} << 62, &series},
                                 {3, &broken}};
  std::vector<Outcome> expected;
  for (const Job& j : jobs) expected.push_back(sma(j.period, *j.series));
  ASSERT_TRUE(expected[1].error.empty());
  ASSERT_EQ(expected[3].error, "capacity overflow");
  ASSERT_FALSE(expected[4].error.empty());
  CallStatus unguarded{};
  const double rate = linkwell_tessaline_python_fn_func_nse_risk_free_rate(&unguarded);

  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          const std::size_t j = (k + static_cast<std::size_t>(t)) % jobs.size();  // threads out of step
          if (!(sma(jobs[j].period, *jobs[j].series) == expected[j])) ++mismatches;
        }
        CallStatus st{};
        if (linkwell_tessaline_python_fn_func_nse_risk_free_rate(&st) != rate || st.code != 0) ++mismatches;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
