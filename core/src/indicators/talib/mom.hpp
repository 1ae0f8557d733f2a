#pragma once
// Momentum family: the input compared with the input `timeperiod` bars back.
// MOM is the difference, ROC/ROCP the relative change (in percent / as a
// fraction), ROCR/ROCR100 the ratio (as a fraction / times 100). NaN for the
// first `timeperiod` bars; the ratio types give 0.0 when the old value is 0.
#include <cstddef>
#include <cstdint>

#include "utils/numeric.hpp"
#include "utils/ring_buffer.hpp"
#include "utils/simd.hpp"

namespace tessaline::indicators::incremental::mom {

enum class MomentumKind { Mom, Roc, Rocp, Rocr, Rocr100 };

template <MomentumKind K>
class Momentum {
 public:
  // Deliberately implicit: a bare period converts to the indicator.
  Momentum(std::uint64_t timeperiod)  // NOLINT(google-explicit-constructor)
      : window_(timeperiod), timeperiod_(timeperiod) {
    utils::RingBuffer<double>::check_capacity(checked_add(timeperiod, 1));
  }

  double next(double x) {
    if (!window_.full()) [[unlikely]] {
      window_.fill(x);
      return kNaN;
    }
    // The input timeperiod bars back (x itself for timeperiod 0).
    return value(x, window_.exchange(x));
  }

  // Steps over x[0..n) into out: the warm-up bar by bar, then the first
  // timeperiod rows against the delay line, then the rest against the input
  // timeperiod rows back (a loop without the line, two rows at a time); the line
  // ends holding the newest timeperiod inputs, as next leaves it.
  void next_block(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !window_.full(); ++i) out[i] = next(x[i]);
    if (i == n) return;
    const std::size_t lag = window_.delay();
    const std::size_t head = n - i < lag ? n - i : lag;
    double* const o = out + i;
    window_.exchange_block(x + i, head, [o](std::size_t k, double p, double v) { o[k] = value(v, p); });
    if (i + head == n) return;
    std::size_t k = i + head;
    for (; k + 2 <= n; k += 2) {
      utils::F64x2 v, p;
      __builtin_memcpy(&v, x + k, sizeof v);
      __builtin_memcpy(&p, x + k - lag, sizeof p);
      const utils::F64x2 r = value2(v, p);
      __builtin_memcpy(out + k, &r, sizeof r);
    }
    for (; k < n; ++k) out[k] = value(x[k], x[k - lag]);
    window_.exchange_block(x + (n - lag), lag, [](std::size_t, double, double) {});
  }

  std::uint64_t timeperiod() const { return timeperiod_; }

 private:
  // The indicator from the input x and the input p timeperiod bars back.
  static double value(double x, double p) {
    if constexpr (K == MomentumKind::Mom) {
      return x - p;
    } else {
      if (p == 0.0) return 0.0;
      if constexpr (K == MomentumKind::Roc) {
        return (x - p) / p * 100.0;
      } else if constexpr (K == MomentumKind::Rocp) {
        return (x - p) / p;
      } else if constexpr (K == MomentumKind::Rocr) {
        return x / p;
      } else {
        return x / p * 100.0;
      }
    }
  }

  // value on two lanes: the same operations, and the zero for an old value of
  // 0 by mask instead of a branch.
  static utils::F64x2 value2(utils::F64x2 x, utils::F64x2 p) {
    if constexpr (K == MomentumKind::Mom) {
      return x - p;
    } else {
      utils::F64x2 r;
      if constexpr (K == MomentumKind::Roc) {
        r = (x - p) / p * 100.0;
      } else if constexpr (K == MomentumKind::Rocp) {
        r = (x - p) / p;
      } else if constexpr (K == MomentumKind::Rocr) {
        r = x / p;
      } else {
        r = x / p * 100.0;
      }
      const utils::I64x2 zero = p == 0.0;
      return reinterpret_cast<utils::F64x2>(reinterpret_cast<utils::I64x2>(r) & ~zero);
    }
  }

  utils::DelayLine<double> window_;
  std::uint64_t timeperiod_;
};

using MOM = Momentum<MomentumKind::Mom>;
using ROC = Momentum<MomentumKind::Roc>;
using ROCP = Momentum<MomentumKind::Rocp>;
using ROCR = Momentum<MomentumKind::Rocr>;
using ROCR100 = Momentum<MomentumKind::Rocr100>;

}  // namespace tessaline::indicators::incremental::mom
