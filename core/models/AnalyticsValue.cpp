/*
 * Writes an analytics value to a stream in a readable form by visiting its variant case; strings
 * and string arrays are written as JSON text, so their quotes and escapes show.
 */
#include "core/models/AnalyticsValue.h"

#include <nlohmann/json.hpp>

namespace trevio {

std::ostream& operator<<(std::ostream& os, const AnalyticsValue& value) {
  struct Visitor {
    std::ostream& os;
    void operator()(const AnalyticsValue::String& v) const { os << nlohmann::json(v.value).dump(); }
    void operator()(const AnalyticsValue::Bool& v) const { os << (v.value ? "true" : "false"); }
    void operator()(const AnalyticsValue::Int& v) const { os << v.value; }
    // The suffix tells a Double from an Int of the same number: 1.0 prints as "1 (double)".
    void operator()(const AnalyticsValue::Double& v) const { os << v.value << " (double)"; }
    void operator()(const AnalyticsValue::StringArray& v) const {
      os << nlohmann::json(v.value).dump();
    }
  };
  std::visit(Visitor{os}, value.value);
  return os;
}

}  // namespace trevio
