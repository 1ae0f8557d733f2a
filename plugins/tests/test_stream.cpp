// The body shapes, the column helpers and the export of every result type,
// driven directly over columns imported from host records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "host_harness.hpp"
#include "lib/errors.hpp"
#include "lib/ma_type.hpp"
#include "lib/plugin.hpp"
#include "lib/stream.hpp"

// Reads back the message that guarded() stored after a failure; the Guard test compares it with
// the expected stored text.
extern "C" const char* _polars_plugin_get_last_error_message();

using namespace tessaline::plugins;
using harness::HostColumn;
using harness::Rows;

namespace {

// A present value, kept apart from the missing marker M; most tests mix both to check that NaN
// rows and missing rows are handled differently.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Marks a missing row inside Rows literals.
const std::optional<double> M = std::nullopt;

// Imports host columns the way the exports do.
struct Imported {
  // Kept next to cols so the host columns live as long as the columns imported from their records.
  std::vector<std::unique_ptr<HostColumn>> host;
  std::vector<Column> cols;
};
template <class... P>
Imported import(P&&... ps) {
  // The fold expression moves each argument in call order, so cols[i] is the i-th argument.
  std::vector<std::unique_ptr<HostColumn>> host;
  (host.push_back(std::move(ps)), ...);
  std::vector<ColumnExport> recs;
  for (auto& h : host) recs.push_back(h->record());
  // Moving a vector of unique_ptr leaves the HostColumn objects where they are, so the records
  // taken from them above still describe live objects when import_columns reads them.
  Imported im{std::move(host), {}};
  im.cols = import_columns(recs.data(), recs.size());
  return im;
}
// One chunk named "x" in format "g", laid out with offset 3, so every test using it also crosses a
// nonzero offset.
std::unique_ptr<HostColumn> f64col(const Rows& rows) {
  auto c = std::make_unique<HostColumn>("x", "g");
  c->f64(rows, {.offset = 3});
  return c;
}

// Exports and reads back, as the host would.
harness::ReadColumn roundtrip(OutColumn c) {
  // Zero-initialised record that export_column fills; take_result then reads it back as the host
  // would.
  ColumnExport out{};
  export_column(std::move(c), &out);
  return harness::take_result(&out);
}

bool same(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    // A NaN matches only a NaN, since NaN == NaN is false and would fail every row holding one.
    if (a[i] && !(std::isnan(*a[i]) ? std::isnan(*b[i]) : *a[i] == *b[i])) return false;
  }
  return true;
}

// Records what it is stepped with; returns the running count of steps.
struct Recorder {
  // Each overload logs its inputs as one row of seen; the returned running count shows in the
  // result which rows were stepped (1, 2, 3, ...) and which were not.
  std::vector<std::vector<double>>* seen;
  double next(double x) {
    seen->push_back({x});
    return static_cast<double>(seen->size());
  }
  double next(tessaline::Pair p) {
    seen->push_back({p.first, p.second});
    return static_cast<double>(seen->size());
  }
  double next(tessaline::HLC b) {
    seen->push_back({b.high, b.low, b.close});
    return static_cast<double>(seen->size());
  }
  double next(tessaline::OHLC b) {
    seen->push_back({b.open, b.high, b.low, b.close});
    return static_cast<double>(seen->size());
  }
};

// Inputs of 6 and 7 rows give 6. Row 1 is missing in x, row 2 NaN in x, row 3 missing in x and NaN
// in y; none of these step, so only rows 0, 4 and 5 are logged and output counts 1, 2, 3. Rows 1
// and 3 are missing (null count 2) and row 2 stays NaN.
TEST(StreamApply, MissingBeforeNaNAndNeitherSteps) {
  std::vector<std::vector<double>> seen;
  auto im = import(f64col({1, M, kNaN, M, 4, INFINITY}), f64col({10, 20, 30, kNaN, 50, 60, 70}));
  const auto r = roundtrip(stream_apply(Recorder{&seen}, Float64Input(im.cols[0]), Float64Input(im.cols[1])));
  // Shortest input decides the length; a missing and a NaN in one row is missing.
  EXPECT_TRUE(same(r.f64, {1, M, kNaN, M, 2, 3}));
  EXPECT_EQ(seen, (std::vector<std::vector<double>>{{1, 10}, {4, 50}, {INFINITY, 60}}));
  EXPECT_EQ(r.null_count, 2);
  // stream_apply takes no name, so its result column has an empty one.
  EXPECT_EQ(r.name, "");
}

