#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <ostream>

namespace trevio {

// An exact span of time: whole seconds plus attoseconds (10^-18 s). Timers of the state
// machines sleep for values like 0.4 s that a double cannot hold exactly.
class Duration {
 public:
  static constexpr std::int64_t kAttosecondsPerSecond = 1'000'000'000'000'000'000;

  constexpr Duration() = default;

  static constexpr Duration seconds(std::int64_t s) { return Duration(s, 0); }
  static constexpr Duration milliseconds(std::int64_t ms) {
    return normalized(ms / 1000, (ms % 1000) * 1'000'000'000'000'000);
  }
  static constexpr Duration microseconds(std::int64_t us) {
    return normalized(us / 1'000'000, (us % 1'000'000) * 1'000'000'000'000);
  }
  static constexpr Duration nanoseconds(std::int64_t ns) {
    return normalized(ns / 1'000'000'000, (ns % 1'000'000'000) * 1'000'000'000);
  }
  static constexpr Duration attoseconds(std::int64_t as) {
    return normalized(as / kAttosecondsPerSecond, as % kAttosecondsPerSecond);
  }
  static constexpr Duration parts(std::int64_t s, std::int64_t as) { return normalized(s, as); }
  static constexpr Duration zero() { return Duration(); }

  constexpr std::int64_t secondsPart() const { return seconds_; }
  // Always in [0, 10^18): negative spans borrow from the seconds part.
  constexpr std::int64_t attosecondsPart() const { return attoseconds_; }

  // For display and for coarse real-time waits only; never for deciding timer order.
  constexpr double toSeconds() const {
    return static_cast<double>(seconds_) +
           static_cast<double>(attoseconds_) / static_cast<double>(kAttosecondsPerSecond);
  }
  // Rounded up, so that waiting this long never wakes early.
  constexpr std::chrono::nanoseconds toNanosecondsCeil() const {
    const std::int64_t ns = attoseconds_ / 1'000'000'000;
    const bool rest = attoseconds_ % 1'000'000'000 != 0;
    return std::chrono::nanoseconds(seconds_ * 1'000'000'000 + ns + (rest ? 1 : 0));
  }

  constexpr Duration operator+(Duration o) const {
    return normalized(seconds_ + o.seconds_, attoseconds_ + o.attoseconds_);
  }
  constexpr Duration operator-(Duration o) const {
    return normalized(seconds_ - o.seconds_, attoseconds_ - o.attoseconds_);
  }
  constexpr Duration operator-() const { return Duration() - *this; }
  constexpr Duration operator*(std::int64_t k) const {
    // Split the attoseconds so the product cannot overflow for the small factors we use.
    const std::int64_t hi = attoseconds_ / 1'000'000'000;
    const std::int64_t lo = attoseconds_ % 1'000'000'000;
    return Duration(seconds_ * k, 0) + nanoseconds(hi * k) + attoseconds(lo * k);
  }
  constexpr Duration& operator+=(Duration o) { return *this = *this + o; }
  constexpr Duration& operator-=(Duration o) { return *this = *this - o; }

  constexpr auto operator<=>(const Duration&) const = default;
  constexpr bool operator==(const Duration&) const = default;

 private:
  constexpr Duration(std::int64_t s, std::int64_t as) : seconds_(s), attoseconds_(as) {}
  static constexpr Duration normalized(std::int64_t s, std::int64_t as) {
    s += as / kAttosecondsPerSecond;
    as %= kAttosecondsPerSecond;
    if (as < 0) {
      as += kAttosecondsPerSecond;
      s -= 1;
    }
    return Duration(s, as);
  }

  std::int64_t seconds_ = 0;
  std::int64_t attoseconds_ = 0;
};

std::ostream& operator<<(std::ostream& os, Duration d);

// A point on a continuous clock: the span since that clock's own origin.
struct ContinuousInstant {
  Duration sinceOrigin;

  constexpr ContinuousInstant advanced(Duration d) const { return {sinceOrigin + d}; }
  constexpr Duration operator-(ContinuousInstant o) const { return sinceOrigin - o.sinceOrigin; }
  constexpr auto operator<=>(const ContinuousInstant&) const = default;
  constexpr bool operator==(const ContinuousInstant&) const = default;
};

std::ostream& operator<<(std::ostream& os, ContinuousInstant i);

}  // namespace trevio
