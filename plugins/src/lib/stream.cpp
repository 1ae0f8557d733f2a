#include "lib/stream.hpp"

namespace tessaline::plugins {

namespace {

// Every row's value (a missing one is its substitute) into a plain vector.
template <class T>
struct Into {
  T* out;
  void on_value(std::size_t i, T v) { out[i] = v; }
};

}  // namespace

std::vector<double> float64_values(const Float64Input& x) {
  std::vector<double> v(x.length());
  Into<double> sink{v.data()};
  auto identity = [](double value) { return value; };
  drive<StepEveryRow>(x.length(), identity, sink, std::array{kNaN}, x);
  return v;
}

std::vector<std::uint32_t> uint32_values(const UInt32Input& x) {
  std::vector<std::uint32_t> v(x.length());
  Into<std::uint32_t> sink{v.data()};
  auto identity = [](std::uint32_t code) { return code; };
  drive<StepEveryRow>(x.length(), identity, sink, std::array{std::uint32_t{0}}, x);
  return v;
}

}  // namespace tessaline::plugins
