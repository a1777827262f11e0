#include "core/features/auth/AuthFeature.h"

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
}

E AuthFeature::reduce(State& state, const Action& action) const {
  return std::visit([&](const auto& a) { return handle(state, a); }, action.value);
}

E AuthFeature::handle(State& state, const Action::CheckResponse& action) const {
  state.isChecking = false;
  state.user = action.user;
  return E::none();
}

E AuthFeature::handle(State& state, const Action::SignInPresented& action) const {
  state.signInPresented = action.presented;
  return E::none();
}

E AuthFeature::handle(State& state, const Action::OnTask&) const {
  state.isChecking = true;
  return check();
}

E AuthFeature::handle(State& state, const Action::SignInTapped&) const {
  state.signInPresented = true;
  return E::none();
}

E AuthFeature::handle(State& state, const Action::SignInRedirected&) const {
  state.signInPresented = false;
  state.isChecking = true;
  return check();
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

// Not cancellable: checks started close together all answer, and the last answer wins.
E AuthFeature::check() const {
  return E::run([auth = authClient.get()](Send<Action> send) -> Task<> {
    auto user = co_await auth.check();
    send(Action{Action::CheckResponse{std::move(user)}});
  });
}

}  // namespace trevio
