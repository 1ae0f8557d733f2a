#pragma once
// An empty statement that takes each value in a register of its own. Placed at
// the end of a block loop's row it keeps the compiler from packing a scalar
// recurrence's state into vector pairs, which costs shuffles on every row and
// lengthens the row-to-row chain. No instruction is emitted.

namespace tessaline::utils {

inline void keep_scalar(double& value) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __asm__("" : "+x"(value));
#else
  (void)value;
#endif
}

template <class... D>
inline void keep_scalar(double& first, D&... rest) {
  keep_scalar(first);
  (keep_scalar(rest), ...);
}

}  // namespace tessaline::utils
