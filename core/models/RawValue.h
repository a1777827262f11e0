#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace trevio {

// The text form of an enumeration that leaves the process (wire values, analytics, files).
// An enumeration opts in by specialising RawValues with its cases in declaration order:
//   template <> struct RawValues<UploadState> {
//     static constexpr std::array<std::pair<UploadState, std::string_view>, 4> table{...};
//   };
template <class E>
struct RawValues;

template <class E>
concept HasRawValues = requires {
  RawValues<E>::table;
};

template <HasRawValues E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, raw] : RawValues<E>::table) {
    if (c == value) return raw;
  }
  return {};
}

// Exact, case-sensitive match against the raw values; anything else is no value.
template <HasRawValues E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
  for (const auto& [c, text] : RawValues<E>::table) {
    if (text == raw) return c;
  }
  return std::nullopt;
}

// Every case, in declaration order.
template <HasRawValues E>
constexpr auto allCases() {
  constexpr auto& table = RawValues<E>::table;
  std::array<E, table.size()> out{};
  for (std::size_t i = 0; i < table.size(); ++i) out[i] = table[i].first;
  return out;
}

template <HasRawValues E>
std::ostream& operator<<(std::ostream& os, E value) {
  return os << rawValue(value);
}

}  // namespace trevio
