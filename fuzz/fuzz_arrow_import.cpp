// libFuzzer target: the plug-in exports fed with column records built from fuzz
// bytes, the way a host may build them under the Arrow C data interface: any
// number of inputs and chunks, offsets that are not multiples of 8, validity
// bitmaps with exact, zero or unknown (-1) null counts, empty chunks whose
// pointers dangle, every column format Polars sends (128-bit integers, decimals,
// nested, view and dictionary types among them) and lists nested past the depth
// the frame's type reader follows, and keyword pickles with hostile values. Every plug-in linked into this executable is a candidate (found
// in its own symbol table), so new families are covered without edits here.
//
// Every buffer is allocated to its exact size and freed by the release that owns
// it, so a read past a buffer, a read after a release, a second release, a leak
// or an allocation sized by a parameter is a sanitizer or libFuzzer finding. The
// target also aborts when:
//   - a chunk, record or schema is not released exactly once;
//   - the field export releases or changes its inputs;
//   - a failed call changes *out or leaves no last-error message;
//   - a result is not what the host accepts (exact null count, struct children
//     of the parent's length, list offsets inside the child, ...).
// Built and run by scripts/fuzz.sh (see fuzz/CMakeLists.txt). With FUZZ_ARROW_TRACE
// set, each input prints the plug-in, the input formats and the outcome.
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arrow_abi.hpp"

namespace {

using tessaline::plugins::ArrowArray;
using tessaline::plugins::ArrowSchema;
using tessaline::plugins::ColumnExport;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "fuzz_arrow_import: %s\n", what);
  std::abort();
}
void check(bool ok, const char* what) {
  if (!ok) finding(what);
}

// ---- the exports under test ------------------------------------------------------

using ComputeFn = void (*)(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);
using FieldFn = void (*)(const ArrowSchema*, std::size_t, ArrowSchema*);
using LastErrorFn = const char* (*)();

struct Plugin {
  std::string name;
  ComputeFn compute = nullptr;
  FieldFn field = nullptr;
};

std::vector<Plugin> g_plugins;
LastErrorFn g_last_error = nullptr;
bool g_trace = false;  // FUZZ_ARROW_TRACE set: one line per input (plug-in, inputs, outcome)

// Reads this executable's symbol table and collects every `_polars_plugin_<name>`
// that has its `_polars_plugin_field_<name>`.
void find_plugins() {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  const std::string elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  check(elf.size() > sizeof(Elf64_Ehdr) && std::memcmp(elf.data(), ELFMAG, SELFMAG) == 0, "cannot read own ELF");
  Elf64_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  std::uintptr_t base = 0;  // load address of the (position-independent) executable
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
        return 1;  // the first entry is the executable
      },
      &base);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), elf.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  std::vector<std::pair<std::string, std::uintptr_t>> symbols;
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != SHT_SYMTAB) continue;
    const char* strtab = elf.data() + sections[sh.sh_link].sh_offset;
    for (std::size_t off = sh.sh_offset; off + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
         off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, elf.data() + off, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
      const std::string_view name(strtab + sym.st_name);
      if (name.starts_with("_polars_plugin_")) symbols.emplace_back(name, base + sym.st_value);
    }
  }
  auto address = [&](const std::string& name) -> std::uintptr_t {
    for (const auto& [n, a] : symbols)
      if (n == name) return a;
    return 0;
  };
  for (const auto& [n, a] : symbols) {
    const std::string short_name = n.substr(std::strlen("_polars_plugin_"));
    if (short_name.starts_with("field_") || short_name.starts_with("get_")) continue;
    const std::uintptr_t field = address("_polars_plugin_field_" + short_name);
    if (field == 0) continue;
    g_plugins.push_back({short_name, reinterpret_cast<ComputeFn>(a), reinterpret_cast<FieldFn>(field)});
  }
  std::sort(g_plugins.begin(), g_plugins.end(), [](const Plugin& x, const Plugin& y) { return x.name < y.name; });
  g_last_error = reinterpret_cast<LastErrorFn>(address("_polars_plugin_get_last_error_message"));
  check(!g_plugins.empty() && g_last_error != nullptr, "no plug-in exports found");
  // Polars calls the version export first; the frame installs its fault reporter there.
  const auto version = reinterpret_cast<std::uint32_t (*)()>(address("_polars_plugin_get_version"));
  check(version != nullptr && version() >> 16 == 0, "version export missing or of another major");
}