// With three and four inputs the recorder gets HLC and OHLC bars filled from the inputs in call
// order; the two-input lambda shows a plain callable is accepted and, not being a Recorder, logs
// nothing.
TEST(StreamApply, BarShapesInInputOrder) {
  std::vector<std::vector<double>> seen;
  auto im = import(f64col({1}), f64col({2}), f64col({3}), f64col({4}));
  const Float64Input a(im.cols[0]), b(im.cols[1]), c(im.cols[2]), d(im.cols[3]);
  stream_apply(Recorder{&seen}, a, b, c);
  stream_apply(Recorder{&seen}, a, b, c, d);
  stream_apply([](double x, double y) { return x - y; }, a, b);
  EXPECT_EQ(seen, (std::vector<std::vector<double>>{{1, 2, 3}, {1, 2, 3, 4}}));
}

// An empty input gives an empty result, and a result without missing rows is exported with no
// validity bitmap.
TEST(StreamApply, EmptyAndValidityOmittedWithoutMissingRows) {
  auto im = import(f64col({}), f64col({1, 2}));
  const auto empty = roundtrip(stream_apply([](double x) { return x; }, Float64Input(im.cols[0])));
  EXPECT_EQ(empty.length, 0);
  const auto full = roundtrip(stream_apply([](double x) { return x; }, Float64Input(im.cols[1])));
  EXPECT_FALSE(full.has_validity);
  EXPECT_EQ(full.null_count, 0);
}

// Random chunkings, offsets and missing rows give the same result as one chunk.
TEST(StreamApply, ChunkingNeverChangesTheResult) {
  // A fixed seed makes every trial and any failure repeatable.
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 50; ++trial) {
    const std::size_t n = rng() % 300;
    Rows a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto roll = rng() % 10;
      a[i] = roll == 0 ? M : roll == 1 ? std::optional(kNaN) : std::optional(double(rng() % 1000));
      b[i] = (rng() % 7 == 0) ? M : std::optional(double(rng() % 1000));
    }
    auto chunked = [&](const Rows& rows) {
      auto c = std::make_unique<HostColumn>("x", "g");
      std::size_t i = 0;
      while (i < rows.size()) {
        // Lengths run from 0 to 39, so empty chunks occur between data chunks; i advances only by
        // len, so the loop still ends once every row is placed.
        const std::size_t len = std::min<std::size_t>(rows.size() - i, rng() % 40);
        // Each chunk gets a random offset from 0 to 16, with bitmap_always set at random.
        c->f64(Rows(rows.begin() + i, rows.begin() + i + len),
               {.offset = static_cast<std::int64_t>(rng() % 17), .bitmap_always = rng() % 2 == 0});
        i += len;
      }
      // An empty chunk marked dangling always follows the data chunks.
      c->f64({}, {.dangling = true});
      return c;
    };
    // Each output depends on every row stepped before it, so a row lost, repeated or reordered at
    // a chunk border would change every later value.
    auto step = [sum = 0.0](double x, double y) mutable { return sum = sum * 0.5 + x - y; };
    // The same rows as one chunk and as random chunks; both results must agree row for row, null
    // count included.
    auto one = import(f64col(a), f64col(b));
    auto many = import(chunked(a), chunked(b));
    const auto r1 = roundtrip(stream_apply(step, Float64Input(one.cols[0]), Float64Input(one.cols[1])));
    const auto r2 = roundtrip(stream_apply(step, Float64Input(many.cols[0]), Float64Input(many.cols[1])));
    ASSERT_TRUE(same(r1.f64, r2.f64)) << "trial " << trial;
    EXPECT_EQ(r1.null_count, r2.null_count);
  }
}

// Expected: 1.9 and -1.9 truncate toward zero, a missing row and a NaN input are both missing,
// 1e12 and -1e12 clamp to the Int32 limits, and the step's own NaN result for 5 is exported as 0,
// not missing, so the null count is 2.
TEST(StreamApply, Int32Variant) {
  auto im = import(f64col({1.9, -1.9, M, kNaN, 1e12, -1e12, 5}));
  auto r = roundtrip(stream_apply_i32([](double x) { return x == 5 ? kNaN : x; }, Float64Input(im.cols[0])));
  EXPECT_EQ(r.format, "i");
  EXPECT_TRUE(same(r.f64, {1, -1, M, M, 2147483647.0, -2147483648.0, 0}));
  EXPECT_EQ(r.null_count, 2);
}

