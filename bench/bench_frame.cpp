// The plug-in exports called directly, without Polars: ns per row of the whole call
// (import of the column records, keyword decoding, the row loop, the result
// buffers, export and release), on the same bars as the core benchmarks, held in
// eight chunks as Polars holds them.
//
// The plug-ins come from the file named by TESSALINE_BENCH_PLUGINS (written by
// bench/run_bench.py from its table), one per line: "<name> <inputs> <kwargs hex>",
// inputs as letters of the data columns (o h l c v y u p), kwargs as the pickle
// bytes Polars would send ("-" for none). Without that file two plug-ins are
// measured. Each benchmark is named "frame/<name>".
#include <dlfcn.h>
#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "lib/arrow_abi.hpp"

using tessaline::plugins::ArrowArray;
using tessaline::plugins::ArrowSchema;
using tessaline::plugins::ColumnExport;

namespace {

constexpr std::size_t kChunks = 8;

using Export = void (*)(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);

void release_array(ArrowArray* a) { a->release = nullptr; }
void release_schema(ArrowSchema* s) { s->release = nullptr; }
void release_record(ColumnExport* r) { r->release = nullptr; }

// One input column as the host hands it over: a schema and kChunks chunk arrays
// pointing into the caller's values. Rebuilt before every call, since the call
// releases it.
struct HostColumn {
  const double* values = nullptr;
  std::size_t n = 0;
  ArrowSchema schema{};
  ArrowArray chunks[kChunks]{};
  ArrowArray* chunk_ptrs[kChunks]{};
  const void* buffers[kChunks][2]{};
  ColumnExport record{};

  void reset() {
    schema = ArrowSchema{"g", "x", nullptr, 2, 0, nullptr, nullptr, &release_schema, this};
    for (std::size_t k = 0; k < kChunks; ++k) {
      const std::size_t a = n * k / kChunks, b = n * (k + 1) / kChunks;
      buffers[k][0] = nullptr;
      buffers[k][1] = values + a;
      chunks[k] = ArrowArray{static_cast<std::int64_t>(b - a), 0, 0, 2, 0, buffers[k], nullptr, nullptr,
                             &release_array, this};
      chunk_ptrs[k] = &chunks[k];
    }
    record = ColumnExport{&schema, chunk_ptrs, kChunks, &release_record, this};
  }
};

const std::vector<double>& column(const bench::Data& d, char letter) {
  switch (letter) {
    case 'o': return d.open;
    case 'h': return d.high;
    case 'l': return d.low;
    case 'c': return d.close;
    case 'v': return d.volume;
    case 'y': return d.other;
    case 'u': return d.unit;
    case 'p': return d.period;
  }
  throw std::runtime_error(std::string("unknown input letter ") + letter);
}

// Takes over the result the way Polars does: moves the chunk arrays out, releases
// the record, then releases each chunk array.
void consume(ColumnExport& out) {
  std::vector<ArrowArray> arrays;
  for (std::uint64_t k = 0; k < out.chunk_count; ++k) arrays.push_back(*out.arrays[k]);
  out.release(&out);
  for (ArrowArray& a : arrays) a.release(&a);
}

void run_export(benchmark::State& st, Export fn, const std::string& inputs, const std::vector<std::uint8_t>& kwargs) {
  const bench::Data& d = bench::data();
  std::vector<HostColumn> cols(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    cols[i].values = column(d, inputs[i]).data();
    cols[i].n = d.n;
  }
  std::vector<ColumnExport> records(cols.size());
  for (auto _ : st) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
      cols[i].reset();
      records[i] = cols[i].record;
    }
    ColumnExport out{};
    fn(records.data(), records.size(), kwargs.data(), kwargs.size(), &out);
    if (out.private_data == nullptr) {
      st.SkipWithError("the plug-in call failed");
      return;
    }
    consume(out);
  }
  st.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(d.n),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  if (hex == "-") return bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // Result buffers come from the heap and are reused from call to call, whatever
  // the benchmarks before allocated: the figure is the call's own work, without
  // the kernel's zeroing of fresh pages (the runner's Polars figures include it).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<std::string> lines;
  if (const char* path = std::getenv("TESSALINE_BENCH_PLUGINS"); path != nullptr && *path != '\0') {
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);)
      if (!line.empty()) lines.push_back(line);
  } else {
    // {"period": 30} and {"timeperiod": 14}, as Polars pickles them.
    lines = {"sma c 80059510000000000000007d948c06706572696f64944b1e732e",
             "rsi c 80059514000000000000007d948c0a74696d65706572696f64944b0e732e"};
  }
  // The executable links the plug-in objects and exports their symbols, so any
  // plug-in the library has is found by name.
  void* self = dlopen(nullptr, RTLD_NOW);
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string name, inputs, hex;
    in >> name >> inputs >> hex;
    auto fn = reinterpret_cast<Export>(dlsym(self, ("_polars_plugin_" + name).c_str()));
    if (fn == nullptr) continue;
    benchmark::RegisterBenchmark(("frame/" + name).c_str(),
                                 [fn, inputs, kw = from_hex(hex)](benchmark::State& st) {
                                   run_export(st, fn, inputs, kw);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
