#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/models/AbletonSessionMetadata.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The bridge Remote Script inside Ableton Live. Each call asks afresh; no answer is absent.
struct AbletonBridgeClient {
  AsyncEndpoint<std::optional<AbletonSessionMetadata>()> snapshot =
      TREVIO_UNIMPLEMENTED("AbletonBridgeClient.snapshot");
  AsyncEndpoint<std::optional<std::int64_t>()> probeVersion =
      TREVIO_UNIMPLEMENTED("AbletonBridgeClient.probeVersion");
};

template <>
struct DependencyKey<AbletonBridgeClient> {
  static constexpr std::string_view name = "abletonBridgeClient";
  static AbletonBridgeClient testValue() { return {}; }
  static AbletonBridgeClient previewValue() { return {}; }
};

}  // namespace trevio
