/*
 * Builds result columns in malloc-owned buffers and hands them to the host through the Arrow C
 * data interface. The writers and named_* helpers fill a value buffer, and a validity bitmap only
 * once some row is missing. Float64ListBuilder gathers offsets and values, and struct_column
 * checks field lengths and names and stretches one-row fields. export_column turns an OutColumn
 * into an ArrowSchema built from its field() and an ArrowArray tree whose holders take over the
 * buffers. Every export step builds its new content before it touches the output record.
 */
#include "lib/out_column.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_set>

#include "lib/errors.hpp"
#include "utils/numeric.hpp"

namespace tessaline::plugins {

// ---- buffers ------------------------------------------------------------------

namespace {

// Buffers from this size on are placed on 2 MiB boundaries and offered to the
// kernel for huge pages: a 10-million-row result then faults in 2 MiB pages
// instead of 4 KiB ones. They are still freed with free(). Smaller ones take a
// plain malloc: the C library gives each such block fresh pages (zeroed by the
// kernel on first touch) only until its adaptive threshold has grown past the
// size, which it does up to 32 MiB; from then on a result of the size of one
// just freed reuses those pages. An aligned request carries its alignment on
// top of the size, so it would always stay above that threshold.
constexpr std::size_t kHugeThreshold = std::size_t{32} << 20;
// A power of two, as posix_memalign requires. Sizes are rounded up to whole multiples of it so
// madvise covers only whole huge pages.
constexpr std::size_t kHugeAlign = std::size_t{2} << 20;

}  // namespace

// Returns a Buffer whose deleter calls free(), which fits both the posix_memalign and the malloc
// path.
Buffer allocate_buffer(std::size_t bytes) {
  if (bytes >= kHugeThreshold) {
    // Rejects sizes whose rounding below would wrap past SIZE_MAX to a small number.
    if (bytes > SIZE_MAX - kHugeAlign) throw std::bad_alloc();
    // For example, 32 MiB plus one byte rounds up to 34 MiB.
    const std::size_t rounded = (bytes + kHugeAlign - 1) & ~(kHugeAlign - 1);  // whole huge pages
    void* p = nullptr;
    if (posix_memalign(&p, kHugeAlign, rounded) != 0 || p == nullptr) throw std::bad_alloc();
    // Only advice: a kernel without transparent huge pages keeps small ones.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
    return Buffer(p);
  }
  // A zero-byte request takes one byte, so a zero-row column still gets a non-null buffer.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return Buffer(p);
}

// The product count * elem_size is formed only after check_allocation has seen both factors.
Buffer allocate_array(std::size_t count, std::size_t elem_size) {
  check_allocation(count, elem_size);
  return allocate_buffer(count * elem_size);
}

// Calling it again is a no-op, so clear() can call it on every first miss and a caller can call it
// ahead of a loop.
void ValidityWriter::reserve() {
  if (bytes_ != nullptr) return;
  // One byte per eight rows, plus one: 16 rows take 3 bytes and 0 rows take 1. 0xFF then marks
  // every row present, bits past rows_ included.
  const std::size_t bytes = rows_ / 8 + 1;
  bits_ = allocate_buffer(bytes);
  std::memset(bits_.get(), 0xFF, bytes);
  bytes_ = static_cast<std::uint8_t*>(bits_.get());
}

// The value bits start zeroed, so a row never passed to set() reads false.
BooleanWriter::BooleanWriter(std::size_t rows) : rows_(rows), bits_(allocate_buffer(rows / 8 + 1)), validity_(rows) {
  std::memset(bits_.get(), 0, rows / 8 + 1);
}

void BooleanWriter::set(std::size_t i, bool v) {
  auto* b = static_cast<std::uint8_t*>(bits_.get());
  // Arrow's bit order, lowest bit first: row 10 is byte 1, mask 0x04.
  const auto m = static_cast<std::uint8_t>(1u << (i & 7));
  b[i >> 3] = static_cast<std::uint8_t>(v ? (b[i >> 3] | m) : (b[i >> 3] & ~m));
}

// The validity buffer is null when no row was marked missing, and null_count is read before
// finish() hands the bitmap over.
OutColumn BooleanWriter::finish(std::string name) {
  OutColumn c;
  c.name = std::move(name);
  c.array.kind = OutKind::Boolean;
  c.array.length = static_cast<std::int64_t>(rows_);
  c.array.null_count = static_cast<std::int64_t>(validity_.null_count());
  c.array.validity = validity_.finish();
  c.array.values = std::move(bits_);
  return c;
}

// ---- column helpers -------------------------------------------------------------

namespace {

// Copies the whole span in one memcpy. The column has no missing rows, so its validity stays null.
template <class Writer, class T>
OutColumn from_values(std::string name, std::span<const T> values) {
  Writer w(values.size());
  // An empty span skips the copy, since its data pointer need not point anywhere.
  if (!values.empty()) std::memcpy(w.data(), values.data(), values.size() * sizeof(T));
  return w.finish(std::move(name));
}

// Each empty optional becomes a zeroed value with its validity bit cleared. The bitmap is
// allocated only at the first such row.
template <class Writer, class T>
OutColumn from_optionals(std::string name, std::span<const std::optional<T>> values) {
  Writer w(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) w.set(i, *values[i]); else w.set_missing(i);
  }
  return w.finish(std::move(name));
}

}  // namespace

