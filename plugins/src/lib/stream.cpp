#include "lib/stream.hpp"

namespace tessaline::plugins {

std::vector<double> float64_values(const Float64Input& x) {
  std::vector<double> v(x.length());
  row_apply(x.length(), kNaN, [&](std::size_t i, double value) { v[i] = value; }, x);
  return v;
}

std::vector<std::uint32_t> uint32_values(const UInt32Input& x) {
  std::vector<std::uint32_t> v(x.length());
  row_apply(x.length(), 0.0, [&](std::size_t i, std::uint32_t code) { v[i] = code; }, x);
  return v;
}

}  // namespace tessaline::plugins
