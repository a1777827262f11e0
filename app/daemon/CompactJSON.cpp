#include "app/daemon/CompactJSON.h"

namespace trevio {
namespace {

template <class JSON>
std::string written(const JSON& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
  // Outside strings compact JSON has no "/", so every one of them is inside a string.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string jsonString(const nlohmann::ordered_json& value) {
  return written(value);
}

std::string jsonString(const nlohmann::json& value) {
  return written(value);
}

}  // namespace trevio