// ---- fuzz bytes --------------------------------------------------------------------

// Reads the fuzz bytes in order; past their end it continues with a generator
// seeded from them, so short inputs still describe whole columns.
class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {
    for (std::size_t i = 0; i < n; ++i) state_ = (state_ ^ d[i]) * 0x100000001B3ULL;
  }
  std::uint8_t u8() {
    if (pos_ < n_) return d_[pos_++];
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint8_t>(state_ >> 24);
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | u8();
    return v;
  }
  double f64() {
    static constexpr double kPalette[] = {
        0.0, -0.0, 1.0, -1.0, 100.0, 1e308, -1e308, 5e-324, __builtin_nan(""), -__builtin_nan(""),
        __builtin_inf(), -__builtin_inf(), 1e-300, 3.5, 99.75, 101.25};
    const std::uint8_t sel = u8();
    if (sel < 2 * std::size(kPalette)) return kPalette[sel % std::size(kPalette)];
    if (sel < 200) return 100.0 + (static_cast<double>(sel) - 100.0) / 8.0;  // ordinary prices
    const std::uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::uint64_t state_ = 0xCBF29CE484222325ULL;
};

// ---- the host side: records with counted releases ----------------------------------

struct Counts {
  std::vector<int> chunks, records, schemas;
};
Counts g_counts;

struct SchemaNode {
  std::string format, name;
  bool has_name = true;
  ArrowSchema s{};
  std::vector<std::unique_ptr<SchemaNode>> children;
  std::vector<ArrowSchema*> child_ptrs;
  std::unique_ptr<SchemaNode> dictionary;
  int id = -1;  // counted top-level schema, else -1
};

void release_nested_schema(ArrowSchema* s) { s->release = nullptr; }  // owned by the top-level node
void release_top_schema(ArrowSchema* s) {
  auto* node = static_cast<SchemaNode*>(s->private_data);
  if (node->id >= 0) ++g_counts.schemas[static_cast<std::size_t>(node->id)];
  s->release = nullptr;
  delete node;
}

void finish_schema(SchemaNode& n, bool top) {
  n.s.format = n.format.c_str();
  n.s.name = n.has_name ? n.name.c_str() : nullptr;
  n.s.metadata = nullptr;
  n.s.flags = tessaline::plugins::kArrowFlagNullable;
  for (auto& c : n.children) {
    finish_schema(*c, false);
    n.child_ptrs.push_back(&c->s);
  }
  n.s.n_children = static_cast<std::int64_t>(n.children.size());
  n.s.children = n.child_ptrs.empty() ? nullptr : n.child_ptrs.data();
  if (n.dictionary) finish_schema(*n.dictionary, false);
  n.s.dictionary = n.dictionary ? &n.dictionary->s : nullptr;
  n.s.release = top ? &release_top_schema : &release_nested_schema;
  n.s.private_data = &n;
}

// The storage of one chunk: every buffer malloc'ed to its exact size, and the
// nested arrays. Freed by the chunk's release.
struct ChunkData {
  int id = -1;
  std::vector<void*> owned;
  std::vector<const void*> buffers;
  std::vector<std::unique_ptr<ArrowArray>> nested;  // children and dictionary
  std::vector<ArrowArray*> child_ptrs;
  std::vector<std::unique_ptr<ChunkData>> nested_data;
  ~ChunkData() {
    for (void* p : owned) std::free(p);
  }
};

void release_nested_array(ArrowArray* a) { a->release = nullptr; }  // owned by the chunk
void release_chunk(ArrowArray* a) {
  auto* data = static_cast<ChunkData*>(a->private_data);
  ++g_counts.chunks[static_cast<std::size_t>(data->id)];
  a->release = nullptr;
  delete data;
}

