#pragma once
// Looking for NaN in several input columns at once, for block loops that step
// rows without a NaN and hand the others to a slower exact path.
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaline::utils {

// True when any of the 8 rows from `at` holds a NaN in any input: unordered
// compares of two rows of two inputs at a time, one test per 8 rows.
template <class... V>
inline bool any_nan8(std::size_t at, const V*... in) {
  constexpr std::size_t N = sizeof...(V);
  const double* const p[N] = {(in + at)...};
#if defined(__x86_64__)
  __m128d found = _mm_setzero_pd();
#pragma GCC unroll 4
  for (std::size_t k = 0; k < 8; k += 2) {
    for (std::size_t m = 0; m + 1 < N; m += 2) {
      found = _mm_or_pd(found, _mm_cmpunord_pd(_mm_loadu_pd(p[m] + k), _mm_loadu_pd(p[m + 1] + k)));
    }
    if constexpr (N % 2 == 1) {
      const __m128d v = _mm_loadu_pd(p[N - 1] + k);
      found = _mm_or_pd(found, _mm_cmpunord_pd(v, v));
    }
  }
  return _mm_movemask_pd(found) != 0;
#else
  bool found = false;
  for (std::size_t k = 0; k < 8; ++k) {
    for (std::size_t m = 0; m < N; ++m) found |= p[m][k] != p[m][k];
  }
  return found;
#endif
}

}  // namespace tessaline::utils
