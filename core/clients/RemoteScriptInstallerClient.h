#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/models/Environment.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Installing the bridge Remote Script into the user's Ableton Live library.
struct RemoteScriptInstallerClient {
  std::function<std::int64_t()> bundledVersion =
      TREVIO_UNIMPLEMENTED("RemoteScriptInstallerClient.bundledVersion");
  std::function<std::optional<std::int64_t>()> installedVersion =
      TREVIO_UNIMPLEMENTED("RemoteScriptInstallerClient.installedVersion");
  // An installed copy that is older than the shipped one or has no readable version.
  std::function<bool()> needsResync =
      TREVIO_UNIMPLEMENTED("RemoteScriptInstallerClient.needsResync");
  AsyncEndpoint<InstallOutcome()> install =
      TREVIO_UNIMPLEMENTED_ANSWERING("RemoteScriptInstallerClient.install",
                                     [] { return InstallOutcome{InstallOutcome::Success{}}; });
  std::function<void()> openAppManagementSettings =
      TREVIO_UNIMPLEMENTED("RemoteScriptInstallerClient.openAppManagementSettings");
};

template <>
struct DependencyKey<RemoteScriptInstallerClient> {
  static constexpr std::string_view name = "remoteScriptInstallerClient";
  static RemoteScriptInstallerClient testValue() { return {}; }
  static RemoteScriptInstallerClient previewValue() { return {}; }
};

}  // namespace trevio