OutColumn named_float64_column(std::string name, std::span<const double> values) {
  return from_values<Float64Writer>(std::move(name), values);
}
OutColumn named_float64_column(std::string name, std::span<const std::optional<double>> values) {
  return from_optionals<Float64Writer>(std::move(name), values);
}
OutColumn named_uint32_column(std::string name, std::span<const std::uint32_t> values) {
  return from_values<UInt32Writer>(std::move(name), values);
}
OutColumn named_uint32_column(std::string name, std::span<const std::optional<std::uint32_t>> values) {
  return from_optionals<UInt32Writer>(std::move(name), values);
}
OutColumn named_int32_column(std::string name, std::span<const std::int32_t> values) {
  return from_values<Int32Writer>(std::move(name), values);
}
OutColumn named_uint64_column(std::string name, std::span<const std::uint64_t> values) {
  return from_values<UInt64Writer>(std::move(name), values);
}
OutColumn named_boolean_column(std::string name, std::span<const bool> values) {
  BooleanWriter w(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) w.set(i, values[i]);
  return w.finish(std::move(name));
}
// A vector<bool> is bit-packed and cannot be viewed as a span of bool, so it is read element by
// element.
OutColumn named_boolean_column(std::string name, const std::vector<bool>& values) {
  BooleanWriter w(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) w.set(i, values[i]);
  return w.finish(std::move(name));
}

// offsets_ always holds one more entry than there are rows. Its leading 0 is the start of row 0.
Float64ListBuilder::Float64ListBuilder(std::size_t rows_hint, std::size_t values_hint) {
  offsets_.reserve(rows_hint + 1);
  values_.reserve(values_hint);
  offsets_.push_back(0);
}

// Each row appends its end offset: rows [1,2], [], [3] give offsets 0, 2, 2, 3.
void Float64ListBuilder::push_row(std::span<const double> values) {
  values_.insert(values_.end(), values.begin(), values.end());
  offsets_.push_back(static_cast<std::int64_t>(values_.size()));
}

void Float64ListBuilder::push_missing() {
  // offsets_.size() - 1 is the index of the row about to be added. That row is then an empty list
  // whose validity bit finish() clears.
  missing_.push_back(offsets_.size() - 1);
  offsets_.push_back(static_cast<std::int64_t>(values_.size()));
}

OutColumn Float64ListBuilder::finish(std::string name) {
  // The leading offset is not a row, so the count is one less than the offsets.
  const std::size_t rows = offsets_.size() - 1;
  // The flattened values become the single child column "item", without missing entries.
  OutColumn item = named_float64_column("item", values_);
  OutColumn c;
  c.name = std::move(name);
  c.array.kind = OutKind::ListFloat64;
  c.array.length = static_cast<std::int64_t>(rows);
  ValidityWriter validity(rows);
  for (const std::size_t row : missing_) validity.clear(row);
  c.array.null_count = static_cast<std::int64_t>(validity.null_count());
  c.array.validity = validity.finish();
  // The offsets are copied into a malloc buffer because exported buffers are released with free(),
  // not by the vector.
  c.array.values = allocate_array(offsets_.size(), sizeof(std::int64_t));
  std::memcpy(c.array.values.get(), offsets_.data(), offsets_.size() * sizeof(std::int64_t));
  c.array.children.push_back(std::move(item));
  return c;
}

