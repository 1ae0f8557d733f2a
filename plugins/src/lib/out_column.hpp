#pragma once
// Result columns and fields: building them, and exporting them to the host.
//
// Buffers are allocated once with malloc, large ones 2 MiB-aligned with huge-page
// advice (the host imports them without a copy), and travel into the exported
// Arrow arrays, whose release frees them with free().
//
// Column helpers for bodies:
//   named_float64_column(name, values | optional values)
//   named_uint32_column / named_uint64_column / named_int32_column / named_boolean_column
//   Float64ListBuilder -> float64_list_column
//   struct_column(name, rows, fields)          (fields may be structs themselves)
// and the writers `Float64Writer` etc. that fill a column row by row with no
// allocation per row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/arrow_abi.hpp"

namespace tessaline::plugins {

// ---- types of results and reported fields ---------------------------------

enum class OutKind : std::uint8_t { Float64, UInt32, Int32, UInt64, Boolean, Struct, ListFloat64 };

struct ResultField;

struct TypeSpec {
  OutKind kind = OutKind::Float64;
  std::vector<ResultField> fields;  // Struct only, in order
};

struct ResultField {
  std::string name;
  TypeSpec type;
};

inline TypeSpec float64_type() { return {OutKind::Float64, {}}; }
inline TypeSpec uint32_type() { return {OutKind::UInt32, {}}; }
inline TypeSpec int32_type() { return {OutKind::Int32, {}}; }
inline TypeSpec uint64_type() { return {OutKind::UInt64, {}}; }
inline TypeSpec boolean_type() { return {OutKind::Boolean, {}}; }
inline TypeSpec list_float64_type() { return {OutKind::ListFloat64, {}}; }
inline TypeSpec struct_type(std::vector<ResultField> fields) { return {OutKind::Struct, std::move(fields)}; }

// A heap-held ArrowSchema for `field`, nullable, with its own release that frees
// its strings and children; `private_data` is never null.
ArrowSchema* new_arrow_schema(const ResultField& field);
void delete_arrow_schema(ArrowSchema* s) noexcept;  // release + free the block

// ---- result arrays ----------------------------------------------------------

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<void, FreeDeleter>;

// malloc (posix_memalign for 4 MiB or more) that reports failure as a fault; at
// least one byte, so never null.
Buffer allocate_buffer(std::size_t bytes);
// Room for `count` values of `elem_size` bytes; an unrepresentable size is a fault.
Buffer allocate_array(std::size_t count, std::size_t elem_size);

struct OutColumn;

// One result chunk with its buffers (offset 0 always).
struct OutArray {
  OutKind kind = OutKind::Float64;
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  Buffer validity;  // null when no row is missing (never for Struct)
  Buffer values;    // primitives: values (Boolean: bits); List: int64 offsets
  std::vector<OutColumn> children;  // Struct fields; List: one child "item"
};

struct OutColumn {
  std::string name;
  OutArray array;
  std::size_t length() const { return static_cast<std::size_t>(array.length); }
  TypeSpec type() const;
  ResultField field() const { return {name, type()}; }
};

// Packs validity bits: all rows present until `clear` marks one missing. The
// bitmap is allocated on the first missing row only.
class ValidityWriter {
 public:
  explicit ValidityWriter(std::size_t rows) : rows_(rows) {}
  // Marks a row missing. Inline and without a call once the bitmap exists, so
  // that a row loop around it keeps its values in registers.
  void clear(std::size_t row) {
    if (bytes_ == nullptr) [[unlikely]] reserve();
    bytes_[row >> 3] = static_cast<std::uint8_t>(bytes_[row >> 3] & ~(1u << (row & 7)));
    ++nulls_;
  }
  // Makes the bitmap (every row present) before a loop that may clear rows.
  void reserve();
  std::size_t null_count() const { return nulls_; }
  // The bitmap, or null when no row is missing.
  Buffer finish() {
    if (nulls_ == 0) bits_.reset();
    bytes_ = nullptr;
    return std::move(bits_);
  }
  const std::uint8_t* bits() const { return bytes_; }