void* take_buffer(ChunkData& d, std::size_t bytes) {
  void* p = std::malloc(bytes);  // exact size: one byte past it is a sanitizer finding
  if (bytes != 0) std::memset(p, 0xA5, bytes);
  d.owned.push_back(p);
  return p;
}

// The column types a host may send (every format Polars exports, and lists nested
// around the depth the frame's type reader follows); the frame reads the primitive
// ones and must treat the others as opaque.
enum class Kind : std::uint8_t {
  F64, F32, U32, I32, I64, U8, F16, Bool, Date, Timestamp, View, Null, Struct, List, Dict,
  I8, I16, U16, U64, I128, U128, Decimal, Time, Duration, BinaryView, FixedBinary, FixedList, Map, Enum, DeepList,
};
constexpr int kKinds = 30;

const char* format_of(Kind k) {
  switch (k) {
    case Kind::F64: return "g";
    case Kind::F32: return "f";
    case Kind::U32: return "I";
    case Kind::I32: return "i";
    case Kind::I64: return "l";
    case Kind::U8: return "C";
    case Kind::F16: return "e";
    case Kind::Bool: return "b";
    case Kind::Date: return "tdD";
    case Kind::Timestamp: return "tsu:UTC";
    case Kind::View: return "vu";
    case Kind::Null: return "n";
    case Kind::Struct: return "+s";
    case Kind::List: return "+L";
    case Kind::Dict: return "i";  // indices; the dictionary holds the strings
    case Kind::I8: return "c";
    case Kind::I16: return "s";
    case Kind::U16: return "S";
    case Kind::U64: return "L";
    case Kind::I128: return "_pli128";
    case Kind::U128: return "_plu128";
    case Kind::Decimal: return "d:38,2";
    case Kind::Time: return "ttn";
    case Kind::Duration: return "tDu";
    case Kind::BinaryView: return "vz";
    case Kind::FixedBinary: return "w:8";  // Polars' objects
    case Kind::FixedList: return "+w:2";
    case Kind::Map: return "+m";
    case Kind::Enum: return "C";  // indices; the dictionary holds string views
    case Kind::DeepList: return "+L";
  }
  return "g";
}

std::size_t width_of(Kind k) {
  switch (k) {
    case Kind::I128: case Kind::U128: case Kind::Decimal: return 16;
    case Kind::F64: case Kind::I64: case Kind::Timestamp: case Kind::U64: case Kind::Time: case Kind::Duration:
    case Kind::FixedBinary: return 8;
    case Kind::F32: case Kind::U32: case Kind::I32: case Kind::Date: case Kind::Dict: return 4;
    case Kind::F16: case Kind::I16: case Kind::U16: return 2;
    case Kind::U8: case Kind::I8: case Kind::Enum: return 1;
    default: return 0;
  }
}

std::unique_ptr<SchemaNode> leaf_schema(const char* format, const char* name) {
  auto c = std::make_unique<SchemaNode>();
  c->format = format;
  c->name = name;
  return c;
}

// `depth` is the number of list levels of a DeepList.
std::unique_ptr<SchemaNode> make_schema(Kind k, const std::string& name, bool has_name, int depth) {
  auto n = std::make_unique<SchemaNode>();
  n->format = format_of(k);
  n->name = name;
  n->has_name = has_name;
  if (k == Kind::Struct) {
    for (const char* child : {"a", "b"}) n->children.push_back(leaf_schema("g", child));
  } else if (k == Kind::List || k == Kind::FixedList) {
    n->children.push_back(leaf_schema("g", "item"));
  } else if (k == Kind::Map) {
    auto entries = leaf_schema("+s", "entries");
    entries->children.push_back(leaf_schema("g", "key"));
    entries->children.push_back(leaf_schema("g", "value"));
    n->children.push_back(std::move(entries));
  } else if (k == Kind::DeepList) {
    n->children.push_back(depth > 1 ? make_schema(Kind::DeepList, "item", true, depth - 1) : leaf_schema("g", "item"));
  } else if (k == Kind::Dict) {
    n->dictionary = leaf_schema("u", "");
  } else if (k == Kind::Enum) {
    n->dictionary = leaf_schema("vu", "");
  }
  return n;
}

