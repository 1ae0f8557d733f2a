#pragma once
// The moving-average kind selected by a keyword code.
#include <cstdint>

#include "indicators/talib/talib_sma.hpp"

namespace tessaline::plugins {

// Codes 0 to 8 name the kinds in TA-Lib's order (0 SMA, 1 EMA, 2 WMA, 3 DEMA,
// 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3); every code of 9 or more means SMA.
inline indicators::incremental::MaType ma_type_from_code(std::uint8_t code) {
  return static_cast<indicators::incremental::MaType>(code <= 8 ? code : 0);
}

}  // namespace tessaline::plugins
