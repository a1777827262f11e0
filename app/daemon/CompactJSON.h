#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace trevio {

// Compact JSON the way the web service's peers have always received it from the desktop: no
// white space, non-ASCII as UTF-8 and "/" written as "\/"; members in insertion order (the
// ordered form) or by name. A value that cannot be written (a string that is not UTF-8)
// gives "{}".
std::string jsonString(const nlohmann::ordered_json& value);
std::string jsonString(const nlohmann::json& value);

}  // namespace trevio