// A validity bitmap over rows [0, total) with the chunk's rows at [offset, total).
// Returns the null count of the chunk's rows.
std::int64_t fill_bitmap(Bytes& in, std::uint8_t* bits, std::size_t offset, std::size_t total, int density) {
  std::int64_t nulls = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const bool valid = density == 0 ? true : density == 8 ? false : (in.u8() % 8) >= density;
    if (valid) bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] | (1u << (i & 7)));
    else bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] & ~(1u << (i & 7)));
    if (!valid && i >= offset) ++nulls;
  }
  return nulls;
}

// Fills one array of `k` with `length` rows after `offset` rows of storage
// (`depth`: the list levels of a DeepList).
void fill_array(Bytes& in, ChunkData& d, ArrowArray& a, Kind k, std::int64_t length, std::int64_t offset,
                int depth = 0) {
  const auto rows = static_cast<std::size_t>(length), off = static_cast<std::size_t>(offset);
  const std::size_t total = rows + off;
  a.length = length;
  a.offset = offset;
  a.null_count = 0;
  a.n_children = 0;
  a.children = nullptr;
  a.dictionary = nullptr;

  // Validity: none, exact count, a bitmap with every row present and count 0, or
  // an unknown count (-1).
  const std::uint8_t mode = in.u8();
  const int density = (mode >> 2) % 9;  // 0 all present .. 8 all missing
  std::uint8_t* bits = nullptr;
  if (k == Kind::Null) {
    a.null_count = length;
  } else if ((mode & 3) != 0) {
    bits = static_cast<std::uint8_t*>(take_buffer(d, (total + 7) / 8));
    const std::int64_t nulls = fill_bitmap(in, bits, off, total, (mode & 3) == 2 ? 0 : density);
    a.null_count = (mode & 3) == 3 ? -1 : nulls;
  }

  const std::size_t w = width_of(k);
  d.buffers.clear();
  if (k == Kind::Null) {
    a.n_buffers = 0;
  } else if (k == Kind::Bool) {
    auto* values = static_cast<std::uint8_t*>(take_buffer(d, (total + 7) / 8));
    fill_bitmap(in, values, 0, total, 4);
    d.buffers = {bits, values};
  } else if (w != 0) {
    void* values = take_buffer(d, total * w);
    if (k == Kind::F64) {
      for (std::size_t i = 0; i < total; ++i) {
        const double v = in.f64();
        std::memcpy(static_cast<char*>(values) + 8 * i, &v, 8);
      }
    } else if (k == Kind::Dict || k == Kind::Enum) {
      std::memset(values, 0, total * w);  // every index 0: the one dictionary entry
    } else {
      for (std::size_t i = 0; i < total * w; ++i) static_cast<std::uint8_t*>(values)[i] = in.u8();
    }
    d.buffers = {bits, values};
  } else if (k == Kind::View || k == Kind::BinaryView) {
    // Inline views only (length 0..12), no data buffers; then the sizes buffer.
    auto* views = static_cast<std::uint8_t*>(take_buffer(d, total * 16));
    std::memset(views, 0, total * 16);
    d.buffers = {bits, views, take_buffer(d, 0)};
  } else if (k == Kind::Struct || k == Kind::List || k == Kind::FixedList || k == Kind::Map || k == Kind::DeepList) {
    d.buffers = {bits};
    std::int64_t child_rows = static_cast<std::int64_t>(k == Kind::FixedList ? 2 * total : total);
    if (k == Kind::List || k == Kind::Map || k == Kind::DeepList) {
      // Lists and maps: up to two entries a row; deep lists one, so every level has the rows.
      auto* offsets = static_cast<std::int64_t*>(take_buffer(d, (total + 1) * 8));
      offsets[0] = 0;
      for (std::size_t i = 0; i < total; ++i) offsets[i + 1] = offsets[i] + (k == Kind::DeepList ? 1 : in.u8() % 3);
      child_rows = offsets[total];
      d.buffers.push_back(offsets);
    }
    const int n_children = k == Kind::Struct ? 2 : 1;
    const Kind child_kind = k == Kind::Map ? Kind::Struct : (k == Kind::DeepList && depth > 1) ? Kind::DeepList : Kind::F64;
    for (int c = 0; c < n_children; ++c) {
      auto child = std::make_unique<ArrowArray>();
      auto child_data = std::make_unique<ChunkData>();
      fill_array(in, *child_data, *child, child_kind, child_rows, 0, depth - 1);
      child->release = &release_nested_array;
      child->private_data = child_data.get();
      d.child_ptrs.push_back(child.get());
      d.nested.push_back(std::move(child));
      d.nested_data.push_back(std::move(child_data));
    }
    a.n_children = n_children;
    a.children = d.child_ptrs.data();
  }
  if (k == Kind::Dict || k == Kind::Enum) {
    // One dictionary entry, the empty string: utf8 (validity, int32 offsets, data)
    // for Dict, a string view (validity, one inline view, sizes) for Enum.
    auto dict = std::make_unique<ArrowArray>();
    auto dict_data = std::make_unique<ChunkData>();
    if (k == Kind::Dict) {
      auto* offsets = static_cast<std::int32_t*>(take_buffer(*dict_data, 8));
      offsets[0] = offsets[1] = 0;
      dict_data->buffers = {nullptr, offsets, take_buffer(*dict_data, 0)};
    } else {
      auto* views = static_cast<std::uint8_t*>(take_buffer(*dict_data, 16));
      std::memset(views, 0, 16);
      dict_data->buffers = {nullptr, views, take_buffer(*dict_data, 0)};
    }
    *dict = ArrowArray{1, 0, 0, 3, 0, dict_data->buffers.data(), nullptr, nullptr, &release_nested_array,
                       dict_data.get()};
    a.dictionary = dict.get();
    d.nested.push_back(std::move(dict));
    d.nested_data.push_back(std::move(dict_data));
  }
  a.n_buffers = static_cast<std::int64_t>(d.buffers.size());
  a.buffers = d.buffers.empty() ? nullptr : d.buffers.data();
}

