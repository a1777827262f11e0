#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Whether the bridge Remote Script is installed and listening.
struct BridgeProbeClient {
  // Whether the bridge's local port is held; false when the check cannot be made.
  AsyncEndpoint<bool()> portResponding = TREVIO_UNIMPLEMENTED("BridgeProbeClient.portResponding");
  std::function<bool()> scriptOnDisk = TREVIO_UNIMPLEMENTED("BridgeProbeClient.scriptOnDisk");
  AsyncEndpoint<std::optional<std::int64_t>()> probeVersion =
      TREVIO_UNIMPLEMENTED("BridgeProbeClient.probeVersion");
};

template <>
struct DependencyKey<BridgeProbeClient> {
  static constexpr std::string_view name = "bridgeProbeClient";
  static BridgeProbeClient testValue() { return {}; }
  static BridgeProbeClient previewValue() { return {}; }
};

}  // namespace trevio
