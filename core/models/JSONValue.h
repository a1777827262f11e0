#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace trevio {

// Any JSON value whose shape the system does not interpret (a session's plugins, the
// properties of the web service's analytics events). Every number is a double, so 1 and 1.0
// are the same value; a boolean never equals a number.
struct JSONValue {
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  struct Number {
    double value = 0;
    bool operator==(const Number&) const = default;
  };
  struct String {
    std::string value;
    bool operator==(const String&) const = default;
  };
  struct Array {
    std::vector<JSONValue> items;
    bool operator==(const Array&) const = default;
  };
  // Its special members are defined once JSONValue is complete: a map cannot be checked for
  // copyability while its element type is still being declared.
  struct Object {
    std::map<std::string, JSONValue> members;

    Object();
    Object(std::map<std::string, JSONValue> members);  // NOLINT(google-explicit-constructor)
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();
    bool operator==(const Object&) const;
  };
  struct Null {
    bool operator==(const Null&) const = default;
  };
  std::variant<Bool, Number, String, Array, Object, Null> value;

  bool operator==(const JSONValue&) const = default;

  // Reads one JSON value; throws Error::decoding("Unsupported JSON value") for what JSON text
  // cannot hold (binary values).
  static JSONValue decode(const nlohmann::json& json);
  nlohmann::json encode() const;
};

inline JSONValue::Object::Object() = default;
inline JSONValue::Object::Object(std::map<std::string, JSONValue> members)
    : members(std::move(members)) {}
inline JSONValue::Object::Object(const Object&) = default;
inline JSONValue::Object::Object(Object&&) noexcept = default;
inline JSONValue::Object& JSONValue::Object::operator=(const Object&) = default;
inline JSONValue::Object& JSONValue::Object::operator=(Object&&) noexcept = default;
inline JSONValue::Object::~Object() = default;
inline bool JSONValue::Object::operator==(const Object&) const = default;

// So a JSONValue can sit inside other JSON documents (nlohmann::json(value)).
void to_json(nlohmann::json& json, const JSONValue& value);

std::ostream& operator<<(std::ostream& os, const JSONValue& value);

}  // namespace trevio
