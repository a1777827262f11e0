/*
 * Generic pieces behind the readable forms. print picks a rendering by type at compile time:
 * quoted strings, true or false, nil for an empty optional, bracketed vectors and maps, raw text
 * for enumerations with RawValues, and otherwise the type's own operator<<. Fields and printCase
 * put a value's name around its labelled or unlabelled payload and print each part through print.
 * Nested model values therefore recurse into their own stream operators.
 */
#pragma once

#include "core/runtime/Overloaded.h"

// Readable forms of model values for test failures and runtime issues:
// HostApp(pid: 7, bundleID: "com.ableton.live", name: "Live", version: nil).

#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/models/RawValue.h"

namespace trevio::printing {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

template <class T>
void print(std::ostream& os, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // std::quoted adds quotes and escapes embedded quotes and backslashes.
    os << std::quoted(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    os << (value ? "true" : "false");
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      print(os, *value);
    } else {
      os << "nil";
    }
  } else if constexpr (IsVector<T>::value) {
    os << '[';
    const char* separator = "";
    for (const auto& item : value) {
      // exchange writes the current separator and stores ", " for the next item, so only the first
      // item gets none: [1, 2].
      os << std::exchange(separator, ", ");
      print(os, item);
    }
    os << ']';
  } else if constexpr (IsMap<T>::value) {
    os << '[';
    const char* separator = "";
    for (const auto& [key, item] : value) {
      os << std::exchange(separator, ", ");
      // Map keys go through print too, so string keys come out quoted: ["a": 1].
      print(os, key);
      os << ": ";
      print(os, item);
    }
    os << ']';
  } else if constexpr (HasRawValues<T>) {
    os << rawValue(value);
  } else {
    os << value;
  }
}

// Prints "Name(label: value, ...)"; the closing parenthesis goes out when it is destroyed.
class Fields {
 public:
  Fields(std::ostream& os, std::string_view name) : os_(os) { os_ << name << '('; }
  // Used as a temporary, it is destroyed at the end of the full expression, after every chained
  // call, so ")" always comes last.
  ~Fields() { os_ << ')'; }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  template <class T>
  Fields& operator()(std::string_view label, const T& value) {
    // count_ makes the second and later fields get a separator.
    if (count_++ > 0) os_ << ", ";
    os_ << label << ": ";
    print(os_, value);
    return *this;
  }

 private:
  std::ostream& os_;
  int count_ = 0;
};

// Prints "name(payload)" for a case with one unlabelled payload.
template <class T>
void printCase(std::ostream& os, std::string_view name, const T& payload) {
  os << name << '(';
  print(os, payload);
  os << ')';
}

using trevio::Overloaded;

}  // namespace trevio::printing
