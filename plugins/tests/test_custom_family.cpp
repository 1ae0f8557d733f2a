// The custom plug-ins' row declarations driven the way the Polars host drives
// them: the row policies, the check orders, the row-count input, the reported
// field and the length test before any row, with every release counted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host_harness.hpp"
#include "lib/row.hpp"

using harness::HostColumn;
using harness::Rows;
using tessaline::plugins::ArrowSchema;
using tessaline::plugins::ColumnExport;

// Test-only rows. `test_step_rows` counts its steps, so a row that is not
// stepped shows in the count; it reads no keywords.
namespace tessaline::plugins::rows {
// Shared metadata for every test row: the statistics topic with no warm-up rows.
inline constexpr About kTestRow = topic::statistics.warm_up(0);
// A step that echoes its two inputs and a running count; the count is a double so all three struct
// fields are Float64.
struct StepCounter {
  double steps = 0;
  // The count rises on every call, so the `count` field numbers exactly the rows that were
  // stepped: a gap shows a skipped row.
  std::tuple<double, double, double> operator()(double x, double y) { return {x, y, steps += 1}; }
};
}  // namespace tessaline::plugins::rows
// x uses `f64` and y uses `f64_or_zero`, so a missing x reaches the step as NaN and a missing y as
// 0.0; the factory takes no keyword record.
TESSALINE_ROW(test_step_rows, inputs(f64("x"), f64_or_zero("y")), step_every_row,
              float64_struct("steps", "x", "y", "count"), kTestRow, [] { return StepCounter{}; })
TESSALINE_ROW(test_skip_nan, inputs(f64("x"), f64("y")), skip_nan_rows, float64_struct("skip", "x", "count"),
              kTestRow, [] { return [n = 0.0](double x, double) mutable { return std::pair{x, n += 1}; }; })
TESSALINE_ROW(test_presence_first, inputs(f64("x"), f64("y")).presence_first().rows_from(1), skip_missing_rows,
              float64_column("sum").named_after_first(), kTestRow,
              [](const SmaKwargs&) { return [](double a, double b) { return a + b; }; })
TESSALINE_ROW(test_first_name, inputs(f64("x"), f64("y")).rows_from(1), skip_missing_rows,
              float64_column("diff").named_after_first().delivered_as_first(), kTestRow,
              [] { return [](double a, double b) { return a - b; }; })
TESSALINE_ROW(test_in_turn, inputs(f64("x"), f64("y")), skip_missing_rows,
              float64_column("out").reported_as("reported"), kTestRow,
              [](const SmaKwargs&) { return [](double a, double b) { return a - b; }; })
TESSALINE_ROW(test_finite, inputs(f64("x")), skip_missing_and_infinite_rows,
              float64_column("finite").named_after_first().delivered_as_first(), kTestRow,
              [] { return [n = 0.0](double x) mutable { return x + (n += 1); }; })
TESSALINE_ROW(test_shortest, inputs(f64("x"), f64("y")).rows_from_shortest(), skip_missing_rows,
              float64_column("prod").named_after_first(), kTestRow,
              [] { return [](double a, double b) { return a * b; }; })
TESSALINE_ROW(test_flags, inputs(f64("x"), f64("y")), skip_nan_rows, boolean_struct("flags", "above", "odd"),
              kTestRow, [] { return [n = 0](double x, double y) mutable { return std::pair{x > y, ++n % 2 == 1}; }; })
TESSALINE_ROW(test_flag_input, inputs(f64("x"), boolean_or_false("flag")).presence_first(), skip_missing_rows,
              float64_column("flagged"), kTestRow,
              [] { return [n = 0.0](double x, bool flag) mutable { return flag ? x : x + (n += 1); }; })
TESSALINE_ROW(test_mixed, inputs(f64("x"), f64("y")), skip_missing_and_infinite_rows,
              typed_struct("mixed", float64_field("count"), boolean_field("above")).reported_as("mixed_field"),
              kTestRow, [] { return [n = 0.0](double x, double y) mutable { return std::pair{n += 1, x > y}; }; })
TESSALINE_ROW(test_length_only, inputs(any_type("s")), length_only, uint32_column("rows"), kTestRow,
              [](const SmaKwargs&) { return [n = 0u]() mutable { return n++; }; })
