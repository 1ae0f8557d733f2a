// The plug-in exports driven the way the Polars host drives them, with every
// release counted.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "host_harness.hpp"
#include "lib/arrow_abi.hpp"
#include "lib/row.hpp"

using harness::ChunkOptions;
using harness::HostColumn;
using harness::Rows;
using tessaline::plugins::ArrowArray;
using tessaline::plugins::ArrowSchema;
using tessaline::plugins::ColumnExport;

extern "C" {
// Each row export takes an array of input column records and its length, the pickled keyword bytes
// and their length, and the record to fill; the calls below pass exactly these.
void _polars_plugin_sma(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);
void _polars_plugin_ema(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);
// Field exports take the input schemas and their count and fill one output schema. They are used
// at planning time, with no rows.
void _polars_plugin_field_sma(const ArrowSchema*, std::size_t, ArrowSchema*);
void _polars_plugin_field_ema(const ArrowSchema*, std::size_t, ArrowSchema*);
void _polars_plugin_field_test_hlc(const ArrowSchema*, std::size_t, ArrowSchema*);
// The message is kept per thread (LastErrorIsPerThread), and a later success leaves it as it was.
const char* _polars_plugin_get_last_error_message();
std::uint32_t _polars_plugin_get_version();
}

// Plug-ins declared the way the families declare theirs, to drive the frame's
// rules for several inputs, fixed struct fields and plug-ins without keywords.
namespace tp = tessaline::plugins;
// Three Float64 inputs, read up to the shortest one, with rows skipped where any input is missing.
// The result is a fixed two-field struct, so the field export gives the same shape whatever inputs
// it is handed.
TESSALINE_ROW(test_hlc, inputs(f64("high"), f64("low"), f64("close")).rows_from_shortest(), skip_missing_rows,
              float64_struct("hlc", "range", "close"), topic::volatility_bands.warm_up(0), [](const SmaKwargs&) {
                // The kwargs argument is ignored; each row yields the pair (range, close), which
                // fills the struct's two children in that order.
                return [](double hi, double lo, double cl) { return std::pair{hi - lo, cl}; };
              })
TESSALINE_ROW(test_codes, inputs(u32("codes")), whole_series, uint32_column("codes").named_after_first(),
              topic::regimes_change_points.warm_up(0), [](const UInt32Input& x) {
                // The whole column is copied out at once. InputsAreTestedOneByOne expects the
                // missing row of {1, missing, 3} to come back as 0.
                std::vector<std::uint32_t> v = uint32_values(x);
                return named_uint32_column("", v);
              })

