#pragma once
// The records that cross the boundary to the Polars host: the two structs of the
// Arrow C data interface (the published, stable ABI, declared here from its
// definition) and the host's column record that bundles one column.
#include <cstddef>
#include <cstdint>

// Symbols the host looks up by name must be visible despite -fvisibility=hidden.
#define TESSALINE_EXPORT __attribute__((visibility("default")))

namespace tessaline::plugins {

extern "C" {

// One field: name, type (the format string) and children for nested types.
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  std::int64_t flags;
  std::int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;
  void (*release)(ArrowSchema*);
  void* private_data;
};

// One chunk of data: buffers and children, with its own release callback.
struct ArrowArray {
  std::int64_t length;
  std::int64_t null_count;
  std::int64_t offset;
  std::int64_t n_buffers;
  std::int64_t n_children;
  const void** buffers;
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

// The host's column record (version 0): a schema and the chunk arrays of one column.
// The consumer moves every chunk array out, then calls `release` on the record.
struct ColumnExport {
  ArrowSchema* schema;
  ArrowArray** arrays;
  std::uint64_t chunk_count;
  void (*release)(ColumnExport*);
  void* private_data;
};

}  // extern "C"

inline constexpr std::int64_t kArrowFlagDictionaryOrdered = 1;
inline constexpr std::int64_t kArrowFlagNullable = 2;
inline constexpr std::int64_t kArrowFlagMapKeysSorted = 4;

static_assert(sizeof(ArrowSchema) == 72);
static_assert(sizeof(ArrowArray) == 80);
static_assert(sizeof(ColumnExport) == 40);

}  // namespace tessaline::plugins
