// The streaming-object frame through its C exports: the call protocol on
// test-only rows built from the same templates as the shipped objects (a core
// that fails on a chosen bar, a counting core, a core with a flag and a buffer
// argument), handle checks, the count limit, fault injection inside and after
// the lock, threads, and the first shipped objects against the batch functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding_test_util.hpp"
#include "lib/interface.hpp"
#include "lib/objects.hpp"
#include "lib/structure_fields.hpp"
#include "object_exports.hpp"

using namespace tl_test;

namespace tessaline_python {

// Test cores. Each counts its live instances so a test sees destruction.
std::atomic<int> g_live{0};
struct Live {
  Live() { ++g_live; }
  Live(const Live&) { ++g_live; }
  Live(Live&&) noexcept { ++g_live; }
  ~Live() { --g_live; }
};

// Fails its `fail_at`-th step; a `fail_at` of 0 fails the constructor after it
// has allocated.
struct FailingCore {
  explicit FailingCore(u64 fail_at) : window(16), fail_at_(fail_at) {
    if (fail_at == 0) throw Panic("capacity overflow");
  }
  double next(double x) {
    if (++bars_ == fail_at_) throw Panic("step failed");
    return x;
  }
  Live live;
  std::vector<double> window;
  u64 fail_at_, bars_ = 0;
};

// Returns the number of its steps.
struct CountingCore {
  double next(double) { return static_cast<double>(++count); }
  Live live;
  u64 count = 0;
};

// A flag, a buffer argument and a record result; built through a hook.
struct FlagCore {
  explicit FlagCore(double s) : scale(s) {}
  double scale;
  u64 steps = 0;
  MacdResult next(double price, bool anchor, SwissMode mode) {
    ++steps;
    return {price * scale, anchor ? 1.0 : 0.0, static_cast<double>(mode) + static_cast<double>(steps)};
  }
  Live live;
};

#define TEST_OBJECTS(X)                                                                                  \
  X(Failing, failing, FAILING, documented, FailingCore, (new, NEW, (u64, fail_at)),                     \
    (next, NEXT, f64, as_is, (f64, input)))                                                             \
  X(Counting, counting, COUNTING, undocumented, CountingCore, (new, NEW),                                \
    (next, NEXT, f64, as_is, (f64, input)))                                                             \
  X(Flagged, flagged, FLAGGED, documented, FlagCore, (build, BUILD, (SwissMode, mode), (f64, scale)),    \
    (next, NEXT, MacdResult, [](MacdResult r) { return r; }, (f64, price, nan_skipped), (boolean, anchor), \
     (SwissMode, mode)))

TEST_OBJECTS(TL_OBJECT_TAG)

// A custom build: the scale is doubled in Butterworth mode. The test before the
// lock answers a negative price itself.
template <>
struct objects::ObjectHooks<objects::tags::Flagged> {
  static FlagCore make(SwissMode mode, double scale) {
    return FlagCore(mode == SwissMode::Butterworth ? 2 * scale : scale);
  }
  static std::optional<MacdResult> before(double price, bool, SwissMode) {
    if (price < 0) return MacdResult{-1, -1, -1};
    return std::nullopt;
  }
};

TEST_OBJECTS(TL_OBJECT_EXPORTS)

}  // namespace tessaline_python

using namespace tessaline_python;
using objects::kInvalidHandleText;
using objects::kPoisonText;

extern "C" {
ByteBuffer linkwell_tessaline_python_fn_func_sma(std::uint64_t period, ByteBuffer series, CallStatus* status);
ByteBuffer linkwell_tessaline_python_fn_func_ema(std::uint64_t period, ByteBuffer series, CallStatus* status);
ByteBuffer linkwell_tessaline_python_fn_func_wma(std::uint64_t period, ByteBuffer series, CallStatus* status);
ByteBuffer linkwell_tessaline_python_fn_func_macd(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal,
                                                  ByteBuffer series, CallStatus* status);
ByteBuffer linkwell_tessaline_python_fn_func_ad(ByteBuffer high, ByteBuffer low, ByteBuffer close, ByteBuffer volume,
                                                CallStatus* status);
}

