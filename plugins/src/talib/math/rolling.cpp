// Rolling-window plug-ins over one column: maximum, minimum, sum, and the
// position of the maximum and of the minimum. Windows count stepped rows only:
// missing and NaN rows are passed over.
#include <cstddef>
#include <utility>

#include "indicators/talib/rolling.hpp"
#include "lib/family.hpp"
#include "utils/numeric.hpp"

namespace tessaline::plugins::rows {
namespace rolling = indicators::incremental::rolling;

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

}  // namespace tessaline::plugins::rows

TESSALINE_FAMILY_ROW(max, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("MAX"),
                     from_timeperiod<rolling::MAX>)
TESSALINE_FAMILY_ROW(min, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("MIN"),
                     from_timeperiod<rolling::MIN>)
TESSALINE_FAMILY_ROW(sum, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("SUM"),
                     from_timeperiod<rolling::SUM>)
TESSALINE_FAMILY_ROW(maxindex, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("MAXINDEX"),
                     from_timeperiod<WindowPosition<rolling::MAXINDEX>>)
TESSALINE_FAMILY_ROW(minindex, real, float64_column(), topic::statistics.warm_up("timeperiod - 1").talib("MININDEX"),
                     from_timeperiod<WindowPosition<rolling::MININDEX>>)