namespace {

using harness::Export;

// The exact text left by a fault, as opposed to a typed error with a message.
const std::string kPanic = "PANIC";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pointer is copied at once into a string, so a later export call on this thread cannot change
// the value a test holds.
std::string last_error() { return _polars_plugin_get_last_error_message(); }

using harness::call;
using harness::Call;
using harness::same_rows;

// Renders rows for failure output, writing "null" for a missing row so that it stands apart from
// NaN.
std::string show(const Rows& r) {
  std::string s;
  for (const auto& v : r) s += v ? std::to_string(*v) + " " : std::string("null ");
  return s;
}

// Pickled keywords for period 3; reused by every export here that takes keywords, and also by
// test_hlc, which ignores them.
const auto kPeriod3 = harness::pickle_int("period", 3);

// ---- import: every chunk layout the host sends, every release counted -------------

TEST(FrameImport, ChunkLayoutsReadAsOneSequence) {
  // sma(3) of 1, 2, missing, 3, 4, 5, NaN, 6 is the same whatever the chunking.
  const Rows expected = {1.0, 1.5, std::nullopt, 2.0, 3.0, 4.0, kNaN, 5.0};
  // Each case lays out the same eight rows as a different sequence of chunks.
  struct Case {
    const char* what;
    std::function<void(HostColumn&)> build;
  };
  // Expected sma(3): 1; (1+2)/2 = 1.5; missing; (1+2+3)/3 = 2; 3; 4; NaN, which is left out of the
  // window; (4+5+6)/3 = 5.
  const Case cases[] = {
      {"one chunk", [](HostColumn& c) { c.f64({1, 2, std::nullopt, 3, 4, 5, kNaN, 6}); }},
      {"chunks with offsets and odd bit offsets",
       [](HostColumn& c) {
         // Bit offsets of 3, 13 and 7 start the validity bits partway into a byte, so the reader
         // must shift each chunk rather than copy whole bytes.
         c.f64({1, 2}, {.offset = 3})
             .f64({std::nullopt, 3, 4}, {.offset = 13})
             .f64({5, kNaN, 6}, {.offset = 7});
       }},
      {"empty chunks with dangling pointers between",
       [](HostColumn& c) {
         // Empty chunks whose buffers point nowhere must be skipped without being dereferenced,
         // since their length is 0.
         c.f64({}, {.dangling = true})
             .f64({1, 2, std::nullopt}, {.offset = 1})
             .f64({}, {.offset = 5, .dangling = true})
             .f64({3, 4, 5, kNaN, 6})
             .f64({}, {.dangling = true});
       }},
      {"one row per chunk",
       [](HostColumn& c) {
         // Eight chunks of one row each, all at offset 9, so the window runs across every
         // boundary.
         for (auto v : Rows{1, 2, std::nullopt, 3, 4, 5, kNaN, 6}) c.f64({v}, {.offset = 9});
       }},
      {"bitmaps present on chunks without missing rows",
       [](HostColumn& c) {
         // These chunks carry a bitmap with no bit clear; the result must still match the other
         // layouts.
         c.f64({1, 2}, {.offset = 2, .bitmap_always = true})
             .f64({std::nullopt, 3, 4, 5}, {.offset = 6})
             .f64({kNaN, 6}, {.bitmap_always = true});
       }},
  };
  for (const Case& k : cases) {
    HostColumn col("close", "g");
    k.build(col);
    // The harness exports the columns, calls the plug-in and returns ok, the error text and the
    // decoded result.
    const Call c = call(_polars_plugin_sma, {&col}, kPeriod3);
    ASSERT_TRUE(c.ok) << k.what << ": " << c.error;
    EXPECT_TRUE(same_rows(c.result.f64, expected)) << k.what << ": " << show(c.result.f64);
    // Only the missing row counts; the NaN row is a present value.
    EXPECT_EQ(c.result.null_count, 1) << k.what;
    // The column's release callback must have run exactly once: not skipped, and not run twice.
    EXPECT_TRUE(col.released_once()) << k.what;
  }
}

// The null count is trusted over the bitmap. With 0 as the count, the bitmap's clear bits are
// ignored and the values underneath are read.
TEST(FrameImport, NullCountZeroMeansNoMissingRow) {
  // The host trusts the null count: a bitmap with clear bits but null count 0 has no missing row.
  HostColumn col("x", "g");
  col.f64({std::nullopt, 2.0, std::nullopt});
  col.record();
  // Rewrite the chunk's null count to 0 while keeping its bitmap.
  ColumnExport rec = col.record();
  // Only the count changes; the first chunk keeps its bitmap with two bits clear.
  rec.arrays[0]->null_count = 0;
  ColumnExport out{};
  // Called directly rather than through harness::call, so that the plug-in sees the rewritten
  // record.
  _polars_plugin_sma(&rec, 1, kPeriod3.data(), kPeriod3.size(), &out);
  ASSERT_NE(out.private_data, nullptr);
  const auto r = harness::take_result(&out);
  EXPECT_EQ(r.null_count, 0);
  // With no missing row, the result carries no bitmap at all.
  EXPECT_FALSE(r.has_validity);
  // The slots under the clear bits hold 0, so sma(3) of 0, 2, 0 gives 0/1 = 0, (0+2)/2 = 1 and
  // (0+2+0)/3 = 2/3.
  EXPECT_TRUE(same_rows(r.f64, {0.0, 1.0, 2.0 / 3.0}));
  EXPECT_TRUE(col.released_once());
}

// Success, typed errors and faults each release every input column once, including inputs after
// the one that failed.
TEST(FrameImport, EveryInputReleasedOnceOnEveryPath) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::unique_ptr<HostColumn>>&)> build;
    std::vector<std::uint8_t> kwargs;
    std::string error;  // empty: success
  };
  // Two chunks, {1,2,3} at offset 5 and {4} at offset 1, so each input also has to cross a chunk
  // boundary.
  auto f64 = [](const char* name) {
    auto c = std::make_unique<HostColumn>(name, "g");
    c->f64({1, 2, 3}, {.offset = 5}).f64({4}, {.offset = 1});
    return c;
  };
  const Case cases[] = {
      {"success with an extra unused string input",
       [&](auto& v) {
         // sma reads only its first input. The string column after it is never read, yet it must
         // still be released.
         v.push_back(f64("a"));
         v.push_back(std::make_unique<HostColumn>("s", "vu"));
         v.back()->opaque(3, 4);
       },
       kPeriod3, ""},
      {"float32 input",
       [&](auto& v) {
         // A wrong type on the input that is used gives a typed message naming the short type and
         // the column, not a fault.
         v.push_back(std::make_unique<HostColumn>("f", "f"));
         v.back()->f32({1, 2}).f32({3});
       },
       kPeriod3, "invalid series dtype: expected `Float64`, got `f32` for series with name `f`"},
      {"undecodable keywords", [&](auto& v) { v.push_back(f64("a")); v.push_back(f64("b")); }, {},
       "could not parse kwargs: 'eval error at offset 0: EOF while parsing'\n\nCheck: registration of kwargs in the plugin."},
      {"chunk_count 0 in the middle",
       [&](auto& v) {
         // A column with no chunks in the middle makes a fault. The columns on both sides are
         // still released.
         v.push_back(f64("a"));
         v.push_back(std::make_unique<HostColumn>("empty", "g"));
         v.push_back(f64("c"));
       },
       kPeriod3, kPanic},
      {"unreadable schema first",
       [&](auto& v) {
         // A format string that cannot be parsed faults, even though a valid input follows it.
         v.push_back(std::make_unique<HostColumn>("bad", "?!"));
         v.back()->f64({1});
         v.push_back(f64("b"));
       },
       kPeriod3, kPanic},
      {"a released chunk between live chunks",
       [&](auto& v) {
         v.push_back(f64("a"));
         v.push_back(std::make_unique<HostColumn>("b", "g"));
         // The middle chunk has already been released, between two live chunks.
         v.back()->f64({1}).broken_chunk(false).f64({2}, {.offset = 3});
         v.push_back(f64("c"));
       },
       kPeriod3, kPanic},
      {"a null chunk pointer",
       [&](auto& v) {
         v.push_back(std::make_unique<HostColumn>("a", "g"));
         // A null pointer in place of the first chunk.
         v.back()->broken_chunk(true).f64({2});
       },
       kPeriod3, kPanic},
      {"a Float64 chunk without values",
       [&](auto& v) {
         v.push_back(std::make_unique<HostColumn>("a", "g"));
         // The format says Float64, but the chunk carries opaque buffers instead of values.
         v.back()->opaque(2, 2);
         v.push_back(f64("b"));
       },
       kPeriod3, kPanic},
  };
  for (const Case& k : cases) {
    std::vector<std::unique_ptr<HostColumn>> cols;
    k.build(cols);
    std::vector<HostColumn*> ptrs;
    for (auto& c : cols) ptrs.push_back(c.get());
    // The kwargs come from each case, so the empty vector in the undecodable case reaches the
    // decoder.
    const Call c = call(_polars_plugin_sma, ptrs, k.kwargs);
    if (k.error.empty()) {
      EXPECT_TRUE(c.ok) << k.what << ": " << c.error;
    } else {
      EXPECT_FALSE(c.ok) << k.what;
      EXPECT_EQ(c.error, k.error) << k.what;
    }
    // Checked on every path, whether the call succeeded or not.
    for (auto& col : cols) EXPECT_TRUE(col->released_once()) << k.what;
  }
}