// A running value s = s / 2 + x (- y). With `Block` it also offers next_block
// (the same steps), logging each block's length and any NaN it is handed.
template <bool Block>
struct Halving {
  // Each next overload updates and returns this running value.
  double s = 0;
  // Log of next_block calls: each call pushes its length, and a 0 pushed inside marks a NaN that
  // reached a block, which the tests expect never to see.
  std::vector<std::size_t>* blocks = nullptr;
  double next(double x) { return s = s * 0.5 + x; }
  double next(tessaline::Pair p) { return s = s * 0.5 + p.first - p.second; }
  // The requires clause removes both hooks from Halving<false>, which then serves as the row-loop
  // reference for the same arithmetic.
  void next_block(const double* x, double* out, std::size_t n) requires Block {
    blocks->push_back(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(x[i])) blocks->push_back(0);
      out[i] = next(x[i]);
    }
  }
  void next_block(const double* x, const double* y, double* out, std::size_t n) requires Block {
    blocks->push_back(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(x[i]) || std::isnan(y[i])) blocks->push_back(0);
      out[i] = next(tessaline::Pair{x[i], y[i]});
    }
  }
};

// Compares present values by their bytes, so NaN payloads and the sign of zero must also match;
// missing rows must line up and null counts agree.
bool same_bits(const harness::ReadColumn& a, const harness::ReadColumn& b) {
  if (a.f64.size() != b.f64.size() || a.null_count != b.null_count) return false;
  for (std::size_t i = 0; i < a.f64.size(); ++i) {
    if (a.f64[i].has_value() != b.f64[i].has_value()) return false;
    if (a.f64[i] && std::memcmp(&*a.f64[i], &*b.f64[i], sizeof(double)) != 0) return false;
  }
  return true;
}

// Blocks are the NaN-free runs of segments without missing values; a missing
// value anywhere in a chunk sends that segment through the row loop.
TEST(StreamApply, BlockHookRuns) {
  struct Case {
    std::vector<Rows> chunks;
    std::vector<std::size_t> blocks;
    Rows result;
  };
  // Case 1: the NaN splits one chunk into blocks of 2 and 3 and is not stepped, so 5.25 = 2.5 / 2
  // + 4. Case 2: chunk borders end blocks, giving three blocks of one row. Case 3: infinity is not
  // NaN, so the first chunk is one block of 3; the second holds a missing row and uses the row
  // loop. Case 4: a NaN-only chunk and an empty chunk call no block.
  const Case cases[] = {
      {{{1, 2, kNaN, 4, 8, 16}}, {2, 3}, {1, 2.5, kNaN, 5.25, 10.625, 21.3125}},
      {{{kNaN, kNaN, 2}, {4, kNaN}, {8}}, {1, 1, 1}, {kNaN, kNaN, 2, 5, kNaN, 10.5}},
      {{{1, INFINITY, 2}, {4, M, 8}}, {3}, {1, INFINITY, INFINITY, INFINITY, M, INFINITY}},
      {{{kNaN}, {}}, {}, {kNaN}},
  };
  for (const Case& k : cases) {
    auto c = std::make_unique<HostColumn>("x", "g");
    // Every chunk is added with offset 2.
    for (const Rows& rows : k.chunks) c->f64(rows, {.offset = 2});
    auto im = import(std::move(c));
    std::vector<std::size_t> blocks;
    const auto r = roundtrip(stream_apply(Halving<true>{0, &blocks}, Float64Input(im.cols[0])));
    EXPECT_TRUE(same(r.f64, k.result));
    EXPECT_EQ(blocks, k.blocks);
  }
}

