#pragma once
// A stand-in for the Polars host: builds column records the way Polars hands them
// over (several chunks, offsets into a shared buffer, validity bitmaps at any bit
// offset, empty chunks with dangling pointers) and counts every release call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/arrow_abi.hpp"

extern "C" const char* _polars_plugin_get_last_error_message();

namespace harness {

using tessaline::plugins::ArrowArray;
using tessaline::plugins::ArrowSchema;
using tessaline::plugins::ColumnExport;

using Rows = std::vector<std::optional<double>>;

// One host chunk. Its storage starts `offset` rows before the chunk's first row,
// as Polars' slices do; the validity bitmap uses the same offset.
struct HostChunk {
  enum class State { Normal, NullPointer, AlreadyReleased } state = State::Normal;
  std::vector<std::uint8_t> values;  // raw value bytes (or bits for Boolean)
  std::vector<std::uint8_t> bits;
  const void* buffers[3] = {nullptr, nullptr, nullptr};
  ArrowArray array{};
  int releases = 0;
};

inline void release_chunk(ArrowArray* a) {
  auto* c = static_cast<HostChunk*>(a->private_data);
  ++c->releases;
  a->release = nullptr;
}

struct ChunkOptions {
  std::int64_t offset = 0;
  bool bitmap_always = false;  // a bitmap even when no row is missing (null count 0)
  bool dangling = false;       // for an empty chunk: non-null pointers that must not be read
};

class HostColumn {
 public:
  HostColumn(std::string name, std::string format) : name_(std::move(name)), format_(std::move(format)) {
    schema_.format = format_.c_str();
    schema_.name = name_.c_str();
    schema_.flags = tessaline::plugins::kArrowFlagNullable;
    schema_.release = &release_schema;
    schema_.private_data = this;
    record_.schema = &schema_;
    record_.release = &release_record;
    record_.private_data = this;
  }
  HostColumn(const HostColumn&) = delete;

  // A Float64 ("g") chunk from rows (nullopt = missing).
  HostColumn& f64(const Rows& rows, ChunkOptions o = {}) {
    return add_primitive<double>(rows, o);
  }
  // A Float32 ("f") chunk.
  HostColumn& f32(const Rows& rows, ChunkOptions o = {}) { return add_primitive<float>(rows, o); }
  HostColumn& u32(const Rows& rows, ChunkOptions o = {}) { return add_primitive<std::uint32_t>(rows, o); }
  HostColumn& i64(const Rows& rows, ChunkOptions o = {}) { return add_primitive<std::int64_t>(rows, o); }
  HostColumn& boolean(const std::vector<std::optional<bool>>& rows, ChunkOptions o = {}) {
    auto c = std::make_unique<HostChunk>();
    const std::size_t total = static_cast<std::size_t>(o.offset) + rows.size();
    c->values.assign(total / 8 + 1, 0);
    c->bits.assign(total / 8 + 1, 0xFF);
    std::int64_t nulls = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t b = static_cast<std::size_t>(o.offset) + i;
      if (!rows[i]) {
        c->bits[b >> 3] &= static_cast<std::uint8_t>(~(1u << (b & 7)));
        ++nulls;
      } else if (*rows[i]) {
        c->values[b >> 3] |= static_cast<std::uint8_t>(1u << (b & 7));
      }
    }
    finish_chunk(*c, static_cast<std::int64_t>(rows.size()), nulls, o, 2);
    return push(std::move(c));
  }
  // An opaque chunk of `n_buffers` null buffers (string views and the like).
  HostColumn& opaque(std::int64_t length, std::int64_t n_buffers) {
    auto c = std::make_unique<HostChunk>();
    c->array.length = length;
    c->array.n_buffers = n_buffers;
    c->array.buffers = c->buffers;
    c->array.release = &release_chunk;
    c->array.private_data = c.get();
    return push(std::move(c));
  }
  // Adds a chunk pointer that is null, or whose array is already released.
  HostColumn& broken_chunk(bool null_pointer) {
    auto c = std::make_unique<HostChunk>();
    c->state = null_pointer ? HostChunk::State::NullPointer : HostChunk::State::AlreadyReleased;
    return push(std::move(c));
  }
  // A schema child, for nested formats ("+s", "+L").
  HostColumn& child(std::string name, std::string format) {
    auto k = std::make_unique<ArrowSchema>();
    child_names_.push_back(std::make_unique<std::string>(std::move(name)));
    child_formats_.push_back(std::make_unique<std::string>(std::move(format)));
    k->name = child_names_.back()->c_str();
    k->format = child_formats_.back()->c_str();
    k->release = &release_child_schema;
    child_ptrs_.push_back(k.get());
    children_.push_back(std::move(k));
    schema_.children = child_ptrs_.data();
    schema_.n_children = static_cast<std::int64_t>(child_ptrs_.size());
    return *this;
  }
  // A chain of schema children under the column's schema: `levels` nodes of `format`
  // (each with one child), then one of `leaf`. With `leaf` empty the last node's child
  // is the column's own schema: a cycle.
  HostColumn& nested(int levels, const std::string& format, const std::string& leaf) {
    ArrowSchema* parent = &schema_;
    for (int i = 0; i <= levels; ++i) {
      const bool last = i == levels;
      if (last && leaf.empty()) {
        chain_ptrs_.push_back(std::make_unique<ArrowSchema*>(&schema_));
      } else {
        child_formats_.push_back(std::make_unique<std::string>(last ? leaf : format));
        auto k = std::make_unique<ArrowSchema>();
        k->name = "item";
        k->format = child_formats_.back()->c_str();
        k->release = &release_child_schema;
        chain_ptrs_.push_back(std::make_unique<ArrowSchema*>(k.get()));
        children_.push_back(std::move(k));
      }
      parent->n_children = 1;
      parent->children = chain_ptrs_.back().get();
      if (last) break;
      parent = children_.back().get();
    }
    return *this;
  }
  HostColumn& null_schema() {
    record_.schema = nullptr;
    return *this;
  }

