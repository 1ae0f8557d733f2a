// Rolling-window plug-ins over one column: maximum, minimum, sum, the position of
// the maximum and of the minimum, and the weighted moving average. Windows count
// stepped rows only: missing and NaN rows are passed over.
#include <cstddef>
#include <utility>

#include "indicators/incremental/rolling.hpp"
#include "indicators/smoothing.hpp"
#include "lib/family.hpp"
#include "utils/numeric.hpp"

namespace tessaline::plugins::family_rows {
namespace rolling = indicators::incremental::rolling;
namespace smoothing = indicators::smoothing;

// The position of a window extreme. A period of 0 has no window of its own (the
// core then keeps one value but counts one position too far), so it gives NaN.
template <class Index>
class WindowPosition {
 public:
  // Whatever the position's block step takes, this one takes too.
  static constexpr bool kBlockTakesNaN = tessaline::block::takes_nan<Index>;
  explicit WindowPosition(std::size_t timeperiod) : index_(timeperiod), defined_(timeperiod != 0) {}
  double next(double x) { return defined_ ? index_.next(x) : kNaN; }
  // out[i] = next(x[i]) for i < n.
  void next_block(const double* x, double* out, std::size_t n) {
    if (defined_) {
      index_.next_block(x, out, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = kNaN;
    }
  }

 private:
  Index index_;
  bool defined_;
};

}  // namespace tessaline::plugins::family_rows

// plug-in           inputs  result          keyword record -> core indicator
TESSALINE_FAMILY_ROW(max, 1, float64_result, from_timeperiod<rolling::MAX>)  // in: real; warm-up: timeperiod - 1; TA-Lib: MAX
TESSALINE_FAMILY_ROW(min, 1, float64_result, from_timeperiod<rolling::MIN>)  // in: real; warm-up: timeperiod - 1; TA-Lib: MIN
TESSALINE_FAMILY_ROW(sum, 1, float64_result, from_timeperiod<rolling::SUM>)  // in: real; warm-up: timeperiod - 1; TA-Lib: SUM
TESSALINE_FAMILY_ROW(maxindex, 1, float64_result, from_timeperiod<WindowPosition<rolling::MAXINDEX>>)  // in: real; warm-up: timeperiod - 1; TA-Lib: MAXINDEX
TESSALINE_FAMILY_ROW(minindex, 1, float64_result, from_timeperiod<WindowPosition<rolling::MININDEX>>)  // in: real; warm-up: timeperiod - 1; TA-Lib: MININDEX
TESSALINE_FAMILY_ROW(wma, 1, float64_result, from_timeperiod<smoothing::WMA>)  // in: real; warm-up: 0; TA-Lib: WMA