// One input column: a record owning its schema, the block of chunk pointers and
// the chunk structs (the host's holders); each chunk's data is freed by the
// chunk's own release.
struct RecordNode {
  int id = -1;
  std::vector<std::unique_ptr<ArrowArray>> holders;
  std::vector<ArrowArray*> ptrs;
  SchemaNode* schema = nullptr;  // released through its own release
};

void release_record(ColumnExport* r) {
  auto* node = static_cast<RecordNode*>(r->private_data);
  ++g_counts.records[static_cast<std::size_t>(node->id)];
  if (r->schema != nullptr && r->schema->release != nullptr) r->schema->release(r->schema);
  r->release = nullptr;
  delete node;
}

struct ColumnPlan {
  Kind kind;
  std::string name;
  bool has_name;
  int depth;  // list levels of a DeepList: around the reader's limit of 64
};

ColumnPlan plan_column(Bytes& in) {
  ColumnPlan p;
  const std::uint8_t t = in.u8();
  p.kind = t < 128 ? Kind::F64 : static_cast<Kind>(t % kKinds);  // mostly what the plug-ins read
  p.depth = p.kind == Kind::DeepList ? 63 + in.u8() % 8 : 0;
  const std::size_t len = in.u8() % 6;
  p.has_name = len != 5;
  for (std::size_t i = 0; i < len; ++i) p.name.push_back(static_cast<char>(1 + in.u8() % 255));
  return p;
}