// A long NaN-free run reaches next_block in pieces of at most 2048 rows (the
// rows just scanned for NaN); NaN rows still end a piece where they stand.
TEST(StreamApply, LongRunsGoInPieces) {
  Rows rows(5000);
  // Magnitudes vary by powers of two, with NaN at rows 2047 and 4100 below.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::ldexp(double(i % 97) - 40.0, int(i % 7) - 3);
  rows[2047] = kNaN;
  rows[4100] = kNaN;
  // Builds a fresh copy of the column on each call, one for the hooked run and one for the plain
  // run.
  auto column = [&] {
    auto c = std::make_unique<HostColumn>("x", "g");
    c->f64(rows, {.offset = 3});
    return c;
  };
  auto im = import(column());
  auto plain = import(column());
  std::vector<std::size_t> blocks;
  EXPECT_TRUE(same_bits(roundtrip(stream_apply(Halving<true>{0, &blocks}, Float64Input(im.cols[0]))),
                        roundtrip(stream_apply(Halving<false>{}, Float64Input(plain.cols[0])))));
  // Rows 0 to 2046 end at the NaN (2047), rows 2048 to 4095 fill a whole piece (2048), rows 4096
  // to 4099 end at the NaN at 4100 (4), and rows 4101 to 4999 finish the column (899).
  EXPECT_EQ(blocks, (std::vector<std::size_t>{2047, 2048, 4, 899}));
}

// With random NaN, infinities, missing rows, chunk borders, offsets and bitmaps,
// the block hook gives the row loop's result bit for bit, one and two inputs.
TEST(StreamApply, BlockHookMatchesRowLoop) {
  std::mt19937_64 rng(11);
  std::size_t blocked = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = rng() % 400;
    // Trials 0, 3, 6, ... have no missing rows, so all their segments may reach next_block; the
    // rest mix in missing rows.
    const int missing_rate = trial % 3 == 0 ? 0 : 25;
    Rows a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto value = [&]() -> std::optional<double> {
        const auto roll = rng() % 100;
        // With missing_rate 25, rolls 0, 25, 50 and 75 are missing (4 in 100); NaN takes the other
        // rolls below 6 and roll 7 gives minus infinity.
        if (missing_rate != 0 && roll % missing_rate == 0) return M;
        if (roll < 6) return kNaN;
        if (roll == 7) return -INFINITY;
        return std::ldexp(double(rng() % 2000) - 1000.0, int(rng() % 40) - 20);
      };
      a[i] = value();
      b[i] = value();
    }
    auto chunked = [&](const Rows& rows) {
      auto c = std::make_unique<HostColumn>("x", "g");
      std::size_t i = 0;
      while (i < rows.size()) {
        const std::size_t len = std::min<std::size_t>(rows.size() - i, rng() % 90);
        c->f64(Rows(rows.begin() + i, rows.begin() + i + len),
               {.offset = static_cast<std::int64_t>(rng() % 17), .bitmap_always = rng() % 4 == 0});
        i += len;
      }
      c->f64({}, {.dangling = true});
      return c;
    };
    auto im = import(chunked(a), chunked(b));
    const Float64Input x(im.cols[0]), y(im.cols[1]);
    std::vector<std::size_t> blocks;
    // Both Halving variants start with s at 0; one blocks log gathers the hook calls of every run
    // in every trial.
    EXPECT_TRUE(same_bits(roundtrip(stream_apply(Halving<true>{0, &blocks}, x)),
                          roundtrip(stream_apply(Halving<false>{}, x))))
        << "trial " << trial;
    EXPECT_TRUE(same_bits(roundtrip(stream_apply(Halving<true>{0, &blocks}, x, y)),
                          roundtrip(stream_apply(Halving<false>{}, x, y))))
        << "trial " << trial;
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 0u), 0) << "a NaN or an empty block, trial " << trial;
    blocked += blocks.size();
  }
  // Over all trials the hook must have been called often enough that the comparisons above were
  // not met by the row loop alone.
  EXPECT_GT(blocked, 100u);
}

// Returns x + 1, x and the running call count, so the third field shows which rows were stepped.
struct Triple {
  double calls = 0;
  tessaline::BandsOutput next(double x) {
    ++calls;
    return {x + 1, x, calls};
  }
};

