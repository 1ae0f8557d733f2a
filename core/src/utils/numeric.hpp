#pragma once
// Arithmetic that the whole core repeats, written once so that rounding,
// NaN handling and conversions are the same everywhere.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "utils/error.hpp"

namespace tessaline {

// The canonical quiet NaN (0x7ff8000000000000).
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

namespace detail {
// True when the processor has the fused multiply-add instruction and the
// operating system saves the AVX registers it uses. Set while the library is
// loaded; read as false before that, which only selects the portable path.
extern const bool cpu_has_fma;
}  // namespace detail

// a * b + c with a single rounding. std::fma is a call into the math library on
// baseline x86-64, which spills every vector register around it; where the
// processor has the instruction it is issued inline instead. Both give the same,
// correctly rounded result.
inline double fused_multiply_add(double a, double b, double c) {
#if defined(__x86_64__) && !defined(__FMA__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_expect(detail::cpu_has_fma, 1)) {
    __asm__("vfmadd231sd %[b], %[a], %[c]" : [c] "+x"(c) : [a] "x"(a), [b] "x"(b));  // c += a * b
    return c;
  }
#endif
  return std::fma(a, b, c);
}

// value + factor * (x - value) with a single rounding of the multiply-add.
inline double fused_step(double factor, double x, double value) {
  return fused_multiply_add(factor, x - value, value);
}

// Maximum / minimum where a NaN operand is ignored and the other returned.
inline double fmax_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}
inline double fmin_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

// A strict total order for sorting values that may hold NaN: numbers in their
// order, NaN after every number (and equivalent to NaN).
inline bool less_nan_last(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Sum from scratch: oldest element first, one at a time, starting from -0.0.
template <class Range>
inline double sum_from_scratch(const Range& r) {
  double s = -0.0;
  for (double v : r) s = s + v;
  return s;
}

// An unsigned size converted to a float by round-to-nearest.
inline double to_f64(std::uint64_t n) { return static_cast<double>(n); }

// Float to integer conversion that saturates: NaN gives 0, out-of-range values
// give the nearest representable bound, everything else truncates toward zero.
template <class Int>
inline Int saturating_cast(double x) {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(x)) return 0;
  constexpr Int lo = std::numeric_limits<Int>::min();
  constexpr Int hi = std::numeric_limits<Int>::max();
  // Bounds as floats: lo is exact (0 or -2^k); hi + 1 is 2^k, also exact.
  const double lo_f = static_cast<double>(lo);
  const double hi_plus_one = std::ldexp(1.0, std::numeric_limits<Int>::digits);
  if (x <= lo_f) return lo;
  if (x >= hi_plus_one) return hi;
  return static_cast<Int>(x);
}

// Size arithmetic that reports an unrepresentable result instead of wrapping.
inline std::size_t checked_add(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_add_overflow(a, b, &r)) throw CoreError("capacity overflow");
  return r;
}
inline std::size_t checked_mul(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw CoreError("capacity overflow");
  return r;
}

// Throws "capacity overflow" unless `count` elements of `elem_size` bytes fit in
// one allocation (at most PTRDIFF_MAX bytes).
inline void check_allocation(std::size_t count, std::size_t elem_size) {
  const std::size_t bytes = checked_mul(count, elem_size);
  if (bytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    throw CoreError("capacity overflow");
}

}  // namespace tessaline