ColumnExport make_record(Bytes& in, const ColumnPlan& p, int record_id) {
  auto node = std::make_unique<RecordNode>();
  node->id = record_id;
  auto schema = make_schema(p.kind, p.name, p.has_name, p.depth);
  schema->id = static_cast<int>(g_counts.schemas.size());
  g_counts.schemas.push_back(0);
  finish_schema(*schema, true);
  const std::uint8_t chunks = in.u8();
  const int n_chunks = chunks == 255 ? 0 : 1 + chunks % 4;
  for (int c = 0; c < n_chunks; ++c) {
    auto holder = std::make_unique<ArrowArray>();
    auto data = std::make_unique<ChunkData>();
    data->id = static_cast<int>(g_counts.chunks.size());
    g_counts.chunks.push_back(0);
    const std::uint8_t shape = in.u8();
    std::int64_t length = shape % 48;
    if (shape >= 240) length = 256 + in.u8() * 8;  // a few long chunks
    if (shape % 16 == 7) length = 0;
    const std::int64_t offset = in.u8() % 19;
    if (length == 0 && in.u8() % 2 == 0) {
      // An empty chunk whose pointers dangle: they must never be read.
      static const void* dangling[3] = {reinterpret_cast<const void*>(0x10), reinterpret_cast<const void*>(0x10),
                                        reinterpret_cast<const void*>(0x10)};
      *holder = ArrowArray{0, 0, offset, p.kind == Kind::Null ? 0 : 2, 0, dangling, nullptr, nullptr,
                           &release_chunk, data.get()};
    } else {
      fill_array(in, *data, *holder, p.kind, length, offset, p.depth);
      holder->release = &release_chunk;
      holder->private_data = data.get();
    }
    data.release();  // freed by release_chunk
    node->ptrs.push_back(holder.get());
    node->holders.push_back(std::move(holder));
  }
  node->schema = schema.get();
  ColumnExport rec{&schema.release()->s, nullptr, static_cast<std::uint64_t>(n_chunks), &release_record, nullptr};
  // The chunk block is never null, even without chunks.
  static ArrowArray* no_chunks[1] = {nullptr};
  rec.arrays = node->ptrs.empty() ? no_chunks : node->ptrs.data();
  rec.private_data = node.release();
  return rec;
}

// ---- keywords ----------------------------------------------------------------------

// The keyword names of the plug-ins; extra keys are ignored by the reader, so one
// dictionary serves every plug-in.
constexpr const char* kKeys[] = {"period", "timeperiod", "fast", "slow", "signal", "fastperiod", "slowperiod",
                                 "signalperiod", "fastmatype", "slowmatype", "signalmatype", "matype", "nbdevup",
                                 "nbdevdn", "nbdev", "vfactor", "fastlimit", "slowlimit", "acceleration", "maximum",
                                 "penetration", "minperiod", "maxperiod", "fastk_period", "slowk_period",
                                 "slowk_matype", "slowd_period", "slowd_matype", "fastd_period", "fastd_matype",
                                 "timeperiod1", "timeperiod2", "timeperiod3"};

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A protocol-5 pickle of {key: value, ...} with values chosen by the fuzz bytes:
// small integers mostly, then huge and negative integers, floats (NaN, infinities,
// negatives), booleans and None.
std::vector<std::uint8_t> make_kwargs(Bytes& in) {
  std::vector<std::uint8_t> p = {0x80, 0x05, 0x7d, 0x94, 0x28};  // PROTO 5, EMPTY_DICT, MEMOIZE, MARK
  for (const char* key : kKeys) {
    const std::size_t len = std::strlen(key);
    p.push_back(0x8c);  // SHORT_BINUNICODE
    p.push_back(static_cast<std::uint8_t>(len));
    p.insert(p.end(), key, key + len);
    const std::uint8_t sel = in.u8();
    if (sel < 160) {
      p.push_back(0x4b);  // BININT1
      p.push_back(static_cast<std::uint8_t>(sel < 128 ? 2 + sel % 20 : sel));
    } else if (sel < 176) {
      p.push_back(0x4a);  // BININT: any 32-bit value, negatives included
      put_le(p, static_cast<std::uint32_t>(in.u64()), 4);
    } else if (sel < 192) {
      p.push_back(0x8a);  // LONG1 with 8 bytes: up to 2^63 - 1 and down to -2^63
      p.push_back(8);
      const std::uint64_t huge[] = {0x7fffffffffffffffULL, 1ULL << 62, 1ULL << 40, 1000000000ULL, in.u64()};
      put_le(p, huge[in.u8() % 5], 8);
    } else if (sel < 240) {
      p.push_back(0x47);  // BINFLOAT, big-endian
      const double v = in.f64();
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    } else if (sel < 248) {
      p.push_back(sel % 2 ? 0x88 : 0x89);  // NEWTRUE / NEWFALSE
    } else {
      p.push_back(0x4e);  // NONE
    }
  }
  p.push_back(0x75);  // SETITEMS
  p.push_back(0x2e);  // STOP
  return p;
}