OutColumn float64_list_column(std::string name, std::span<const std::vector<double>> rows) {
  std::size_t total = 0;
  for (const auto& r : rows) total += r.size();
  Float64ListBuilder b(rows.size(), total);
  for (const auto& r : rows) b.push_row(r);
  return b.finish(std::move(name));
}

// Only a struct carries field types, recursively from its children. A List's "item" child is added
// by the schema code instead.
TypeSpec OutColumn::type() const {
  TypeSpec t{array.kind, {}};
  if (array.kind == OutKind::Struct) {
    t.fields.reserve(array.children.size());
    for (const OutColumn& c : array.children) t.fields.push_back(c.field());
  }
  return t;
}

namespace {

// Byte width of the fixed-width kinds. Every other kind gets 0 and is handled separately by
// repeat_first_row.
std::size_t value_bytes(OutKind k) {
  switch (k) {
    case OutKind::Float64:
    case OutKind::UInt64: return 8;
    case OutKind::UInt32:
    case OutKind::Int32: return 4;
    default: return 0;
  }
}

// The one-row column `c` repeated to `rows` rows.
OutColumn repeat_first_row(OutColumn c, std::size_t rows) {
  OutArray& a = c.array;
  // Row 0 is missing when a bitmap exists and its lowest bit is clear. A column without a bitmap
  // has no missing row.
  const bool missing = a.validity && !((*static_cast<const std::uint8_t*>(a.validity.get())) & 1u);
  OutArray r;
  r.kind = a.kind;
  r.length = static_cast<std::int64_t>(rows);
  switch (a.kind) {
    case OutKind::Float64:
    case OutKind::UInt64:
    case OutKind::UInt32:
    case OutKind::Int32: {
      const std::size_t w = value_bytes(a.kind);
      r.values = allocate_array(rows, w);
      auto* dst = static_cast<char*>(r.values.get());
      // Copies the first value's w bytes once per row.
      for (std::size_t i = 0; i < rows; ++i) std::memcpy(dst + i * w, a.values.get(), w);
      break;
    }
    case OutKind::Boolean: {
      // The single bit of row 0 is spread over whole bytes, 0xFF or 0x00, for all rows.
      const bool v = (*static_cast<const std::uint8_t*>(a.values.get())) & 1u;
      r.values = allocate_buffer(rows / 8 + 1);
      std::memset(r.values.get(), v ? 0xFF : 0x00, rows / 8 + 1);
      break;
    }
    case OutKind::Struct:
      // A struct is repeated field by field, each child recursively.
      for (OutColumn& f : a.children) r.children.push_back(repeat_first_row(std::move(f), rows));
      break;
    case OutKind::ListFloat64: {
      const auto* off = static_cast<const std::int64_t*>(a.values.get());
      const auto* item = static_cast<const double*>(a.children[0].array.values.get());
      // The first list spans item[off[0]] to item[off[1]]. That list is pushed rows times, so a
      // one-row list of 3 values repeated to 4 rows gives 12 values and offsets 0, 3, 6, 9, 12.
      Float64ListBuilder b(rows, rows * static_cast<std::size_t>(off[1] - off[0]));
      for (std::size_t i = 0; i < rows; ++i)
        b.push_row(std::span<const double>(item + off[0], static_cast<std::size_t>(off[1] - off[0])));
      OutColumn l = b.finish(c.name);
      r.values = std::move(l.array.values);
      r.children = std::move(l.array.children);
      break;
    }
  }
  // A missing row 0 makes every repeated row missing: an all-zero bitmap and null_count = rows.
  // With 0 rows no bitmap is made.
  if (missing && rows > 0) {
    r.validity = allocate_buffer(rows / 8 + 1);
    std::memset(r.validity.get(), 0, rows / 8 + 1);
    r.null_count = static_cast<std::int64_t>(rows);
  }
  // The name stays and only the array is replaced. Fields of the old array that the switch did not
  // move are dropped here.
  c.array = std::move(r);
  return c;
}

}  // namespace

// Lengths are checked and one-row fields stretched before names are checked for duplicates.
OutColumn struct_column(std::string name, std::size_t rows, std::vector<OutColumn> fields) {
  for (OutColumn& f : fields) {
    // A one-row field is stretched even to 0 rows. Only a field of another wrong length reaches
    // the error.
    if (f.length() == rows) continue;
    if (f.length() == 1) {
      f = repeat_first_row(std::move(f), rows);
      continue;
    }
    raise_error("lengths don't match: expected struct fields to have given length. given = " + std::to_string(rows) +
                ", field length = " + std::to_string(f.length()) + ".");
  }
  // The first repeated name raises the duplicate error.
  std::unordered_set<std::string> seen;
  for (const OutColumn& f : fields) {
    if (!seen.insert(f.name).second) raise_error("duplicate: multiple fields with name '" + f.name + "' found");
  }
  OutColumn c;
  c.name = std::move(name);
  c.array.kind = OutKind::Struct;
  c.array.length = static_cast<std::int64_t>(rows);
  c.array.children = std::move(fields);
  return c;
}

