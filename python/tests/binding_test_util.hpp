/*
 * Tests use these wrappers to build argument buffers from byte vectors, copy buffers back out and
 * free them, and each wrapper asserts a zero status code. take_error turns a failed status into
 * its message and resets the status so it can be reused. ReleaseCounter installs its static hook
 * for its lifetime through one static pointer, so the most recently constructed counter receives
 * every release until its destructor clears the pointer. The encoders write a float sequence as a
 * big-endian u32 count followed by each double's bit pattern.
 */
#pragma once
// Helpers shared by the binding tests: buffers made through the library's own
// exports, status handling, and a release counter fed by the library's test hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/buffer.hpp"
#include "lib/ffi.hpp"

extern "C" {
ByteBuffer ffi_tessaline_python_bytebuffer_alloc(std::uint64_t size, CallStatus* status);
ByteBuffer ffi_tessaline_python_bytebuffer_from_bytes(BorrowedBytes bytes, CallStatus* status);
void ffi_tessaline_python_bytebuffer_free(ByteBuffer buf, CallStatus* status);
ByteBuffer ffi_tessaline_python_bytebuffer_reserve(ByteBuffer buf, std::uint64_t additional, CallStatus* status);
std::uint32_t ffi_tessaline_python_linkwell_contract_version();
}

namespace tl_test {

using Bytes = std::vector<std::uint8_t>;

inline ByteBuffer make_buffer(const Bytes& bytes) {
  CallStatus st{};
  ByteBuffer b = ffi_tessaline_python_bytebuffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &st);
  EXPECT_EQ(st.code, 0);
  return b;
}

// An empty buffer yields an empty vector without reading `data`.
inline Bytes contents(const ByteBuffer& b) { return b.len == 0 ? Bytes{} : Bytes(b.data, b.data + b.len); }

inline void free_buffer(const ByteBuffer& b) {
  CallStatus st{};
  ffi_tessaline_python_bytebuffer_free(b, &st);
  EXPECT_EQ(st.code, 0);
}

// The failure text of a status (and releases its buffer); "" on success.
inline std::string take_error(CallStatus& st) {
  if (st.code == 0) return "";
  // The message is copied out of the error buffer before that buffer is freed; the status is then
  // reset, so a second call on it returns "".
  std::string msg(reinterpret_cast<const char*>(st.error_buf.data), st.error_buf.len);
  free_buffer(st.error_buf);
  st = CallStatus{};
  return msg;
}

// Counts releases per storage pointer while alive.
class ReleaseCounter {
 public:
  ReleaseCounter() {
    instance() = this;
    tessaline_python::testing::set_release_hook(&hook);
  }
  ~ReleaseCounter() {
    tessaline_python::testing::set_release_hook(nullptr);
    instance() = nullptr;
  }
  int count(const std::uint8_t* p) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = counts_.find(p);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  static ReleaseCounter*& instance() {
    static ReleaseCounter* p = nullptr;
    return p;
  }
  // The library calls this on each release; it does nothing while no counter is alive and locks so
  // the counts stay consistent with count().
  static void hook(const std::uint8_t* p) {
    if (ReleaseCounter* self = instance()) {
      std::lock_guard<std::mutex> lock(self->mu_);
      ++self->counts_[p];
    }
  }
  mutable std::mutex mu_;
  std::map<const std::uint8_t*, int> counts_;
};

// Big-endian encoders for hand-made argument bytes.
inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_f64(Bytes& out, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  // The double's raw bits are copied through memcpy and written most significant byte first, e.g.
  // 1.0 as 3F F0 00 00 00 00 00 00.
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(u >> s));
}
inline Bytes f64_seq(const std::vector<double>& v) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(v.size()));
  for (double x : v) put_f64(out, x);
  return out;
}

}  // namespace tl_test
