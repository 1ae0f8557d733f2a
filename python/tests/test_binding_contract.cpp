// The binding call contract: byte-buffer exports, the call guard (lifting order,
// messages, zero values, releasing every argument buffer on every path) and the
// future entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding_test_util.hpp"
#include "lib/guard.hpp"
#include "utils/error.hpp"

using namespace tl_test;
using tessaline_python::Arg;
using tessaline_python::guarded_call;
using tessaline_python::types::seq;

extern "C" {
double linkwell_tessaline_python_fn_func_nse_risk_free_rate(CallStatus* status);
ByteBuffer linkwell_tessaline_python_fn_func_sma(std::uint64_t period, ByteBuffer series, CallStatus* status);
void ffi_tessaline_python_task_future_poll_f64(std::uint64_t, void (*)(std::uint64_t, std::int8_t), std::uint64_t);
void ffi_tessaline_python_task_future_cancel_f64(std::uint64_t);
double ffi_tessaline_python_task_future_complete_f64(std::uint64_t, CallStatus*);
void ffi_tessaline_python_task_future_free_f64(std::uint64_t);
ByteBuffer ffi_tessaline_python_task_future_complete_byte_buffer(std::uint64_t, CallStatus*);
void ffi_tessaline_python_task_future_complete_void(std::uint64_t, CallStatus*);
}

