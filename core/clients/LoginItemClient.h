#pragma once

#include <functional>
#include <string_view>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Starting the application at login.
struct LoginItemClient {
  std::function<bool()> isEnabled = TREVIO_UNIMPLEMENTED("LoginItemClient.isEnabled");
  std::function<void(bool enabled)> setEnabled = TREVIO_UNIMPLEMENTED("LoginItemClient.setEnabled");
  // Brings the system's registration in line with the stored preference.
  std::function<void()> reconcile = TREVIO_UNIMPLEMENTED("LoginItemClient.reconcile");
};

template <>
struct DependencyKey<LoginItemClient> {
  static constexpr std::string_view name = "loginItemClient";
  static LoginItemClient testValue() { return {}; }
  static LoginItemClient previewValue() { return {}; }
};

}  // namespace trevio
