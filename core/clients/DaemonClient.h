#pragma once

#include <functional>
#include <string_view>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The local HTTPS server. Only the application shell calls it, directly; no state machine
// reads this key.
struct DaemonClient {
  std::function<void()> start = TREVIO_UNIMPLEMENTED("DaemonClient.start");
  std::function<void()> stop = TREVIO_UNIMPLEMENTED("DaemonClient.stop");
  AsyncEndpoint<void()> refreshCert = TREVIO_UNIMPLEMENTED("DaemonClient.refreshCert");
};

template <>
struct DependencyKey<DaemonClient> {
  static constexpr std::string_view name = "daemonClient";
  static DaemonClient testValue() { return {}; }
  static DaemonClient previewValue() { return {}; }
};

}  // namespace trevio