namespace {

constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;

// The exported contract version is fixed at 30; any change to it shows up here first.
TEST(ByteBufferExports, ContractVersionIs30) { EXPECT_EQ(ffi_tessaline_python_linkwell_contract_version(), 30u); }

// Sizes 0 and 5 succeed with zero-filled buffers whose length equals their capacity; 2^63 and
// 2^64-1 fail with "capacity overflow" and an all-zero buffer.
TEST(ByteBufferExports, Alloc) {
  struct Case {
    std::uint64_t size;
    std::string error;
  };
  // kTwo63 - 1 + 1 evaluates to 2^63 itself, so both failing sizes lie at or above 2^63.
  for (const Case& c : std::vector<Case>{{0, ""}, {5, ""}, {kTwo63 - 1 + 1, "capacity overflow"},
                                         {~std::uint64_t{0}, "capacity overflow"}}) {
    CallStatus st{};
    ByteBuffer b = ffi_tessaline_python_bytebuffer_alloc(c.size, &st);
    // take_error yields the status message, empty when the call succeeded; streaming c.size labels
    // which case failed.
    EXPECT_EQ(take_error(st), c.error) << c.size;
    // A failed allocation hands back nothing to free, so the loop moves on.
    if (!c.error.empty()) {
      EXPECT_EQ(b.capacity, 0u);
      EXPECT_EQ(b.data, nullptr);
      continue;
    }
    EXPECT_EQ(b.capacity, c.size);
    EXPECT_EQ(b.len, c.size);
    EXPECT_EQ(contents(b), Bytes(c.size, 0));
    free_buffer(b);
  }
}

// A null data pointer is checked for capacity before length, so {4, 3, nullptr} reports capacity;
// with real storage, length over capacity is rejected.
TEST(ByteBufferExports, FreeValidatesInOrder) {
  std::uint8_t storage[4] = {};
  struct Case {
    ByteBuffer buf;
    std::string error;
  };
  // Fields are written as {capacity, len, data}, e.g. {2, 4, storage} has len 4 over capacity 2.
  const std::vector<Case> cases = {
      {{0, 0, nullptr}, ""},
      {{4, 0, nullptr}, "null ByteBuffer had non-zero capacity"},
      {{0, 3, nullptr}, "null ByteBuffer had non-zero length"},
      {{4, 3, nullptr}, "null ByteBuffer had non-zero capacity"},
      {{2, 4, storage}, "ByteBuffer length exceeds capacity"},
      {{0, 0, storage}, ""},  // placeholder pointer without storage: nothing released
  };
  for (const Case& c : cases) {
    CallStatus st{};
    ffi_tessaline_python_bytebuffer_free(c.buf, &st);
    EXPECT_EQ(take_error(st), c.error);
  }
}

// A request that fits keeps the allocation; otherwise capacity becomes the largest of len +
// additional, twice the old capacity and 8, e.g. 4 + 7 = 11 gives 20, 0 + 3 gives 8, 4 + 100 gives
// 104.
TEST(ByteBufferExports, Reserve) {
  // capacity 10, len 4 holding 1 2 3 4.
  auto make = [] {
    ByteBuffer b = make_buffer({1, 2, 3, 4, 0, 0, 0, 0, 0, 0});
    // make_buffer sets len to all ten bytes; lowering it to 4 leaves six spare bytes.
    b.len = 4;
    return b;
  };
  {
    ByteBuffer b = make();
    CallStatus st{};
    ByteBuffer r = ffi_tessaline_python_bytebuffer_reserve(b, 6, &st);
    EXPECT_EQ(st.code, 0);
    // 4 + 6 = 10 fits the capacity exactly, so the same storage comes back.
    EXPECT_EQ(r.data, b.data);
    EXPECT_EQ(r.capacity, 10u);
    EXPECT_EQ(r.len, 4u);
    // reserve took over b, so only the returned buffer is freed.
    free_buffer(r);
  }
  {
    CallStatus st{};
    // 4 + 7 = 11 exceeds 10, forcing a reallocation that must carry the four live bytes across.
    ByteBuffer r = ffi_tessaline_python_bytebuffer_reserve(make(), 7, &st);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(r.capacity, 20u);
    EXPECT_EQ(contents(r), (Bytes{1, 2, 3, 4}));
    free_buffer(r);
  }
  {
    CallStatus st{};
    // An empty null buffer grows to the minimum of 8 even though only 3 were asked for.
    ByteBuffer r = ffi_tessaline_python_bytebuffer_reserve(ByteBuffer{0, 0, nullptr}, 3, &st);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(r.capacity, 8u);
    EXPECT_EQ(r.len, 0u);
    free_buffer(r);
  }
  {
    // len + additional = 4 + 100 exceeds twice the capacity: the sum wins.
    CallStatus st{};
    ByteBuffer r = ffi_tessaline_python_bytebuffer_reserve(make(), 100, &st);
    EXPECT_EQ(r.capacity, 104u);
    free_buffer(r);
  }
  // Overflowing growth fails and the buffer, taken over, is released.
  for (std::uint64_t additional : {~std::uint64_t{0}, kTwo63}) {
    // The counter records how often each address is released while it lives, which lets the test
    // prove the input buffer was freed exactly once.
    ReleaseCounter counter;
    ByteBuffer b = make();
    CallStatus st{};
    ByteBuffer r = ffi_tessaline_python_bytebuffer_reserve(b, additional, &st);
    EXPECT_EQ(counter.count(b.data), 1);  // before the error buffer is freed (it may reuse the address)
    EXPECT_EQ(take_error(st), "capacity overflow");
    EXPECT_EQ(r.capacity, 0u);
    EXPECT_EQ(r.data, nullptr);
  }
  {
    // Capacity 1 with length 2 breaks the buffer rule, which is reported before any growth is
    // tried.
    std::uint8_t storage[2];
    CallStatus st{};
    ffi_tessaline_python_bytebuffer_reserve(ByteBuffer{1, 2, storage}, 1, &st);
    EXPECT_EQ(take_error(st), "ByteBuffer length exceeds capacity");
  }
}

// The null check comes first, so a null pointer with length -1 reports "null" rather than
// "negative"; zero length gives an empty buffer whether or not the pointer is null.
TEST(ByteBufferExports, FromBytes) {
  const std::uint8_t bytes[3] = {7, 8, 9};
  struct Case {
    BorrowedBytes in;
    std::string error_prefix;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {{-1, nullptr}, "null BorrowedBytes had non-zero length", {}},
      {{5, nullptr}, "null BorrowedBytes had non-zero length", {}},
      {{-1, bytes}, "bytes length negative or overflowed", {}},
      {{0, nullptr}, "", {}},
      {{0, bytes}, "", {}},
      {{3, bytes}, "", {7, 8, 9}},
  };
  for (const Case& c : cases) {
    CallStatus st{};
    ByteBuffer b = ffi_tessaline_python_bytebuffer_from_bytes(c.in, &st);
    const std::string err = take_error(st);
    // Only the prefix is fixed, because the message may carry more text after it.
    EXPECT_EQ(err.substr(0, c.error_prefix.size()), c.error_prefix);
    // The error must be empty exactly when no error was expected.
    EXPECT_EQ(err.empty(), c.error_prefix.empty()) << err;
    EXPECT_EQ(contents(b), c.out);
    // The copy is sized exactly, so capacity equals the byte count, and is 0 on every failure.
    EXPECT_EQ(b.capacity, c.out.size());
    free_buffer(b);
  }
}

// A caller's status is left exactly as passed when the call succeeds.
TEST(CallGuard, SuccessLeavesStatusUntouched) {
  // The fake error buffer claims capacity 77 over a single byte, so the call may neither free it
  // nor overwrite it.
  std::uint8_t marker = 0;
  const CallStatus sentinel{0, ByteBuffer{77, 5, &marker}};
  CallStatus st = sentinel;
  // Period 2 over 1, 2, 3 averages whatever is available, giving 1, (1+2)/2 = 1.5 and (2+3)/2 =
  // 2.5.
  ByteBuffer r = linkwell_tessaline_python_fn_func_sma(2, make_buffer(f64_seq({1, 2, 3})), &st);
  EXPECT_EQ(std::memcmp(&st, &sentinel, sizeof st), 0);
  EXPECT_EQ(contents(r), f64_seq({1, 1.5, 2.5}));
  free_buffer(r);
  st = sentinel;
  // Alloc and free share one status, and neither may touch it on success.
  ffi_tessaline_python_bytebuffer_free(ffi_tessaline_python_bytebuffer_alloc(3, &st), &st);
  EXPECT_EQ(std::memcmp(&st, &sentinel, sizeof st), 0);
}

// The risk-free-rate export returns its constant without writing the status, even one preset to
// code 9.
TEST(CallGuard, UnguardedRiskFreeRateNeverWritesStatus) {
  std::uint8_t marker = 0;
  CallStatus st{9, ByteBuffer{1, 1, &marker}};
  EXPECT_EQ(linkwell_tessaline_python_fn_func_nse_risk_free_rate(&st), 0.065);
  EXPECT_EQ(st.code, 9);
  EXPECT_EQ(st.error_buf.data, &marker);
}

// Argument-conversion messages name the argument; a broken buffer rule is
// reported with its own text, not as a conversion failure.
TEST(CallGuard, SmaArgumentFailures) {
  struct Case {
    Bytes series;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 2}, "Failed to convert arg 'series':\nnot enough bytes remaining in buffer (0 < 8)"},
      {{0, 0, 0}, "Failed to convert arg 'series':\nnot enough bytes remaining in buffer (3 < 4)"},
      {{}, "Failed to convert arg 'series':\nnot enough bytes remaining in buffer (0 < 4)"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "Failed to convert arg 'series':\nout of range integral type conversion attempted"},
      {{0, 0, 0, 0, 1}, "Failed to convert arg 'series':\njunk data left in buffer after lifting (count: 1)"},
  };
  for (const Case& c : cases) {
    ReleaseCounter counter;
    ByteBuffer arg = make_buffer(c.series);
    CallStatus st{};
    ByteBuffer r = linkwell_tessaline_python_fn_func_sma(3, arg, &st);
    // An empty argument may carry no allocation, so its release is only counted when it has
    // capacity.
    if (arg.capacity != 0) {
      EXPECT_EQ(counter.count(arg.data), 1);
    }
    EXPECT_EQ(take_error(st), c.error);
    // Every failure returns an all-zero result buffer.
    EXPECT_EQ(r.capacity, 0u);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.data, nullptr);
  }
  std::uint8_t storage[4] = {};
  CallStatus st{};
  // Length 4 over capacity 2 is reported with the buffer rule's own text, without the "Failed to
  // convert" prefix.
  linkwell_tessaline_python_fn_func_sma(3, ByteBuffer{2, 4, storage}, &st);
  EXPECT_EQ(take_error(st), "ByteBuffer length exceeds capacity");
}

