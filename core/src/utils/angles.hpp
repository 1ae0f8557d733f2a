#pragma once
// Radians to degrees and back, as one multiplication by a rounded constant (the
// way the TA-Lib-compatible indicators convert, so their results match it).
namespace tessaline {

inline constexpr double kRad2Deg = 57.29577951308232;      // 180 / pi
inline constexpr double kDeg2Rad = 0.017453292519943295;   // pi / 180

}  // namespace tessaline