// With no inputs, empty keywords still give the keyword message, which shows the keywords are
// decoded before any input is looked at. Valid keywords then fault, and out is left unset.
TEST(FrameImport, NoInputAtAll) {
  ColumnExport out{};
  // Keywords are decoded before any input is indexed.
  _polars_plugin_sma(nullptr, 0, nullptr, 0, &out);
  EXPECT_EQ(last_error(),
            "could not parse kwargs: 'eval error at offset 0: EOF while parsing'\n\nCheck: registration of kwargs in "
            "the plugin.");
  _polars_plugin_sma(nullptr, 0, kPeriod3.data(), kPeriod3.size(), &out);
  EXPECT_EQ(last_error(), kPanic);
  EXPECT_EQ(out.private_data, nullptr);
}

// test_hlc needs three inputs. The error reported is the first one met: keywords, then each input
// in order, with a missing input last.
TEST(FrameSteps, InputsAreTestedOneByOneAfterTheKeywords) {
  auto f32 = [] {
    auto c = std::make_unique<HostColumn>("lows", "f");
    c->f32({1});
    return c;
  };
  auto f64 = [](const char* n) {
    auto c = std::make_unique<HostColumn>(n, "g");
    c->f64({3, 4});
    return c;
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<std::unique_ptr<HostColumn>>&)> build;
    std::vector<std::uint8_t> kwargs;
    std::string error;
  };
  const Case cases[] = {
      {"keywords first", [&](auto& v) { v.push_back(f32()); }, {0x80}, "could not parse kwargs: 'eval error at offset 1: EOF while parsing'\n\nCheck: registration of kwargs in the plugin."},
      {"a wrong type before a missing input", [&](auto& v) { v.push_back(f64("h")); v.push_back(f32()); }, kPeriod3,
       "invalid series dtype: expected `Float64`, got `f32` for series with name `lows`"},
      {"a missing input after good ones", [&](auto& v) { v.push_back(f64("h")); v.push_back(f64("l")); }, kPeriod3, kPanic},
      {"all three", [&](auto& v) { v.push_back(f64("h")); v.push_back(f64("l")); v.push_back(f64("c")); }, kPeriod3, ""},
  };
  // The single-byte kwargs in the first case fail at offset 1, although the only input there also
  // has the wrong type.
  for (const Case& k : cases) {
    std::vector<std::unique_ptr<HostColumn>> cols;
    k.build(cols);
    std::vector<HostColumn*> ptrs;
    for (auto& c : cols) ptrs.push_back(c.get());
    // Every case goes through the three-input plug-in, so the missing-input cases fault rather
    // than read past the array.
    const Call c = call(_polars_plugin_test_hlc, ptrs, k.kwargs);
    EXPECT_EQ(c.error, k.error) << k.what;
    if (k.error.empty()) {
      // The result is a struct named after the fixed field; children[0] is "range".
      EXPECT_EQ(c.result.format, "+s");
      EXPECT_EQ(c.result.name, "hlc");
      // Both inputs hold {3, 4}, so range is 3-3 = 0 and 4-4 = 0.
      EXPECT_TRUE(same_rows(c.result.children[0].f64, {0, 0}));
    }
    for (auto& col : cols) EXPECT_TRUE(col->released_once()) << k.what;
  }
}

