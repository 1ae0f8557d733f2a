#pragma once
// The streaming-indicator interface. Every streaming indicator is a plain value
// type with `next(input)` that advances it by one bar and returns the newest
// output; `Next<T, In>` checks that shape at compile time (no virtual calls).
#include <concepts>
#include <utility>

namespace tessaline {

// Bar shapes accepted by `next`. Each indicator documents which one it takes and
// what the components mean.
struct Pair {  // (high, low), (price, volume), (value, period), (x, y), ...
  double first;
  double second;
};
struct HLC {
  double high;
  double low;
  double close;
};
struct PriceVolumeAnchor {
  double price;
  double volume;
  bool anchor;
};
struct OHLC {
  double open;
  double high;
  double low;
  double close;
};
struct HLCV {
  double high;
  double low;
  double close;
  double volume;
};

// Multi-output results, fields in their documented order.
struct MacdOutput {
  double macd;
  double signal;
  double histogram;
};
struct BandsOutput {
  double upper;
  double middle;
  double lower;
};
struct StochOutput {
  double k;
  double d;
};

namespace traits {

template <class T, class In>
concept Next = requires(T& t, In in) { t.next(in); };

template <class T, class In>
using NextOutput = decltype(std::declval<T&>().next(std::declval<In>()));

}  // namespace traits

using traits::Next;

}  // namespace tessaline
