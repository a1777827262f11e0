#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/SystemLog.h"

namespace trevio::testing {

// A system log that keeps what it was given, so tests see exactly what reached it.
class RecordingSystemLog : public SystemLog {
 public:
  void write(std::string_view category, std::string_view message) override {
    records.emplace_back(std::string(category), std::string(message));
  }
  std::vector<std::pair<std::string, std::string>> records;
};

}  // namespace trevio::testing
