#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <variant>

namespace trevio {

std::string demangle(const char* mangledName);

template <class T>
std::string typeName() {
  return demangle(typeid(T).name());
}

template <class T>
concept Streamable = requires(std::ostream& os, const T& v) {
  os << v;
};

template <class T>
concept JsonEncodable = requires(nlohmann::json& j, const T& v) {
  to_json(j, v);
};

// A readable text for any value, for test failure messages and runtime issues: its stream
// output when it has one, else its JSON encoding, else its type name.
template <class T>
std::string describe(const T& value) {
  if constexpr (Streamable<T>) {
    std::ostringstream os;
    os << value;
    return os.str();
  } else if constexpr (JsonEncodable<T>) {
    nlohmann::json j;
    to_json(j, value);
    return j.dump();
  } else {
    return typeName<T>();
  }
}

template <class T>
std::string describe(const std::optional<T>& value) {
  return value ? describe(*value) : std::string("nil");
}

template <class... Ts>
std::string describe(const std::variant<Ts...>& value) {
  return std::visit([](const auto& v) { return describe(v); }, value);
}

namespace detail {
std::string jsonDifference(const nlohmann::json& expected, const nlohmann::json& actual);
}

// Shows where two values differ: field by field for values with a JSON encoding, else the
// two descriptions one above the other.
template <class T>
std::string describeDifference(const T& expected, const T& actual) {
  if constexpr (JsonEncodable<T>) {
    nlohmann::json e, a;
    to_json(e, expected);
    to_json(a, actual);
    return detail::jsonDifference(e, a);
  } else {
    return "  expected: " + describe(expected) + "\n    actual: " + describe(actual);
  }
}

}  // namespace trevio
