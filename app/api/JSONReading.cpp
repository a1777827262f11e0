/*
 * Reads service replies strictly with nlohmann::json. parse turns bytes into a value or a decoding
 * error. The typed getters look up a key and tell a missing key, a null and a wrong type apart,
 * throwing a decoding error that names the key in each case.
 */
#include "app/api/JSONReading.h"

#include "core/models/Error.h"
#include "core/models/JSONParse.h"
#include "core/models/Numeric.h"

namespace trevio::jsonreading {

nlohmann::json parse(const QByteArray& bytes) {
  auto value = parseJSONOrDiscarded(bytes.constData(), bytes.constData() + bytes.size());
  if (value.is_discarded()) {
    // Any malformed input gives this same message, with no position or key.
    throw Error::decoding("The data couldn't be read because it isn't in the correct format.");
  }
  return value;
}

const nlohmann::json& object(const nlohmann::json& value, std::string_view what) {
  if (!value.is_object()) throwWrongType(what, "an object");
  return value;
}

void throwWrongType(std::string_view key, std::string_view expected) {
  throw Error::decoding("Expected " + std::string(expected) + " for \"" + std::string(key) + "\".");
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) {
    throw Error::decoding("No value associated with key \"" + std::string(key) + "\".");
  }
  // A present null fails separately from a missing key, each with its own message.
  if (it->is_null()) {
    throw Error::decoding("Expected a value for \"" + std::string(key) + "\" but found null.");
  }
  return *it;
}

const nlohmann::json* optional(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  // Missing and null both read as absent; the typed optional getters still throw on any other
  // wrong type.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string requiredString(const nlohmann::json& object, std::string_view key) {
  const auto& value = required(object, key);
  if (!value.is_string()) throwWrongType(key, "a string");
  return value.get<std::string>();
}

std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key) {
  const auto* value = optional(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throwWrongType(key, "a string");
  return value->get<std::string>();
}

bool requiredBool(const nlohmann::json& object, std::string_view key) {
  const auto& value = required(object, key);
  if (!value.is_boolean()) throwWrongType(key, "a boolean");
  return value.get<bool>();
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key) {
  const auto* value = optional(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // A float such as 3.0 reads as 3; a float exactInt64 rejects falls through to the type error.
  if (value->is_number_float()) {
    // JSON writers may print a whole number with a fraction; anything else is not an integer.
    if (auto whole = exactInt64(value->get<double>())) return whole;
  }
  throwWrongType(key, "an integer");
}

std::optional<std::uint64_t> optionalUnsigned(const nlohmann::json& object, std::string_view key) {
  const auto* value = optional(object, key);
  if (!value) return std::nullopt;
  // Only a number stored as unsigned passes; a negative integer or any float, even 3.0, throws.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  throwWrongType(key, "an unsigned integer");
}

}  // namespace trevio::jsonreading
