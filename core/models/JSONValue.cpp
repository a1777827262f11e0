/*
 * Converts between nlohmann::json and the JSONValue variant in both directions, recursing once per
 * array item or object member. decode maps each nlohmann kind to one case and folds integers and
 * floats alike into a double. encode walks the variant back and restores whole doubles as
 * integers, so 120 survives a round trip as 120 rather than 120.0. to_json and the stream operator
 * both go through encode.
 */
#include "core/models/JSONValue.h"

#include <nlohmann/json.hpp>

#include "core/models/Error.h"
#include "core/models/Numeric.h"

namespace trevio {

JSONValue JSONValue::decode(const nlohmann::json& json) {
  // The readings in a fixed order; nlohmann keeps booleans and numbers apart already.
  if (json.is_null()) return {Null{}};
  if (json.is_boolean()) return {Bool{json.get<bool>()}};
  // Integer and unsigned values become doubles here, so integers beyond 2^53 come back rounded.
  if (json.is_number()) return {Number{json.get<double>()}};
  if (json.is_string()) return {String{json.get<std::string>()}};
  if (json.is_array()) {
    Array array;
    array.items.reserve(json.size());
    for (const auto& item : json) array.items.push_back(decode(item));
    return {std::move(array)};
  }
  if (json.is_object()) {
    Object object;
    for (const auto& [key, member] : json.items())
      object.members.insert_or_assign(key, decode(member));
    return {std::move(object)};
  }
  // Reached for kinds with no JSONValue case, such as binary or discarded values.
  throw Error::decoding("Unsupported JSON value");
}

nlohmann::json JSONValue::encode() const {
  struct Visitor {
    nlohmann::json operator()(const Bool& b) const { return b.value; }
    nlohmann::json operator()(const Number& n) const {
      // Whole numbers go out without a fraction ("120", not "120.0"), as JSON writers do.
      if (const auto whole = exactInt64(n.value)) return *whole;
      return n.value;
    }
    nlohmann::json operator()(const String& s) const { return s.value; }
    nlohmann::json operator()(const Array& a) const {
      auto out = nlohmann::json::array();
      for (const auto& item : a.items) out.push_back(item.encode());
      return out;
    }
    nlohmann::json operator()(const Object& o) const {
      auto out = nlohmann::json::object();
      for (const auto& [key, member] : o.members) out[key] = member.encode();
      return out;
    }
    nlohmann::json operator()(const Null&) const { return nullptr; }
  };
  return std::visit(Visitor{}, value);
}

void to_json(nlohmann::json& json, const JSONValue& value) {
  json = value.encode();
}

std::ostream& operator<<(std::ostream& os, const JSONValue& value) {
  return os << value.encode().dump();
}

}  // namespace trevio