// The fault hook the shipped library leaves undefined: fails the next call of
// one object's method at one stage, once.
namespace {
std::atomic<bool> g_fault_armed{false};
std::mutex g_fault_mutex;
std::string g_fault_object;
int g_fault_stage = 0;

void arm_fault(const std::string& object, int stage) {
  const std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_fault_object = object;
  g_fault_stage = stage;
  g_fault_armed = true;
}
}  // namespace

extern "C" const char* tessaline_python_object_fault(const char* object, const char* method, int stage) {
  if (!g_fault_armed) return nullptr;
  const std::lock_guard<std::mutex> lock(g_fault_mutex);
  if (!g_fault_armed || g_fault_object != object || std::string(method) != "next" || g_fault_stage != stage)
    return nullptr;
  g_fault_armed = false;
  return "injected failure";
}

namespace {

// The outcome of one export call: status text ("" on success) and result.
template <class T>
struct Out {
  T value;
  std::string error;
};

Out<std::uint64_t> counting_new() {
  CallStatus st{};
  std::uint64_t h = linkwell_tessaline_python_fn_constructor_counting_new(&st);
  return {h, take_error(st)};
}
Out<double> counting_next(std::uint64_t h, double x = 0.0) {
  CallStatus st{};
  double v = linkwell_tessaline_python_fn_method_counting_next(h, x, &st);
  return {v, take_error(st)};
}
Out<std::uint64_t> counting_clone(std::uint64_t h) {
  CallStatus st{};
  std::uint64_t r = linkwell_tessaline_python_fn_clone_counting(h, &st);
  return {r, take_error(st)};
}
std::string counting_free(std::uint64_t h) {
  CallStatus st{};
  linkwell_tessaline_python_fn_free_counting(h, &st);
  return take_error(st);
}

Out<std::uint64_t> failing_new(std::uint64_t fail_at) {
  CallStatus st{};
  std::uint64_t h = linkwell_tessaline_python_fn_constructor_failing_new(fail_at, &st);
  return {h, take_error(st)};
}
Out<double> failing_next(std::uint64_t h, double x) {
  CallStatus st{};
  double v = linkwell_tessaline_python_fn_method_failing_next(h, x, &st);
  return {v, take_error(st)};
}

Bytes mode_bytes(std::int32_t v) {
  Bytes b;
  put_u32(b, static_cast<std::uint32_t>(v));
  return b;
}
Out<std::uint64_t> flagged_build(const Bytes& mode, double scale) {
  CallStatus st{};
  std::uint64_t h = linkwell_tessaline_python_fn_constructor_flagged_build(make_buffer(mode), scale, &st);
  return {h, take_error(st)};
}
Out<Bytes> flagged_next(std::uint64_t h, double price, std::int8_t anchor, const Bytes& mode) {
  CallStatus st{};
  ByteBuffer r = linkwell_tessaline_python_fn_method_flagged_next(h, price, anchor, make_buffer(mode), &st);
  Out<Bytes> o{contents(r), take_error(st)};
  if (!o.error.empty()) {
    EXPECT_EQ(r.capacity, 0u);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.data, nullptr);
  }
  free_buffer(r);
  return o;
}
Bytes record3(double a, double b, double c) {
  Bytes out;
  for (double x : {a, b, c}) put_f64(out, x);
  return out;
}

const std::string kPoison(kPoisonText);
const std::string kInvalid(kInvalidHandleText);

