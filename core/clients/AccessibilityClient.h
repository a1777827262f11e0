#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/models/AXEvent.h"
#include "core/models/DAWProfile.h"
#include "core/models/SaveAnchor.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The Accessibility permission and the windows of a running workstation. Failures read as
// absent results or silent streams; nothing throws.
struct AccessibilityClient {
  std::function<bool()> isTrusted = TREVIO_UNIMPLEMENTED("AccessibilityClient.isTrusted");
  // The permission at once, then each change; never the same value twice in a row.
  std::function<AsyncStream<bool>()> trustStream =
      TREVIO_UNIMPLEMENTED("AccessibilityClient.trustStream");
  // The export-dialog, progress-window and render-window events of one process, interpreted
  // with the profile's strategies.
  std::function<AsyncStream<AXEvent>(std::int32_t pid, DAWProfile::DialogStrategy,
                                     DAWProfile::EarlyFormTrigger, DAWProfile::RenderEndWitness)>
      events = TREVIO_UNIMPLEMENTED("AccessibilityClient.events");
  AsyncEndpoint<std::optional<SaveAnchor>(std::int32_t pid, DAWProfile::DialogStrategy)>
      readSaveAnchor = TREVIO_UNIMPLEMENTED("AccessibilityClient.readSaveAnchor");
  AsyncEndpoint<std::optional<SessionInfo>(std::int32_t pid, DAWProfile::ProjectIdentityStrategy)>
      readSession = TREVIO_UNIMPLEMENTED("AccessibilityClient.readSession");
  std::function<void()> openSettings = TREVIO_UNIMPLEMENTED("AccessibilityClient.openSettings");
};

template <>
struct DependencyKey<AccessibilityClient> {
  static constexpr std::string_view name = "accessibilityClient";
  static AccessibilityClient testValue() { return {}; }
  static AccessibilityClient previewValue() { return {}; }
};

}  // namespace trevio
