// Plug-in exports called from several threads at once over the same input
// buffers, as Polars' engines call them: every result equals the single-threaded
// one, every record is released once, and each thread reads its own last error.
// Run under ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.hpp"
#include "lib/arrow_abi.hpp"

using tessaline::plugins::ArrowArray;
using tessaline::plugins::ArrowSchema;
using tessaline::plugins::ColumnExport;

extern "C" {
// Each compute export takes the input records and their count, the pickled keyword bytes and their
// length, and writes its result into the last record.
void _polars_plugin_sma(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);
void _polars_plugin_macd(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);
void _polars_plugin_cdl_doji(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);
void _polars_plugin_cdl_engulfing(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);
// The planning export reads the input schemas and writes the output field into the caller's zeroed
// schema.
void _polars_plugin_field_macd(const ArrowSchema*, std::size_t, ArrowSchema*);
const char* _polars_plugin_get_last_error_message();
std::uint32_t _polars_plugin_get_version();
}

namespace {

using Export = void (*)(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);

// With 5 jobs, each thread makes 6 × 5 × 2 = 60 compute calls (one shared job and one failing job
// per step) and 6 planning calls.
constexpr int kThreads = 8;
constexpr int kRounds = 6;
constexpr std::size_t kRows = 3000;

// One column's storage, shared read-only by every call: values and a validity
// bitmap, cut into chunks at offsets that are not multiples of 8.
struct SharedColumn {
  std::string name;
  std::string format;
  std::vector<double> values;
  std::vector<std::uint8_t> bits;
  std::vector<std::pair<std::int64_t, std::int64_t>> chunks;  // (offset, length)
};

// Walks a seeded random sequence, so columns with different seeds differ but each is the same on
// every run, which lets the threaded results be compared with the single-threaded ones.
SharedColumn make_column(std::string name, std::string format, std::uint64_t seed, double level) {
  SharedColumn c{std::move(name), std::move(format), {}, {}, {}};
  const std::size_t lead = 5;  // storage rows before the first chunk's first row
  c.values.resize(lead + kRows);
  // (5 + 3000) / 8 + 1 = 376 bytes, enough bits for all 3005 storage rows, all valid at first.
  c.bits.assign((lead + kRows) / 8 + 1, 0xFF);
  std::uint64_t s = seed;
  double x = 100.0;
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    x += (static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5);
    c.values[i] = x + level;
    if (i % 97 == 13) c.bits[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));  // missing rows
    // Rows 50, 261, 472 and so on hold NaN but stay valid, apart from the nulls set above.
    if (i % 211 == 50) c.values[i] = std::nan("");
  }
  // Chunks start at storage rows 5, 1005, 1005 and 2342 (lengths 1000, 0, 1337 and 663). None of
  // these starts is a multiple of 8, and the second chunk is empty.
  c.chunks = {{lead, 1000}, {lead + 1000, 0}, {lead + 1000, 1337}, {lead + 2337, kRows - 2337}};
  return c;
}

// The records of one call: the host's structs over the shared buffers, with
// release counts.
struct CallRecords {
  struct Column {
    ArrowSchema schema{};
    std::vector<ArrowArray> arrays;
    std::vector<ArrowArray*> ptrs;
    const void* buffers[2] = {nullptr, nullptr};
    int chunk_releases = 0;
    int record_releases = 0;
  };
  std::vector<Column> cols;
  std::vector<ColumnExport> records;

  // `cols` is sized once and never grows, so each `&c` stored as private_data keeps pointing at
  // its Column.
  explicit CallRecords(const std::vector<const SharedColumn*>& shared) : cols(shared.size()) {
    for (std::size_t k = 0; k < shared.size(); ++k) {
      const SharedColumn& s = *shared[k];
      Column& c = cols[k];
      c.buffers[0] = s.bits.data();
      c.buffers[1] = s.values.data();
      c.schema.format = s.format.c_str();
      c.schema.name = s.name.c_str();
      c.schema.flags = tessaline::plugins::kArrowFlagNullable;
      // Releasing a schema only clears `release`, the Arrow mark of a released struct.
      c.schema.release = [](ArrowSchema* x) { x->release = nullptr; };
      for (auto [offset, length] : s.chunks) {
        std::int64_t nulls = 0;
        // Reads the validity bit least-significant first within each byte, as Arrow lays it out,
        // to count the chunk's nulls over its offset range.
        for (std::int64_t i = offset; i < offset + length; ++i) nulls += !((s.bits[i >> 3] >> (i & 7)) & 1);
        // Every chunk shares the column's two buffers and starts at its own offset into them.
        c.arrays.push_back(ArrowArray{length, nulls, offset, 2, 0, c.buffers, nullptr, nullptr,
                                      [](ArrowArray* a) {
                                        ++static_cast<Column*>(a->private_data)->chunk_releases;
                                        a->release = nullptr;
                                      },
                                      &c});
      }
      // The pointers are taken only after every push_back, because growing `arrays` could move its
      // elements.
      for (ArrowArray& a : c.arrays) c.ptrs.push_back(&a);
      records.push_back(ColumnExport{&c.schema, c.ptrs.data(), c.ptrs.size(),
                                     [](ColumnExport* r) {
                                       auto* col = static_cast<Column*>(r->private_data);
                                       ++col->record_releases;
                                       // Releasing the record releases its schema but none of its
                                       // chunks, so `released_once` also needs separate chunk
                                       // releases.
                                       if (r->schema->release) r->schema->release(r->schema);
                                       r->release = nullptr;
                                     },
                                     &c});
    }
  }
  // True when every record was released exactly once and each column saw as many chunk releases as
  // it has chunks.
  bool released_once() const {
    for (const Column& c : cols)
      if (c.record_releases != 1 || c.chunk_releases != static_cast<int>(c.arrays.size())) return false;
    return true;
  }
};