// Part of the call protocol, as sequences of calls on counting objects with
// the count of live cores after each.
TEST(ObjectProtocol, ReferenceSequences) {
  ASSERT_EQ(g_live, 0);
  {
    // A constructor without arguments; clone gives back the very handle.
    auto made = counting_new();
    EXPECT_NE(made.value, 0u);
    EXPECT_EQ(made.error, "");
    auto cloned = counting_clone(made.value);
    EXPECT_EQ(cloned.value, made.value);
    EXPECT_EQ(cloned.error, "");
    EXPECT_EQ(counting_free(made.value), "");
    EXPECT_EQ(g_live, 1);
    EXPECT_EQ(counting_free(made.value), "");
    EXPECT_EQ(g_live, 0);
  }
  {
    // A method call without a clone returns its result and destroys the object.
    const std::uint64_t h = counting_new().value;
    auto r = counting_next(h);
    EXPECT_EQ(r.value, 1.0);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(counting_clone(h).error, kInvalid);
  }
  {
    // Constructor, clone, call, free: the free destroys.
    const std::uint64_t h = counting_new().value;
    counting_clone(h);
    EXPECT_EQ(counting_next(h).value, 1.0);
    EXPECT_EQ(g_live, 1);
    EXPECT_EQ(counting_free(h), "");
    EXPECT_EQ(g_live, 0);
  }
  {
    // Two clones and three calls: the third call destroys.
    const std::uint64_t h = counting_new().value;
    counting_clone(h);
    counting_clone(h);
    for (double want : {1.0, 2.0, 3.0}) {
      EXPECT_EQ(g_live, 1);
      EXPECT_EQ(counting_next(h).value, want);
    }
    EXPECT_EQ(g_live, 0);
  }
}

TEST(ObjectProtocol, ThrowingStepPoisonsAndCloneAndFreeStillWork) {
  const std::uint64_t h = failing_new(3).value;
  for (int i = 0; i < 5; ++i) linkwell_tessaline_python_fn_clone_failing(h, nullptr);
  EXPECT_EQ(failing_next(h, 7.0).value, 7.0);
  EXPECT_EQ(failing_next(h, 8.0).value, 8.0);
  auto failed = failing_next(h, 9.0);
  EXPECT_EQ(failed.error, "step failed");
  EXPECT_EQ(failed.value, 0.0);
  auto poisoned = failing_next(h, 10.0);
  EXPECT_EQ(poisoned.error, kPoison);
  EXPECT_EQ(poisoned.value, 0.0);
  CallStatus st{};
  EXPECT_EQ(linkwell_tessaline_python_fn_clone_failing(h, &st), h);
  EXPECT_EQ(take_error(st), "");
  EXPECT_EQ(g_live, 1);
  // Four calls gave up four of the seven references; three remain.
  for (int i = 0; i < 3; ++i) {
    linkwell_tessaline_python_fn_free_failing(h, &st);
    EXPECT_EQ(take_error(st), "");
  }
  EXPECT_EQ(g_live, 0);
}

TEST(ObjectProtocol, FailingConstructorLeavesNothing) {
  auto made = failing_new(0);
  EXPECT_EQ(made.value, 0u);
  EXPECT_EQ(made.error, "capacity overflow");
  EXPECT_EQ(g_live, 0);
}

TEST(ObjectProtocol, FlagBufferHooksAndLiftFailures) {
  ReleaseCounter releases;
  // A mode outside 1..9 fails the constructor's lift; its buffer is consumed.
  {
    CallStatus st{};
    ByteBuffer mode = make_buffer(mode_bytes(10));
    const int released = releases.count(mode.data);
    EXPECT_EQ(linkwell_tessaline_python_fn_constructor_flagged_build(mode, 1.0, &st), 0u);
    EXPECT_EQ(releases.count(mode.data), released + 1);  // before the error buffer may reuse its storage
    EXPECT_EQ(take_error(st), "Failed to convert arg 'mode':\nInvalid SwissMode enum value: 10");
    EXPECT_EQ(g_live, 0);
  }
  const std::uint64_t h = flagged_build(mode_bytes(4), 1.5).value;  // Butterworth: scale 3
  for (int i = 0; i < 4; ++i) linkwell_tessaline_python_fn_clone_flagged(h, nullptr);
  EXPECT_EQ(flagged_next(h, 2.0, 1, mode_bytes(2)).value, record3(6.0, 1.0, 3.0));
  // A failed lift: the empty buffer, the later buffer consumed, the core unchanged.
  {
    CallStatus st{};
    ByteBuffer mode = make_buffer(mode_bytes(2));
    const int released = releases.count(mode.data);
    ByteBuffer r = linkwell_tessaline_python_fn_method_flagged_next(h, 2.0, 2, mode, &st);
    EXPECT_EQ(releases.count(mode.data), released + 1);
    EXPECT_EQ(take_error(st), "Failed to convert arg 'anchor':\nunexpected byte for Boolean");
    EXPECT_EQ(r.capacity, 0u);
    EXPECT_EQ(r.data, nullptr);
  }
  // The test before the lock answers without stepping; NaN in a skipped argument
  // gives the empty record without stepping.
  EXPECT_EQ(flagged_next(h, -1.0, 0, mode_bytes(1)).value, record3(-1, -1, -1));
  EXPECT_EQ(flagged_next(h, std::nan(""), 0, mode_bytes(1)).value,
            record3(tessaline::kNaN, tessaline::kNaN, tessaline::kNaN));
  // Four calls gave up four of the five references; this one is the last.
  EXPECT_EQ(g_live, 1);
  EXPECT_EQ(flagged_next(h, 1.0, 0, mode_bytes(1)).value, record3(3.0, 0.0, 3.0));
  EXPECT_EQ(g_live, 0);
}

