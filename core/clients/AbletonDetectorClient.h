#pragma once

#include <functional>
#include <string_view>

#include "core/models/Environment.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Whether Ableton Live is installed and running. Never fails: an unreadable applications
// folder reads as missing.
struct AbletonDetectorClient {
  AsyncEndpoint<DetectorSnapshot()> snapshot = TREVIO_UNIMPLEMENTED_ANSWERING(
      "AbletonDetectorClient.snapshot", [] { return DetectorSnapshot{}; });
  std::function<void()> openLive = TREVIO_UNIMPLEMENTED("AbletonDetectorClient.openLive");
};

template <>
struct DependencyKey<AbletonDetectorClient> {
  static constexpr std::string_view name = "abletonDetectorClient";
  static AbletonDetectorClient testValue() { return {}; }
  static AbletonDetectorClient previewValue() { return {}; }
};

}  // namespace trevio
