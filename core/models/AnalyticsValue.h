#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace trevio {

// The value of one analytics property. An int 1 and a double 1.0 are different values; a NaN
// double equals nothing, not even itself.
struct AnalyticsValue {
  struct String {
    std::string value;
    bool operator==(const String&) const = default;
  };
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  struct Int {
    std::int64_t value = 0;
    bool operator==(const Int&) const = default;
  };
  struct Double {
    double value = 0;
    bool operator==(const Double&) const = default;
  };
  struct StringArray {
    std::vector<std::string> value;
    bool operator==(const StringArray&) const = default;
  };
  std::variant<String, Bool, Int, Double, StringArray> value;

  AnalyticsValue() = default;  // an empty string
  // Built from a case, or from its payload. A plain int is an Int; other integer types must
  // be converted explicitly so that no value silently turns into a Bool or a Double.
  AnalyticsValue(String v) : value(std::move(v)) {}       // NOLINT(google-explicit-constructor)
  AnalyticsValue(Bool v) : value(v) {}                    // NOLINT(google-explicit-constructor)
  AnalyticsValue(Int v) : value(v) {}                     // NOLINT(google-explicit-constructor)
  AnalyticsValue(Double v) : value(v) {}                  // NOLINT(google-explicit-constructor)
  AnalyticsValue(StringArray v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  AnalyticsValue(std::string v) : value(String{std::move(v)}) {}                    // NOLINT
  AnalyticsValue(const char* v) : value(String{v}) {}                               // NOLINT
  AnalyticsValue(bool v) : value(Bool{v}) {}                                        // NOLINT
  AnalyticsValue(int v) : value(Int{v}) {}                                          // NOLINT
  AnalyticsValue(std::int64_t v) : value(Int{v}) {}                                 // NOLINT
  AnalyticsValue(double v) : value(Double{v}) {}                                    // NOLINT
  AnalyticsValue(std::vector<std::string> v) : value(StringArray{std::move(v)}) {}  // NOLINT

  bool operator==(const AnalyticsValue&) const = default;
};

// The properties of one analytics event; the order is not significant.
using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

std::ostream& operator<<(std::ostream& os, const AnalyticsValue& value);

}  // namespace trevio
