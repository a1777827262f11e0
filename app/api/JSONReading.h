#pragma once

#include <QByteArray>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevio::jsonreading {

// Strict reading of reply records: a required key that is missing, null or of another type
// fails with a decoding error naming the key; an optional key that is missing or null is
// absent; keys a record does not name are ignored.

[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected);

nlohmann::json parse(const QByteArray& bytes);
const nlohmann::json& object(const nlohmann::json& value, std::string_view what);

std::string requiredString(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
bool requiredBool(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key);
std::optional<std::uint64_t> optionalUnsigned(const nlohmann::json& object, std::string_view key);
// The value of a required key that may hold any JSON except null.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key);
// The value of an optional key, or nothing when it is missing or null.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);

template <class Decode>
auto requiredArray(const nlohmann::json& object, std::string_view key, Decode decode) {
  const auto& array = required(object, key);
  using T = decltype(decode(array));
  if (!array.is_array()) throwWrongType(key, "an array");
  std::vector<T> out;
  out.reserve(array.size());
  for (const auto& item : array) out.push_back(decode(item));
  return out;
}

}  // namespace trevio::jsonreading
