#pragma once
// A choice between two doubles made with bit masks instead of a jump: for
// conditions that follow the data (an up move or a down move on a random walk),
// where a branch would be mispredicted about every other row. Either value
// comes through with all its bits (signed zeros and NaN payloads included).
#include <bit>
#include <cstdint>

namespace tessaline::utils {

inline double select(bool c, double if_true, double if_false) {
  const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(c);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(if_true) & m) |
                               (std::bit_cast<std::uint64_t>(if_false) & ~m));
}

}  // namespace tessaline::utils
