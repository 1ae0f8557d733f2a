// The per-candle values of the candlestick rules, several candles per vector:
// only subtractions, additions, absolute values, comparisons and selections,
// the same bits on every target.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target includes this file again once per processor target, so each target gets
// its own compiled copy of the code between the namespace markers.
#define HWY_TARGET_INCLUDE "indicators/kernels/candle_bars.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <limits>

#include "indicators/kernels/candle_bars.hpp"

HWY_BEFORE_NAMESPACE();
namespace tessaline::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Candles [j, j + Lanes(d)).
template <class D, class M>
HWY_INLINE void BarsAt(D d, const double* open, const double* high, const double* low, const double* close,
                       std::size_t j, const M& keep, const CandleBars& out) {
  // d8 views each lane as one byte for the white flags; du is the same-width unsigned view used to
  // turn a mask into a number.
  const hn::Rebind<std::uint8_t, D> d8;
  const hn::RebindToUnsigned<D> du;
  const auto o = hn::LoadU(d, open + j), h = hn::LoadU(d, high + j), l = hn::LoadU(d, low + j),
             c = hn::LoadU(d, close + j);
  // Ge is false when open or close is NaN, so such a candle counts as not white and top takes the
  // open.
  const auto white = hn::Ge(c, o);
  const auto top = hn::IfThenElse(white, c, o);
  const auto bottom = hn::IfThenElse(white, o, c);
  const auto body = hn::Abs(hn::Sub(c, o));
  const auto high_low = hn::Sub(h, l);
  // For open 10, close 12, high 13, low 9: top 12, bottom 10, shadows (13 - 12) + (10 - 9) = 2,
  // body 2, high_low 4.
  const auto shadows = hn::Add(hn::Sub(h, top), hn::Sub(bottom, l));
  hn::StoreU(body, d, out.body + j);
  hn::StoreU(high_low, d, out.high_low + j);
  hn::StoreU(shadows, d, out.shadows + j);
  hn::StoreU(top, d, out.top + j);
  hn::StoreU(bottom, d, out.bottom + j);
  // A set mask lane is all ones, so the shift leaves 1 and a clear lane 0; white holds only bytes
  // 0 and 1.
  const auto one = hn::ShiftRight<63>(hn::BitCast(du, hn::VecFromMask(d, white)));
  hn::StoreU(hn::TruncateTo(d8, one), d8, out.white + j);
  // A range not totalled adds +0 (an AND with a cleared mask), as its absent
  // term does in the sum written out above.
  const auto a = hn::Add(hn::Add(hn::IfThenElseZero(keep[0], body), hn::IfThenElseZero(keep[1], hn::Abs(high_low))),
                         hn::IfThenElseZero(keep[2], hn::Abs(shadows)));
  // With all three ranges totalled the example above gives 2 + 4 + 2 = 8. Le is false for NaN, so
  // a NaN sum also selects +inf.
  const auto small = hn::Le(a, hn::Set(d, 0x1p1000));
  hn::StoreU(hn::IfThenElse(small, a, hn::Set(d, std::numeric_limits<double>::infinity())), d, out.magnitude + j);
}

template <class D>
HWY_INLINE auto Keep(D d, const std::array<bool, 3>& totalled) {
  using M = decltype(hn::FirstN(d, 0));
  // The masks are built once per call, all lanes or none, so BarsAt selects terms without a branch
  // per candle.
  return std::array<M, 3>{hn::FirstN(d, totalled[0] ? hn::Lanes(d) : 0), hn::FirstN(d, totalled[1] ? hn::Lanes(d) : 0),
                          hn::FirstN(d, totalled[2] ? hn::Lanes(d) : 0)};
}

void CandleBarsOf(const double* open, const double* high, const double* low, const double* close, std::size_t n,
                  const std::array<bool, 3>& totalled, const CandleBars& out) {
  const hn::ScalableTag<double> d;
  const hn::CappedTag<double, 1> d1;
  const std::size_t lanes = hn::Lanes(d);
  const auto keep = Keep(d, totalled);
  std::size_t j = 0;
  for (; j + lanes <= n; j += lanes) BarsAt(d, open, high, low, close, j, keep, out);
  // The tail runs the same operations one lane at a time, so its bits match the vector path; the
  // masks are rebuilt because their type follows the tag.
  const auto keep1 = Keep(d1, totalled);
  for (; j < n; ++j) BarsAt(d1, open, high, low, close, j, keep1, out);
}

}  // namespace tessaline::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessaline::kernels {
HWY_EXPORT(CandleBarsOf);
void candle_bars(const double* open, const double* high, const double* low, const double* close, std::size_t n,
                 const std::array<bool, 3>& totalled, const CandleBars& out) {
  // Dispatch picks, at run time, the best compiled target the processor supports.
  HWY_DYNAMIC_DISPATCH(CandleBarsOf)(open, high, low, close, n, totalled, out);
}
}  // namespace tessaline::kernels
#endif
