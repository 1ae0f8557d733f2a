// The byte-buffer exports and the contract version.
#include <string>

#include "guard.hpp"

using tessaline_python::Panic;

extern "C" {

TL_EXPORT ByteBuffer ffi_tessaline_python_bytebuffer_alloc(std::uint64_t size, CallStatus* status) noexcept {
  // Any exception from the zero-filled allocation is turned by run_guarded into a failure in
  // status instead of crossing the C boundary.
  return tessaline_python::run_guarded<ByteBuffer>(status, [&] { return tessaline_python::alloc_zeroed(size); });
}

TL_EXPORT ByteBuffer ffi_tessaline_python_bytebuffer_from_bytes(BorrowedBytes bytes, CallStatus* status) noexcept {
  return tessaline_python::run_guarded<ByteBuffer>(status, [&] {
    // A null pointer is accepted only as an empty slice: zero length gives an empty buffer, and
    // any other length fails.
    if (bytes.data == nullptr) {
      if (bytes.len != 0) throw Panic("null BorrowedBytes had non-zero length");
      return tessaline_python::empty_buffer();
    }
    // len is a signed 32-bit count, so a negative value is rejected before the cast, where -1
    // would become a size near 2^64.
    if (bytes.len < 0) throw Panic("bytes length negative or overflowed: " + std::to_string(bytes.len));
    return tessaline_python::copy_bytes(bytes.data, static_cast<std::size_t>(bytes.len));
  });
}

TL_EXPORT void ffi_tessaline_python_bytebuffer_free(ByteBuffer buf, CallStatus* status) noexcept {
  tessaline_python::run_guarded<void>(status, [&] {
    tessaline_python::validate(buf);
    tessaline_python::release_storage(buf);
  });
}

TL_EXPORT ByteBuffer ffi_tessaline_python_bytebuffer_reserve(ByteBuffer buf, std::uint64_t additional,
                                                             CallStatus* status) noexcept {
  return tessaline_python::run_guarded<ByteBuffer>(status, [&] {
    tessaline_python::validate(buf);
    // buf is taken by value, so the grown buffer reaches the caller only through the return value.
    return tessaline_python::grow_buffer(buf, additional);
  });
}

TL_EXPORT std::uint32_t ffi_tessaline_python_linkwell_contract_version() noexcept {
  // Takes no status pointer, because it only returns a constant.
  return tessaline_python::kContractVersion;
}

}  // extern "C"
