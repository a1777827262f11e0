/*
 * Converts a server analytics event's JSON properties into analytics values and drops any property
 * whose JSON has no matching form.
 */
#include "core/models/TrevioAPIValues.h"

#include "core/models/Numeric.h"

namespace trevio {
namespace {

std::optional<AnalyticsValue> analyticsValue(const JSONValue& json) {
  if (const auto* b = std::get_if<JSONValue::Bool>(&json.value)) return AnalyticsValue(b->value);
  if (const auto* s = std::get_if<JSONValue::String>(&json.value)) return AnalyticsValue(s->value);
  if (const auto* n = std::get_if<JSONValue::Number>(&json.value)) {
    // Uses the integer form whenever exactInt64 yields one, and otherwise keeps the double.
    if (const auto whole = exactInt64(n->value)) return AnalyticsValue(*whole);
    return AnalyticsValue(n->value);
  }
  if (const auto* a = std::get_if<JSONValue::Array>(&json.value)) {
    std::vector<std::string> strings;
    for (const auto& item : a->items) {
      const auto* s = std::get_if<JSONValue::String>(&item.value);
      // A single non-string item rejects the whole array, while an empty array becomes an empty
      // string list.
      if (s == nullptr) return std::nullopt;
      strings.push_back(s->value);
    }
    return AnalyticsValue(std::move(strings));
  }
  return std::nullopt;  // objects and nulls have no analytics form
}

}  // namespace

AnalyticsProperties ServerAnalyticsEvent::analyticsProperties() const {
  AnalyticsProperties out;
  for (const auto& [name, json] : properties) {
    if (auto value = analyticsValue(json)) out.insert_or_assign(name, std::move(*value));
  }
  return out;
}

}  // namespace trevio