// test_codes declares no keywords, so bytes that would not decode are never read. A call with no
// inputs still faults.
TEST(FrameSteps, PluginWithoutKeywordsNeverReadsThem) {
  HostColumn codes("regime", "I");
  codes.u32({1, std::nullopt, 3});
  const std::vector<std::uint8_t> garbage = {0xFF, 0x00, 0x13};
  const Call c = call(_polars_plugin_test_codes, {&codes}, garbage);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.result.format, "I");
  EXPECT_EQ(c.result.name, "codes");
  EXPECT_TRUE(same_rows(c.result.f64, {1, 0, 3}));
  ColumnExport out{};
  _polars_plugin_test_codes(nullptr, 0, nullptr, 0, &out);
  EXPECT_EQ(last_error(), kPanic);
}

// ---- the output record ----------------------------------------------------------

struct FakeOut {
  // Counts calls, and clears the callback as an Arrow release must, so that a second call would be
  // noticed.
  static inline int releases = 0;
  static void release(ColumnExport* r) {
    ++releases;
    r->release = nullptr;
  }
};

// A failed call must not touch *out. A successful one releases the record already there exactly
// once before writing its own.
TEST(FrameOutput, FailureLeavesOutByteIdenticalAndSuccessReleasesItOnce) {
  // Marker values in every field the plug-in could write, so that any write shows up in the byte
  // compare.
  int dummy = 0;
  ColumnExport prepared{};
  prepared.release = &FakeOut::release;
  prepared.private_data = &dummy;
  prepared.chunk_count = 77;
  FakeOut::releases = 0;

  ColumnExport out = prepared;
  // An Int64 column, which sma rejects with a typed message.
  HostColumn bad("b", "l");
  bad.i64({1, 2});
  auto recs = harness::records({&bad});
  _polars_plugin_sma(recs.data(), 1, kPeriod3.data(), kPeriod3.size(), &out);
  // The whole struct, byte for byte, including chunk_count 77 and the fake callback.
  EXPECT_EQ(std::memcmp(&out, &prepared, sizeof out), 0);
  EXPECT_EQ(FakeOut::releases, 0);
  EXPECT_EQ(last_error(), "invalid series dtype: expected `Float64`, got `i64` for series with name `b`");

  HostColumn good("g", "g");
  good.f64({1, 2});
  recs = harness::records({&good});
  _polars_plugin_sma(recs.data(), 1, kPeriod3.data(), kPeriod3.size(), &out);
  // The previous contents of out were released through FakeOut, once, before being replaced.
  EXPECT_EQ(FakeOut::releases, 1);
  // A success never clears the message of an earlier failure.
  EXPECT_EQ(last_error(), "invalid series dtype: expected `Float64`, got `i64` for series with name `b`");
  const auto r = harness::take_result(&out);
  // A result has its own private data, one chunk, an empty name and Float64 format.
  EXPECT_TRUE(r.private_data_set);
  EXPECT_EQ(r.chunk_count, 1u);
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.format, "g");

  // A result of ours in *out is released (through our own callback) when replaced.
  ColumnExport reused{};
  // The first result in reused is one of ours; the second call must release it through our
  // callback.
  HostColumn again("a", "g");
  again.f64({1});
  recs = harness::records({&again});
  _polars_plugin_sma(recs.data(), 1, kPeriod3.data(), kPeriod3.size(), &reused);
  // The chunk struct is copied out before the record is replaced, as the host takes the data out
  // first.
  ArrowArray first_chunk = *reused.arrays[0];  // the host moves the data out first
  HostColumn again2("a", "g");
  again2.f64({2});
  recs = harness::records({&again2});
  _polars_plugin_sma(recs.data(), 1, kPeriod3.data(), kPeriod3.size(), &reused);
  // The copied chunk is released on its own, after its record was released by the second call.
  first_chunk.release(&first_chunk);
  EXPECT_TRUE(same_rows(harness::take_result(&reused).f64, {2.0}));
}

// ---- messages ---------------------------------------------------------------------

TEST(FrameMessages, TypeMessagesNameTheShortTypeAndTheColumn) {
  // For each format, the short type name the message must give, plus any child schemas the format
  // needs.
  struct Case {
    const char* format;
    const char* short_name;
    std::vector<std::pair<const char*, const char*>> children;
  };
  const Case cases[] = {
      {"I", "u32", {}},       {"i", "i32", {}},        {"l", "i64", {}},        {"L", "u64", {}},
      {"c", "i8", {}},        {"C", "u8", {}},         {"s", "i16", {}},        {"S", "u16", {}},
      {"f", "f32", {}},       {"b", "bool", {}},       {"n", "null", {}},       {"u", "str", {}},
      {"U", "str", {}},       {"vu", "str", {}},       {"z", "binary", {}},     {"vz", "binary", {}},
      {"tdD", "date", {}},    {"ttn", "time", {}},     {"_pli128", "i128", {}},     {"_plu128", "u128", {}},
      {"tsu:", "datetime[\xce\xbcs]", {}},             {"tsn:UTC", "datetime[ns, UTC]", {}},
      {"+L", "list[f64]", {{"item", "g"}}},            {"+l", "list[i64]", {{"item", "l"}}},
      {"+s", "struct[2]", {{"a", "g"}, {"b", "u"}}},   {"d:10,2", "decimal[10,2]", {}},
  };
  for (const Case& k : cases) {
    HostColumn col("my col", k.format);
    // Nested formats get the children their schema needs before the buffers are added.
    for (auto [n, f] : k.children) col.child(n, f);
    // One-letter primitive formats get two rows of real buffers; every other format gets opaque
    // buffers.
    if (std::strlen(k.format) == 1 && std::strchr("IilLcCsSfbn", k.format[0])) col.u32({1, 2});
    else col.opaque(2, 2);
    // Each format is passed as sma's only input, so the type check is reached and the message
    // names "my col".
    const Call c = call(_polars_plugin_sma, {&col}, kPeriod3);
    EXPECT_EQ(c.error, std::string("invalid series dtype: expected `Float64`, got `") + k.short_name +
                           "` for series with name `my col`")
        << k.format;
    EXPECT_TRUE(col.released_once()) << k.format;
  }
}