// ---- schemas --------------------------------------------------------------------

namespace {

// Format strings of the Arrow C data interface. "+L" is the large list with 64-bit offsets, which
// matches the int64 offsets that Float64ListBuilder writes.
const char* format_of(OutKind k) {
  switch (k) {
    case OutKind::Float64: return "g";
    case OutKind::UInt32: return "I";
    case OutKind::Int32: return "i";
    case OutKind::UInt64: return "L";
    case OutKind::Boolean: return "b";
    case OutKind::Struct: return "+s";
    case OutKind::ListFloat64: return "+L";
  }
  return "g";
}

// Owns the strings whose c_str() pointers the schema exposes, and the child schemas it points to.
// Freeing the holder frees all of them.
struct SchemaHolder {
  std::string format;
  std::string name;
  std::vector<ArrowSchema*> children;
  ~SchemaHolder() {
    for (ArrowSchema* c : children) delete_arrow_schema(c);
  }
};

// Clearing release marks the schema as released, as the Arrow C data interface requires, so a
// second call returns at once.
void release_schema(ArrowSchema* s) {
  if (s == nullptr || s->release == nullptr) return;
  delete static_cast<SchemaHolder*>(s->private_data);
  s->release = nullptr;
  s->private_data = nullptr;
}

// Everything is built in the holder first. If a child throws, the unique_ptr frees the children
// made so far, and `s` is written only after all children exist.
void fill_schema(ArrowSchema* s, const ResultField& f) {
  auto h = std::make_unique<SchemaHolder>();
  h->format = format_of(f.type.kind);
  h->name = f.name;
  std::vector<ResultField> kids;
  if (f.type.kind == OutKind::Struct) kids = f.type.fields;
  if (f.type.kind == OutKind::ListFloat64) kids.push_back({"item", float64_type()});
  h->children.reserve(kids.size());
  // Children are built recursively, so a struct of structs or a list's "item" gets a full schema
  // of its own.
  for (const ResultField& k : kids) h->children.push_back(new_arrow_schema(k));
  s->format = h->format.c_str();
  s->name = h->name.c_str();
  s->metadata = nullptr;
  s->flags = kArrowFlagNullable;
  s->n_children = static_cast<std::int64_t>(h->children.size());
  // The children pointer aims into the holder's vector, which is never resized after this point.
  s->children = h->children.empty() ? nullptr : h->children.data();
  s->dictionary = nullptr;
  s->release = &release_schema;
  // The holder is released last, once every field of `s` is set, so no throw above can leak it.
  s->private_data = h.release();
}

}  // namespace

// The unique_ptr frees the schema block if fill_schema throws.
ArrowSchema* new_arrow_schema(const ResultField& field) {
  auto s = std::make_unique<ArrowSchema>();
  fill_schema(s.get(), field);
  return s.release();
}

// Runs the schema's own release first, which frees its holder and children, and then frees the
// block itself.
void delete_arrow_schema(ArrowSchema* s) noexcept {
  if (s == nullptr) return;
  if (s->release != nullptr) s->release(s);
  delete s;
}

// The new schema is filled into a local first, so a throw leaves `*out` untouched.
void export_field(const ResultField& field, ArrowSchema* out) {
  if (out == nullptr) throw Fault("no output schema");
  ArrowSchema fresh;
  fill_schema(&fresh, field);
  // The previous content is released before being overwritten. The shallow copy then moves
  // ownership of the holder from `fresh` into `*out`.
  if (out->release != nullptr) out->release(out);
  *out = fresh;
}

// ---- arrays ---------------------------------------------------------------------