TESSALINE_ROW(test_codes, inputs(f64("x")), skip_missing_rows, uint32_column("codes").named_after_first(), kTestRow,
              [] { return [n = std::uint32_t{0}](double) mutable { return ++n; }; })
TESSALINE_ROW(test_typed, inputs(f64("x")), skip_nan_rows,
              typed_struct("typed", uint32_field("count"), float64_field("x")), kTestRow,
              [] { return [n = std::uint32_t{0}](double x) mutable { return std::pair{++n, x}; }; })
TESSALINE_ROW(test_wide, inputs(f64("x")), skip_missing_rows,
              typed_struct("wide", float64_field("x"), boolean_field("big"), uint32_field("n"),
                                  uint64_field("wide")),
              kTestRow, [] {
                // The counter starts at zero each time the factory runs, so each call counts its
                // own rows only.
                return [n = std::uint32_t{0}](double x) mutable {
                  ++n;
                  // The last field is 2^40 | n, which is above the UInt32 range but below 2^53, so
                  // it survives as a double when read back.
                  return std::tuple{x, x > 2, n, std::uint64_t{1} << 40 | n};
                };
              })
TESSALINE_ROW(test_nested, inputs(f64("x")), skip_missing_rows,
              typed_struct("outer", struct_field("a", uint32_field("n"), float64_field("x")),
                                  struct_field("b", boolean_field("big"), uint64_field("m"), float64_field("y")))
                         .reported_as("nested"),
              kTestRow, [] {
                // Each call returns a pair of tuples, one per inner struct: a gets (n, x), b gets
                // (x > 2, n * 10, -x).
                return [n = std::uint32_t{0}](double x) mutable {
                  ++n;
                  return std::tuple{std::tuple{n, x}, std::tuple{x > 2, std::uint64_t{n} * 10, -x}};
                };
              })

// Bodies over the whole column: `test_body` gives `extra` rows more than its input
// (the keyword `period`), `test_own_rows` always two, which only a row that
// declares a row count of its own may.
TESSALINE_ROW(test_body, inputs(f64("x")), whole_series, float64_column("body"), kTestRow,
              [](const SmaKwargs& kw, const Float64Input& x) {
                // The column has x.length() + period rows, so period 0 matches the input's row
                // count and any other period does not.
                return named_float64_column("", std::vector<double>(x.length() + kw.period, 1.0));
              })
TESSALINE_ROW(test_own_rows, inputs(f64("x")).rows_of_its_own(), whole_series, float64_column("own"), kTestRow,
              [](const Float64Input&) { return named_float64_column("", std::vector<double>{1.0, 2.0}); })

namespace {

using harness::Export;
using FieldExport = void (*)(const ArrowSchema*, std::size_t, ArrowSchema*);
// Distinct from a missing row; `same_rows` treats two NaNs as equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The last-error text the tests expect for failures that carry no message of their own, such as an
// absent input or a short column.
const std::string kPanic = "PANIC";
// The pickled keyword record {"period": 3}, for rows whose factory takes `SmaKwargs`.
const auto kPeriod3 = harness::pickle_int("period", 3);

using harness::call;
using harness::Call;
using harness::same_rows;

// A Float64 column whose first chunk starts 3 rows into its buffers and whose second starts 11
// rows in, so every read has to apply each chunk's offset. An empty `second` adds no chunk.
std::unique_ptr<HostColumn> column(const char* name, const Rows& first, const Rows& second = {}) {
  auto c = std::make_unique<HostColumn>(name, "g");
  c->f64(first, {.offset = 3});
  if (!second.empty()) c->f64(second, {.offset = 11});
  return c;
}

// Expected rows: x = 1, missing, NaN, 4, 5, inf and y = 10, 20, missing, NaN, missing, 60, 70. The
// result has x's six rows, so y's seventh value is never used.
TEST(CustomRows, StepEveryRowSubstitutesPerInput) {
  // x missing -> NaN, y missing -> 0.0; NaN and infinities reach the step; every
  // row steps and no output is missing.
  auto x = column("x", {1, std::nullopt, kNaN}, {4, 5, INFINITY});
  auto y = column("y", {10, 20, std::nullopt}, {kNaN, std::nullopt, 60, 70});
  const Call c = call(_polars_plugin_test_step_rows, {x.get(), y.get()}, {0xFF});  // keyword bytes never read
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "steps");
  EXPECT_EQ(c.result.length, 6);
  EXPECT_EQ(c.result.child_names, (std::vector<std::string>{"x", "y", "count"}));
  // Row 2 has a missing x, which becomes NaN. NaN and inf in rows 3 and 6 pass through unchanged.
  EXPECT_TRUE(same_rows(c.result.children[0].f64, {1, kNaN, kNaN, 4, 5, INFINITY}));
  // y is missing in rows 3 and 5; both become 0.0 and are still stepped.
  EXPECT_TRUE(same_rows(c.result.children[1].f64, {10, 20, 0, kNaN, 0, 60}));
  // A count of 1..6 with no gap shows that all six rows were stepped, including the ones that got
  // substitutes.
  EXPECT_TRUE(same_rows(c.result.children[2].f64, {1, 2, 3, 4, 5, 6}));
  // With `step_every_row` every field is always filled, so no output row is missing.
  for (const auto& f : c.result.children) EXPECT_EQ(f.null_count, 0);
  EXPECT_TRUE(x->released_once() && y->released_once());
}