// Nesting deeper than the reader follows: the type message with a short name for a
// used input, and a value as without it for an unused one, in both exports.
TEST(FrameMessages, NestingBeyondTheReaderGivesAShortName) {
  // "f64" wrapped in 64 list levels: the deepest type the reader still spells out in full.
  std::string deepest_read = "f64";
  for (int i = 0; i < 64; ++i) deepest_read = "list[" + deepest_read + "]";
  struct Case {
    const char* what;
    const char* format;
    int levels;        // nested nodes under the column's own
    const char* leaf;  // "" closes a cycle back to the column's schema
    std::string short_name;
  };
  // levels counts the nodes under the column's own, so 63 gives 64 list levels in all, and 64
  // gives 65, one past the reader's limit.
  const Case cases[] = {
      {"64 list levels, read in full", "+L", 63, "g", deepest_read},
      {"65 list levels", "+L", 64, "g", "list[...]"},
      {"10000 list levels", "+l", 9999, "g", "list[...]"},
      {"a list that contains itself", "+L", 0, "", "list[...]"},
      {"a cycle through fixed-size lists", "+w:2", 4, "", "array[..., 2]"},
      {"a struct over 70 list levels", "+s", 70, "g", "struct[1]"},
  };
  // The plain sma result, used to check the case where the deep column is an unused extra input.
  HostColumn plain("x", "g");
  plain.f64({1, 2, 3, 4});
  const Call expected = call(_polars_plugin_sma, {&plain}, kPeriod3);
  ASSERT_TRUE(expected.ok);
  for (const Case& k : cases) {
    // A fresh column for each call, since every call releases its inputs and released_once counts
    // per column.
    auto make = [&] {
      auto c = std::make_unique<HostColumn>("deep", k.format);
      // A chain of list nodes ending in the leaf format, or in a link back to the column's schema
      // when the leaf is "".
      c->nested(k.levels, "+L", k.leaf).opaque(4, 1);
      return c;
    };
    auto first = make();
    // As sma's only input, the deep column is type-checked, and the message gives the shortened
    // name.
    const Call used = call(_polars_plugin_sma, {first.get()}, kPeriod3);
    EXPECT_EQ(used.error, "invalid series dtype: expected `Float64`, got `" + k.short_name +
                              "` for series with name `deep`")
        << k.what;
    EXPECT_TRUE(first->released_once()) << k.what;

    HostColumn x("x", "g");
    x.f64({1, 2, 3, 4});
    auto extra = make();
    // As an unused second input it must neither fail nor change the result.
    const Call unused = call(_polars_plugin_sma, {&x, extra.get()}, kPeriod3);
    ASSERT_TRUE(unused.ok) << k.what << ": " << unused.error;
    EXPECT_TRUE(same_rows(unused.result.f64, expected.result.f64)) << k.what;
    EXPECT_TRUE(extra->released_once()) << k.what;

    // Planning reads the same schemas: both field rules give their field.
    auto field = make();
    // field_sma takes the first input's name, and field_test_hlc gives its fixed struct. Both must
    // still read the deep schema without failing.
    for (auto fn : {_polars_plugin_field_sma, _polars_plugin_field_test_hlc}) {
      ArrowSchema out{};
      fn(&field->schema(), 1, &out);
      ASSERT_NE(out.private_data, nullptr) << k.what << ": " << last_error();
      out.release(&out);
    }
  }
}

// A schema whose nodes are shared (every struct's two children are the next level):
// the walk is bounded by the nodes it visits, not by the paths through them.
TEST(FrameMessages, SharedSchemaNodesAreWalkedBoundedly) {
  // 61 nodes, where each struct's two children are the same next node, so a walk that followed
  // paths would visit 2^60 leaves.
  constexpr int kLevels = 60;  // 2^60 paths
  std::vector<ArrowSchema> nodes(kLevels + 1);
  std::vector<std::array<ArrowSchema*, 2>> kids(kLevels);
  for (int i = 0; i <= kLevels; ++i) {
    nodes[i].format = i == kLevels ? "g" : "+s";
    nodes[i].name = "n";
    // The nodes belong to the vector, so release only clears the callback.
    nodes[i].release = [](ArrowSchema* s) { s->release = nullptr; };
  }
  for (int i = 0; i < kLevels; ++i) {
    // Both child pointers point at the same node.
    kids[i] = {&nodes[i + 1], &nodes[i + 1]};
    nodes[i].n_children = 2;
    nodes[i].children = kids[i].data();
  }
  ArrowSchema out{};
  // Success here shows the walk visits each shared node a bounded number of times; the output name
  // comes from the first input.
  _polars_plugin_field_sma(&nodes[0], 1, &out);
  ASSERT_NE(out.private_data, nullptr) << last_error();
  EXPECT_STREQ(out.name, "n");
  out.release(&out);
}

