#pragma once
// The call guard that every item export runs: lift the arguments in declared
// order, run the work, lower the result, and turn every failure into status
// code 2 with a message instead of letting it cross the C boundary.
//
// Ownership: every argument buffer belongs to the call from entry. Each buffer
// argument sits in an Incoming holder that releases it unless lifting has taken
// it over, so on any failure the buffers not yet reached are released as well as
// the ones already lifted (whose values are released by their destructors).
#include <cstring>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "buffer.hpp"
#include "codec.hpp"
#include "fixed_string.hpp"

namespace tessaline_python {

// Scalars travel by value; every other interface type travels as a ByteBuffer.
template <class T>
inline constexpr bool by_value_v = std::is_arithmetic_v<T>;

template <class T>
struct CArgT {
  using type = ByteBuffer;
};
template <class T>
  requires by_value_v<T>
struct CArgT<T> {
  using type = T;
};
template <>
struct CArgT<bool> {
  using type = std::int8_t;
};
template <class T>
using CArg = typename CArgT<T>::type;

template <class T>
struct CRetT {
  using type = ByteBuffer;
};
template <class T>
  requires(by_value_v<T> || std::is_void_v<T>)
struct CRetT<T> {
  using type = T;
};
template <class T>
using CRet = typename CRetT<T>::type;

// Writes a failure into the caller's status. A failure while reporting ends the
// process (noexcept).
inline void report_failure(CallStatus* status, const char* message) noexcept {
  if (status == nullptr) return;
  status->code = kStatusFailure;
  status->error_buf =
      copy_bytes(reinterpret_cast<const std::uint8_t*>(message), std::strlen(message));
}

template <class R>
R zero_value() noexcept {
  if constexpr (std::is_same_v<R, ByteBuffer>)
    return empty_buffer();
  else
    return R{};
}

// Runs `work`; any exception becomes status 2 and the zero value of R.
template <class R, class F>
R run_guarded(CallStatus* status, F&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    report_failure(status, e.what());
  } catch (...) {
    report_failure(status, "Unknown panic!");
  }
  if constexpr (!std::is_void_v<R>) return zero_value<R>();
}

// An argument as it arrived at the export.
template <class T>
struct Incoming {
  explicit Incoming(CArg<T> v) noexcept : raw(v) {}
  CArg<T> raw;
};
template <class T>
  requires(!by_value_v<T>)
struct Incoming<T> {
  ByteBuffer raw;
  bool owned = true;
  explicit Incoming(ByteBuffer b) noexcept : raw(b) {}
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;
  ~Incoming() {
    if (owned) release_if_valid(raw);
  }
};

// Lifts one argument; a decoding failure becomes the argument-conversion
// message, a broken buffer rule stays a plain failure with its own text.
template <class A>
typename A::type lift_arg(Incoming<typename A::type>& in) {
  using T = typename A::type;
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (in.raw == 0) return false;
      if (in.raw == 1) return true;
      throw LiftError("unexpected byte for Boolean");
    } else if constexpr (by_value_v<T>) {
      return in.raw;
    } else {
      validate(in.raw);
      in.owned = false;
      struct Release {
        ByteBuffer b;
        ~Release() { release_storage(b); }
      } release{in.raw};
      return lift_bytes<T>(in.raw.data, static_cast<std::size_t>(in.raw.len));
    }
  } catch (const LiftError& e) {
    throw Panic("Failed to convert arg '" + std::string(A::name) + "':\n" + e.what());
  }
}

template <class Ret, class... A, class Impl, std::size_t... I>
CRet<Ret> lift_run_lower(Impl& impl, std::tuple<Incoming<typename A::type>...>& in,
                         std::index_sequence<I...>) {
  // Braced initialisation evaluates the lifts left to right.
  std::tuple<typename A::type...> values{lift_arg<A>(std::get<I>(in))...};
  if constexpr (std::is_void_v<Ret>) {
    std::apply(impl, std::move(values));
  } else if constexpr (by_value_v<Ret>) {
    return std::apply(impl, std::move(values));
  } else {
    return lower_value<Ret>(std::apply(impl, std::move(values)));
  }
}

// The body of a guarded item export: `impl` receives the lifted values (taking
// them over) and returns the item's result of interface type Ret.
template <class Ret, class... A, class Impl>
CRet<Ret> guarded_call(CallStatus* status, Impl impl, CArg<typename A::type>... raw) noexcept {
  return run_guarded<CRet<Ret>>(status, [&]() -> CRet<Ret> {
    std::tuple<Incoming<typename A::type>...> in{raw...};
    return lift_run_lower<Ret, A...>(impl, in, std::index_sequence_for<A...>{});
  });
}

// The body of an export that runs without the guard: plain scalars straight
// through, no status written.
template <class Ret, class... A, class Impl>
CRet<Ret> unguarded_call(Impl impl, CArg<typename A::type>... raw) noexcept {
  static_assert(by_value_v<Ret> && ((by_value_v<typename A::type> && !std::is_same_v<typename A::type, bool>) && ...),
                "an unguarded export takes and returns plain scalars only");
  return impl(raw...);
}

}  // namespace tessaline_python
