#pragma once

#include <compare>
#include <ostream>

namespace trevio {

// A wall-clock moment with sub-second resolution: seconds since 1970-01-01T00:00:00Z.
// Differences of two dates are seconds as a floating-point number.
struct Date {
  double secondsSince1970 = 0;

  static constexpr Date fromSecondsSince1970(double s) { return Date{s}; }

  constexpr Date addingSeconds(double s) const { return Date{secondsSince1970 + s}; }
  constexpr double operator-(Date other) const { return secondsSince1970 - other.secondsSince1970; }
  constexpr auto operator<=>(const Date&) const = default;
  constexpr bool operator==(const Date&) const = default;
};

std::ostream& operator<<(std::ostream& os, Date d);

}  // namespace trevio