TEST(FrameMessages, LastErrorIsPerThread) {
  // A thread that has made no call sees an empty message.
  std::string fresh = "unset";
  std::thread([&] { fresh = last_error(); }).join();
  EXPECT_EQ(fresh, "");

  HostColumn bad("mine", "f");
  bad.f32({1});
  // The main thread's sma error on "mine" must survive the other thread's ema error.
  call(_polars_plugin_sma, {&bad}, kPeriod3);
  const std::string mine = last_error();
  std::thread([] {
    HostColumn other("theirs", "I");
    other.u32({1});
    call(_polars_plugin_ema, {&other}, kPeriod3);
    EXPECT_EQ(last_error(), "invalid series dtype: expected `Float64`, got `u32` for series with name `theirs`");
  }).join();
  EXPECT_EQ(last_error(), mine);
}

// Called twice, to show the value does not change between calls.
TEST(FrameMessages, VersionIsAlwaysOne) {
  EXPECT_EQ(_polars_plugin_get_version(), 1u);
  EXPECT_EQ(_polars_plugin_get_version(), 1u);
}

// ---- sma and ema ----------------------------------------------------------------

TEST(BasePlugins, SmaAndEmaRows) {
  // Each case is one export, one period, the input rows and the expected output rows.
  struct Case {
    Export fn;
    const char* what;
    unsigned period;
    Rows in;
    Rows out;
  };
  // ema uses alpha = 2/(period+1). For period 3, alpha is 0.5: 2, then 0.5*4 + 0.5*2 = 3, then
  // 0.5*8 + 0.5*3 = 5.5 after the missing and NaN rows. Period 0 gives alpha 2: 1, then 2*2 - 1 =
  // 3, then 2*4 - 3 = 5.
  const std::optional<double> M = std::nullopt;
  const Case cases[] = {
      {_polars_plugin_sma, "sma 3 from the first row", 3, {1, 2, 3, 4}, {1, 1.5, 2, 3}},
      {_polars_plugin_sma, "sma 3 skips a missing row", 3, {1, 2, M, 3}, {1, 1.5, M, 2}},
      {_polars_plugin_sma, "sma 3 skips a NaN row", 3, {1, 2, kNaN, 3, 4}, {1, 1.5, kNaN, 2, 3}},
      {_polars_plugin_sma, "sma 0 gives NaN on present rows", 0, {1, M, 3}, {kNaN, M, kNaN}},
      {_polars_plugin_sma, "infinity reaches the average", 2, {1, INFINITY, 3}, {1, INFINITY, INFINITY}},
      {_polars_plugin_sma, "empty column", 3, {}, {}},
      {_polars_plugin_ema, "ema 1 is the input", 1, {10, M, 20}, {10, M, 20}},
      {_polars_plugin_ema, "ema 3 from the first row", 3, {2, 4, M, kNaN, 8}, {2, 3, M, kNaN, 5.5}},
      {_polars_plugin_ema, "ema 0 has alpha 2", 0, {1, 2, 4}, {1, 3, 5}},
      {_polars_plugin_ema, "large period", 1000, {5, 5}, {5, 5}},
  };
  for (const Case& k : cases) {
    HostColumn col("x", "g");
    col.f64(k.in);
    // The period is pickled per case, including 0 and 1000.
    const Call c = call(k.fn, {&col}, harness::pickle_int("period", k.period));
    ASSERT_TRUE(c.ok) << k.what << ": " << c.error;
    EXPECT_TRUE(same_rows(c.result.f64, k.out)) << k.what << ": " << show(c.result.f64);
    // A validity bitmap is exported only when some output row is missing.
    const bool any_missing = std::any_of(k.out.begin(), k.out.end(), [](auto& v) { return !v; });
    EXPECT_EQ(c.result.has_validity, any_missing) << k.what;
    EXPECT_TRUE(col.released_once()) << k.what;
  }
}

TEST(BasePlugins, MissingRowHoldsZeroAndNaNIsCanonical) {
  HostColumn col("x", "g");
  double payload_nan;
  // A NaN carrying a payload, which is then negated, so both its sign and its payload differ from
  // the canonical NaN.
  const std::uint64_t bits = 0x7FF8000000000123ull;
  std::memcpy(&payload_nan, &bits, 8);
  col.f64({1, std::nullopt, -payload_nan});
  auto recs = harness::records({&col});
  ColumnExport out{};
  _polars_plugin_sma(recs.data(), 1, kPeriod3.data(), kPeriod3.size(), &out);
  ASSERT_NE(out.private_data, nullptr);
  // buffers[1] is the values buffer of the first result chunk.
  const double* v = static_cast<const double*>(out.arrays[0]->buffers[1]);
  std::uint64_t b1, b2;
  std::memcpy(&b1, &v[1], 8);
  std::memcpy(&b2, &v[2], 8);
  // The value slot under a missing row holds all-zero bits.
  EXPECT_EQ(b1, 0u);
  // The sign and payload are gone: the NaN row comes back as the canonical quiet NaN.
  EXPECT_EQ(b2, 0x7FF8000000000000ull);
  // Taking the result releases it.
  harness::take_result(&out);
}