struct Job {
  const char* what;
  Export fn;
  std::vector<const SharedColumn*> inputs;
  std::vector<std::uint8_t> kwargs;
};

// The outcome of one call, comparable bit for bit: the result's rows (NaN kept as
// its bits), or the last-error message.
struct Outcome {
  std::string error;
  std::vector<std::string> rows;
  bool released_once = false;
  // The default comparison covers the message, every row and the release check.
  bool operator==(const Outcome&) const = default;
};

void collect(const harness::ReadColumn& r, std::vector<std::string>& rows) {
  // The header row carries name, format, length and null count, so a wrong shape fails the
  // comparison even when the values match.
  rows.push_back(r.name + ":" + r.format + ":" + std::to_string(r.length) + ":" + std::to_string(r.null_count));
  for (const auto& v : r.f64) {
    if (!v) {
      rows.push_back("null");
      continue;
    }
    std::uint64_t bits;
    // Values are compared by bit pattern, because NaN never equals itself as a double.
    std::memcpy(&bits, &*v, sizeof bits);
    rows.push_back(std::to_string(bits));
  }
  // Child columns, such as a struct's fields, follow their parent depth-first.
  for (const auto& child : r.children) collect(child, rows);
}

Outcome run(const Job& job) {
  // Each call gets its own records over the shared storage, so release counts never mix between
  // threads.
  CallRecords recs(job.inputs);
  ColumnExport out{};
  job.fn(recs.records.data(), recs.records.size(), job.kwargs.data(), job.kwargs.size(), &out);
  Outcome o;
  // A result record with no private_data is taken as failure. The last error is read on the same
  // thread right after the call, which is what makes each thread's message checkable.
  if (out.private_data != nullptr) collect(harness::take_result(&out), o.rows);
  else o.error = _polars_plugin_get_last_error_message();
  o.released_once = recs.released_once();
  return o;
}

TEST(PluginThreads, SharedInputsGiveTheSingleThreadedResults) {
  // The version query comes before any other export call.
  ASSERT_EQ(_polars_plugin_get_version(), 1u);  // the host's first call
  const SharedColumn open = make_column("open", "g", 1, 0.0), high = make_column("high", "g", 2, 1.5),
                     low = make_column("low", "g", 3, -1.5), close = make_column("close", "g", 4, 0.0);
  std::vector<SharedColumn> wrong;  // a float32 column per thread: each thread's own type message
  // Each thread's column has its own name, so a message that leaked from another thread would name
  // the wrong column.
  for (int t = 0; t < kThreads; ++t) wrong.push_back(make_column("f32 of " + std::to_string(t), "f", 5, 0.0));
  const std::vector<Job> jobs = {
      {"sma", _polars_plugin_sma, {&close}, harness::pickle_int("period", 14)},
      {"macd", _polars_plugin_macd, {&close}, harness::pickle_ints({{"fast", 12}, {"slow", 26}, {"signal", 9}})},
      {"cdl_doji", _polars_plugin_cdl_doji, {&open, &high, &low, &close}, {}},
      {"cdl_engulfing", _polars_plugin_cdl_engulfing, {&open, &high, &low, &close, &close}, {}},
      {"sma without keywords", _polars_plugin_sma, {&close}, {}},
  };
  std::vector<Outcome> expected;
  for (const Job& j : jobs) {
    // The baseline is taken on one thread before any other thread starts.
    expected.push_back(run(j));
    ASSERT_TRUE(expected.back().released_once) << j.what;
  }
  ASSERT_TRUE(expected[0].error.empty() && expected[1].error.empty() && expected[2].error.empty());
  // The keywordless job is expected to fail, so its error text also becomes part of the baseline.
  ASSERT_FALSE(expected[4].error.empty());

  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const Job mine{"type error", _polars_plugin_sma, {&wrong[static_cast<std::size_t>(t)]},
                     harness::pickle_int("period", 3)};
      const std::string my_error = "invalid series dtype: expected `Float64`, got `f32` for series with name `" +
                                   wrong[static_cast<std::size_t>(t)].name + "`";
      for (int r = 0; r < kRounds; ++r) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          // Rotating by t sets the threads apart: with 5 jobs, thread 2 starts at cdl_doji while
          // thread 0 starts at sma.
          const std::size_t j = (k + static_cast<std::size_t>(t)) % jobs.size();  // threads out of step
          if (!(run(jobs[j]) == expected[j])) ++mismatches;
          // Interleaving this failing call checks that another thread's error never replaces this
          // one.
          const Outcome failed = run(mine);
          if (failed.error != my_error || !failed.released_once) ++mismatches;
        }
        // Planning runs beside the calls too.
        ArrowSchema field{};
        // The temporary records live until the end of the full expression, so the schema pointer
        // stays valid for the whole call.
        _polars_plugin_field_macd(&CallRecords({&close}).cols[0].schema, 1, &field);
        if (field.private_data == nullptr || std::strcmp(field.name, "macd") != 0) ++mismatches;
        if (field.release) field.release(&field);
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
