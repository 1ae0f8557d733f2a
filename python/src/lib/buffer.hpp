#pragma once
// Byte-buffer primitives of the binding library: the validity rules, storage
// allocation and release, the two failure kinds a call can raise, and the
// growing writer that becomes a result buffer without a copy.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "ffi.hpp"

namespace tessaline_python {

// A failure that ends the call with status 2 and exactly this text.
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that cannot be decoded from an argument; the call guard prefixes the
// argument's name ("Failed to convert arg '{}':\n{}").
class LiftError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kMaxCapacity = 0x7fffffffffffffffULL;

// The all-zero buffer: capacity 0, len 0, data null.
inline ByteBuffer empty_buffer() noexcept { return ByteBuffer{0, 0, nullptr}; }

// Empty string when the buffer keeps the rules, else the text of the first
// rule it breaks.
const char* buffer_fault(const ByteBuffer& b) noexcept;

// Throws Panic with the text of the first broken rule.
void validate(const ByteBuffer& b);

// Releases the storage of a valid buffer (nothing when capacity is 0).
void release_storage(const ByteBuffer& b) noexcept;

// Releases a buffer only if it keeps the rules; an invalid one cannot be freed
// safely and is left alone.
void release_if_valid(const ByteBuffer& b) noexcept;

// Asks the kernel for huge pages under a block of 4 MiB or more, before it is
// first written (only advice).
void prefer_huge_pages(void* p, std::size_t bytes) noexcept;

// New buffers; a size above 2^63 - 1 throws "capacity overflow".
ByteBuffer alloc_zeroed(std::uint64_t size);
ByteBuffer copy_bytes(const std::uint8_t* data, std::size_t len);

// Takes `b` over and returns a buffer with the same bytes and at least
// `additional` free bytes after len. `b` must already be validated.
ByteBuffer grow_buffer(ByteBuffer b, std::uint64_t additional);

// The big-endian bytes of an unsigned number at p: one swapped store, not a
// store per byte (which the compiler reloads a writer's fields around, since a
// byte store may alias them).
template <class U>
void store_be(std::uint8_t* p, U v) {
  static_assert(std::is_unsigned_v<U>);
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  if constexpr (std::endian::native == std::endian::little && sizeof(U) == 8)
    v = __builtin_bswap64(v);
  else if constexpr (std::endian::native == std::endian::little && sizeof(U) == 4)
    v = __builtin_bswap32(v);
  else if constexpr (std::endian::native == std::endian::little && sizeof(U) == 2)
    v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof(U));
}

// Appends bytes to a malloc'ed block; release() hands the block over as a
// ByteBuffer (capacity = storage held, len = bytes written).
class ByteWriter {
 public:
  ByteWriter() = default;
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;
  ~ByteWriter();

  void reserve(std::size_t extra);
  void put(std::uint8_t b) {
    if (len_ == cap_) reserve(1);
    data_[len_++] = b;
  }
  void put_bytes(const std::uint8_t* p, std::size_t n);
  template <class U>
  void put_be(U v) {
    if (cap_ - len_ < sizeof(U)) reserve(sizeof(U));
    store_be(data_ + len_, v);
    len_ += sizeof(U);
  }
  // n more bytes at the end, returned for the caller to fill.
  std::uint8_t* extend(std::size_t n) {
    reserve(n);
    std::uint8_t* at = data_ + len_;
    len_ += n;
    return at;
  }
  std::size_t size() const { return len_; }
  const std::uint8_t* data() const { return data_; }
  // The written bytes as a buffer the caller owns; the writer is left empty.
  ByteBuffer release() noexcept {
    if (data_ == nullptr) return empty_buffer();
    const ByteBuffer out{cap_, len_, data_};
    data_ = nullptr;
    len_ = cap_ = 0;
    return out;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

namespace testing {
// Called with the data pointer of every storage block the library releases.
// Test-only: lets a test count that each argument buffer is freed exactly once.
using ReleaseHook = void (*)(const std::uint8_t* data);
void set_release_hook(ReleaseHook hook) noexcept;
}  // namespace testing

}  // namespace tessaline_python