  // The record as handed to the plug-in (the pointers block is rebuilt each time).
  const ColumnExport& record() {
    ptrs_.clear();
    for (const auto& c : chunks_)
      ptrs_.push_back(c->state == HostChunk::State::NullPointer ? nullptr : &c->array);
    record_.arrays = ptrs_.empty() ? reinterpret_cast<ArrowArray**>(std::uintptr_t{8}) : ptrs_.data();
    record_.chunk_count = chunks_.size();
    return record_;
  }

  int record_releases() const { return record_releases_; }
  int schema_releases() const { return schema_releases_; }
  // True when the record and every releasable chunk were released exactly once.
  bool released_once() const {
    if (record_releases_ != 1 || schema_releases_ != 1) return false;
    for (const auto& c : chunks_)
      if (c->releases != (c->state == HostChunk::State::Normal ? 1 : 0)) return false;
    return true;
  }
  bool untouched() const {
    if (record_releases_ != 0) return false;
    for (const auto& c : chunks_)
      if (c->releases != 0) return false;
    return true;
  }

  ArrowSchema& schema() { return schema_; }

 private:
  template <class T>
  HostColumn& add_primitive(const Rows& rows, ChunkOptions o) {
    auto c = std::make_unique<HostChunk>();
    if (o.dangling && rows.empty()) {
      c->buffers[0] = reinterpret_cast<const void*>(std::uintptr_t{0x10});
      c->buffers[1] = reinterpret_cast<const void*>(std::uintptr_t{0x10});
      c->array.offset = o.offset;
      c->array.n_buffers = 2;
      c->array.buffers = c->buffers;
      c->array.release = &release_chunk;
      c->array.private_data = c.get();
      return push(std::move(c));
    }
    const std::size_t total = static_cast<std::size_t>(o.offset) + rows.size();
    c->values.assign(total * sizeof(T), 0xAB);  // rows before the offset hold junk
    c->bits.assign(total / 8 + 1, 0x00);        // bits before the offset are clear
    std::int64_t nulls = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t j = static_cast<std::size_t>(o.offset) + i;
      const T v = rows[i] ? static_cast<T>(*rows[i]) : T{};
      std::memcpy(c->values.data() + j * sizeof(T), &v, sizeof(T));
      if (rows[i]) c->bits[j >> 3] |= static_cast<std::uint8_t>(1u << (j & 7));
      else ++nulls;
    }
    finish_chunk(*c, static_cast<std::int64_t>(rows.size()), nulls, o, 2);
    return push(std::move(c));
  }

  void finish_chunk(HostChunk& c, std::int64_t length, std::int64_t nulls, ChunkOptions o, std::int64_t n_buffers) {
    c.buffers[0] = (nulls > 0 || o.bitmap_always) ? c.bits.data() : nullptr;
    c.buffers[1] = c.values.data();
    c.array.length = length;
    c.array.null_count = nulls;
    c.array.offset = o.offset;
    c.array.n_buffers = n_buffers;
    c.array.buffers = c.buffers;
    c.array.release = &release_chunk;
    c.array.private_data = &c;
  }

  HostColumn& push(std::unique_ptr<HostChunk> c) {
    chunks_.push_back(std::move(c));
    return *this;
  }

  static void release_schema(ArrowSchema* s) {
    auto* self = static_cast<HostColumn*>(s->private_data);
    ++self->schema_releases_;
    for (ArrowSchema* k : self->child_ptrs_)
      if (k->release) k->release(k);
    s->release = nullptr;
  }
  static void release_child_schema(ArrowSchema* s) { s->release = nullptr; }
  // Like Polars' record release: frees the record's holders and the schema, not the chunks.
  static void release_record(ColumnExport* r) {
    auto* self = static_cast<HostColumn*>(r->private_data);
    ++self->record_releases_;
    if (self->schema_.release) self->schema_.release(&self->schema_);
    r->release = nullptr;
  }

  std::string name_, format_;
  ArrowSchema schema_{};
  ColumnExport record_{};
  std::vector<std::unique_ptr<HostChunk>> chunks_;
  std::vector<ArrowArray*> ptrs_;
  std::vector<std::unique_ptr<ArrowSchema>> children_;
  std::vector<ArrowSchema*> child_ptrs_;
  std::vector<std::unique_ptr<ArrowSchema*>> chain_ptrs_;  // children blocks of one pointer
  std::vector<std::unique_ptr<std::string>> child_names_, child_formats_;
  int record_releases_ = 0;
  int schema_releases_ = 0;
};