 private:
  std::size_t rows_;
  std::size_t nulls_ = 0;
  Buffer bits_;
  std::uint8_t* bytes_ = nullptr;  // bits_, once made
};

// Writes a primitive column of `rows` rows: set(i, v) or set_missing(i).
template <class T, OutKind Kind>
class PrimitiveWriter {
 public:
  explicit PrimitiveWriter(std::size_t rows)
      : rows_(rows), values_(allocate_array(rows, sizeof(T))), data_(static_cast<T*>(values_.get())), validity_(rows) {}
  T* data() { return data_; }
  void set(std::size_t i, T v) { data_[i] = v; }
  void set_missing(std::size_t i) {
    data_[i] = T{};
    validity_.clear(i);
  }
  ValidityWriter& validity() { return validity_; }
  OutColumn finish(std::string name) {
    OutColumn c;
    c.name = std::move(name);
    c.array.kind = Kind;
    c.array.length = static_cast<std::int64_t>(rows_);
    c.array.null_count = static_cast<std::int64_t>(validity_.null_count());
    c.array.validity = validity_.finish();
    c.array.values = std::move(values_);
    return c;
  }

 private:
  std::size_t rows_;
  Buffer values_;
  T* data_;
  ValidityWriter validity_;
};

using Float64Writer = PrimitiveWriter<double, OutKind::Float64>;
using UInt32Writer = PrimitiveWriter<std::uint32_t, OutKind::UInt32>;
using Int32Writer = PrimitiveWriter<std::int32_t, OutKind::Int32>;
using UInt64Writer = PrimitiveWriter<std::uint64_t, OutKind::UInt64>;

class BooleanWriter {
 public:
  explicit BooleanWriter(std::size_t rows);
  void set(std::size_t i, bool v);
  void set_missing(std::size_t i) {
    set(i, false);
    validity_.clear(i);
  }
  OutColumn finish(std::string name);

 private:
  std::size_t rows_;
  Buffer bits_;
  ValidityWriter validity_;
};

// Builds a List(Float64) column one row (one list) at a time.
class Float64ListBuilder {
 public:
  explicit Float64ListBuilder(std::size_t rows_hint = 0, std::size_t values_hint = 0);
  void push_row(std::span<const double> values);
  void push_missing();  // a missing list
  OutColumn finish(std::string name);

 private:
  std::vector<std::int64_t> offsets_;
  std::vector<double> values_;
  std::vector<std::size_t> missing_;  // rows pushed by push_missing
};

OutColumn named_float64_column(std::string name, std::span<const double> values);
OutColumn named_float64_column(std::string name, std::span<const std::optional<double>> values);
OutColumn named_uint32_column(std::string name, std::span<const std::uint32_t> values);
OutColumn named_uint32_column(std::string name, std::span<const std::optional<std::uint32_t>> values);
OutColumn named_int32_column(std::string name, std::span<const std::int32_t> values);
OutColumn named_uint64_column(std::string name, std::span<const std::uint64_t> values);
OutColumn named_boolean_column(std::string name, std::span<const bool> values);
OutColumn named_boolean_column(std::string name, const std::vector<bool>& values);
OutColumn float64_list_column(std::string name, std::span<const std::vector<double>> rows);

// A struct column of `rows` rows from `fields` in order. A field of one row is
// repeated to `rows`; any other length differing from `rows` is the host error
// "lengths don't match: expected struct fields to have given length. given = {},
// field length = {}."; two fields of one name are "duplicate: multiple fields with
// name '{}' found". The struct rows themselves are never missing.
OutColumn struct_column(std::string name, std::size_t rows, std::vector<OutColumn> fields);

// ---- export -----------------------------------------------------------------

// Exports `column` into `*out` (one chunk): builds the new record first, then
// releases what `*out` held, then overwrites it. If building fails, `*out` is left
// exactly as it was.
void export_column(OutColumn column, ColumnExport* out);

// The release callback of every record written by `export_column`. It frees the
// record's holders and the schema, never the chunk arrays' contents (the consumer
// moved them out).
void release_column_export(ColumnExport* record);

// Exports `field` into `*out` in the same way (release the previous content first).
void export_field(const ResultField& field, ArrowSchema* out);

}  // namespace tessaline::plugins
