#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace trevio {

// Checked conversions from doubles that came from outside (JSON numbers): a cast of a NaN,
// an infinity or a value outside the target range is undefined behaviour in C++.

// The whole number `x` as a 64-bit signed integer: absent when `x` has a fractional part,
// is not finite, or lies outside [-2^63, 2^63).
inline std::optional<std::int64_t> exactInt64(double x) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!(x >= -kTwoTo63 && x < kTwoTo63)) return std::nullopt;  // also rejects NaN
  if (std::trunc(x) != x) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

// Rounds to the nearest whole number, halves away from zero (119.5 -> 120, -0.5 -> -1), and
// converts; absent when the rounded value is not representable.
inline std::optional<std::int64_t> roundedInt64(double x) {
  return exactInt64(std::round(x));
}

}  // namespace trevio
