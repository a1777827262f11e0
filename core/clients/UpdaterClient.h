#pragma once

#include <string_view>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Software updates.
struct UpdaterClient {
  // Completes once a user-initiated check has been started.
  AsyncEndpoint<void()> checkForUpdates = TREVIO_UNIMPLEMENTED("UpdaterClient.checkForUpdates");
};

template <>
struct DependencyKey<UpdaterClient> {
  static constexpr std::string_view name = "updaterClient";
  static UpdaterClient testValue() { return {}; }
  static UpdaterClient previewValue() { return {}; }
};

}  // namespace trevio
