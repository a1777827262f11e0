/*
 * Writes durations, continuous instants and dates as text for test messages and issues.
 */
#include "core/runtime/Duration.h"

#include <iomanip>

#include "core/runtime/Date.h"

namespace trevio {

std::ostream& operator<<(std::ostream& os, Duration d) {
  // Seconds with the attoseconds spelled out, trailing zeros dropped: "0.4s", "900s".
  if (d < Duration::zero()) {
    os << '-';
    // Negated first because a negative span keeps positive attoseconds: -0.4s is stored as -1 s
    // plus 0.6e18 as.
    d = -d;
  }
  os << d.secondsPart();
  if (std::int64_t as = d.attosecondsPart(); as != 0) {
    // Each trailing zero dropped shortens the padding: 0.05 s is 5e16 as, which becomes 5 with
    // width 2 and prints ".05".
    int width = 18;
    while (as % 10 == 0) {
      as /= 10;
      --width;
    }
    os << '.' << std::setw(width) << std::setfill('0') << as << std::setfill(' ');
  }
  return os << 's';
}

std::ostream& operator<<(std::ostream& os, ContinuousInstant i) {
  return os << "instant(" << i.sinceOrigin << ")";
}

std::ostream& operator<<(std::ostream& os, Date d) {
  return os << "date(" << std::setprecision(17) << d.secondsSince1970 << ")";
}

}  // namespace trevio
