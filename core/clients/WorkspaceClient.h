#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/models/HostApp.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Applications of the user's session launching, quitting and changing activation.
struct WorkspaceClient {
  std::function<AsyncStream<WorkspaceEvent>()> events =
      TREVIO_UNIMPLEMENTED("WorkspaceClient.events");
  // Every running application that has a bundle identifier, in the system's order.
  AsyncEndpoint<std::vector<HostApp>()> runningHosts =
      TREVIO_UNIMPLEMENTED("WorkspaceClient.runningHosts");
};

template <>
struct DependencyKey<WorkspaceClient> {
  static constexpr std::string_view name = "workspaceClient";
  static WorkspaceClient testValue() { return {}; }
  static WorkspaceClient previewValue() { return {}; }
};

}  // namespace trevio