// The input records of one call, in a contiguous array as the host passes them.
inline std::vector<ColumnExport> records(const std::vector<HostColumn*>& cols) {
  std::vector<ColumnExport> r;
  for (HostColumn* c : cols) r.push_back(c->record());
  return r;
}

// Pickled {"<key>": n, ...} as Polars sends it (protocol 5): one item with
// SETITEM, several between MARK and SETITEMS.
inline std::vector<std::uint8_t> pickle_ints(const std::vector<std::pair<std::string, unsigned>>& items) {
  const bool several = items.size() > 1;
  std::vector<std::uint8_t> body = {0x7d, 0x94};  // EMPTY_DICT, MEMOIZE
  if (several) body.push_back(0x28);              // MARK
  for (const auto& [key, n] : items) {
    body.push_back(0x8c);
    body.push_back(static_cast<std::uint8_t>(key.size()));
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0x94);
    if (n < 256) {
      body.push_back(0x4b);
      body.push_back(static_cast<std::uint8_t>(n));
    } else {
      body.push_back(0x4d);
      body.push_back(static_cast<std::uint8_t>(n & 0xFF));
      body.push_back(static_cast<std::uint8_t>(n >> 8));
    }
  }
  body.push_back(several ? 0x75 : 0x73);  // SETITEMS / SETITEM
  body.push_back(0x2e);
  std::vector<std::uint8_t> out = {0x80, 0x05, 0x95};
  const std::uint64_t frame = body.size();  // the frame holds every opcode up to STOP
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(frame >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
inline std::vector<std::uint8_t> pickle_int(const std::string& key, unsigned n) { return pickle_ints({{key, n}}); }

// A result read back from an exported column record, the way the host takes it
// over: every chunk array moved out and released, then the record released.
struct ReadColumn {
  std::string name;
  std::string format;
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  bool has_validity = false;
  std::vector<std::optional<double>> f64;     // Float64 / numeric rows
  std::vector<std::string> child_names;
  std::vector<std::string> child_formats;
  std::vector<ReadColumn> children;
  std::uint64_t chunk_count = 0;
  bool private_data_set = false;
  bool levels_owned = false;  // this schema and array and every nested one carry private data
};

inline ReadColumn read_array(const ArrowSchema* s, const ArrowArray* a) {
  ReadColumn r;
  r.name = s->name ? s->name : "";
  r.format = s->format;
  r.length = a->length;
  r.null_count = a->null_count;
  const auto* bits = static_cast<const std::uint8_t*>(a->buffers[0]);
  r.has_validity = bits != nullptr;
  auto valid = [&](std::int64_t i) { return !bits || ((bits[(a->offset + i) >> 3] >> ((a->offset + i) & 7)) & 1); };
  const std::string f = r.format;
  for (std::int64_t i = 0; i < a->length && (f == "g" || f == "I" || f == "i" || f == "L" || f == "b"); ++i) {
    if (!valid(i)) {
      r.f64.push_back(std::nullopt);
      continue;
    }
    const std::int64_t j = a->offset + i;
    if (f == "g") r.f64.push_back(static_cast<const double*>(a->buffers[1])[j]);
    if (f == "I") r.f64.push_back(static_cast<const std::uint32_t*>(a->buffers[1])[j]);
    if (f == "i") r.f64.push_back(static_cast<const std::int32_t*>(a->buffers[1])[j]);
    if (f == "L") r.f64.push_back(static_cast<double>(static_cast<const std::uint64_t*>(a->buffers[1])[j]));
    if (f == "b") r.f64.push_back((static_cast<const std::uint8_t*>(a->buffers[1])[j >> 3] >> (j & 7)) & 1);
  }
  r.levels_owned = s->private_data != nullptr && a->private_data != nullptr && s->n_children == a->n_children;
  for (std::int64_t k = 0; k < s->n_children; ++k) {
    r.child_names.push_back(s->children[k]->name);
    r.child_formats.push_back(s->children[k]->format);
    r.children.push_back(read_array(s->children[k], a->children[k]));
    r.levels_owned = r.levels_owned && r.children.back().levels_owned;
  }
  return r;
}

// Takes over `*out` as the host does and frees it.
inline ReadColumn take_result(ColumnExport* out) {
  ReadColumn r;
  r.private_data_set = out->private_data != nullptr;
  r.chunk_count = out->chunk_count;
  std::vector<ArrowArray> moved;
  for (std::uint64_t i = 0; i < out->chunk_count; ++i) moved.push_back(*out->arrays[i]);
  ReadColumn data = read_array(out->schema, &moved[0]);
  data.private_data_set = r.private_data_set;
  data.chunk_count = r.chunk_count;
  for (ArrowArray& a : moved) a.release(&a);
  out->release(out);
  return data;
}

// Same rows: both missing, both NaN, or equal values.
inline bool same_rows(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (!a[i]) continue;
    if (std::isnan(*a[i]) != std::isnan(*b[i])) return false;
    if (!std::isnan(*a[i]) && *a[i] != *b[i]) return false;
  }
  return true;
}

