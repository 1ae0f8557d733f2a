#pragma once
// Input columns: taking over the host's column records, and typed read-only views
// of the columns that a plug-in uses.
//
// A `Column` owns the chunk arrays it took over and calls each one's Arrow release
// when it goes away. Views (`Float64Input`, `UInt32Input`, `BooleanInput`) point into
// the chunks in place; nothing is copied. Zero-length chunks are left out of the
// views, so their (possibly dangling) buffers are never read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arrow_abi.hpp"
#include "lib/datatype.hpp"

namespace tessaline::plugins {

class Column {
 public:
  Column(std::string name, DataType type) : name_(std::move(name)), type_(std::move(type)) {}
  ~Column() { release_chunks(); }
  Column(Column&& o) noexcept;
  Column& operator=(Column&& o) noexcept;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

  const std::string& name() const { return name_; }
  const DataType& type() const { return type_; }
  std::size_t length() const { return length_; }
  const std::vector<ArrowArray>& chunks() const { return chunks_; }

  // Takes over a chunk: from now on this column calls its release.
  void adopt(const ArrowArray& chunk);

 private:
  void release_chunks() noexcept;
  std::string name_;
  DataType type_;
  std::vector<ArrowArray> chunks_;
  std::size_t length_ = 0;
};

// Takes over the `n` host records in order. On the first record that cannot be
// imported, everything is released (the columns made so far, every chunk array not
// yet taken over and every remaining record) and a Fault is thrown.
std::vector<Column> import_columns(const ColumnExport* inputs, std::size_t n);

// Releases a host record that is not imported: its chunk arrays, then the record.
void release_column_record(const ColumnExport* record) noexcept;

// One non-empty chunk of a primitive column, read in place. `values` already points
// at the chunk's first row; `validity` is null when the chunk has no missing row,
// else the bitmap's base with the first row at bit `bit_offset`.
template <class T>
struct ChunkSlice {
  const T* values;
  const std::uint8_t* validity;
  std::uint64_t bit_offset;
  std::size_t length;
};

inline bool bit_is_set(const std::uint8_t* bits, std::uint64_t i) { return (bits[i >> 3] >> (i & 7)) & 1u; }

// A typed view of a primitive column over all its chunks.
template <class T, TypeKind Kind, const char* Expected>
class PrimitiveInput {
 public:
  using value_type = T;
  static constexpr TypeKind kKind = Kind;
  static constexpr const char* kExpected = Expected;

  explicit PrimitiveInput(const Column& c);

  std::string_view name() const { return name_; }
  std::size_t length() const { return length_; }
  const std::vector<ChunkSlice<T>>& slices() const { return slices_; }

  // The value at row i (absent when missing). Throws a Fault past the end with the
  // text "index: {i} out of bounds for len: {len}".
  std::optional<T> at(std::size_t i) const;

 private:
  std::string_view name_;
  std::size_t length_ = 0;
  std::vector<ChunkSlice<T>> slices_;
  std::vector<std::size_t> starts_;  // first row of each slice
};

inline constexpr char kFloat64Name[] = "Float64";
inline constexpr char kUInt32Name[] = "UInt32";

using Float64Input = PrimitiveInput<double, TypeKind::Float64, kFloat64Name>;
using UInt32Input = PrimitiveInput<std::uint32_t, TypeKind::UInt32, kUInt32Name>;

// A view of a Boolean column; values are bits like the validity.
class BooleanInput {
 public:
  static constexpr TypeKind kKind = TypeKind::Boolean;
  static constexpr const char* kExpected = "Boolean";
  struct Slice {
    const std::uint8_t* values;
    std::uint64_t value_offset;
    const std::uint8_t* validity;
    std::uint64_t bit_offset;
    std::size_t length;
  };
  explicit BooleanInput(const Column& c);
  std::string_view name() const { return name_; }
  std::size_t length() const { return length_; }
  const std::vector<Slice>& slices() const { return slices_; }
  std::optional<bool> at(std::size_t i) const;

 private:
  std::string_view name_;
  std::size_t length_ = 0;
  std::vector<Slice> slices_;
  std::vector<std::size_t> starts_;
};

// The column viewed as `Input`'s type, or the type error for the host:
// "invalid series dtype: expected `Float64`, got `{}` for series with name `{}`".
template <class Input>
Input expect_column_type(const Column& c);

[[noreturn]] void raise_dtype_error(const char* expected, const Column& c);
[[noreturn]] void raise_row_out_of_bounds(std::size_t i, std::size_t len);

// ---- implementation -------------------------------------------------------

template <class T, TypeKind Kind, const char* Expected>
PrimitiveInput<T, Kind, Expected>::PrimitiveInput(const Column& c) : name_(c.name()), length_(c.length()) {
  slices_.reserve(c.chunks().size());
  starts_.reserve(c.chunks().size());
  std::size_t row = 0;
  for (const ArrowArray& a : c.chunks()) {
    if (a.length == 0) continue;
    const auto off = static_cast<std::uint64_t>(a.offset);
    const auto* base = static_cast<const T*>(a.buffers[1]);
    const auto* bits = (a.null_count != 0) ? static_cast<const std::uint8_t*>(a.buffers[0]) : nullptr;
    slices_.push_back({base + off, bits, off, static_cast<std::size_t>(a.length)});
    starts_.push_back(row);
    row += static_cast<std::size_t>(a.length);
  }
}

template <class Starts>
inline std::size_t slice_of_row(const Starts& starts, std::size_t i) {
  // Last slice whose first row is <= i.
  std::size_t lo = 0, hi = starts.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (starts[mid] <= i) lo = mid; else hi = mid;
  }
  return lo;
}

template <class T, TypeKind Kind, const char* Expected>
std::optional<T> PrimitiveInput<T, Kind, Expected>::at(std::size_t i) const {
  if (i >= length_) raise_row_out_of_bounds(i, length_);
  const std::size_t k = slice_of_row(starts_, i);
  const ChunkSlice<T>& s = slices_[k];
  const std::size_t j = i - starts_[k];
  if (s.validity != nullptr && !bit_is_set(s.validity, s.bit_offset + j)) return std::nullopt;
  return s.values[j];
}

template <class Input>
Input expect_column_type(const Column& c) {
  if (c.type().kind != Input::kKind) raise_dtype_error(Input::kExpected, c);
  return Input(c);
}

}  // namespace tessaline::plugins
