/*
 * Turns compiler type names into readable ones and builds the field-by-field text that
 * describeDifference shows. The diff walks two JSON values together and adds one indented
 * "expected/actual" block for each path where they differ.
 */
#include "core/runtime/Describe.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace trevio {

std::string demangle(const char* mangledName) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free. On a nonzero status the mangled name is
  // returned unchanged.
  std::unique_ptr<char, void (*)(void*)> out(
      abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangledName);
}

namespace detail {
namespace {

void diff(const std::string& path, const nlohmann::json& e, const nlohmann::json& a,
          std::string& out) {
  // Objects recurse key by key, reporting keys missing on either side. Arrays recurse only when
  // equally long. Anything else is reported whole, e.g. {"a":1} against {"a":2} gives ".a" with
  // expected 1 and actual 2.
  if (e == a) return;
  if (e.is_object() && a.is_object()) {
    for (const auto& [key, value] : e.items()) {
      const std::string sub = path + "." + key;
      if (a.contains(key)) {
        diff(sub, value, a.at(key), out);
      } else {
        out += "  " + sub + "\n    expected: " + value.dump() + "\n      actual: (missing)\n";
      }
    }
    for (const auto& [key, value] : a.items()) {
      if (!e.contains(key)) {
        out += "  " + path + "." + key +
               "\n    expected: (missing)\n      actual: " + value.dump() + "\n";
      }
    }
    return;
  }
  if (e.is_array() && a.is_array() && e.size() == a.size()) {
    for (std::size_t i = 0; i < e.size(); ++i) {
      diff(path + "[" + std::to_string(i) + "]", e[i], a[i], out);
    }
    return;
  }
  out += "  " + (path.empty() ? std::string("(value)") : path) + "\n    expected: " + e.dump() +
         "\n      actual: " + a.dump() + "\n";
}

}  // namespace

std::string jsonDifference(const nlohmann::json& expected, const nlohmann::json& actual) {
  std::string out;
  diff("", expected, actual, out);
  // Unequal values whose encodings match differ only in a field the encoding leaves out.
  if (out.empty()) out = "  (the encodings are equal; a field outside the encoding differs)\n";
  return out;
}

}  // namespace detail
}  // namespace trevio