// ---- what the host accepts back ------------------------------------------------------

bool bit(const void* bits, std::int64_t i) {
  return (static_cast<const std::uint8_t*>(bits)[i >> 3] >> (i & 7)) & 1;
}

// Validates one result array like the host's import: reads every buffer in full.
void check_result(const ArrowSchema* s, const ArrowArray* a, std::int64_t expect_length) {
  check(s != nullptr && s->format != nullptr && s->release != nullptr, "result schema incomplete");
  check(a != nullptr && a->release != nullptr, "result array missing or released");
  check(a->length >= 0 && a->offset == 0, "result length or offset invalid");
  if (expect_length >= 0) check(a->length == expect_length, "struct child length differs from the struct's");
  check(a->null_count >= 0 && a->null_count <= a->length, "result null count invalid (never -1)");
  const std::string_view f(s->format);
  const std::int64_t n = a->length;
  std::int64_t nulls = 0;
  if (a->n_buffers >= 1 && a->buffers[0] != nullptr)
    for (std::int64_t i = 0; i < n; ++i) nulls += !bit(a->buffers[0], i);
  check(nulls == a->null_count, "result null count differs from its bitmap");
  if (f == "+s") {
    check(a->n_buffers == 1 && a->null_count == 0, "struct result with nulls or extra buffers");
    check(a->n_children == s->n_children && (a->n_children == 0 || a->children != nullptr),
          "struct children do not match the schema");
    for (std::int64_t k = 0; k < a->n_children; ++k) check_result(s->children[k], a->children[k], n);
    return;
  }
  check(a->n_buffers == 2 && a->n_children == (f == "+L" ? 1 : 0), "result buffers or children wrong");
  check(n == 0 || a->buffers[1] != nullptr, "result values missing");
  volatile std::uint64_t sink = 0;
  if (f == "+L") {
    const auto* off = static_cast<const std::int64_t*>(a->buffers[1]);
    check(off[0] == 0, "list offsets do not start at 0");
    for (std::int64_t i = 0; i < n; ++i) check(off[i + 1] >= off[i], "list offsets decrease");
    check(s->n_children == 1 && a->children[0]->length >= off[n], "list child shorter than its offsets");
    check_result(s->children[0], a->children[0], -1);
  } else if (f == "b") {
    for (std::int64_t i = 0; i < n; ++i) sink = sink + bit(a->buffers[1], i);
  } else {
    std::size_t w = f == "g" || f == "L" ? 8 : f == "I" || f == "i" ? 4 : 0;
    check(w != 0, "result of a format the frame does not write");
    const auto* p = static_cast<const std::uint8_t*>(a->buffers[1]);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) * w; ++i) sink = sink + p[i];
  }
}

// Takes the result over as the host does: validate, move the arrays out,
// release the record, then release each array (the parent frees its children).
void take_result(ColumnExport* out) {
  check(out->schema != nullptr && out->arrays != nullptr && out->chunk_count >= 1, "result record incomplete");
  std::vector<ArrowArray> moved;
  for (std::uint64_t i = 0; i < out->chunk_count; ++i) {
    check_result(out->schema, out->arrays[i], -1);
    moved.push_back(*out->arrays[i]);
  }
  out->release(out);
  for (ArrowArray& a : moved) a.release(&a);
}