TEST(ObjectProtocol, FailedRecordCallAfterTheUnlockDoesNotPoison) {
  const std::uint64_t h = flagged_build(mode_bytes(1), 1.0).value;
  for (int i = 0; i < 3; ++i) linkwell_tessaline_python_fn_clone_flagged(h, nullptr);
  arm_fault("Flagged", objects::kFaultAfterUnlock);
  EXPECT_EQ(flagged_next(h, 1.0, 0, mode_bytes(1)).error, "injected failure");
  EXPECT_EQ(flagged_next(h, 1.0, 0, mode_bytes(1)).value, record3(1.0, 0.0, 3.0));  // the failed step counted
  arm_fault("Flagged", objects::kFaultInsideLock);
  EXPECT_EQ(flagged_next(h, 1.0, 0, mode_bytes(1)).error, "injected failure");
  EXPECT_EQ(flagged_next(h, 1.0, 0, mode_bytes(1)).error, kPoison);
  EXPECT_EQ(g_live, 0);
}

// Every export checks its handle: 0, a value never issued, a destroyed
// object's handle and another object type's handle.
TEST(ObjectHandles, InvalidHandlesAreRefused) {
  ReleaseCounter releases;
  const std::uint64_t other = failing_new(100).value;
  const std::uint64_t dead = counting_new().value;
  counting_free(dead);
  const std::uint64_t flagged = flagged_build(mode_bytes(1), 1.0).value;
  for (std::uint64_t h : {std::uint64_t{0}, dead, other, flagged, other + (std::uint64_t{1} << 32),
                          std::uint64_t{0xffffffff}, ~std::uint64_t{0}}) {
    SCOPED_TRACE(h);
    auto r = counting_next(h);
    EXPECT_EQ(r.error, kInvalid);
    EXPECT_EQ(r.value, 0.0);
    auto c = counting_clone(h);
    EXPECT_EQ(c.error, kInvalid);
    EXPECT_EQ(c.value, 0u);
    EXPECT_EQ(counting_free(h), kInvalid);
    if (h != flagged) {
      CallStatus st{};
      ByteBuffer mode = make_buffer(mode_bytes(1));
      const int released = releases.count(mode.data);
      ByteBuffer out = linkwell_tessaline_python_fn_method_flagged_next(h, 1.0, 0, mode, &st);
      EXPECT_EQ(releases.count(mode.data), released + 1);
      EXPECT_EQ(take_error(st), kInvalid);
      EXPECT_EQ(out.data, nullptr);
    }
  }
  EXPECT_EQ(failing_next(other, 1.0).value, 1.0);  // the refusals left it alone
  flagged_next(flagged, 1.0, 0, mode_bytes(1));
  EXPECT_EQ(g_live, 0);
  // A destroyed object's slot is reused under a new handle; the old one stays dead.
  const std::uint64_t again = counting_new().value;
  EXPECT_NE(again, dead);
  EXPECT_EQ(counting_clone(dead).error, kInvalid);
  counting_free(again);
}

