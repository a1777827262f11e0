#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/clients/AuthClient.h"
#include "core/models/Error.h"
#include "core/models/SignedInUser.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Effect.h"

namespace trevio {

// Whether the user is signed in to the web service, and whether the sign-in window is to be
// shown. It holds no credential: the web session cookie stays with the web views.
struct AuthFeature {
  Dependency<AuthClient> authClient;

  // Why a sign-in did not end signed in: the check after it failed (`error` says why), or it
  // answered that nobody is signed in (no error).
  struct SignInFailure {
    std::optional<Error> error;
    bool operator==(const SignInFailure&) const = default;
  };

  struct State {
    // The user the last answered check returned; none when signed out or never checked.
    std::optional<SignedInUser> user;
    // A check started by onTask or signInRedirected has not been answered yet.
    bool isChecking = false;
    bool signInPresented = false;
    // Set with signInPresented when the check after a sign-in found no user; cleared when the
    // user signs in again, retries or cancels.
    std::optional<SignInFailure> signInFailure;
    // The web session is being cleared for a retried sign-in; the sign-in page waits for it.
    bool clearingSession = false;

    bool isSignedIn() const { return user.has_value(); }

    bool operator==(const State&) const = default;
    friend void to_json(nlohmann::json& json, const State& state);
  };

  struct Action {
    struct CheckResponse {
      explicit CheckResponse(std::optional<SignedInUser> user, bool afterSignIn = false,
                             std::optional<Error> error = std::nullopt)
          : user(std::move(user)), afterSignIn(afterSignIn), error(std::move(error)) {}

      std::optional<SignedInUser> user;
      // The check followed a sign-in (signInRedirected).
      bool afterSignIn = false;
      // Why the account could not be checked; the user then counts as signed out.
      std::optional<Error> error;
      bool operator==(const CheckResponse&) const = default;
    };
    // From the sign-in window: false when the user cancels it.
    struct SignInPresented {
      bool presented = false;
      bool operator==(const SignInPresented&) const = default;
    };
    struct OnTask {
      bool operator==(const OnTask&) const = default;
    };
    struct SignInTapped {
      bool operator==(const SignInTapped&) const = default;
    };
    // The sign-in window reached the return address, or the URL scheme reported a sign-in.
    struct SignInRedirected {
      bool operator==(const SignInRedirected&) const = default;
    };
    struct SignOutTapped {
      bool operator==(const SignOutTapped&) const = default;
    };
    struct SignedOut {
      bool operator==(const SignedOut&) const = default;
    };
    // The web session cleared for a retried sign-in is gone.
    struct SessionCleared {
      bool operator==(const SessionCleared&) const = default;
    };

    std::variant<CheckResponse, SignInPresented, OnTask, SignInTapped, SignInRedirected,
                 SignOutTapped, SignedOut, SessionCleared>
        value;

    bool operator==(const Action&) const = default;
  };

  Effect<Action> reduce(State& state, const Action& action) const;

 private:
  Effect<Action> handle(State& state, const Action::CheckResponse& action) const;
  Effect<Action> handle(State& state, const Action::SignInPresented& action) const;
  Effect<Action> handle(State& state, const Action::OnTask& action) const;
  Effect<Action> handle(State& state, const Action::SignInTapped& action) const;
  Effect<Action> handle(State& state, const Action::SignInRedirected& action) const;
  Effect<Action> handle(State& state, const Action::SignOutTapped& action) const;
  Effect<Action> handle(State& state, const Action::SignedOut& action) const;
  Effect<Action> handle(State& state, const Action::SessionCleared& action) const;

  Effect<Action> check(bool afterSignIn) const;
  Effect<Action> clearSession() const;
};

}  // namespace trevio
