#pragma once
// Failure reporting of the plug-in exports.
//
// Two kinds of failure end a call:
//  - an error for the host (`HostError`): a wrong input type, undecodable keywords,
//    an error of a body. Its text becomes the calling thread's last-error message.
//  - a fault (any other exception: `Fault`, `tessaline::CoreError`, std::bad_alloc):
//    the last-error message becomes "PANIC".
// `guarded` runs an export's work and turns both into the stored message, so no
// exception ever leaves an export. Errors are built only through `make_error`, which
// applies the host's error strategy (POLARS_PANIC_ON_ERR, POLARS_BACKTRACE_IN_ERR).
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessaline::plugins {

// A fault raised by the frame; remembers where it was raised for the fault reporter.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// An error whose display text goes to the host. Built only by `make_error`.
class HostError {
 public:
  const std::string& text() const { return text_; }

 private:
  friend HostError make_error(std::string message);
  explicit HostError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Builds an error under the error strategy read once per process: with
// POLARS_PANIC_ON_ERR "1" raises a fault carrying the message instead; with
// POLARS_BACKTRACE_IN_ERR "1" appends a blank line, a heading and a backtrace.
HostError make_error(std::string message);

// Throws make_error(message).
[[noreturn]] void raise_error(std::string message);

// Stores `text` as the calling thread's last-error message. A text holding a NUL
// byte cannot be a C string: that is a fault.
void set_last_error(const std::string& text);

// Stores "PANIC" as the calling thread's last-error message. Never allocates.
void set_panic_error() noexcept;

// Writes a caught fault to standard error when the reporter is installed (by the
// first `_polars_plugin_get_version`) and POLARS_VERBOSE is exactly "1".
void report_fault(const char* message, const std::source_location* where) noexcept;

// Runs `work` and turns every failure into the thread's last-error message.
template <class Work>
void guarded(Work&& work) noexcept {
  try {
    try {
      work();
    } catch (const HostError& e) {
      set_last_error(e.text());
    }
  } catch (const Fault& f) {
    report_fault(f.what(), &f.where());
    set_panic_error();
  } catch (const std::exception& e) {
    report_fault(e.what(), nullptr);
    set_panic_error();
  } catch (...) {
    report_fault("unknown fault", nullptr);
    set_panic_error();
  }
}

}  // namespace tessaline::plugins
