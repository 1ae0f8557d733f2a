#pragma once
// Column types as read from an Arrow C schema: a kind that the frame compares
// exactly, the short display name used in type messages, and for the few types that
// the frame reads, the physical layout of a chunk.
#include <cstdint>
#include <string>

#include "lib/arrow_abi.hpp"

namespace tessaline::plugins {

enum class TypeKind : std::uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Int128,
  UInt128,
  Float16,
  Float32,
  Float64,
  Decimal,
  String,
  Binary,
  Date,
  Time,
  Datetime,
  Duration,
  Interval,
  List,
  FixedSizeList,
  Struct,
  Map,
  Categorical,
  Other,  // a layout the frame never reads (run-end encoded, union, ...)
};

struct DataType {
  TypeKind kind = TypeKind::Null;
  std::string short_name;  // "f64", "str", "list[f64]", "struct[3]", ...
};

// A field read from a schema: the name (copied) and the type.
struct Field {
  std::string name;
  DataType type;
};

// Reads a schema without taking it over. Throws a Fault if it cannot be read
// (null or released schema, unknown format, malformed children). Nesting deeper
// than the reader follows is not read: the type keeps its outer kind and a short
// name such as `list[...]`.
Field read_field(const ArrowSchema* schema);

// Bytes per value of a fixed-width kind, 0 for the bit-packed Boolean, -1 for
// kinds whose chunks the frame treats as opaque.
int fixed_width_bytes(const DataType& type);

}  // namespace tessaline::plugins
