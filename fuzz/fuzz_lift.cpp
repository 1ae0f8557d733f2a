// Fuzz target for value lifting: arbitrary bytes go through the real call guard
// as an argument of each interface type. A lift either fails with the
// argument-conversion message or succeeds, and then lowering the value must give
// back exactly the bytes that were read (every form here is canonical).
// Not part of the CMake build. From the repository root:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
//     -Ipython/src -Icore/src fuzz/fuzz_lift.cpp python/src/lib/buffer.cpp python/src/lib/contract.cpp \
//     core/src/utils/error.cpp -o build/fuzz/fuzz_lift
//   mkdir -p build/fuzz/work && build/fuzz/fuzz_lift -max_total_time=60 build/fuzz/work fuzz/corpus/lift
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/guard.hpp"
#include "lib/interface.hpp"

extern "C" {
ByteBuffer ffi_tessaline_python_bytebuffer_from_bytes(BorrowedBytes bytes, CallStatus* status);
void ffi_tessaline_python_bytebuffer_free(ByteBuffer buf, CallStatus* status);
ByteBuffer ffi_tessaline_python_bytebuffer_reserve(ByteBuffer buf, std::uint64_t additional, CallStatus* status);
}

namespace {

using namespace tessaline_python;
using namespace tessaline_python::types;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

ByteBuffer make(const std::uint8_t* data, std::size_t size) {
  CallStatus st{};
  ByteBuffer b = ffi_tessaline_python_bytebuffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(size), size ? data : nullptr}, &st);
  check(st.code == 0);
  return b;
}

void free_buffer(ByteBuffer b) {
  CallStatus st{};
  ffi_tessaline_python_bytebuffer_free(b, &st);
  check(st.code == 0);
}

template <class T>
void lift_round_trip(const std::uint8_t* data, std::size_t size) {
  CallStatus st{};
  ByteBuffer out = guarded_call<T, Arg<"value", T>>(&st, [](T v) { return v; }, make(data, size));
  if (st.code == 0) {
    check(out.len == size);
    check(size == 0 || std::memcmp(out.data, data, size) == 0);
    free_buffer(out);
    return;
  }
  check(st.code == 2 && out.data == nullptr && out.capacity == 0);
  const std::string_view msg(reinterpret_cast<const char*>(st.error_buf.data), st.error_buf.len);
  check(msg.substr(0, 29) == "Failed to convert arg 'value'");
  free_buffer(st.error_buf);
}

// Two buffers, the second never reached when the first fails: both released.
void two_arguments(const std::uint8_t* data, std::size_t size) {
  const std::size_t cut = size / 2;
  CallStatus st{};
  ByteBuffer out = guarded_call<seq<f64>, Arg<"high", seq<f64>>, Arg<"low", seq<bool>>>(
      &st, [](seq<f64> h, seq<bool> l) { return seq<f64>(h.size() < l.size() ? h.size() : l.size(), 0.0); },
      make(data, cut), make(data + cut, size - cut));
  if (st.code == 0)
    free_buffer(out);
  else
    free_buffer(st.error_buf);
}

void reserve(const std::uint8_t* data, std::size_t size) {
  std::uint64_t additional = 0;
  std::memcpy(&additional, data, size < 8 ? size : 8);
  // Either a modest growth or one that must fail as "capacity overflow" before
  // allocating; sizes in between would only test the allocator.
  if (data[0] & 1)
    additional |= std::uint64_t{1} << 63;
  else
    additional &= 0xFFFFF;
  CallStatus st{};
  ByteBuffer b = ffi_tessaline_python_bytebuffer_reserve(make(data, size), additional, &st);
  if (st.code == 0) {
    check(b.capacity - b.len >= additional);
    check(std::memcmp(b.data, data, size) == 0);
    free_buffer(b);
  } else {
    free_buffer(st.error_buf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 12) {
    case 0: lift_round_trip<seq<f64>>(body, n); break;
    case 1: lift_round_trip<seq<u64>>(body, n); break;
    case 2: lift_round_trip<seq<boolean>>(body, n); break;
    case 3: lift_round_trip<seq<seq<f64>>>(body, n); break;
    case 4: lift_round_trip<opt<u32>>(body, n); break;
    case 5: lift_round_trip<text>(body, n); break;
    case 6: two_arguments(body, n); break;
    case 7: if (n > 0) reserve(body, n); break;
    case 8: lift_round_trip<SwissMode>(body, n); break;
    case 9: lift_round_trip<GaussianHmmParamsPy>(body, n); break;
    case 10: lift_round_trip<GeometricNextResult>(body, n); break;
    case 11: lift_round_trip<seq<HurstFeaturesResult>>(body, n); break;
  }
  return 0;
}
