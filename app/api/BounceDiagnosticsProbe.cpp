/*
 * Builds the diagnostics for an import from three sources: a locked copy of the shared
 * environment, the installed script version read through the injected function, and the request's
 * metadata. setEnvironment and diagnostics share only environment_, and both use it under lock_.
 */
#include "app/api/BounceDiagnosticsProbe.h"

#include <utility>
#include <variant>

namespace trevio {

BounceDiagnosticsProbe::Environment BounceDiagnosticsProbe::Environment::from(
    const DetectorSnapshot& detector, const BridgeSnapshot& bridge) {
  // bridgeHealthy is true only while the bridge state holds the Healthy alternative.
  return Environment{detector.isRunning, detector.liveVersion, bridge.loadedScriptVersion,
                     std::holds_alternative<BridgeConnectionState::Healthy>(bridge.state.value)};
}

BounceDiagnosticsProbe::BounceDiagnosticsProbe(InstalledScriptVersion installedScriptVersion)
    : installedScriptVersion_(std::move(installedScriptVersion)) {}

void BounceDiagnosticsProbe::setEnvironment(Environment environment) {
  std::lock_guard guard(lock_);
  environment_ = std::move(environment);
}

BounceDiagnostics BounceDiagnosticsProbe::diagnostics(const ImportRequest& request) const {
  Environment environment;
  {
    std::lock_guard guard(lock_);
    environment = environment_;
  }
  // Outside the lock: the marker is a file read.
  const std::optional<std::int64_t> installed =
      installedScriptVersion_ ? installedScriptVersion_() : std::nullopt;
  // Live keeps the script it loaded at launch: a newer one on disk waits for a restart.
  const bool restartNeeded = environment.liveRunning && environment.bridgeHealthy && installed &&
                             environment.loadedScriptVersion.value_or(0) < *installed;
  const auto& metadata = request.metadata;
  // Example: with Live running, the bridge healthy and installed version 3, a loaded version of 2
  // or none (taken as 0) gives restartNeeded true, and 3 gives false. Request metadata sets
  // bridgeResponded and the source "live"; without metadata the source is "manual".
  return BounceDiagnostics{
      environment.liveRunning,
      environment.liveVersion,
      metadata.has_value(),
      environment.loadedScriptVersion,
      installed,
      restartNeeded,
      metadata && metadata->bpm.has_value(),
      metadata && metadata->key.has_value(),
      metadata && metadata->plugins.has_value(),
      metadata ? "live" : "manual",
  };
}

}  // namespace trevio
