#include "lib/errors.hpp"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "lib/arrow_abi.hpp"

namespace tessaline::plugins {
namespace {

enum class Strategy { Plain, PanicOnError, Backtrace };

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Read the first time an error is built; fixed for the life of the process.
Strategy strategy() {
  static const Strategy s = [] {
    if (env_is_one("POLARS_PANIC_ON_ERR")) return Strategy::PanicOnError;
    if (env_is_one("POLARS_BACKTRACE_IN_ERR")) return Strategy::Backtrace;
    return Strategy::Plain;
  }();
  return s;
}

std::string backtrace_text() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out = "Backtrace of the thread that built this error:";
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  for (int i = 0; i < n; ++i) {
    out += "\n  ";
    out += std::to_string(i);
    out += ": ";
    if (names) {
      out += names.get()[i];
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", frames[i]);
      out += buf;
    }
  }
  return out;
}

// A fault's file from the source tree on ("plugins/src/lib/column.cpp"), however the
// build named it: absolute (the build machine's folders) or relative to the build
// folder (as ccache passes it).
std::string_view in_source_tree(std::string_view file) {
  constexpr std::string_view below = "/plugins/src/";
  if (file.starts_with(below.substr(1))) return file;
  const std::size_t at = file.rfind(below);
  return at == std::string_view::npos ? file : file.substr(at + 1);
}

// The calling thread's last-error message; empty until the first failure.
thread_local std::string t_last_error;

std::atomic<bool> g_reporter_installed{false};

}  // namespace

HostError make_error(std::string message) {
  switch (strategy()) {
    case Strategy::PanicOnError:
      throw Fault(message);
    case Strategy::Backtrace:
      message += "\n\n";
      message += backtrace_text();
      break;
    case Strategy::Plain:
      break;
  }
  return HostError(std::move(message));
}

void raise_error(std::string message) { throw make_error(std::move(message)); }

void set_last_error(const std::string& text) {
  if (text.find('\0') != std::string::npos) throw Fault("error message contains a NUL byte");
  t_last_error = text;
}

void set_panic_error() noexcept {
  // "PANIC" fits the string's inline buffer, so this assignment never allocates.
  t_last_error.assign("PANIC", 5);
}

void report_fault(const char* message, const std::source_location* where) noexcept {
  if (!g_reporter_installed.load(std::memory_order_acquire)) return;
  if (!env_is_one("POLARS_VERBOSE")) return;
  if (where != nullptr) {
    const std::string_view file = in_source_tree(where->file_name());
    std::fprintf(stderr, "tessaline_plugins fault at %.*s:%u: %s\n", static_cast<int>(file.size()), file.data(),
                 static_cast<unsigned>(where->line()), message);
  } else {
    std::fprintf(stderr, "tessaline_plugins fault: %s\n", message);
  }
}

}  // namespace tessaline::plugins

extern "C" TESSALINE_EXPORT const char* _polars_plugin_get_last_error_message() {
  return tessaline::plugins::t_last_error.c_str();
}

extern "C" TESSALINE_EXPORT std::uint32_t _polars_plugin_get_version() {
  // The first call in the process installs the fault reporter.
  tessaline::plugins::g_reporter_installed.exchange(true, std::memory_order_acq_rel);
  return 1;
}
