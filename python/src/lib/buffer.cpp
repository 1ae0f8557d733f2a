/*
 * Implements the buffer rules and storage declared in buffer.hpp. buffer_fault returns the text of
 * the first broken rule, and validate and release_if_valid act on it. The allocators build buffers
 * with calloc or malloc. grow_buffer and ByteWriter::reserve enlarge storage by doubling, with a
 * floor of 8 bytes, and advise huge pages for large blocks. Allocation failures throw Panic, and
 * release_storage calls the test hook, if one is set, before freeing.
 */
#include "buffer.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tessaline_python {

namespace {

std::atomic<testing::ReleaseHook> g_release_hook{nullptr};

[[noreturn]] void allocation_failed(std::size_t bytes) {
  throw Panic("memory allocation of " + std::to_string(bytes) + " bytes failed");
}

}  // namespace

void prefer_huge_pages(void* p, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kPage = 4096;
  // Blocks under 4 MiB get no advice.
  if (bytes < (std::size_t{4} << 20)) return;
  // Rounds the start up and the end down to page boundaries, so only whole pages inside the block
  // are advised; p = 0x1010 gives from = 0x2000.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void testing::set_release_hook(ReleaseHook hook) noexcept {
  g_release_hook.store(hook, std::memory_order_relaxed);
}

const char* buffer_fault(const ByteBuffer& b) noexcept {
  if (b.data != nullptr && b.len > b.capacity) return "ByteBuffer length exceeds capacity";
  if (b.data == nullptr && b.capacity != 0) return "null ByteBuffer had non-zero capacity";
  if (b.data == nullptr && b.len != 0) return "null ByteBuffer had non-zero length";
  return "";
}

void validate(const ByteBuffer& b) {
  const char* fault = buffer_fault(b);
  if (*fault != '\0') throw Panic(fault);
}

void release_storage(const ByteBuffer& b) noexcept {
  // Capacity 0 means no storage, as in the empty buffer, so neither the hook nor free runs.
  if (b.capacity == 0) return;
  if (auto hook = g_release_hook.load(std::memory_order_relaxed)) hook(b.data);
  std::free(b.data);
}

void release_if_valid(const ByteBuffer& b) noexcept {
  if (*buffer_fault(b) == '\0') release_storage(b);
}

ByteBuffer alloc_zeroed(std::uint64_t size) {
  if (size > kMaxCapacity) throw Panic("capacity overflow");
  if (size == 0) return empty_buffer();
  void* p = std::calloc(size, 1);
  if (p == nullptr) allocation_failed(size);
  return ByteBuffer{size, size, static_cast<std::uint8_t*>(p)};
}

ByteBuffer copy_bytes(const std::uint8_t* data, std::size_t len) {
  if (len == 0) return empty_buffer();
  void* p = std::malloc(len);
  if (p == nullptr) allocation_failed(len);
  std::memcpy(p, data, len);
  return ByteBuffer{len, len, static_cast<std::uint8_t*>(p)};
}

ByteBuffer grow_buffer(ByteBuffer b, std::uint64_t additional) {
  // The subtraction cannot wrap because the caller has validated len <= capacity. When there is
  // already room, b is returned unchanged.
  if (b.capacity - b.len >= additional) return b;
  // The buffer is ours from here on: release it if growing fails.
  struct Guard {
    ByteBuffer* b;
    ~Guard() {
      if (b) release_storage(*b);
    }
  } guard{&b};
  std::uint64_t need;
  if (__builtin_add_overflow(b.len, additional, &need)) throw Panic("capacity overflow");
  std::uint64_t cap = need;
  // Checking capacity against kMaxCapacity keeps 2 * capacity within 64 bits. For example, len 10,
  // capacity 16 and additional 10 give need 20, so cap becomes 32.
  if (b.capacity <= kMaxCapacity && 2 * b.capacity > cap) cap = 2 * b.capacity;
  if (cap < 8) cap = 8;
  if (cap > kMaxCapacity) throw Panic("capacity overflow");
  void* p = b.capacity == 0 ? std::malloc(cap) : std::realloc(b.data, cap);
  if (p == nullptr) allocation_failed(cap);
  prefer_huge_pages(p, cap);
  // On success realloc has taken over the old block, so the guard must no longer release it.
  guard.b = nullptr;
  return ByteBuffer{cap, b.len, static_cast<std::uint8_t*>(p)};
}

ByteWriter::~ByteWriter() { std::free(data_); }

void ByteWriter::reserve(std::size_t extra) {
  if (cap_ - len_ >= extra) return;
  std::size_t need;
  if (__builtin_add_overflow(len_, extra, &need) || need > kMaxCapacity) throw Panic("capacity overflow");
  std::size_t cap = cap_ * 2 > need ? cap_ * 2 : need;
  if (cap < 8) cap = 8;
  // If doubling passes the limit, the capacity falls back to the exact need, which has already
  // been checked against kMaxCapacity.
  if (cap > kMaxCapacity) cap = need;
  void* p = data_ == nullptr ? std::malloc(cap) : std::realloc(data_, cap);
  if (p == nullptr) allocation_failed(cap);
  prefer_huge_pages(p, cap);
  data_ = static_cast<std::uint8_t*>(p);
  cap_ = cap;
}

void ByteWriter::put_bytes(const std::uint8_t* p, std::size_t n) {
  // Returning early keeps a null p with n equal to 0 away from memcpy.
  if (n == 0) return;
  reserve(n);
  std::memcpy(data_ + len_, p, n);
  len_ += n;
}

}  // namespace tessaline_python