using Export = void (*)(const ColumnExport*, std::size_t, const std::uint8_t*, std::size_t, ColumnExport*);

// A plug-in call: the result read back on success, else the last error.
struct Call {
  bool ok = false;
  ReadColumn result;
  std::string error;
};

// Calls `fn` with the columns as the host does; a failed call must leave *out
// as it was.
inline Call call(Export fn, const std::vector<HostColumn*>& cols, const std::vector<std::uint8_t>& kw) {
  auto recs = records(cols);
  ColumnExport out{};
  fn(recs.data(), recs.size(), kw.data(), kw.size(), &out);
  Call c;
  if (out.private_data != nullptr) {
    c.ok = true;
    c.result = take_result(&out);
  } else {
    ColumnExport zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0) << "a failed call wrote *out";
    c.error = _polars_plugin_get_last_error_message();
  }
  return c;
}

// Runs the test `FrameChild.<name>` of this same executable in a fresh process
// (so per-process state starts unset) with the environment variables set; returns
// its exit code and what it wrote to standard error. Child tests skip themselves
// unless HARNESS_CHILD is set.
struct ChildResult {
  int exit_code;
  std::string err;
};
inline ChildResult run_child(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {-1, "pipe failed"};
  char out_path[] = "/tmp/harness_child_XXXXXX";
  const int out_fd = mkstemp(out_path);
  if (out_fd < 0) return {-1, "mkstemp failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    dup2(pipefd[1], 2);
    dup2(out_fd, 1);
    unsetenv("POLARS_VERBOSE");
    unsetenv("POLARS_PANIC_ON_ERR");
    unsetenv("POLARS_BACKTRACE_IN_ERR");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    setenv("HARNESS_CHILD", "1", 1);
    const std::string filter = "--gtest_filter=FrameChild." + name;
    execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The child's test report: exactly one test must have run and passed.
  std::string out;
  lseek(out_fd, 0, SEEK_SET);
  while ((n = read(out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(out_fd);
  unlink(out_path);
  if (out.find("[  PASSED  ] 1 test.") == std::string::npos) return {-2, err + out};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

inline bool in_child() { return std::getenv("HARNESS_CHILD") != nullptr; }

}  // namespace harness