// A period of 2^62 fails with "capacity overflow" even when the series has no values.
TEST(CallGuard, SmaHugePeriodPanicsEvenOnEmptySeries) {
  for (const Bytes& series : {f64_seq({}), f64_seq({1.0, 2.0})}) {
    CallStatus st{};
    ByteBuffer r = linkwell_tessaline_python_fn_func_sma(std::uint64_t{1} << 62, make_buffer(series), &st);
    EXPECT_EQ(take_error(st), "capacity overflow");
    EXPECT_EQ(r.data, nullptr);
  }
}

// The guard over an `ad`-shaped signature (four vectors) and a flag argument:
// every argument buffer is released exactly once on success, on each lifting
// failure position, on a broken buffer and on a panic in the work.
using SeqArgs = std::tuple<Arg<"high", seq<double>>, Arg<"low", seq<double>>, Arg<"close", seq<double>>,
                           Arg<"volume", seq<double>>>;

// The work returns the four sequence lengths, so a successful call proves each argument was lifted
// whole; panic_kind 1 throws a CoreError and 2 throws a plain int.
ByteBuffer call_four(ByteBuffer a, ByteBuffer b, ByteBuffer c, ByteBuffer d, CallStatus* st, int panic_kind) {
  auto work = [panic_kind](seq<double> h, seq<double> l, seq<double> cl, seq<double> v) -> seq<double> {
    if (panic_kind == 1) throw tessaline::CoreError("capacity overflow");
    if (panic_kind == 2) throw 42;
    return {h.size() + 0.0, l.size() + 0.0, cl.size() + 0.0, v.size() + 0.0};
  };
  // Each Arg pairs a name with a type; the names appear in conversion messages such as "Failed to
  // convert arg 'low'".
  return guarded_call<seq<double>, Arg<"high", seq<double>>, Arg<"low", seq<double>>, Arg<"close", seq<double>>,
                      Arg<"volume", seq<double>>>(st, work, a, b, c, d);
}

