// Prints the facts of every plug-in row (lib/row_facts.hpp) as one JSON array, in
// export-name order: what scripts/reference.py writes the reference from, and what
// the tests hold the declaration tables against.
//
//   tessaline_plugin_rows > rows.json
//
// It links the plug-in objects, so the rows it reads are the ones compiled into
// the library.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/row_facts.hpp"

using tessaline::plugins::FieldKind;
using tessaline::plugins::OutKind;
using tessaline::plugins::TypeSpec;
using tessaline::plugins::rows::RowCells;
using tessaline::plugins::rows::Topic;

// The rows' entries, placed by the linker between these two symbols.
extern "C" const RowCells* const __start_tessaline_plugin_rows[];
// The entries are the pointers from the start symbol up to, but not including, this one. main
// copies them and then sorts them, so the output order does not depend on where the linker placed
// each entry.
extern "C" const RowCells* const __stop_tessaline_plugin_rows[];

namespace {

// Each Topic enumerator maps to its own key. A value outside the listed cases falls through to the
// empty string, and that empty string is then printed as the topic.
const char* topic_key(Topic t) {
  switch (t) {
    case Topic::averages: return "averages";
    case Topic::momentum: return "momentum";
    case Topic::volatility_bands: return "volatility_bands";
    case Topic::volume: return "volume";
    case Topic::statistics: return "statistics";
    case Topic::cycles_filters: return "cycles_filters";
    case Topic::candlestick_patterns: return "candlestick_patterns";
    case Topic::regimes_change_points: return "regimes_change_points";
    case Topic::market_structure_patterns: return "market_structure_patterns";
    case Topic::price_math: return "price_math";
  }
  return "";
}

// FloatList prints as "list". Every other kind prints as its enumerator in lower case.
const char* keyword_kind(FieldKind k) {
  switch (k) {
    case FieldKind::Usize: return "usize";
    case FieldKind::F64: return "f64";
    case FieldKind::U8: return "u8";
    case FieldKind::Bool: return "bool";
    case FieldKind::FloatList: return "list";
  }
  return "";
}

// ListFloat64 is written in the nested form "List(Float64)". Every other kind is written as its
// enumerator name.
const char* type_name(OutKind k) {
  switch (k) {
    case OutKind::Float64: return "Float64";
    case OutKind::UInt32: return "UInt32";
    case OutKind::Int32: return "Int32";
    case OutKind::UInt64: return "UInt64";
    case OutKind::Boolean: return "Boolean";
    case OutKind::Struct: return "Struct";
    case OutKind::ListFloat64: return "List(Float64)";
  }
  return "";
}

// Only the double quote and the backslash get a leading backslash, so a"b is written as "a\"b".
// Any other character, control characters included, is copied as it is.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
// A null cell becomes the bare JSON literal null instead of a quoted string.
std::string quoted_or_null(const char* s) { return s == nullptr ? "null" : quoted(s); }
const char* boolean(bool b) { return b ? "true" : "false"; }

// A type: {"type": "Float64"}, or a struct with its fields in order.
std::string type_json(const TypeSpec& t) {
  std::string out = "{\"type\": " + quoted(type_name(t.kind));
  if (t.kind == OutKind::Struct) {
    out += ", \"fields\": [";
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      if (i) out += ", ";
      // substr(1) drops the nested object's opening brace, so its "type" (and any "fields") join
      // the field's own object. For example, a field x gives {"name": "x", "type": "Float64"}.
      out += "{\"name\": " + quoted(t.fields[i].name) + ", " + type_json(t.fields[i].type).substr(1);
    }
    out += "]";
  }
  return out + "}";
}

// The source path from the plug-in folder on.
std::string_view source_of(std::string_view path) {
  const std::string_view marker = "plugins/src/";
  // rfind uses the last occurrence, so "a/plugins/src/custom/x.cpp" gives "custom/x.cpp". A path
  // without the marker is returned whole.
  const std::size_t at = path.rfind(marker);
  return at == std::string_view::npos ? path : path.substr(at + marker.size());
}

std::string row_json(const RowCells& r) {
  std::string out = "{\"name\": " + quoted(r.name);
  // same_as is null when the row's name equals its row cell by strcmp. Otherwise it holds the row
  // cell quoted.
  out += ", \"same_as\": " + (std::strcmp(r.name, r.row) == 0 ? std::string("null") : quoted(r.row));
  out += ", \"source\": " + quoted(source_of(r.source));
  out += ", \"topic\": " + quoted(topic_key(r.about.topic));
  out += ", \"inputs\": [";
  for (std::size_t i = 0; i < r.input_count; ++i) {
    const auto& in = r.inputs[i];
    if (i) out += ", ";
    out += "{\"name\": " + quoted(in.name) + ", \"type\": " + quoted(in.type) + ", \"role\": " + quoted(in.role) +
           ", \"repeats\": " + boolean(in.repeats) + ", \"substitute\": " + quoted(in.substitute) + "}";
  }
  out += "], \"policy\": " + quoted(r.policy);
  // The "shortest" case is tested before "own". Only when neither flag is set does the numeric
  // rows_from appear, unquoted, for example 2.
  out += ", \"rows_from\": " + (r.rows_from_shortest ? std::string("\"shortest\"")
                                : r.rows_of_its_own ? std::string("\"own\"")
                                                    : std::to_string(r.rows_from));
  out += ", \"presence_first\": " + std::string(boolean(r.presence_first));
  out += ", \"record\": " + quoted_or_null(r.record);
  out += ", \"keywords\": [";
  for (std::size_t i = 0; i < r.keyword_count; ++i) {
    if (i) out += ", ";
    out += "{\"name\": " + quoted(r.keywords[i].name) + ", \"kind\": " + quoted(keyword_kind(r.keywords[i].kind)) + "}";
  }
  out += "], \"result\": " + type_json(r.result_type());
  out += ", \"delivered\": " + quoted(r.delivered);
  out += ", \"delivered_as_first\": " + std::string(boolean(r.delivered_as_first));
  out += ", \"reported\": " + quoted_or_null(r.reported);
  // The expression text is used when one is set; otherwise the row count is written in decimal.
  // Either way it is quoted, so a count of 0 prints as "0".
  const std::string warm_up =
      r.about.warm_up_expr != nullptr ? std::string(r.about.warm_up_expr) : std::to_string(r.about.warm_up_rows);
  out += ", \"warm_up\": " + quoted(warm_up);
  out += ", \"warm_up_zero\": " + std::string(boolean(r.about.warm_up_zero));
  out += ", \"talib\": " + quoted_or_null(r.about.talib_function);
  out += ", \"talib_keywords\": " + quoted_or_null(r.about.talib_keywords);
  return out + "}";
}

}  // namespace

int main() {
  std::vector<const RowCells*> rows(__start_tessaline_plugin_rows, __stop_tessaline_plugin_rows);
  // strcmp orders by byte value, so "ab" sorts before "abc" and any upper-case name sorts before a
  // lower-case one.
  std::sort(rows.begin(), rows.end(), [](const RowCells* a, const RowCells* b) { return std::strcmp(a->name, b->name) < 0; });
  std::string out = "[\n";
  // A comma and newline go before every row except the first, so the array never has a trailing
  // comma.
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n" : "") + row_json(*rows[i]);
  out += "\n]\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The fwrite result is not checked here. Instead, a write error shows up in stdout's error flag,
  // and the exit code is then 1.
  return std::ferror(stdout) ? 1 : 0;
}
