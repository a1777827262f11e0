#pragma once

#include <functional>
#include <string_view>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The notice that capture fails silently for lack of the Accessibility permission.
struct NotificationClient {
  AsyncEndpoint<void()> deliverSilentFailure =
      TREVIO_UNIMPLEMENTED("NotificationClient.deliverSilentFailure");
  std::function<void()> clearSilentFailure =
      TREVIO_UNIMPLEMENTED("NotificationClient.clearSilentFailure");
};

template <>
struct DependencyKey<NotificationClient> {
  static constexpr std::string_view name = "notificationClient";
  static NotificationClient testValue() { return {}; }
  static NotificationClient previewValue() { return {}; }
};

}  // namespace trevio
