// The asynchronous-call entry points. No item of the interface is asynchronous,
// so the library never makes a future and every handle a caller passes is
// foreign. These exports therefore never dereference a handle: poll answers
// "ready" at once so a caller's driver moves on, complete reports a failure with
// the zero value, cancel and free do nothing.
#include <cstdint>
#include <string>

#include "guard.hpp"

namespace tessaline_python {
namespace {

using Continuation = void (*)(std::uint64_t callback_data, std::int8_t poll_result);

void future_poll(std::uint64_t, Continuation callback, std::uint64_t callback_data) noexcept {
  if (callback != nullptr) callback(callback_data, 0);
}

template <class R>
R future_complete(std::uint64_t handle, CallStatus* status) noexcept {
  return run_guarded<R>(status, [&]() -> R {
    throw Panic("future handle " + std::to_string(handle) + " was not made by this library");
  });
}

}  // namespace
}  // namespace tessaline_python

#define TL_FUTURE_EXPORTS(suffix, T)                                                                    \
  extern "C" TL_EXPORT void ffi_tessaline_python_task_future_poll_##suffix(                             \
      std::uint64_t handle, tessaline_python::Continuation callback, std::uint64_t callback_data) noexcept { \
    tessaline_python::future_poll(handle, callback, callback_data);                                     \
  }                                                                                                     \
  extern "C" TL_EXPORT void ffi_tessaline_python_task_future_cancel_##suffix(std::uint64_t) noexcept {} \
  extern "C" TL_EXPORT T ffi_tessaline_python_task_future_complete_##suffix(std::uint64_t handle,      \
                                                                             CallStatus* status) noexcept { \
    return tessaline_python::future_complete<T>(handle, status);                                        \
  }                                                                                                     \
  extern "C" TL_EXPORT void ffi_tessaline_python_task_future_free_##suffix(std::uint64_t) noexcept {}

TL_FUTURE_EXPORTS(u8, std::uint8_t)
TL_FUTURE_EXPORTS(i8, std::int8_t)
TL_FUTURE_EXPORTS(u16, std::uint16_t)
TL_FUTURE_EXPORTS(i16, std::int16_t)
TL_FUTURE_EXPORTS(u32, std::uint32_t)
TL_FUTURE_EXPORTS(i32, std::int32_t)
TL_FUTURE_EXPORTS(u64, std::uint64_t)
TL_FUTURE_EXPORTS(i64, std::int64_t)
TL_FUTURE_EXPORTS(f32, float)
TL_FUTURE_EXPORTS(f64, double)
TL_FUTURE_EXPORTS(byte_buffer, ByteBuffer)
TL_FUTURE_EXPORTS(void, void)
