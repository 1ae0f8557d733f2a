#include "lib/column.hpp"

#include <limits>

#include "lib/errors.hpp"

namespace tessaline::plugins {

Column::Column(Column&& o) noexcept
    : name_(std::move(o.name_)), type_(std::move(o.type_)), chunks_(std::move(o.chunks_)), length_(o.length_) {
  o.chunks_.clear();
  o.length_ = 0;
}

Column& Column::operator=(Column&& o) noexcept {
  if (this != &o) {
    release_chunks();
    name_ = std::move(o.name_);
    type_ = std::move(o.type_);
    chunks_ = std::move(o.chunks_);
    length_ = o.length_;
    o.chunks_.clear();
    o.length_ = 0;
  }
  return *this;
}

void Column::adopt(const ArrowArray& chunk) {
  chunks_.push_back(chunk);  // may throw before ownership moves; the caller then still owns it
  length_ += static_cast<std::size_t>(chunk.length);
}

void Column::release_chunks() noexcept {
  for (ArrowArray& a : chunks_) {
    if (a.release != nullptr) a.release(&a);
  }
  chunks_.clear();
}

namespace {

// A chunk that cannot be taken over, or whose layout contradicts its type, is
// refused before anything reads its buffers.
void check_chunk(const ArrowArray* a, const DataType& type) {
  if (a == nullptr || a->release == nullptr) throw Fault("chunk array is null or released");
  if (a->length < 0 || a->offset < 0 || a->length > std::numeric_limits<std::int64_t>::max() - a->offset)
    throw Fault("chunk array has a negative or overflowing length or offset");
  if (fixed_width_bytes(type) < 0) return;  // opaque to the frame: never read
  if (a->n_buffers != 2 || a->buffers == nullptr) throw Fault("primitive chunk without its two buffers");
  if (a->length > 0 && a->buffers[1] == nullptr) throw Fault("primitive chunk without values");
  if (a->null_count < -1 || a->null_count > a->length) throw Fault("chunk has an impossible null count");
  if (a->null_count > 0 && a->buffers[0] == nullptr)
    throw Fault("chunk reports missing values but has no validity bitmap");
}

void release_chunks_from(const ColumnExport& rec, std::uint64_t first) noexcept {
  if (rec.arrays == nullptr) return;
  for (std::uint64_t k = first; k < rec.chunk_count; ++k) {
    ArrowArray* a = rec.arrays[k];
    if (a != nullptr && a->release != nullptr) a->release(a);
  }
}

void release_record(ColumnExport copy) noexcept {
  if (copy.release != nullptr) copy.release(&copy);
}

// Imports one record. Whatever happens, every chunk array is either owned by the
// returned column or released, and the record's release has been called.
Column import_one(const ColumnExport& rec) {
  const ColumnExport copy = rec;
  std::uint64_t taken = 0;
  try {
    Field field = read_field(copy.schema);
    if (copy.chunk_count == 0) throw Fault("a column needs at least one chunk");
    if (copy.arrays == nullptr) throw Fault("column record without chunk arrays");
    Column col(std::move(field.name), std::move(field.type));
    for (; taken < copy.chunk_count; ++taken) {
      const ArrowArray* a = copy.arrays[taken];
      check_chunk(a, col.type());
      col.adopt(*a);
    }
    release_record(copy);
    return col;
  } catch (...) {
    // Chunks before `taken` went with the column; release the rest ourselves.
    release_chunks_from(copy, taken);
    release_record(copy);
    throw;
  }
}

}  // namespace

void release_column_record(const ColumnExport* record) noexcept {
  const ColumnExport copy = *record;
  release_chunks_from(copy, 0);
  release_record(copy);
}

std::vector<Column> import_columns(const ColumnExport* inputs, std::size_t n) {
  if (n > 0 && inputs == nullptr) throw Fault("input records missing");
  std::vector<Column> cols;
  try {
    cols.reserve(n);
  } catch (...) {
    for (std::size_t j = 0; j < n; ++j) release_column_record(&inputs[j]);
    throw;
  }
  for (std::size_t i = 0; i < n; ++i) {
    try {
      cols.push_back(import_one(inputs[i]));  // cannot throw once import_one returned: room is reserved
    } catch (...) {
      // The host forgets its records after the call: release every record not
      // reached, so nothing it handed over leaks. Record i released itself.
      cols.clear();
      for (std::size_t j = i + 1; j < n; ++j) release_column_record(&inputs[j]);
      throw;
    }
  }
  return cols;
}

[[noreturn]] void raise_dtype_error(const char* expected, const Column& c) {
  raise_error(std::string("invalid series dtype: expected `") + expected + "`, got `" + c.type().short_name +
              "` for series with name `" + c.name() + "`");
}

[[noreturn]] void raise_row_out_of_bounds(std::size_t i, std::size_t len) {
  throw Fault("index: " + std::to_string(i) + " out of bounds for len: " + std::to_string(len));
}

BooleanInput::BooleanInput(const Column& c) : name_(c.name()), length_(c.length()) {
  slices_.reserve(c.chunks().size());
  starts_.reserve(c.chunks().size());
  std::size_t row = 0;
  for (const ArrowArray& a : c.chunks()) {
    if (a.length == 0) continue;
    const auto off = static_cast<std::uint64_t>(a.offset);
    const auto* bits = (a.null_count != 0) ? static_cast<const std::uint8_t*>(a.buffers[0]) : nullptr;
    slices_.push_back(
        {static_cast<const std::uint8_t*>(a.buffers[1]), off, bits, off, static_cast<std::size_t>(a.length)});
    starts_.push_back(row);
    row += static_cast<std::size_t>(a.length);
  }
}

std::optional<bool> BooleanInput::at(std::size_t i) const {
  if (i >= length_) raise_row_out_of_bounds(i, length_);
  const std::size_t k = slice_of_row(starts_, i);
  const Slice& s = slices_[k];
  const std::size_t j = i - starts_[k];
  if (s.validity != nullptr && !bit_is_set(s.validity, s.bit_offset + j)) return std::nullopt;
  return bit_is_set(s.values, s.value_offset + j);
}

}  // namespace tessaline::plugins