// ---- field exports ---------------------------------------------------------------

TEST(FieldExport, FirstInputNameWithFloat64) {
  // The first input is Int64 and unnamed by type, yet the field is still Float64 named "close":
  // only its name is taken.
  HostColumn close("close", "l");
  HostColumn volume("volume", "g");
  ArrowSchema fields[2] = {close.schema(), volume.schema()};
  ArrowSchema out{};
  _polars_plugin_field_sma(fields, 2, &out);
  ASSERT_NE(out.private_data, nullptr);
  EXPECT_STREQ(out.name, "close");
  EXPECT_STREQ(out.format, "g");
  EXPECT_EQ(out.flags, tessaline::plugins::kArrowFlagNullable);
  EXPECT_EQ(out.n_children, 0);
  // Field exports only read their input schemas and never release them.
  EXPECT_EQ(close.schema_releases(), 0);  // inputs are only read

  // The same out again: the first result is released, then replaced.
  _polars_plugin_field_ema(&fields[1], 1, &out);
  EXPECT_STREQ(out.name, "volume");
  out.release(&out);
  // Releasing clears the callback, as Arrow requires.
  EXPECT_EQ(out.release, nullptr);
}

// Counts schema releases, as FakeOut does for records.
struct FakeSchema {
  static inline int releases = 0;
  static void release(ArrowSchema* s) {
    ++releases;
    s->release = nullptr;
  }
};

// The struct field is fixed, so zero inputs and one input give the same schema.
TEST(FieldExport, FixedStructWithAnyInputs) {
  HostColumn close("close", "g");
  for (std::size_t n : {0, 1}) {
    ArrowSchema out{};
    out.release = &FakeSchema::release;  // a previous schema: released once before the new one
    FakeSchema::releases = 0;
    _polars_plugin_field_test_hlc(&close.schema(), n, &out);
    // The stale schema in out is released exactly once before the new one is written.
    EXPECT_EQ(FakeSchema::releases, 1);
    ASSERT_NE(out.private_data, nullptr);
    EXPECT_STREQ(out.name, "hlc");
    EXPECT_STREQ(out.format, "+s");
    ASSERT_EQ(out.n_children, 2);
    EXPECT_STREQ(out.children[0]->name, "range");
    EXPECT_STREQ(out.children[1]->name, "close");
    EXPECT_STREQ(out.children[1]->format, "g");
    out.release(&out);
  }
}

// A fault stores the panic text and leaves every byte of out unchanged, as the row exports do.
TEST(FieldExport, FaultsStorePanicAndLeaveOutUntouched) {
  int dummy = 0;
  ArrowSchema prepared{};
  prepared.private_data = &dummy;
  prepared.flags = 99;
  HostColumn bad("bad", "not a format");
  ArrowSchema unreadable = bad.schema();
  struct Case {
    const char* what;
    const ArrowSchema* fields;
    std::size_t n;
  };
  // Both no input and an unreadable first schema fault for field_sma.
  const Case cases[] = {{"no input field", nullptr, 0}, {"unreadable schema", &unreadable, 1}};
  for (const Case& k : cases) {
    ArrowSchema out = prepared;
    _polars_plugin_field_sma(k.fields, k.n, &out);
    EXPECT_EQ(std::memcmp(&out, &prepared, sizeof out), 0) << k.what;
    EXPECT_EQ(last_error(), kPanic) << k.what;
  }
  ArrowSchema out = prepared;
  // field_test_hlc accepts zero inputs, yet it still faults on an unreadable schema it is given.
  _polars_plugin_field_test_hlc(&unreadable, 1, &out);
  EXPECT_EQ(std::memcmp(&out, &prepared, sizeof out), 0);
  EXPECT_EQ(last_error(), kPanic);
}

// ---- environment variables, each in a process of its own --------------------------

TEST(FrameChild, TypeErrorIsPanic) {
  // Run only in a child process started by FrameEnvironment, with its environment variables set.
  if (!harness::in_child()) GTEST_SKIP();
  HostColumn col("c", "f");
  col.f32({1});
  EXPECT_EQ(call(_polars_plugin_sma, {&col}, kPeriod3).error, kPanic);
}

TEST(FrameChild, TypeErrorIsMessage) {
  if (!harness::in_child()) GTEST_SKIP();
  HostColumn col("c", "f");
  col.f32({1});
  EXPECT_EQ(call(_polars_plugin_sma, {&col}, kPeriod3).error,
            "invalid series dtype: expected `Float64`, got `f32` for series with name `c`");
}