// Row 1 is missing in every field; row 2's NaN input is NaN in every field without a step, so the
// call count reads 1 then 2. The struct itself has no nulls, while each field has one.
TEST(StreamApplyMulti, MissingAndNaNRowsReachEveryField) {
  auto im = import(f64col({1, M, kNaN, 2}));
  const auto r = roundtrip(stream_apply_multi(Triple{}, "bands", {"upper", "middle", "lower"}, Float64Input(im.cols[0])));
  EXPECT_EQ(r.format, "+s");
  EXPECT_EQ(r.name, "bands");
  EXPECT_EQ(r.null_count, 0);
  EXPECT_FALSE(r.has_validity);
  EXPECT_EQ(r.child_names, (std::vector<std::string>{"upper", "middle", "lower"}));
  EXPECT_TRUE(same(r.children[0].f64, {2, M, kNaN, 3}));
  EXPECT_TRUE(same(r.children[1].f64, {1, M, kNaN, 2}));
  EXPECT_TRUE(same(r.children[2].f64, {1, M, kNaN, 2}));
  for (const auto& c : r.children) EXPECT_EQ(c.null_count, 1);
}

// Two running values (s = s / 2 + x, and its running count of steps) as a struct
// result; with `Block` also through next_block, logging each block's length.
template <bool Block>
struct HalvingPair {
  // steps counts next calls and becomes the second field.
  double s = 0, steps = 0;
  std::vector<std::size_t>* blocks = nullptr;
  std::pair<double, double> next(double x) {
    s = s * 0.5 + x;
    return {s, ++steps};
  }
  // outs holds one output array per field, in field order, each with room for n rows.
  void next_block(const double* x, double* const* outs, std::size_t n) requires Block {
    blocks->push_back(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(x[i])) blocks->push_back(0);
      std::tie(outs[0][i], outs[1][i]) = next(x[i]);
    }
  }
};

// The hook of struct results: NaN-free runs of segments without missing values
// go to next_block; every field equals the row loop's bit for bit.
TEST(StreamApplyMulti, BlockHookMatchesRowLoop) {
  std::mt19937_64 rng(13);
  std::vector<std::size_t> blocks;
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = rng() % 300;
    auto c = std::make_unique<HostColumn>("x", "g");
    for (std::size_t i = 0; i < n;) {
      const std::size_t len = std::min<std::size_t>(n - i, rng() % 80);
      Rows rows(len);
      for (auto& v : rows) {
        const auto roll = rng() % 100;
        // Missing rows occur only in even trials; rolls below 10 give NaN otherwise.
        v = trial % 2 == 0 && roll < 3 ? M : roll < 10 ? std::optional<double>(kNaN) : double(rng() % 1000) / 8.0;
      }
      c->f64(rows, {.offset = static_cast<std::int64_t>(rng() % 9)});
      i += len;
    }
    auto im = import(std::move(c));
    const Float64Input x(im.cols[0]);
    const auto want = roundtrip(stream_apply_multi(HalvingPair<false>{}, "p", {"s", "steps"}, x));
    // The same blocks log is shared by all trials and checked once after the loop.
    const auto got = roundtrip(stream_apply_multi(HalvingPair<true>{0, 0, &blocks}, "p", {"s", "steps"}, x));
    ASSERT_EQ(got.children.size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) EXPECT_TRUE(same_bits(got.children[f], want.children[f])) << "trial " << trial;
  }
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 0u), 0) << "a NaN or an empty block";
  EXPECT_GT(blocks.size(), 20u);
}

TEST(StreamApplyMulti, InputsOfDifferentLengths) {
  auto step = [](double x, double y) { return std::pair{x, y}; };
  struct Case {
    Rows first, second;
    std::string error;  // empty: success
    Rows a;
  };
  // The result takes the first input's length. In case 2 the one-row second input gives one step,
  // (1, 9), whose row is repeated to three; in cases 3 and 4 a shorter result of more than one
  // row, or of none, cannot be repeated and raises a HostError with the given text.
  const Case cases[] = {
      {{1, 2}, {5, 6, 7}, "", {1, 2}},  // the first input is the shortest
      {{1, 2, 3}, {9}, "", {1, 1, 1}},  // a one-row result is repeated to the first input's length
      {{1, 2, 3}, {5, 6}, "lengths don't match: expected struct fields to have given length. given = 3, field length = 2.", {}},
      {{1, 2, 3}, {}, "lengths don't match: expected struct fields to have given length. given = 3, field length = 0.", {}},
  };
  for (const Case& k : cases) {
    auto im = import(f64col(k.first), f64col(k.second));
    std::string error;
    harness::ReadColumn r;
    try {
      r = roundtrip(stream_apply_multi(step, "s", {"a", "b"}, Float64Input(im.cols[0]), Float64Input(im.cols[1])));
    } catch (const HostError& e) {
      error = e.text();
    }
    EXPECT_EQ(error, k.error);
    if (k.error.empty()) {
      EXPECT_TRUE(same(r.children[0].f64, k.a));
      // The struct length must equal the first input's length even when another input is shorter.
      EXPECT_EQ(r.length, static_cast<std::int64_t>(k.first.size()));
    }
  }
}