TEST(CallGuard, EveryArgumentBufferReleasedOnEveryPath) {
  const char* names[4] = {"high", "low", "close", "volume"};
  struct Case {
    int bad_index;      // -1: none
    int bad_kind;       // 0 negative count, 1 len > capacity
    int panic_kind;     // 0 none, 1 core error, 2 non-standard exception
    std::string error;  // "" success; "*" built from the argument name
  };
  // Three cases with valid arguments: plain success, a core error and an int thrown from the work.
  std::vector<Case> cases = {{-1, 0, 0, ""}, {-1, 0, 1, "capacity overflow"}, {-1, 0, 2, "Unknown panic!"}};
  // For each of the four positions, one case has a negative count and one breaks len <= capacity.
  for (int i = 0; i < 4; ++i) {
    cases.push_back({i, 0, 0, "*"});
    cases.push_back({i, 1, 0, "ByteBuffer length exceeds capacity"});
  }
  for (const Case& c : cases) {
    ReleaseCounter counter;
    std::uint8_t bad_storage[8] = {};
    ByteBuffer bufs[4];
    for (int i = 0; i < 4; ++i) {
      if (i != c.bad_index)
        bufs[i] = make_buffer(f64_seq({1.0, 2.0, 3.0}));
      else
        bufs[i] = c.bad_kind == 0 ? make_buffer({0x80, 0, 0, 0}) : ByteBuffer{4, 8, bad_storage};
    }
    CallStatus st{};
    ByteBuffer r = call_four(bufs[0], bufs[1], bufs[2], bufs[3], &st, c.panic_kind);
    for (int i = 0; i < 4; ++i) {
      if (c.bad_index == i && c.bad_kind == 1) continue;  // never freed: it breaks the rules
      // Valid buffers before and after the failing one must each be released exactly once,
      // including those never lifted.
      EXPECT_EQ(counter.count(bufs[i].data), 1) << "arg " << i << " case " << c.bad_index << "/" << c.panic_kind;
    }
    // The stack storage of a rule-breaking buffer must never reach the release path.
    EXPECT_EQ(counter.count(bad_storage), 0);
    const std::string expected =
        c.error == "*" ? std::string("Failed to convert arg '") + names[c.bad_index] +
                             "':\nout of range integral type conversion attempted"
                       : c.error;
    EXPECT_EQ(take_error(st), expected);
    if (expected.empty()) {
      // Each argument holds three values, so the work returns {3, 3, 3, 3}.
      EXPECT_EQ(contents(r), f64_seq({3, 3, 3, 3}));
      free_buffer(r);
    } else {
      EXPECT_EQ(r.data, nullptr);
      EXPECT_EQ(r.capacity, 0u);
    }
  }
}

// A flag lifts only from 0 or 1; any other byte, including -1, fails with the argument's name, and
// the sequence after it is still released.
TEST(CallGuard, BooleanFlagLifting) {
  struct Case {
    std::int8_t flag;
    std::string error;
    double result;
  };
  const std::vector<Case> cases = {{0, "", 10.0},
                                   {1, "", 11.0},
                                   {2, "Failed to convert arg 'is_call':\nunexpected byte for Boolean", 0.0},
                                   {-1, "Failed to convert arg 'is_call':\nunexpected byte for Boolean", 0.0}};
  for (const Case& c : cases) {
    ReleaseCounter counter;
    ByteBuffer later = make_buffer(f64_seq({1.0}));
    CallStatus st{};
    // Scalars are passed as plain values and the sequence as a buffer; spot 10 plus 1 for true
    // gives 11, and a failure yields the zero value 0.0.
    const double r = guarded_call<double, Arg<"spot", double>, Arg<"is_call", bool>, Arg<"series", seq<double>>>(
        &st, [](double s, bool is_call, seq<double> v) { return s + (is_call ? 1.0 : 0.0) + 0.0 * v.size(); }, 10.0,
        c.flag, later);
    EXPECT_EQ(take_error(st), c.error);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(counter.count(later.data), 1);
  }
}

