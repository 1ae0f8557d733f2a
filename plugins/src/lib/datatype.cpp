#include "lib/datatype.hpp"

#include <cstring>
#include <string_view>

#include "lib/errors.hpp"

namespace tessaline::plugins {
namespace {

// The reader follows nested types this deep and visits at most this many schema
// nodes in all. What lies beyond is not read: the type keeps its outer kind and its
// name shows "..." for the part not followed (a 65-deep list is `list[...]`). The
// bounds keep a cyclic, shared or hostile schema from exhausting the stack or time.
constexpr int kMaxDepth = 64;
constexpr std::int64_t kMaxNodes = std::int64_t{1} << 20;

// One walk over a schema tree: the nodes visited, and whether any part was left
// unread. Once it was, every enclosing name shows "..." for its content, so the name
// stays short.
struct Walk {
  std::int64_t nodes = 0;
  bool cut = false;
};

const char* unit_name(char u) {
  switch (u) {
    case 's': return "s";
    case 'm': return "ms";
    case 'u': return "\xce\xbcs";  // μs
    case 'n': return "ns";
    default: return nullptr;
  }
}

[[noreturn]] void unreadable(std::string_view why) { throw Fault("unreadable schema: " + std::string(why)); }

DataType parse(const ArrowSchema* s, int depth, Walk& w);

const ArrowSchema* child_at(const ArrowSchema* s, std::int64_t i) {
  if (s->n_children <= i || s->children == nullptr || s->children[i] == nullptr) unreadable("missing child");
  return s->children[i];
}

// The name of a nested type's content, or "..." once part of the tree was cut.
std::string inner_name(const DataType& inner, const Walk& w) { return w.cut ? "..." : inner.short_name; }

DataType parse_format(const ArrowSchema* s, int depth, Walk& w) {
  const std::string_view f(s->format);
  using K = TypeKind;
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return {K::Null, "null"};
      case 'b': return {K::Boolean, "bool"};
      case 'c': return {K::Int8, "i8"};
      case 'C': return {K::UInt8, "u8"};
      case 's': return {K::Int16, "i16"};
      case 'S': return {K::UInt16, "u16"};
      case 'i': return {K::Int32, "i32"};
      case 'I': return {K::UInt32, "u32"};
      case 'l': return {K::Int64, "i64"};
      case 'L': return {K::UInt64, "u64"};
      case 'e': return {K::Float16, "f16"};
      case 'f': return {K::Float32, "f32"};
      case 'g': return {K::Float64, "f64"};
      case 'u':
      case 'U': return {K::String, "str"};
      case 'z':
      case 'Z': return {K::Binary, "binary"};
      default: unreadable(f);
    }
  }
  if (f == "vu") return {K::String, "str"};
  if (f == "vz") return {K::Binary, "binary"};
  if (f == "_pli128") return {K::Int128, "i128"};
  if (f == "_plu128") return {K::UInt128, "u128"};
  if (f.starts_with("w:")) return {K::Binary, "binary"};
  if (f.starts_with("d:")) {
    // d:precision,scale[,bitwidth]
    std::string_view rest = f.substr(2);
    const auto c1 = rest.find(',');
    if (c1 == std::string_view::npos) unreadable(f);
    const auto c2 = rest.find(',', c1 + 1);
    const std::string_view prec = rest.substr(0, c1);
    const std::string_view scale = rest.substr(c1 + 1, c2 == std::string_view::npos ? rest.npos : c2 - c1 - 1);
    return {K::Decimal, "decimal[" + std::string(prec) + "," + std::string(scale) + "]"};
  }
  if (f == "tdD" || f == "tdm") return {K::Date, "date"};
  if (f.size() == 3 && f.starts_with("tt") && unit_name(f[2])) return {K::Time, "time"};
  if (f.size() >= 4 && f.starts_with("ts") && unit_name(f[2]) && f[3] == ':') {
    std::string name = "datetime[";
    name += unit_name(f[2]);
    if (f.size() > 4) {
      name += ", ";
      name += f.substr(4);
    }
    name += "]";
    return {K::Datetime, std::move(name)};
  }
  if (f.size() == 3 && f.starts_with("tD") && unit_name(f[2]))
    return {K::Duration, std::string("duration[") + unit_name(f[2]) + "]"};
  if (f == "tiM" || f == "tiD" || f == "tin") return {K::Interval, "interval"};
  if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL") {
    const DataType inner = parse(child_at(s, 0), depth + 1, w);
    return {K::List, "list[" + inner_name(inner, w) + "]"};
  }
  if (f.starts_with("+w:")) {
    const DataType inner = parse(child_at(s, 0), depth + 1, w);
    return {K::FixedSizeList, "array[" + inner_name(inner, w) + ", " + std::string(f.substr(3)) + "]"};
  }
  if (f == "+s") {
    if (s->n_children < 0) unreadable("negative child count");
    for (std::int64_t i = 0; i < s->n_children && !w.cut; ++i) parse(child_at(s, i), depth + 1, w);
    return {K::Struct, "struct[" + std::to_string(s->n_children) + "]"};
  }
  if (f == "+m") {
    parse(child_at(s, 0), depth + 1, w);
    return {K::Map, "map"};
  }
  if (f == "+r") {
    parse(child_at(s, 0), depth + 1, w);
    if (!w.cut) parse(child_at(s, 1), depth + 1, w);
    return {K::Other, "run_end_encoded"};
  }
  if (f.starts_with("+ud:") || f.starts_with("+us:")) return {K::Other, "union"};
  unreadable(f);
}

DataType parse(const ArrowSchema* s, int depth, Walk& w) {
  if (depth > kMaxDepth || ++w.nodes > kMaxNodes) {
    w.cut = true;
    return {TypeKind::Other, "..."};
  }
  if (s == nullptr || s->format == nullptr) unreadable("no format");
  DataType t = parse_format(s, depth, w);
  if (s->dictionary != nullptr) {
    // Dictionary-encoded: the host's categoricals. `t` is the index type.
    if (!w.cut) parse(s->dictionary, depth + 1, w);
    return {TypeKind::Categorical, "cat"};
  }
  return t;
}

}  // namespace

Field read_field(const ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr) unreadable("null or released");
  Field f;
  Walk w;
  f.type = parse(schema, 0, w);
  if (schema->name != nullptr) f.name = schema->name;
  return f;
}

int fixed_width_bytes(const DataType& type) {
  switch (type.kind) {
    case TypeKind::Boolean: return 0;
    case TypeKind::Int8:
    case TypeKind::UInt8: return 1;
    case TypeKind::Int16:
    case TypeKind::UInt16:
    case TypeKind::Float16: return 2;
    case TypeKind::Int32:
    case TypeKind::UInt32:
    case TypeKind::Float32: return 4;
    case TypeKind::Int64:
    case TypeKind::UInt64:
    case TypeKind::Float64: return 8;
    default: return -1;
  }
}

}  // namespace tessaline::plugins