bool all_zero(const ColumnExport& r) {
  static const ColumnExport zero{};
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  find_plugins();
  g_trace = std::getenv("FUZZ_ARROW_TRACE") != nullptr;
  if (g_trace) std::fprintf(stderr, "%zu plug-ins\n", g_plugins.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const Plugin& plugin = g_plugins[in.u8() % g_plugins.size()];
  g_counts = Counts{};

  // Keywords: none (a non-null pointer that must not be read), a dictionary, or raw bytes.
  const std::uint8_t kw_mode = in.u8();
  std::vector<std::uint8_t> kwargs;
  if (kw_mode % 8 == 7) {
    const std::size_t n = in.u8() % 64;
    for (std::size_t i = 0; i < n; ++i) kwargs.push_back(in.u8());
  } else if (kw_mode % 8 != 0) {
    kwargs = make_kwargs(in);
  }
  const std::uint8_t* kw_ptr = kwargs.empty() ? reinterpret_cast<const std::uint8_t*>(0x10) : kwargs.data();

  const std::size_t n_inputs = in.u8() % 6;
  std::vector<ColumnPlan> plans;
  for (std::size_t i = 0; i < n_inputs; ++i) plans.push_back(plan_column(in));

  // The field export: one contiguous array of schemas, still owned by the caller.
  {
    std::vector<std::unique_ptr<SchemaNode>> nodes;
    std::vector<ArrowSchema> fields;
    for (const ColumnPlan& p : plans) {
      nodes.push_back(make_schema(p.kind, p.name, p.has_name, p.depth));
      finish_schema(*nodes.back(), false);  // not counted: the export must not release it
      fields.push_back(nodes.back()->s);
    }
    const std::vector<ArrowSchema> before = fields;
    ArrowSchema out{};
    plugin.field(fields.empty() ? nullptr : fields.data(), fields.size(), &out);
    check(fields.empty() || std::memcmp(before.data(), fields.data(), fields.size() * sizeof(ArrowSchema)) == 0,
          "field export changed its inputs");
    if (out.private_data != nullptr) {
      check(out.format != nullptr && out.release != nullptr, "field result incomplete");
      out.release(&out);
    } else {
      static const ArrowSchema zero{};
      check(std::memcmp(&out, &zero, sizeof out) == 0, "failed field export wrote its output");
      check(g_last_error() != nullptr && g_last_error()[0] != '\0', "failed field export left no message");
    }
  }

  // The computing export.
  std::vector<ColumnExport> records;
  g_counts.records.assign(n_inputs, 0);
  for (std::size_t i = 0; i < n_inputs; ++i) records.push_back(make_record(in, plans[i], static_cast<int>(i)));
  ColumnExport out{};
  plugin.compute(records.empty() ? nullptr : records.data(), records.size(), kw_ptr, kwargs.size(), &out);

  for (int c : g_counts.chunks) check(c == 1, "a chunk array was not released exactly once");
  for (int r : g_counts.records) check(r == 1, "a column record was not released exactly once");
  for (int s : g_counts.schemas) check(s == 1, "a column schema was not released exactly once");
  if (g_trace) {
    std::string kinds;
    for (const ColumnPlan& p : plans) kinds += std::string(" ") + format_of(p.kind);
    std::fprintf(stderr, "%s(%zu inputs:%s, %zu keyword bytes): %s\n", plugin.name.c_str(), n_inputs, kinds.c_str(),
                 kwargs.size(), out.private_data != nullptr ? "value" : g_last_error());
  }
  if (out.private_data != nullptr) {
    take_result(&out);
  } else {
    check(all_zero(out), "a failed call wrote its output record");
    const char* msg = g_last_error();
    check(msg != nullptr && msg[0] != '\0', "a failed call left no last-error message");
  }
  return 0;
}