TEST(ObjectHandles, CountBeyondTheLimitIsRefused) {
  const std::uint64_t h = counting_new().value;
  auto* block = objects::lookup<objects::tags::Counting>(h);
  block->strong = objects::kMaxStrongCount - 1;
  EXPECT_EQ(counting_clone(h).error, "");
  EXPECT_EQ(block->strong.load(), objects::kMaxStrongCount);
  auto refused = counting_clone(h);
  EXPECT_EQ(refused.error, "reference count overflow");
  EXPECT_EQ(refused.value, 0u);
  EXPECT_EQ(block->strong.load(), objects::kMaxStrongCount);
  block->strong = 1;
  counting_free(h);
  EXPECT_EQ(g_live, 0);
}

TEST(ObjectFailures, NothingIsWrittenToStandardError) {
  ::testing::internal::CaptureStderr();
  failing_new(0);
  const std::uint64_t h = failing_new(1).value;
  linkwell_tessaline_python_fn_clone_failing(h, nullptr);
  failing_next(h, 1.0);
  failing_next(h, 1.0);
  counting_next(0);
  flagged_build(mode_bytes(0), 1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_live, 0);
}

// ---- Threads ------------------------------------------------------------------

TEST(ObjectThreads, OneCountingObjectReturnsEveryCountOnce) {
  constexpr int kThreads = 8, kSteps = 10000;
  const std::uint64_t h = counting_new().value;
  std::vector<std::vector<double>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        linkwell_tessaline_python_fn_clone_counting(h, nullptr);
        seen[t].push_back(counting_next(h).value);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), std::size_t{kThreads} * kSteps);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<double>(i + 1));
  EXPECT_EQ(g_live, 1);
  counting_free(h);
  EXPECT_EQ(g_live, 0);
}

std::vector<double> walk(std::size_t n, double phase) {
  std::vector<double> v(n);
  double x = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    x += std::sin(static_cast<double>(i) * 0.37 + phase) + 0.01;
    v[i] = (i + static_cast<std::size_t>(phase) * 13) % 97 == 5 ? std::nan("") : x;
  }
  return v;
}

// Each step's outputs of one Macd object over `series`, as bytes.
Bytes macd_run(std::uint64_t fast, const std::vector<double>& series) {
  CallStatus st{};
  const std::uint64_t h = linkwell_tessaline_python_fn_constructor_macd_new(fast, 26, 9, &st);
  Bytes out;
  for (double x : series) {
    linkwell_tessaline_python_fn_clone_macd(h, &st);
    ByteBuffer r = linkwell_tessaline_python_fn_method_macd_next(h, x, &st);
    Bytes b = contents(r);
    out.insert(out.end(), b.begin(), b.end());
    free_buffer(r);
  }
  linkwell_tessaline_python_fn_free_macd(h, &st);
  EXPECT_EQ(take_error(st), "");
  return out;
}

TEST(ObjectThreads, DistinctObjectsMatchTheirSerialRuns) {
  constexpr int kThreads = 8;
  std::vector<std::vector<double>> inputs;
  std::vector<Bytes> serial, parallel(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(walk(3000, t));
    serial.push_back(macd_run(3 + t, inputs[t]));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { parallel[t] = macd_run(3 + t, inputs[t]); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(parallel[t], serial[t]) << t;
}

// ---- The first shipped objects ------------------------------------------------

// Each object stepped over a series (cloning before every call) gives, bit for
// bit, what the batch function gives over the whole series: the same core, the
// same input order and the same NaN rule.
template <class Clone, class Next>
Bytes object_run(std::uint64_t h, std::size_t n, Clone clone, Next next) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    CallStatus st{};
    EXPECT_EQ(clone(h, &st), h);
    put_f64(out, next(h, i, &st));
    EXPECT_EQ(take_error(st), "");
  }
  return out;
}

Bytes batch_result(ByteBuffer r, CallStatus& st) {
  EXPECT_EQ(take_error(st), "");
  Bytes b = contents(r);
  free_buffer(r);
  return b;
}

