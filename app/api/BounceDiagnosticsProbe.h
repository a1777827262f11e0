#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/api/BounceDiagnostics.h"
#include "core/models/Environment.h"
#include "core/models/TrevioAPIValues.h"

namespace trevio {

// What the web service learns about the bridge with every full import: a copy of the
// environment facts the shell mirrors from the root state, plus the installed script version
// read from disk and the request's metadata at the moment the import is made. One instance,
// created before the store; the shell writes, the live createImport reads.
class BounceDiagnosticsProbe {
 public:
  struct Environment {
    bool liveRunning = false;
    std::optional<std::string> liveVersion;
    std::optional<std::int64_t> loadedScriptVersion;
    bool bridgeHealthy = false;

    // The four facts as the root state's environment holds them.
    static Environment from(const DetectorSnapshot& detector, const BridgeSnapshot& bridge);

    bool operator==(const Environment&) const = default;
  };

  // The version in the installed bridge script's marker, read afresh at each call; none when
  // the application ships no script, or the marker is missing or holds no integer.
  using InstalledScriptVersion = std::function<std::optional<std::int64_t>()>;

  explicit BounceDiagnosticsProbe(InstalledScriptVersion installedScriptVersion);
  BounceDiagnosticsProbe(const BounceDiagnosticsProbe&) = delete;
  BounceDiagnosticsProbe& operator=(const BounceDiagnosticsProbe&) = delete;

  // Replaces the whole environment; a reader sees the old value or this one, never a mixture.
  void setEnvironment(Environment environment);

  BounceDiagnostics diagnostics(const ImportRequest& request) const;

 private:
  mutable std::mutex lock_;
  Environment environment_;
  InstalledScriptVersion installedScriptVersion_;
};

}  // namespace trevio