// Trace: rows 2 (x missing), 4 (x NaN) and 5 (y missing) give NaN in every field without a step,
// so the counter reaches only 2, on rows 1 and 3.
TEST(CustomRows, SkipNanRowsGiveNaNWithoutAStep) {
  auto x = column("x", {1, std::nullopt, 3}, {kNaN, 5});
  auto y = column("y", {1, 1, 1}, {1, std::nullopt});
  const Call c = call(_polars_plugin_test_skip_nan, {x.get(), y.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_TRUE(same_rows(c.result.children[0].f64, {1, kNaN, 3, kNaN, kNaN}));
  EXPECT_TRUE(same_rows(c.result.children[1].f64, {1, kNaN, 2, kNaN, kNaN}));
  // Skipped rows are written as NaN, not as missing, so the fields carry no validity bitmap.
  for (const auto& f : c.result.children) EXPECT_FALSE(f.has_validity);
}

// Trace: above = 1>2, skip, 3>1, skip, 5>1; odd flips on each step (n = 1, 2, 3), giving 1, 0, 1
// on the stepped rows.
TEST(CustomRows, BooleanFieldsMissingOnSkippedRows) {
  // A missing or NaN row is missing in every flag and not stepped.
  auto x = column("x", {1, std::nullopt, 3}, {kNaN, 5});
  auto y = column("y", {2, 1, 1}, {1, 1});
  const Call c = call(_polars_plugin_test_flags, {x.get(), y.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "flags");
  EXPECT_EQ(c.result.child_formats, (std::vector<std::string>{"b", "b"}));
  EXPECT_TRUE(same_rows(c.result.children[0].f64, {0, std::nullopt, 1, std::nullopt, 1}));
  EXPECT_TRUE(same_rows(c.result.children[1].f64, {1, std::nullopt, 0, std::nullopt, 1}));
  for (const auto& f : c.result.children) EXPECT_EQ(f.null_count, 2);
  ArrowSchema out{};
  // The field report needs no input schemas here: a null pointer with a count of 0 still yields
  // the two-field Boolean struct, which the caller must release.
  _polars_plugin_field_test_flags(nullptr, 0, &out);
  ASSERT_NE(out.private_data, nullptr);
  EXPECT_EQ(std::string(out.children[1]->format), "b");
  out.release(&out);
}

// Trace: row 2 has a missing flag, taken as false, so it gives 20 + 1. Row 3 (x missing) stays
// missing and row 4 (x NaN) gives NaN; neither is stepped. Row 5 therefore gives 50 + 2.
TEST(CustomRows, FlagInputTakesItsSubstitute) {
  // A missing flag is false and steps the row; a missing or NaN value skips it.
  auto x = column("x", {10, 20, std::nullopt}, {kNaN, 50, 60});
  auto flag = std::make_unique<HostColumn>("flag", "b");
  // The flag chunks start at bit offsets 5 and 2, so the flag bits are not byte-aligned.
  flag->boolean({true, std::nullopt, false}, {.offset = 5});
  flag->boolean({false, false, true}, {.offset = 2});
  const Call c = call(_polars_plugin_test_flag_input, {x.get(), flag.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "flagged");
  EXPECT_TRUE(same_rows(c.result.f64, {10, 21, std::nullopt, kNaN, 52, 60}));
  EXPECT_TRUE(x->released_once() && flag->released_once());
  // A flag column of another type is named with the Boolean expectation.
  auto y = column("x", {1, 2, 3});
  auto wrong = column("flag", {1, 2, 3});
  const Call w = call(_polars_plugin_test_flag_input, {y.get(), wrong.get()}, {});
  EXPECT_FALSE(w.ok);
  // The type error names the input column and the Boolean type the row declared for it.
  EXPECT_EQ(w.error, "invalid series dtype: expected `Boolean`, got `f64` for series with name `flag`");
}

// Trace over x = 1, missing, 3, NaN, 5, inf: count = 1, missing, 2, NaN, 3, NaN and above = 0,
// missing, 1, missing, 1, missing. That is one missing Float64 row and three missing Boolean rows.
TEST(CustomRows, FieldsOfTheirOwnTypes) {
  // A missing row is missing in both fields; a NaN or infinite one is NaN in the
  // Float64 field and missing in the Boolean one; neither steps.
  auto x = column("x", {1, std::nullopt, 3}, {kNaN, 5, INFINITY});
  auto y = column("y", {2, 1, 1}, {1, 1, 1});
  const Call c = call(_polars_plugin_test_mixed, {x.get(), y.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "mixed");
  EXPECT_EQ(c.result.child_formats, (std::vector<std::string>{"g", "b"}));
  EXPECT_TRUE(same_rows(c.result.children[0].f64, {1, std::nullopt, 2, kNaN, 3, kNaN}));
  EXPECT_TRUE(same_rows(c.result.children[1].f64, {0, std::nullopt, 1, std::nullopt, 1, std::nullopt}));
  EXPECT_EQ(c.result.children[0].null_count, 1);
  EXPECT_EQ(c.result.children[1].null_count, 3);
  EXPECT_TRUE(x->released_once() && y->released_once());
  ArrowSchema out{};
  // The reported field takes the `reported_as` name, while the delivered column keeps "mixed".
  _polars_plugin_field_test_mixed(nullptr, 0, &out);
  ASSERT_NE(out.private_data, nullptr);
  EXPECT_EQ(std::string(out.name), "mixed_field");
  EXPECT_EQ(std::string(out.children[0]->format), "g");
  EXPECT_EQ(std::string(out.children[1]->format), "b");
  out.release(&out);
}

// Each case's expected row count is the sum of its chunk lengths: 2 + 0 + 3 strings, 4 lists, 2
// structs, 3 + 1 floats, 0 rows when empty.
TEST(CustomRows, LengthOnlyReadsNoValueOfAnyType) {
  // Strings, lists and structs (opaque chunks, never read), a Float64 column with
  // missing rows, and an empty one: only the length counts; a shorter later input
  // is not read at all.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<HostColumn>()> make;
    std::size_t rows;
  };
  const Case cases[] = {
      {"strings", [] { auto c = std::make_unique<HostColumn>("s", "vu"); c->opaque(2, 3).opaque(0, 3).opaque(3, 3); return c; }, 5},
      {"lists", [] { auto c = std::make_unique<HostColumn>("l", "+L"); c->child("item", "g").opaque(4, 2); return c; }, 4},
      {"structs", [] { auto c = std::make_unique<HostColumn>("t", "+s"); c->child("a", "b").opaque(2, 1); return c; }, 2},
      {"floats with gaps", [] { return column("x", {std::nullopt, kNaN, 1}, {std::nullopt}); }, 4},
      {"empty", [] { return column("e", {}); }, 0},
  };
  for (const Case& k : cases) {
    auto in = k.make();
    // This second input has one row, fewer than most first inputs. A length-only row never checks
    // it, where a stepped row would fail on a short input.
    HostColumn shorter("short", "g");
    shorter.f64({1});
    // The factory takes `SmaKwargs`, so a valid keyword record is required even though no value is
    // read.
    const Call c = call(_polars_plugin_test_length_only, {in.get(), &shorter}, kPeriod3);
    ASSERT_TRUE(c.ok) << k.what << ": " << c.error;
    EXPECT_EQ(c.result.name, "rows");
    EXPECT_EQ(c.result.format, "I");
    Rows want;
    // The step returns n++ starting at 0, so row i holds i and no row is missing.
    for (std::size_t i = 0; i < k.rows; ++i) want.push_back(static_cast<double>(i));
    EXPECT_TRUE(same_rows(c.result.f64, want)) << k.what;
    EXPECT_FALSE(c.result.has_validity) << k.what;
    EXPECT_TRUE(in->released_once() && shorter.released_once()) << k.what;
  }
  // The keywords are still decoded first; no input at all is a panic.
  HostColumn s("s", "vu");
  s.opaque(2, 3);
  // Empty keyword bytes fail to parse before anything else happens, even for a row that reads no
  // values.
  EXPECT_NE(call(_polars_plugin_test_length_only, {&s}, {}).error.find("could not parse kwargs"), std::string::npos);
  EXPECT_EQ(call(_polars_plugin_test_length_only, {}, kPeriod3).error, kPanic);
}

// Trace for codes over x = 1.5, missing, NaN, 4, inf: a UInt32 column cannot hold NaN, so the
// missing and NaN rows are both missing. The infinite row is stepped and gets 3.
TEST(CustomRows, TypedFields) {
  // A UInt32 field is missing on every skipped row; a Float64 field beside it is
  // NaN where the row policy says NaN. Skipped rows are not stepped.
  auto x = column("x", {1.5, std::nullopt, kNaN}, {4, INFINITY});
  const Call codes = call(_polars_plugin_test_codes, {x.get()}, {});
  ASSERT_TRUE(codes.ok) << codes.error;
  EXPECT_EQ(codes.result.name, "codes");
  EXPECT_EQ(codes.result.format, "I");
  EXPECT_TRUE(same_rows(codes.result.f64, {1, std::nullopt, std::nullopt, 2, 3}));
  EXPECT_EQ(codes.result.null_count, 2);

  auto y = column("y", {1.5, std::nullopt, kNaN}, {4, INFINITY});
  // Under `skip_nan_rows` inf is stepped as well, so the count field matches codes and the x field
  // keeps inf.
  const Call typed = call(_polars_plugin_test_typed, {y.get()}, {});
  ASSERT_TRUE(typed.ok) << typed.error;
  EXPECT_EQ(typed.result.child_names, (std::vector<std::string>{"count", "x"}));
  EXPECT_EQ(typed.result.child_formats, (std::vector<std::string>{"I", "g"}));
  EXPECT_TRUE(same_rows(typed.result.children[0].f64, {1, std::nullopt, std::nullopt, 2, 3}));
  EXPECT_TRUE(same_rows(typed.result.children[1].f64, {1.5, kNaN, kNaN, 4, INFINITY}));
  // Skipped rows are NaN in the Float64 field, so only the UInt32 field needs a bitmap.
  EXPECT_FALSE(typed.result.children[1].has_validity);
  EXPECT_TRUE(x->released_once() && y->released_once());
}

// Trace over x = 1, missing, 3, NaN, 5: big = 1>2, 3>2, 5>2 on the stepped rows, and n counts 1,
// 2, 3 on those rows only.
TEST(CustomRows, AllFieldTypesFromATuple) {
  // Four fields from a tuple: a missing row is missing in every field; a NaN row
  // is NaN in the Float64 field and missing in the others; neither steps.
  auto x = column("x", {1, std::nullopt, 3}, {kNaN, 5});
  const Call c = call(_polars_plugin_test_wide, {x.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "wide");
  EXPECT_EQ(c.result.child_formats, (std::vector<std::string>{"g", "b", "I", "L"}));
  EXPECT_TRUE(same_rows(c.result.children[0].f64, {1, std::nullopt, 3, kNaN, 5}));
  EXPECT_TRUE(same_rows(c.result.children[1].f64, {0, std::nullopt, 1, std::nullopt, 1}));
  EXPECT_TRUE(same_rows(c.result.children[2].f64, {1, std::nullopt, 2, std::nullopt, 3}));
  // 2^40, the high bit the step sets in each wide value.
  const double wide = 0x1p40;
  EXPECT_TRUE(same_rows(c.result.children[3].f64, {wide + 1, std::nullopt, wide + 2, std::nullopt, wide + 3}));
  EXPECT_EQ(c.result.children[0].null_count, 1);
  // Every field other than Float64 misses both the missing row and the NaN row, so each has two
  // missing rows.
  for (std::size_t j = 1; j < 4; ++j) EXPECT_EQ(c.result.children[j].null_count, 2) << j;
  ArrowSchema out{};
  _polars_plugin_field_test_wide(nullptr, 0, &out);
  ASSERT_NE(out.private_data, nullptr);
  ASSERT_EQ(out.n_children, 4);
  const char* formats[] = {"g", "b", "I", "L"};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(std::string(out.children[j]->format), formats[j]) << j;
  out.release(&out);
}

// Trace over x = 1, missing, 3, NaN, 5: n = 1, 2, 3 on the stepped rows, m = n * 10 and y = -x.
TEST(CustomRows, NestedStructFields) {
  // Inner structs fill like outer fields: a missing row is missing in every
  // inner field, a NaN row NaN in the Float64 ones and missing in the others;
  // neither steps. The reported field nests the same names and types.
  auto x = column("x", {1, std::nullopt, 3}, {kNaN, 5});
  const Call c = call(_polars_plugin_test_nested, {x.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "outer");
  EXPECT_EQ(c.result.child_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.result.child_formats, (std::vector<std::string>{"+s", "+s"}));
  const auto& a = c.result.children[0];
  const auto& b = c.result.children[1];
  EXPECT_EQ(a.child_names, (std::vector<std::string>{"n", "x"}));
  EXPECT_EQ(a.child_formats, (std::vector<std::string>{"I", "g"}));
  EXPECT_EQ(b.child_names, (std::vector<std::string>{"big", "m", "y"}));
  EXPECT_EQ(b.child_formats, (std::vector<std::string>{"b", "L", "g"}));
  EXPECT_TRUE(same_rows(a.children[0].f64, {1, std::nullopt, 2, std::nullopt, 3}));
  EXPECT_TRUE(same_rows(a.children[1].f64, {1, std::nullopt, 3, kNaN, 5}));
  EXPECT_TRUE(same_rows(b.children[0].f64, {0, std::nullopt, 1, std::nullopt, 1}));
  EXPECT_TRUE(same_rows(b.children[1].f64, {10, std::nullopt, 20, std::nullopt, 30}));
  EXPECT_TRUE(same_rows(b.children[2].f64, {-1, std::nullopt, -3, kNaN, -5}));
  // Missing rows show up only in the leaf fields; the outer struct itself has no missing rows.
  EXPECT_EQ(c.result.null_count, 0);
  EXPECT_TRUE(x->released_once());
  ArrowSchema out{};
  _polars_plugin_field_test_nested(nullptr, 0, &out);
  ASSERT_NE(out.private_data, nullptr);
  EXPECT_EQ(std::string(out.name), "nested");
  ASSERT_EQ(out.n_children, 2);
  ASSERT_EQ(out.children[1]->n_children, 3);
  EXPECT_EQ(std::string(out.children[1]->name), "b");
  EXPECT_EQ(std::string(out.children[1]->children[1]->name), "m");
  EXPECT_EQ(std::string(out.children[1]->children[1]->format), "L");
  out.release(&out);
}

// Trace: b's rows are 10, missing, NaN, 40, so a is cut to 1..4. The sums are 1+10 = 11, missing,
// NaN and 4+40 = 44.
TEST(CustomRows, SkipMissingRowsAndTheRowCountInput) {
  // Rows come from input 1; input 0 is longer and cut to it.
  auto a = column("a", {1, 2, 3, 4, 5, 6});
  auto b = column("b", {10, std::nullopt}, {kNaN, 40});
  const Call c = call(_polars_plugin_test_presence_first, {a.get(), b.get()}, kPeriod3);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "sum");
  EXPECT_EQ(c.result.format, "g");
  EXPECT_TRUE(same_rows(c.result.f64, {11, std::nullopt, kNaN, 44}));
  EXPECT_EQ(c.result.null_count, 1);
  EXPECT_TRUE(a->released_once() && b->released_once());
}

// Rows come from b, so a is cut to 5, 6. Both differences are 4, and the column is delivered under
// a's name.
TEST(CustomRows, DeliveredUnderTheFirstInputsName) {
  auto a = column("a", {5, 6, 7});
  auto b = column("b", {1, 2});
  const Call c = call(_polars_plugin_test_first_name, {a.get(), b.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "a");
  EXPECT_TRUE(same_rows(c.result.f64, {4, 4}));
  EXPECT_TRUE(a->released_once() && b->released_once());
}

// Trace: only rows 1 and 6 are stepped (n = 1, 2), giving 10+1 and 20+2. Infinities of either sign
// and NaN give NaN, and the missing row stays missing.
TEST(CustomRows, InfiniteRowsSkippedLikeNaN) {
  // Missing: missing; NaN or an infinity: NaN; neither steps. The column takes the
  // input's name.
  auto x = column("level", {10, INFINITY, std::nullopt}, {kNaN, -INFINITY, 20});
  const Call c = call(_polars_plugin_test_finite, {x.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.name, "level");
  EXPECT_TRUE(same_rows(c.result.f64, {11, kNaN, std::nullopt, kNaN, kNaN, 22}));
  EXPECT_EQ(c.result.null_count, 1);
  EXPECT_TRUE(x->released_once());
}

// With first_short a has 2 rows and b has 4, giving 1*5 and 2*6. Otherwise b has 3 rows (5,
// missing, NaN), which cuts a from 4 rows to 3.
TEST(CustomRows, RowsFromTheShortestInput) {
  // Either input may be the shorter; an empty one gives an empty result.
  for (bool first_short : {true, false}) {
    auto a = column("a", first_short ? Rows{1, 2} : Rows{1, 2, 3, 4});
    auto b = column("b", first_short ? Rows{5, 6, 7} : Rows{5, std::nullopt}, first_short ? Rows{8} : Rows{kNaN});
    const Call c = call(_polars_plugin_test_shortest, {a.get(), b.get()}, {});
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_TRUE(same_rows(c.result.f64, first_short ? Rows{5, 12} : Rows{5, std::nullopt, kNaN})) << first_short;
    EXPECT_TRUE(a->released_once() && b->released_once());
  }
  // An input that is one empty chunk makes the shortest length zero.
  auto a = column("a", {1, 2});
  auto b = column("b", {});
  const Call c = call(_polars_plugin_test_shortest, {a.get(), b.get()}, {});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.length, 0);
}

// Each case lists its inputs as (name, format). "f" builds a 3-row Float32 chunk; "G" builds a
// 2-row Float64 column, one row short.
TEST(CustomRows, FailuresAndCheckOrders) {
  struct Case {
    const char* what;
    Export fn;
    std::vector<std::pair<const char*, const char*>> inputs;  // (name, format): "g" 3 rows, "G" 2 rows
    std::vector<std::uint8_t> kwargs;
    std::string error;
  };
  const std::string f32_a = "invalid series dtype: expected `Float64`, got `f32` for series with name `a`";
  // The cases pin the order of the checks: keywords first, then inputs in the row's declared order
  // (presence first, or type by type), then lengths against the row-count input.
  const Case cases[] = {
      {"presence first: a missing input before the type test", _polars_plugin_test_presence_first, {{"a", "f"}},
       kPeriod3, kPanic},
      {"in turn: the type test before the missing input", _polars_plugin_test_in_turn, {{"a", "f"}}, kPeriod3, f32_a},
      {"presence first, all there: the first wrong type", _polars_plugin_test_presence_first,
       {{"a", "f"}, {"b", "f"}}, kPeriod3, f32_a},
      {"keywords before inputs", _polars_plugin_test_presence_first, {{"a", "f"}}, {},
       "could not parse kwargs: 'eval error at offset 0: EOF while parsing'\n\nCheck: registration of kwargs in the "
       "plugin."},
      {"a later input shorter than the row count", _polars_plugin_test_in_turn, {{"a", "g"}, {"b", "G"}}, kPeriod3,
       kPanic},
      {"an earlier input shorter than the row-count input", _polars_plugin_test_presence_first,
       {{"a", "G"}, {"b", "g"}}, kPeriod3, kPanic},
      {"no input, no keyword record", _polars_plugin_test_step_rows, {}, {}, kPanic},
  };
  for (const Case& k : cases) {
    std::vector<std::unique_ptr<HostColumn>> cols;
    std::vector<HostColumn*> ptrs;
    for (const auto& [name, fmt] : k.inputs) {
      const bool shorter = std::string(fmt) == "G";
      auto c = std::make_unique<HostColumn>(name, shorter ? "g" : fmt);
      if (std::string(fmt) == "f") c->f32({1, 2, 3});
      else c->f64(shorter ? Rows{1, 2} : Rows{1, 2, 3});
      ptrs.push_back(c.get());
      cols.push_back(std::move(c));
    }
    const Call c = call(k.fn, ptrs, k.kwargs);
    EXPECT_FALSE(c.ok) << k.what;
    EXPECT_EQ(c.error, k.error) << k.what;
    // A failure still releases every input record and chunk exactly once.
    for (auto& col : cols) EXPECT_TRUE(col->released_once()) << k.what;
  }
}

// Each case gives the field export its input count and the name, format and child names it should
// report.
TEST(CustomRows, ReportedFields) {
  struct Case {
    FieldExport fn;
    std::size_t inputs;
    std::string name, format;
    std::vector<std::string> children;
  };
  const Case cases[] = {
      {_polars_plugin_field_test_step_rows, 0, "steps", "+s", {"x", "y", "count"}},
      {_polars_plugin_field_test_step_rows, 2, "steps", "+s", {"x", "y", "count"}},
      {_polars_plugin_field_test_in_turn, 2, "reported", "g", {}},  // delivered as "out"
      {_polars_plugin_field_test_presence_first, 2, "first", "g", {}},
      {_polars_plugin_field_test_finite, 2, "first", "g", {}},
      {_polars_plugin_field_test_length_only, 0, "rows", "I", {}},
      {_polars_plugin_field_test_length_only, 2, "rows", "I", {}},
      {_polars_plugin_field_test_codes, 2, "first", "I", {}},
      {_polars_plugin_field_test_typed, 0, "typed", "+s", {"count", "x"}},
  };
  for (const Case& k : cases) {
    // The first input is Int64 ("l") and still yields "first" with format "g", so the field report
    // takes the input's name but does not check its type.
    HostColumn first("first", "l"), second("second", "vu");
    ArrowSchema fields[2] = {first.schema(), second.schema()};
    ArrowSchema out{};
    k.fn(k.inputs ? fields : nullptr, k.inputs, &out);
    ASSERT_NE(out.private_data, nullptr) << k.name;
    EXPECT_EQ(std::string(out.name), k.name);
    EXPECT_EQ(std::string(out.format), k.format);
    std::vector<std::string> children;
    for (std::int64_t i = 0; i < out.n_children; ++i) children.push_back(out.children[i]->name);
    EXPECT_EQ(children, k.children) << k.name;
    out.release(&out);
  }
  // The first input's name needs a first input.
  ArrowSchema out{};
  // A row named after its first input cannot report a field without one: the report fails and
  // `out` is left unset.
  _polars_plugin_field_test_presence_first(nullptr, 0, &out);
  EXPECT_EQ(out.private_data, nullptr);
  EXPECT_EQ(std::string(_polars_plugin_get_last_error_message()), kPanic);
}

// Period 0 gives 3 rows for the 3 input rows and is accepted; period 1 gives 4 rows and fails.
TEST(CustomRows, BodiesKeepTheRowCountTheyDeclare) {
  // A body's column takes the row's delivered name; a row count other than the
  // row-count input's fails ("PANIC") unless the row declares a count of its own.
  auto x = column("x", {1, 2, 3});
  const Call same = call(_polars_plugin_test_body, {x.get()}, harness::pickle_int("period", 0));
  ASSERT_TRUE(same.ok) << same.error;
  EXPECT_EQ(same.result.name, "body");
  EXPECT_EQ(same.result.length, 3);
  auto y = column("x", {1, 2, 3});
  const Call more = call(_polars_plugin_test_body, {y.get()}, harness::pickle_int("period", 1));
  EXPECT_FALSE(more.ok);
  EXPECT_EQ(more.error, kPanic);
  EXPECT_TRUE(x->released_once() && y->released_once());
  auto z = column("x", {1, 2, 3, 4, 5});
  // `rows_of_its_own` lets the body return 2 rows for a 5-row input.
  const Call own = call(_polars_plugin_test_own_rows, {z.get()}, {});
  ASSERT_TRUE(own.ok) << own.error;
  EXPECT_EQ(own.result.name, "own");
  EXPECT_TRUE(same_rows(own.result.f64, {1, 2}));
}

}  // namespace
