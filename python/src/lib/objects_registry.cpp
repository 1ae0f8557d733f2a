// The handle table of the streaming objects. A handle is the slot index plus 1
// in its low 32 bits (so 0 is never a handle) and the slot's generation in its
// high 32 bits. Destroying an object advances its slot's generation before the
// slot is reused; a slot whose generation is spent is retired for good, so no
// handle value is ever issued twice.
//
// Slots live in segments of doubling size that are never released, so looking
// up any handle value reads valid memory. Lookups take no lock; registering and
// retiring a handle take the table's mutex briefly.
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "objects.hpp"

namespace tessaline_python::objects {
namespace {

struct Slot {
  std::atomic<std::uint64_t> handle{0};  // the live handle, 0 while free
  std::atomic<const void*> type{nullptr};
  std::atomic<void*> block{nullptr};
  std::uint32_t generation = 0;  // of the next handle; under the mutex
  std::uint32_t next_free = 0;   // free-list link (index + 1, 0 ends); under the mutex
};

constexpr unsigned kFirstSegmentBits = 6;  // segment k holds 64 << k slots
constexpr unsigned kSegments = 27;         // enough for every 32-bit index
constexpr std::uint64_t kMaxSlots = 0xffffffffULL;

struct Table {
  std::array<std::atomic<Slot*>, kSegments> segments{};
  std::atomic<std::uint64_t> size{0};  // slots ever handed out
  std::mutex mutex;
  std::uint32_t free_head = 0;  // index + 1 of the first free slot, 0 if none
};

Table& table() {
  static Table t;  // never destroyed: handles may be checked during exit
  return t;
}

struct Position {
  unsigned segment;
  std::uint64_t offset;
};

Position position(std::uint64_t index) {
  const std::uint64_t j = index + (std::uint64_t{1} << kFirstSegmentBits);
  const unsigned segment = static_cast<unsigned>(std::bit_width(j)) - 1 - kFirstSegmentBits;
  return {segment, j - (std::uint64_t{1} << (segment + kFirstSegmentBits))};
}

Slot* slot_at(Table& t, std::uint64_t index) {
  const Position p = position(index);
  Slot* segment = t.segments[p.segment].load(std::memory_order_acquire);
  return segment == nullptr ? nullptr : segment + p.offset;
}

[[noreturn]] void invalid_handle() { throw Panic(std::string(kInvalidHandleText)); }

}  // namespace

std::uint64_t register_object(const void* type, void* block) {
  Table& t = table();
  const std::lock_guard<std::mutex> guard(t.mutex);
  std::uint64_t index;
  if (t.free_head != 0) {
    index = t.free_head - 1;
    t.free_head = slot_at(t, index)->next_free;
  } else {
    index = t.size.load();
    if (index >= kMaxSlots) throw Panic("capacity overflow");
    const Position p = position(index);
    if (t.segments[p.segment].load() == nullptr) {
      const std::uint64_t count = std::uint64_t{1} << (p.segment + kFirstSegmentBits);
      t.segments[p.segment].store(new Slot[count], std::memory_order_release);
    }
    t.size.store(index + 1);
  }
  Slot* s = slot_at(t, index);
  const std::uint64_t handle = (std::uint64_t{s->generation} << 32) | (index + 1);
  s->type.store(type);
  s->block.store(block);
  s->handle.store(handle);
  return handle;
}

void* lookup_object(std::uint64_t handle, const void* type) {
  Table& t = table();
  const std::uint64_t low = handle & 0xffffffffULL;
  if (low == 0 || low > t.size.load()) invalid_handle();
  Slot* s = slot_at(t, low - 1);
  if (s == nullptr || s->handle.load() != handle || s->type.load() != type) invalid_handle();
  void* block = s->block.load();
  if (block == nullptr) invalid_handle();
  return block;
}

void unregister_object(std::uint64_t handle) noexcept {
  Table& t = table();
  const std::lock_guard<std::mutex> guard(t.mutex);
  const std::uint64_t index = (handle & 0xffffffffULL) - 1;
  Slot* s = slot_at(t, index);
  s->handle.store(0);
  s->block.store(nullptr);
  s->type.store(nullptr);
  if (s->generation == 0xffffffffU) return;  // spent: retired, never reused
  ++s->generation;
  s->next_free = t.free_head;
  t.free_head = static_cast<std::uint32_t>(index + 1);
}

}  // namespace tessaline_python::objects
