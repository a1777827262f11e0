#pragma once

#include <optional>
#include <string_view>

#include "core/models/SignedInUser.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The account signed in to the web service.
struct AuthClient {
  // No user when nobody is signed in; throws (an Error) when the account cannot be checked,
  // the connection or the web service failing.
  AsyncEndpoint<std::optional<SignedInUser>()> check = TREVIO_UNIMPLEMENTED("AuthClient.check");
  AsyncEndpoint<void()> signOut = TREVIO_UNIMPLEMENTED("AuthClient.signOut");
};

template <>
struct DependencyKey<AuthClient> {
  static constexpr std::string_view name = "authClient";
  static AuthClient testValue() { return {}; }
  static AuthClient previewValue() { return {}; }
};

}  // namespace trevio
