#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace trevio {

// Ten facts about Ableton Live, the bridge and the captured metadata when an import is made.
struct BounceDiagnostics {
  bool liveRunning = false;
  std::optional<std::string> liveVersion;
  bool bridgeResponded = false;
  std::optional<std::int64_t> loadedScriptVersion;
  std::optional<std::int64_t> installedScriptVersion;
  bool restartNeeded = false;
  bool capturedBpm = false;
  bool capturedKey = false;
  bool capturedPlugins = false;
  std::string metadataSource;

  enum class Keys { fieldNames, snakeCase };

  // The record as a JSON object, absent optionals left out.
  nlohmann::json encode(Keys keys) const;
  // Reads the object written by encode(); the seven non-optional keys are required.
  static BounceDiagnostics decode(const nlohmann::json& object, Keys keys);

  bool operator==(const BounceDiagnostics&) const = default;
};

// The compact JSON text sent with a full import (snake_case keys), or nothing when it cannot
// be made.
std::optional<std::string> diagnosticsJSONString(const BounceDiagnostics& diagnostics);

}  // namespace trevio