TEST(StreamApplyMulti, OneOutputIsANamedColumn) {
  auto im = import(f64col({1, M}));
  // A single output name yields a plain Float64 column ("g") named "only", not a one-field struct;
  // the struct name "s" goes unused.
  const auto r = roundtrip(stream_apply_multi([](double x) { return x * 2; }, "s", {"only"}, Float64Input(im.cols[0])));
  EXPECT_EQ(r.format, "g");
  EXPECT_EQ(r.name, "only");
  EXPECT_TRUE(same(r.f64, {2, M}));
}

// Hands every row's result to a list.
struct Lines {
  std::vector<std::string>* rows;
  // Receives the row index and the step's result for that row.
  void on_value(std::size_t i, const std::string& line) { rows->push_back(std::to_string(i) + ":" + line); }
};

TEST(Drive, StepEveryRowSubstitutesPerInput) {
  // Under step_every_row a missing value, or a row past an input's end, is that
  // input's substitute; NaN passes.
  auto codes = std::make_unique<HostColumn>("codes", "I");
  // The codes column reads 7, missing, 9: a second chunk at offset 5 follows a chunk of two rows,
  // giving three rows in all.
  codes->u32({7, M}).u32({9}, {.offset = 5});
  auto flags = std::make_unique<HostColumn>("flags", "b");
  flags->boolean({true, std::nullopt, false, true}, {.offset = 3});
  auto im = import(f64col({1, M, kNaN, 4}), std::move(codes), std::move(flags), f64col({5}));
  const Float64Input x(im.cols[0]), shorter(im.cols[3]);
  const UInt32Input c(im.cols[1]);
  const BooleanInput b(im.cols[2]);
  std::vector<std::string> rows;
  Lines sink{&rows};
  auto step = [](double v, std::uint32_t code, bool flag, double s) {
    return std::to_string(v) + "," + std::to_string(code) + "," + (flag ? "T" : "F") + "," + std::to_string(s);
  };
  // Row 0 uses every value, 1, 7, T, 5. Row 1 takes all four substitutes (x missing, code missing,
  // flag null, shorter past its end). Row 2 keeps the NaN and takes code 9. Row 3 has code past
  // its end (0) and shorter past its end (-1).
  drive<StepEveryRow>(4, step, sink, std::tuple{-1.0, std::uint32_t{0}, false, -1.0}, x, c, b, shorter);
  EXPECT_EQ(rows, (std::vector<std::string>{"0:1.000000,7,T,5.000000", "1:-1.000000,0,F,-1.000000",
                                            "2:nan,9,F,-1.000000", "3:4.000000,0,T,-1.000000"}));
  // for_each_row passes no substitutes: a missing value or a row past an input's end arrives as an
  // empty optional, so over three rows shorter is present only in row 0 and the flag only in rows
  // 0 and 2.
  std::vector<bool> present;
  for_each_row(3, [&](std::size_t, std::optional<double> v, std::optional<bool> f) {
    present.push_back(v.has_value());
    present.push_back(f.has_value());
  }, shorter, b);
  EXPECT_EQ(present, (std::vector<bool>{true, true, false, false, false, true}));
  // at(i) returns an optional and throws Fault past the last row; float64_values shows a missing
  // row as NaN, and uint32_values shows one as 0.
  EXPECT_EQ(*x.at(3), 4.0);
  EXPECT_FALSE(x.at(1).has_value());
  EXPECT_THROW(x.at(4), Fault);
  EXPECT_EQ(float64_values(x).size(), 4u);
  EXPECT_TRUE(std::isnan(float64_values(x)[1]));
  EXPECT_EQ(uint32_values(c), (std::vector<std::uint32_t>{7, 0, 9}));
}

// ---- column helpers and their export ------------------------------------------------

