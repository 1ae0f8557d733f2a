#pragma once
// The records of the binding calling contract, laid out as the C structures the
// caller uses: a library-owned byte buffer, a caller-owned byte slice and the
// status record every guarded export reports failures through.
#include <cstdint>

#define TL_EXPORT __attribute__((visibility("default")))

extern "C" {

struct ByteBuffer {
  std::uint64_t capacity;
  std::uint64_t len;
  std::uint8_t* data;
};

struct BorrowedBytes {
  std::int32_t len;
  const std::uint8_t* data;
};

struct CallStatus {
  std::int8_t code;
  ByteBuffer error_buf;
};

}  // extern "C"

namespace tessaline_python {

inline constexpr std::int8_t kStatusFailure = 2;
inline constexpr std::int8_t kStatusCancelled = 3;
inline constexpr std::uint32_t kContractVersion = 30;

}  // namespace tessaline_python
