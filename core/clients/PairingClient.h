#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The presence socket to the web service. Only the application shell calls it, directly; no
// state machine reads this key.
struct PairingClient {
  std::function<void()> start = TREVIO_UNIMPLEMENTED("PairingClient.start");
  std::function<void()> stop = TREVIO_UNIMPLEMENTED("PairingClient.stop");
  std::function<void(bool active)> setAbletonActive =
      TREVIO_UNIMPLEMENTED("PairingClient.setAbletonActive");
  std::function<void(std::string ringToken)> ringReceived =
      TREVIO_UNIMPLEMENTED("PairingClient.ringReceived");
};

template <>
struct DependencyKey<PairingClient> {
  static constexpr std::string_view name = "pairingClient";
  static PairingClient testValue() { return {}; }
  static PairingClient previewValue() { return {}; }
};

}  // namespace trevio