TEST(ColumnHelpers, EveryResultTypeExports) {
  // One column from each helper, exported as fields of a three-row struct.
  std::vector<OutColumn> fields;
  const std::uint32_t codes[] = {1, 2, 3};
  const std::uint64_t big[] = {1, 2, 1ull << 40};
  const bool flags[] = {true, false, true};
  const std::optional<double> opt[] = {1.5, M, 2.5};
  fields.push_back(named_uint32_column("codes", codes));
  fields.push_back(named_uint64_column("big", big));
  fields.push_back(named_boolean_column("flags", flags));
  fields.push_back(named_float64_column("opt", opt));
  const std::vector<std::vector<double>> lists = {{1, 2}, {}, {3}};
  fields.push_back(float64_list_column("lists", lists));
  std::vector<OutColumn> inner;
  const double one[] = {9};
  inner.push_back(named_float64_column("v", one));  // one row: repeated
  fields.push_back(struct_column("inner", 3, std::move(inner)));
  // A struct column reports kind Struct in its field even with no children.
  const ResultField announced = struct_column("outer", 3, std::vector<OutColumn>{}).field();
  EXPECT_EQ(announced.type.kind, OutKind::Struct);

  const auto r = roundtrip(struct_column("outer", 3, std::move(fields)));
  EXPECT_EQ(r.child_formats, (std::vector<std::string>{"I", "L", "b", "g", "+L", "+s"}));
  EXPECT_EQ(r.children[0].f64, (Rows{1, 2, 3}));
  // 2^40 does not fit in 32 bits, so this row checks that the UInt64 values keep their full width.
  EXPECT_EQ(r.children[1].f64, (Rows{1, 2, double(1ull << 40)}));
  EXPECT_EQ(r.children[2].f64, (Rows{1, 0, 1}));
  EXPECT_TRUE(same(r.children[3].f64, {1.5, M, 2.5}));
  EXPECT_EQ(r.children[3].null_count, 1);
  // The list's single child is named "item" and holds the flattened values of every row.
  EXPECT_EQ(r.children[4].child_names, std::vector<std::string>{"item"});
  EXPECT_EQ(r.children[4].children[0].f64, (Rows{1, 2, 3}));
  EXPECT_EQ(r.children[5].children[0].f64, (Rows{9, 9, 9}));
  for (const auto& c : r.children) EXPECT_EQ(c.length, 3);
}

TEST(ColumnHelpers, NestedStructsOwnEveryLevel) {
  // outer {code: UInt32, inner {flag: Boolean, count: UInt64, deepest {l: List(Float64)}}},
  // as a column and as a reported field: formats and names in order at every level,
  // each level with its own private data, freed by the top level's release alone.
  auto make = [] {
    const std::vector<std::vector<double>> lists = {{1}, {}, {2, 3}};
    const bool flags[] = {true, false, true};
    const std::uint64_t counts[] = {0, 1ull << 40, 7};
    const std::uint32_t codes[] = {4, 5, 6};
    std::vector<OutColumn> deepest, inner, outer;
    deepest.push_back(float64_list_column("l", lists));
    inner.push_back(named_boolean_column("flag", flags));
    inner.push_back(named_uint64_column("count", counts));
    inner.push_back(struct_column("deepest", 3, std::move(deepest)));
    outer.push_back(named_uint32_column("code", codes));
    outer.push_back(struct_column("inner", 3, std::move(inner)));
    return struct_column("outer", 3, std::move(outer));
  };
  const auto r = roundtrip(make());
  EXPECT_TRUE(r.levels_owned);
  EXPECT_EQ(r.child_formats, (std::vector<std::string>{"I", "+s"}));
  const auto& inner = r.children[1];
  EXPECT_EQ(inner.child_names, (std::vector<std::string>{"flag", "count", "deepest"}));
  EXPECT_EQ(inner.child_formats, (std::vector<std::string>{"b", "L", "+s"}));
  EXPECT_EQ(inner.children[1].f64, (Rows{0, double(1ull << 40), 7}));
  const auto& list = inner.children[2].children[0];
  EXPECT_EQ(list.format, "+L");
  EXPECT_EQ(list.children[0].name, "item");
  EXPECT_EQ(list.children[0].f64, (Rows{1, 2, 3}));

  ArrowSchema out{};
  export_field(make().field(), &out);
  std::vector<std::string> seen;  // "name:format" depth first
  // Returns true only if every schema at every level has its own private_data and flags equal to
  // kArrowFlagNullable; the walk visits every child even after one fails.
  std::function<bool(const ArrowSchema*)> walk = [&](const ArrowSchema* s) {
    seen.push_back(std::string(s->name) + ":" + s->format);
    bool owned = s->private_data != nullptr && s->flags == kArrowFlagNullable;
    for (std::int64_t k = 0; k < s->n_children; ++k) owned = walk(s->children[k]) && owned;
    return owned;
  };
  EXPECT_TRUE(walk(&out));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer:+s", "code:I", "inner:+s", "flag:b", "count:L", "deepest:+s",
                                            "l:+L", "item:g"}));
  // One release on the top schema alone, which then sets its release pointer to null.
  out.release(&out);
  EXPECT_EQ(out.release, nullptr);
}