TEST(FrameChild, Backtraces) {
  if (!harness::in_child()) GTEST_SKIP();
  HostColumn col("c", "f");
  col.f32({1});
  const std::string type = call(_polars_plugin_sma, {&col}, kPeriod3).error;
  const std::string head = "invalid series dtype: expected `Float64`, got `f32` for series with name `c`\n\n";
  // The typed message comes first, then a blank line, then a backtrace.
  EXPECT_EQ(type.rfind(head, 0), 0u) << type;
  EXPECT_NE(type.find("Backtrace", head.size()), std::string::npos) << type;

  HostColumn col2("c", "g");
  col2.f64({1});
  // Empty kwargs make the decoder fail at offset 0.
  const std::string kw = call(_polars_plugin_sma, {&col2}, {}).error;
  // One backtrace inside the quotes (the decoder's error), one after them.
  const std::string lead = "could not parse kwargs: 'eval error at offset 0: EOF while parsing\n\n";
  EXPECT_EQ(kw.rfind(lead, 0), 0u) << kw;
  // The closing quote marks where the decoder's own error text ends.
  const auto close = kw.find("'\n\nCheck: registration of kwargs in the plugin.\n\n");
  ASSERT_NE(close, std::string::npos) << kw;
  EXPECT_NE(kw.find("Backtrace", lead.size()), std::string::npos);
  // The decoder's backtrace lies inside the quotes; another follows the closing text.
  EXPECT_LT(kw.find("Backtrace", lead.size()), close);
  EXPECT_NE(kw.find("Backtrace", close), std::string::npos);
}

TEST(FrameChild, Fault) {
  if (!harness::in_child()) GTEST_SKIP();
  // Calling the version export first, when asked, is what installs the fault reporter, as the
  // verbose test below expects.
  if (std::getenv("HARNESS_VERSION_FIRST")) {
    EXPECT_EQ(_polars_plugin_get_version(), 1u);
  }
  // A column with no chunks faults, with the message "a column needs at least one chunk".
  HostColumn empty("e", "g");  // a record without chunks: a fault
  EXPECT_EQ(call(_polars_plugin_sma, {&empty}, kPeriod3).error, kPanic);
}

TEST(FrameEnvironment, PanicOnErrTurnsEveryErrorIntoPanic) {
  // Only the exact value "1" turns a typed error into a fault. "0", "true", "01", an empty value
  // and no variable at all each keep the message.
  EXPECT_EQ(harness::run_child("TypeErrorIsPanic", {{"POLARS_PANIC_ON_ERR", "1"}}).exit_code, 0);
  for (const char* v : {"0", "true", "01", ""}) {
    EXPECT_EQ(harness::run_child("TypeErrorIsMessage", {{"POLARS_PANIC_ON_ERR", v}}).exit_code, 0) << v;
  }
  EXPECT_EQ(harness::run_child("TypeErrorIsMessage", {}).exit_code, 0);
}

TEST(FrameEnvironment, BacktraceInErrAppendsABacktrace) {
  EXPECT_EQ(harness::run_child("Backtraces", {{"POLARS_BACKTRACE_IN_ERR", "1"}}).exit_code, 0);
  // "true" does not switch on backtraces; only "1" does.
  EXPECT_EQ(harness::run_child("TypeErrorIsMessage", {{"POLARS_BACKTRACE_IN_ERR", "true"}}).exit_code, 0);
  // The panic rule wins over the backtrace rule.
  EXPECT_EQ(
      harness::run_child("TypeErrorIsPanic", {{"POLARS_BACKTRACE_IN_ERR", "1"}, {"POLARS_PANIC_ON_ERR", "1"}}).exit_code,
      0);
}

TEST(FrameEnvironment, VerbosePrintsFaultsOnceTheReporterIsInstalled) {
  struct Case {
    const char* verbose;
    bool version_first;
    bool prints;
  };
  // Output is printed only with POLARS_VERBOSE exactly "1", and only after the version export has
  // run.
  const Case cases[] = {{"1", true, true},   {"1", false, false}, {"true", true, false},
                        {"01", true, false}, {"0", true, false},  {nullptr, true, false}};
  for (const Case& k : cases) {
    std::vector<std::pair<std::string, std::string>> env;
    if (k.verbose) env.push_back({"POLARS_VERBOSE", k.verbose});
    if (k.version_first) env.push_back({"HARNESS_VERSION_FIRST", "1"});
    const auto r = harness::run_child("Fault", env);
    const std::string label = std::string(k.verbose ? k.verbose : "unset") + (k.version_first ? " after version" : "");
    EXPECT_EQ(r.exit_code, 0) << label;
    // Any text on stderr counts as printing, so the non-printing cases must leave it empty.
    EXPECT_EQ(!r.err.empty(), k.prints) << label << ": " << r.err;
    if (k.prints) {
      EXPECT_NE(r.err.find("a column needs at least one chunk"), std::string::npos) << r.err;
      // The fault's place is given from the source tree, never the build machine's folders.
      EXPECT_EQ(r.err.rfind("tessaline_plugins fault at plugins/src/", 0), 0u) << r.err;
      // The output must end in a newline.
      EXPECT_EQ(r.err.back(), '\n');
    }
  }
}

}  // namespace