TEST(FirstObjects, MatchTheBatchFunctions) {
  const std::vector<double> x = walk(400, 0.0), low = walk(400, 1.0), close = walk(400, 2.0), vol = walk(400, 3.0);
  std::vector<double> high(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) high[i] = x[i] + 5.0;
  const std::size_t n = x.size();
  CallStatus st{};
  struct Single {
    const char* name;
    std::uint64_t (*make)(std::uint64_t, CallStatus*);
    std::uint64_t (*clone)(std::uint64_t, CallStatus*);
    double (*next)(std::uint64_t, double, CallStatus*);
    void (*free)(std::uint64_t, CallStatus*);
    ByteBuffer (*batch)(std::uint64_t, ByteBuffer, CallStatus*);
  };
  const Single singles[] = {
      {"sma", linkwell_tessaline_python_fn_constructor_sma_new, linkwell_tessaline_python_fn_clone_sma,
       linkwell_tessaline_python_fn_method_sma_next, linkwell_tessaline_python_fn_free_sma,
       linkwell_tessaline_python_fn_func_sma},
      {"ema", linkwell_tessaline_python_fn_constructor_ema_new, linkwell_tessaline_python_fn_clone_ema,
       linkwell_tessaline_python_fn_method_ema_next, linkwell_tessaline_python_fn_free_ema,
       linkwell_tessaline_python_fn_func_ema},
      {"wma", linkwell_tessaline_python_fn_constructor_wma_new, linkwell_tessaline_python_fn_clone_wma,
       linkwell_tessaline_python_fn_method_wma_next, linkwell_tessaline_python_fn_free_wma,
       linkwell_tessaline_python_fn_func_wma},
  };
  for (const Single& s : singles) {
    for (std::uint64_t period : {1, 5, 30}) {
      SCOPED_TRACE(std::string(s.name) + " " + std::to_string(period));
      const std::uint64_t h = s.make(period, &st);
      const Bytes got = object_run(h, n, s.clone, [&](std::uint64_t hh, std::size_t i, CallStatus* status) {
        return s.next(hh, x[i], status);
      });
      EXPECT_EQ(got, batch_result(s.batch(period, make_buffer(f64_seq(x)), &st), st));
      s.free(h, &st);
    }
  }
  {
    const std::uint64_t h = linkwell_tessaline_python_fn_constructor_ad_new(&st);
    const Bytes got = object_run(h, n, linkwell_tessaline_python_fn_clone_ad,
                                 [&](std::uint64_t hh, std::size_t i, CallStatus* status) {
                                   return linkwell_tessaline_python_fn_method_ad_next(hh, high[i], low[i], close[i],
                                                                                      vol[i], status);
                                 });
    EXPECT_EQ(got, batch_result(linkwell_tessaline_python_fn_func_ad(make_buffer(f64_seq(high)),
                                                                     make_buffer(f64_seq(low)),
                                                                     make_buffer(f64_seq(close)),
                                                                     make_buffer(f64_seq(vol)), &st),
                                st));
    linkwell_tessaline_python_fn_free_ad(h, &st);
  }
  {
    Bytes want = batch_result(linkwell_tessaline_python_fn_func_macd(5, 26, 9, make_buffer(f64_seq(x)), &st), st);
    Bytes got;
    put_u32(got, static_cast<std::uint32_t>(n));
    const Bytes steps = macd_run(5, x);
    got.insert(got.end(), steps.begin(), steps.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(take_error(st), "");
}

// The bull/bear object's result codes for every regime tag, including those its
// two-state model never reaches.
TEST(ObjectResults, RegimeCodes) {
  using tessaline::regimes::Regime;
  const std::pair<Regime, tessaline_python::i32> cases[] = {
      {Regime::bull(), 1},      {Regime::bear(), 2},        {Regime::high_vol(), 3},
      {Regime::low_vol(), 0},   {Regime::other(0), 4},      {Regime::other(7), 11},
      {Regime::other(255), 259}, {Regime::other(256), 4},
  };
  for (const auto& [regime, code] : cases) {
    EXPECT_EQ(tessaline_python::structure::regime_code(regime), code) << int(regime.tag) << "/" << int(regime.payload);
  }
}

}  // namespace