// A std::exception passes its text through, a CoreError with empty text gives an empty message,
// and anything else gives "Unknown panic!"; each sets code 2 and returns 0.0.
TEST(CallGuard, PanicTextsAndZeroValues) {
  struct Case {
    int kind;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{0, "index out of bounds: the len is 3 but the index is 3"},
                                         {1, ""},
                                         {2, "Unknown panic!"}}) {
    CallStatus st{};
    const double r = guarded_call<double>(&st, [&]() -> double {
      if (c.kind == 0) throw std::out_of_range("index out of bounds: the len is 3 but the index is 3");
      if (c.kind == 1) throw tessaline::CoreError("");
      // A thrown string literal is not a std::exception, so its text is not used.
      throw "no text";
    });
    EXPECT_EQ(st.code, 2);
    EXPECT_EQ(take_error(st), c.error);
    EXPECT_EQ(r, 0.0);
  }
  CallStatus st{};
  // With a void result only the status reports the failure.
  guarded_call<void>(&st, [] { throw tessaline::CoreError("boom"); });
  EXPECT_EQ(take_error(st), "boom");
}

// Results lower into a buffer the caller owns; a result sequence over the count
// limit cannot be serialised and fails the call.
TEST(CallGuard, ResultLowering) {
  // The count 1 comes as four big-endian bytes, then 1.0 as eight big-endian IEEE bytes (0x3FF0
  // followed by six zeros).
  CallStatus st{};
  ByteBuffer r = guarded_call<seq<double>>(&st, [] { return seq<double>{1.0}; });
  EXPECT_EQ(contents(r), (Bytes{0, 0, 0, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  free_buffer(r);
  // 0x7fffffff is the largest count accepted; 0x80000000 = 2147483648 makes sequence_count throw
  // inside the work.
  EXPECT_EQ(tessaline_python::sequence_count(0x7fffffff), 0x7fffffffu);
  r = guarded_call<seq<double>>(&st, [] {
    tessaline_python::sequence_count(std::size_t{0x80000000});
    return seq<double>{};
  });
  EXPECT_EQ(st.code, 2);
  // The message names the rejected count, and the failed call returns a null buffer.
  EXPECT_NE(take_error(st).find("2147483648"), std::string::npos);
  EXPECT_EQ(r.data, nullptr);
}

// The continuation is a plain function pointer that cannot capture, so its (data, result) pairs go
// into this global.
std::vector<std::pair<std::uint64_t, std::int8_t>> g_continuations;

TEST(Futures, ForeignHandlesAreNeverDereferenced) {
  // Handles that point nowhere: any dereference would crash.
  for (std::uint64_t h : {std::uint64_t{0}, std::uint64_t{8}, ~std::uint64_t{0}}) {
    g_continuations.clear();
    // A poll on a foreign handle calls the continuation at once with the caller's data 99 and
    // result 0.
    ffi_tessaline_python_task_future_poll_f64(
        h, [](std::uint64_t data, std::int8_t r) { g_continuations.emplace_back(data, r); }, 99);
    ASSERT_EQ(g_continuations.size(), 1u);
    EXPECT_EQ(g_continuations[0], (std::pair<std::uint64_t, std::int8_t>{99, 0}));
    // Polling with a null continuation must also return without touching the handle.
    ffi_tessaline_python_task_future_poll_f64(h, nullptr, 0);
    ffi_tessaline_python_task_future_cancel_f64(h);
    CallStatus st{};
    // Completing a foreign handle fails with code 2 and a non-empty message, returning the zero
    // value.
    EXPECT_EQ(ffi_tessaline_python_task_future_complete_f64(h, &st), 0.0);
    EXPECT_EQ(st.code, 2);
    EXPECT_NE(take_error(st), "");
    ByteBuffer b = ffi_tessaline_python_task_future_complete_byte_buffer(h, &st);
    EXPECT_EQ(st.code, 2);
    EXPECT_EQ(b.data, nullptr);
    // The message is drained so that the same status can take the next call's error.
    take_error(st);
    ffi_tessaline_python_task_future_complete_void(h, &st);
    EXPECT_EQ(st.code, 2);
    take_error(st);
    ffi_tessaline_python_task_future_free_f64(h);
  }
}

}  // namespace