TEST(ColumnHelpers, ListOffsetsAndDuplicateNames) {
  const std::vector<std::vector<double>> lists = {{1, 2}, {}, {3}};
  OutColumn l = float64_list_column("l", lists);
  const auto* off = static_cast<const std::int64_t*>(l.array.values.get());
  // Three lists give four offsets; the empty list repeats the previous offset 2.
  EXPECT_EQ(std::vector<std::int64_t>(off, off + 4), (std::vector<std::int64_t>{0, 2, 2, 3}));
  std::vector<OutColumn> dup;
  const double v[] = {1};
  dup.push_back(named_float64_column("a", v));
  dup.push_back(named_float64_column("a", v));
  // struct_column rejects two fields with the same name by throwing a HostError with the given
  // text.
  try {
    struct_column("s", 1, std::move(dup));
    ADD_FAILURE() << "duplicate names accepted";
  } catch (const HostError& e) {
    EXPECT_EQ(e.text(), "duplicate: multiple fields with name 'a' found");
  }
}

TEST(ColumnHelpers, FieldSchemasOwnTheirChildren) {
  ArrowSchema out{};
  // Exports only the field description of a three-field Float64 struct, with no data.
  export_field({"macd", struct_type({{"macd", float64_type()}, {"signal", float64_type()}, {"hist", float64_type()}})},
               &out);
  ASSERT_NE(out.private_data, nullptr);
  EXPECT_STREQ(out.format, "+s");
  ASSERT_EQ(out.n_children, 3);
  EXPECT_STREQ(out.children[1]->name, "signal");
  EXPECT_STREQ(out.children[1]->format, "g");
  EXPECT_NE(out.children[1]->private_data, nullptr);
  EXPECT_EQ(out.children[2]->flags, kArrowFlagNullable);
  out.release(&out);  // frees the children too (the sanitizer build checks)
  EXPECT_EQ(out.release, nullptr);
}

TEST(Guard, ErrorsFaultsAndNulBytes) {
  struct Case {
    const char* what;
    std::function<void()> work;
    std::string stored;
  };
  // Only raise_error keeps its text. Other exceptions, and a message holding a NUL byte, which a C
  // string would cut short, are stored as "PANIC".
  const Case cases[] = {
      {"host error", [] { raise_error("boom"); }, "boom"},
      {"core fault", [] { throw tessaline::CoreError("capacity overflow"); }, "PANIC"},
      {"frame fault", [] { throw Fault("bad"); }, "PANIC"},
      {"allocation failure", [] { throw std::bad_alloc(); }, "PANIC"},
      {"message with a NUL byte", [] { raise_error(std::string("a\0b", 3)); }, "PANIC"},
  };
  for (const Case& k : cases) {
    guarded(k.work);
    EXPECT_EQ(std::string(_polars_plugin_get_last_error_message()), k.stored) << k.what;
  }
}

TEST(MaType, CodesAboveEightMeanSma) {
  using tessaline::indicators::incremental::MaType;
  for (int code = 0; code < 256; ++code) {
    // Codes 0 to 8 cast straight to MaType; every code from 9 to 255 must give SMA.
    const MaType expected = code <= 8 ? static_cast<MaType>(code) : MaType::SMA;
    EXPECT_EQ(ma_type_from_code(static_cast<std::uint8_t>(code)), expected) << code;
  }
}

}  // namespace

