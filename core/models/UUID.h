#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace trevio {

// A 128-bit identifier (history entries, exports). Its text form is the 36-character
// upper-case "8-4-4-4-12" hexadecimal form, which is also how it is stored.
struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // A random (version 4) identifier from the system's random source.
  static UUID random();
  // Accepts the 36-character form in either case; anything else is no value.
  static std::optional<UUID> parse(std::string_view text);

  std::string uuidString() const;

  bool operator==(const UUID&) const = default;
  auto operator<=>(const UUID&) const = default;
};

std::ostream& operator<<(std::ostream& os, const UUID& id);

}  // namespace trevio

template <>
struct std::hash<trevio::UUID> {
  std::size_t operator()(const trevio::UUID& id) const noexcept {
    std::size_t h = 0;
    for (auto b : id.bytes) h = h * 131 + b;
    return h;
  }
};
