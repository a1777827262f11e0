#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/AnalyticsValue.h"
#include "core/models/SignedInUser.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// Product analytics and failure reports. Fire and forget: every endpoint returns at once and
// never tells the caller how delivery went.
struct AnalyticsClient {
  std::function<void(std::string event, AnalyticsProperties)> capture =
      TREVIO_UNIMPLEMENTED("AnalyticsClient.capture");
  // Merges super properties sent with every later event. The analytics name of this endpoint
  // is "register", a reserved word in C++.
  std::function<void(AnalyticsProperties)> registerProperties =
      TREVIO_UNIMPLEMENTED("AnalyticsClient.register");
  std::function<void(std::string failure, std::optional<std::string> message, AnalyticsProperties)>
      captureFailure = TREVIO_UNIMPLEMENTED("AnalyticsClient.captureFailure");
  // No user makes later events anonymous again.
  std::function<void(std::optional<SignedInUser>)> identify =
      TREVIO_UNIMPLEMENTED("AnalyticsClient.identify");

  // Does nothing and reports nothing, so state machines under test need no analytics stub.
  static AnalyticsClient noop() {
    return {[](std::string, AnalyticsProperties) {}, [](AnalyticsProperties) {},
            [](std::string, std::optional<std::string>, AnalyticsProperties) {},
            [](std::optional<SignedInUser>) {}};
  }
};

template <>
struct DependencyKey<AnalyticsClient> {
  static constexpr std::string_view name = "analyticsClient";
  static AnalyticsClient testValue() { return AnalyticsClient::noop(); }
  static AnalyticsClient previewValue() { return AnalyticsClient::noop(); }
};

}  // namespace trevio
