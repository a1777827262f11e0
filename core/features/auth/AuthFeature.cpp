#include "core/features/auth/AuthFeature.h"

#include "core/models/Error.h"
#include "core/runtime/Describe.h"

namespace trevio {

namespace {
using Action = AuthFeature::Action;
using State = AuthFeature::State;
using E = Effect<Action>;
}  // namespace

void to_json(nlohmann::json& json, const State& state) {
  json = {{"user", describe(state.user)},
          {"isChecking", state.isChecking},
          {"signInPresented", state.signInPresented}};
  if (state.signInFailure) {
    const auto& error = state.signInFailure->error;
    json["signInFailure"] = error ? error->localizedDescription() : "signed out";
  }
}

E AuthFeature::reduce(State& state, const Action& action) const {
  return std::visit([&](const auto& a) { return handle(state, a); }, action.value);
}

// A sign-in that ends without a user brings the sign-in window back to say why, instead of
// leaving the user wondering why it closed.
E AuthFeature::handle(State& state, const Action::CheckResponse& action) const {
  state.isChecking = false;
  state.user = action.user;
  if (action.afterSignIn && !action.user) {
    state.signInFailure = SignInFailure{action.error};
    state.signInPresented = true;
  } else if (action.afterSignIn) {
    state.signInFailure.reset();
  }
  return E::none();
}

E AuthFeature::handle(State& state, const Action::SignInPresented& action) const {
  state.signInPresented = action.presented;
  state.signInFailure.reset();
  return E::none();
}

E AuthFeature::handle(State& state, const Action::OnTask&) const {
  state.isChecking = true;
  return check(false);
}

// Also the retry of a failed sign-in: the window loads the sign-in page again. After the service
// refused the sign-in, the web views may still hold a session the service does not take (the
// application's copy and the browser engine's can differ): the page would see it and return at
// once, refused again, never showing its form. So that retry starts signed out.
E AuthFeature::handle(State& state, const Action::SignInTapped&) const {
  const bool refused = state.signInFailure && !state.signInFailure->error;
  state.signInPresented = true;
  state.signInFailure.reset();
  if (!refused || state.clearingSession) return E::none();
  state.clearingSession = true;
  return clearSession();
}

E AuthFeature::handle(State& state, const Action::SignInRedirected&) const {
  state.signInPresented = false;
  state.signInFailure.reset();
  state.isChecking = true;
  return check(true);
}

// The user stays signed in until the cookies are gone and signedOut arrives.
E AuthFeature::handle(State&, const Action::SignOutTapped&) const {
  return E::run([auth = authClient.get()](Send<Action> send) -> Task<> {
    co_await auth.signOut();
    send(Action{Action::SignedOut{}});
  });
}

// A check still in flight keeps isChecking; its answer decides in the end.
E AuthFeature::handle(State& state, const Action::SignedOut&) const {
  state.user.reset();
  return E::none();
}

E AuthFeature::handle(State& state, const Action::SessionCleared&) const {
  state.clearingSession = false;
  return E::none();
}

// Not cancellable: checks started close together all answer, and the last answer wins. A
// check that fails leaves the user signed out, as an empty answer does.
E AuthFeature::check(bool afterSignIn) const {
  return E::run([auth = authClient.get(), afterSignIn](Send<Action> send) -> Task<> {
    std::optional<SignedInUser> user;
    std::optional<Error> error;
    try {
      user = co_await auth.check();
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      error = Error::from(std::current_exception());
    }
    send(Action{Action::CheckResponse{std::move(user), afterSignIn, std::move(error)}});
  });
}

// Cleared as signing out clears it, whole: the web views' store cannot be asked which of the
// cookies it holds are the service's. Should that fail, the page loads all the same.
E AuthFeature::clearSession() const {
  return E::run([auth = authClient.get()](Send<Action> send) -> Task<> {
    try {
      co_await auth.signOut();
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
    }
    send(Action{Action::SessionCleared{}});
  });
}

}  // namespace trevio
