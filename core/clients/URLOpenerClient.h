#pragma once

#include <functional>
#include <string_view>

#include "core/models/URL.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Hands a URL to the system's default handler; returns at once, reports no outcome.
struct URLOpenerClient {
  std::function<void(URL)> open = TREVIO_UNIMPLEMENTED("URLOpenerClient.open");
};

// Previews open nothing; tests that open a URL must supply their own value.
template <>
struct DependencyKey<URLOpenerClient> {
  static constexpr std::string_view name = "urlOpener";
  static URLOpenerClient testValue() { return {}; }
  static URLOpenerClient previewValue() {
    return {[](URL) {}};
  }
};

}  // namespace trevio