namespace {

// buffers is the two-entry pointer table that the ArrowArray's buffers field aims at. The holder
// lives as long as the array and keeps that table valid.
struct ArrayHolder {
  Buffer validity;
  Buffer values;
  const void* buffers[2] = {nullptr, nullptr};
  std::vector<ArrowArray*> children;
  ~ArrayHolder() {
    for (ArrowArray* c : children) {
      if (c->release != nullptr) c->release(c);
      delete c;
    }
  }
};

// Deleting the holder frees the buffers and releases and deletes the child arrays. The cleared
// release marks the array as released.
void release_array(ArrowArray* a) {
  if (a == nullptr || a->release == nullptr) return;
  delete static_cast<ArrayHolder*>(a->private_data);
  a->release = nullptr;
  a->private_data = nullptr;
}

ArrowArray* new_arrow_array(OutArray&& arr);

// Children are converted first, each taking its child's buffers. If a child throws, the holder's
// destructor releases the children already made.
void fill_array(ArrowArray* a, OutArray&& arr) {
  auto h = std::make_unique<ArrayHolder>();
  h->children.reserve(arr.children.size());
  for (OutColumn& c : arr.children) h->children.push_back(new_arrow_array(std::move(c.array)));
  h->validity = std::move(arr.validity);
  h->values = std::move(arr.values);
  a->length = arr.length;
  a->null_count = arr.null_count;
  a->offset = 0;
  if (arr.kind == OutKind::Struct) {
    a->n_buffers = 1;  // the (absent) validity only
  } else {
    a->n_buffers = 2;
    h->buffers[1] = h->values.get();
  }
  // A null validity pointer means no row is missing, which is how ValidityWriter::finish reports a
  // column without gaps.
  h->buffers[0] = h->validity.get();
  a->buffers = h->buffers;
  a->n_children = static_cast<std::int64_t>(h->children.size());
  a->children = h->children.empty() ? nullptr : h->children.data();
  a->dictionary = nullptr;
  a->release = &release_array;
  a->private_data = h.release();
}

// The unique_ptr frees the ArrowArray block if fill_array throws.
ArrowArray* new_arrow_array(OutArray&& arr) {
  auto a = std::make_unique<ArrowArray>();
  fill_array(a.get(), std::move(arr));
  return a.release();
}

// The private block of an exported column record: schema, the block of array
// pointers (the record's `arrays`), and their count.
struct ExportPrivate {
  ArrowSchema* schema;
  ArrowArray** arrays;
  std::size_t count;
};

}  // namespace

// A null record, or one already released, is left as it is.
void release_column_export(ColumnExport* record) {
  if (record == nullptr || record->release == nullptr) return;
  auto* priv = static_cast<ExportPrivate*>(record->private_data);
  // release is cleared before anything is freed, so the record reads as released from this point
  // on.
  record->release = nullptr;
  if (priv == nullptr) return;
  // The consumer moved the arrays out: free their blocks without calling release.
  for (std::size_t i = 0; i < priv->count; ++i) delete priv->arrays[i];
  delete_arrow_schema(priv->schema);
  // The pointer block came from allocate_array, so it is freed with free().
  std::free(priv->arrays);
  delete priv;
}

// Builds the schema, the array tree and the pointer block, each behind an owner that undoes it on
// a throw. Only then does it release and overwrite `*out`.
void export_column(OutColumn column, ColumnExport* out) {
  if (out == nullptr) throw Fault("no output record");
  struct SchemaDel {
    void operator()(ArrowSchema* s) const noexcept { delete_arrow_schema(s); }
  };
  struct ArrayDel {
    void operator()(ArrowArray* a) const noexcept {
      if (a->release != nullptr) a->release(a);
      delete a;
    }
  };
  // The schema is built from column.field() before the array is moved out, because field() reads
  // the array's kind and children.
  std::unique_ptr<ArrowSchema, SchemaDel> schema(new_arrow_schema(column.field()));
  std::unique_ptr<ArrowArray, ArrayDel> array(new_arrow_array(std::move(column.array)));
  Buffer ptrs = allocate_array(1, sizeof(ArrowArray*));
  auto priv = std::make_unique<ExportPrivate>();
  // Everything is built; nothing below can fail.
  auto** arrays = static_cast<ArrowArray**>(ptrs.release());
  arrays[0] = array.release();
  priv->schema = schema.release();
  priv->arrays = arrays;
  priv->count = 1;
  // Releasing the old content comes after every allocation, so `*out` is changed only once the new
  // record is sure to be complete.
  if (out->release != nullptr) out->release(out);
  out->schema = priv->schema;
  out->arrays = arrays;
  out->chunk_count = 1;
  out->release = &release_column_export;
  out->private_data = priv.release();
}

}  // namespace tessaline::plugins
