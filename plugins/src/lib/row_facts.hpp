#pragma once
// What a plug-in row declares, as constant data: the facts the reference is
// generated from (plugins/facts/ prints them as JSON).
//
// Every export leaves one entry in the linker section `tessaline_plugin_rows`: a
// pointer to its `RowCells`. The section is only read by a program that links the
// plug-in objects and walks it from __start_ to __stop_ (the linker defines those
// two symbols only where they are referenced, so the plug-in library exports
// nothing for it).
#include <cstddef>
#include <cstdint>

#include "lib/kwargs.hpp"
#include "lib/out_column.hpp"

namespace tessaline::plugins::rows {

enum class Topic : std::uint8_t {
  averages,
  momentum,
  volatility_bands,
  volume,
  statistics,
  cycles_filters,
  candlestick_patterns,
  regimes_change_points,
  market_structure_patterns,
  price_math,
};

// The `about` cell of a row (lib/row.hpp).
struct About {
  Topic topic;
  const char* warm_up_expr = nullptr;  // set, or warm_up_rows
  std::size_t warm_up_rows = 0;
  bool warm_up_zero = false;
  const char* talib_function = nullptr;
  const char* talib_keywords = nullptr;

  constexpr About warm_up(const char* expr) const {
    About r = *this;
    r.warm_up_expr = expr;
    return r;
  }
  constexpr About warm_up(int rows) const { return warm_up(static_cast<std::size_t>(rows)); }
  constexpr About warm_up(std::size_t rows) const {
    About r = *this;
    r.warm_up_expr = nullptr;
    r.warm_up_rows = rows;
    return r;
  }
  template <class W>
  constexpr About warm_up_as_zero(W rows) const {
    About r = warm_up(rows);
    r.warm_up_zero = true;
    return r;
  }
  constexpr About talib(const char* function, const char* keywords = nullptr) const {
    About r = *this;
    r.talib_function = function;
    r.talib_keywords = keywords;
    return r;
  }
};

struct InputCell {
  const char* name;
  const char* type;        // Float64, Boolean, UInt32, or "any" (only the length is read)
  const char* role;        // measurement, flag, code or length
  bool repeats;            // this input and every later one, one at least
  const char* substitute;  // what a missing value becomes where the row steps anyway
};

struct RowCells {
  const char* name;    // the export's plug-in name
  const char* row;     // the row whose behaviour it has (its own name but for a second name)
  const char* source;  // the file of the row, as the compiler saw it
  About about;
  const InputCell* inputs;
  std::size_t input_count;
  const char* policy;
  std::size_t rows_from;  // the input that gives the row count
  bool rows_from_shortest;
  bool rows_of_its_own;  // a body's result has a row count of its own
  bool presence_first;  // every input's presence is tested before any type
  const char* record;   // the keyword record (null for none)
  const FieldInfo* keywords;
  std::size_t keyword_count;
  const char* delivered;  // the delivered column's name
  bool delivered_as_first;
  const char* reported;  // the reported field's name (null: the first input's)
  TypeSpec (*result_type)();
};

}  // namespace tessaline::plugins::rows
