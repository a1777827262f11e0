/*
 * Splits the root store into four scoped views, one per feature. Each view pairs a state getter
 * with an action wrapper that lifts the feature's actions into root actions.
 */
#include "app/windows/WindowStores.h"

#include <utility>

namespace trevio {

WindowStores WindowStores::of(Store<AppFeature>& root) {
  using State = AppFeature::State;
  using Action = AppFeature::Action;
  const auto whole = viewOf(root);
  // Only the upload getter can yield null (while no panel is open); the other three always point
  // at a member of the root state.
  return {
      whole.scope<UploadFeature::State, UploadFeature::Action>(
          [](const State& s) { return s.upload ? &*s.upload : nullptr; },
          [](UploadFeature::Action a) { return Action::toPanel(std::move(a)); }),
      whole.scope<OnboardingFeature::State, OnboardingFeature::Action>(
          [](const State& s) { return &s.onboarding; },
          [](OnboardingFeature::Action a) { return Action::onboarding(std::move(a)); }),
      whole.scope<AuthFeature::State, AuthFeature::Action>(
          [](const State& s) { return &s.auth; },
          [](AuthFeature::Action a) { return Action::auth(std::move(a)); }),
      whole.scope<EnvironmentFeature::State, EnvironmentFeature::Action>(
          [](const State& s) { return &s.environment; },
          [](EnvironmentFeature::Action a) { return Action::environment(std::move(a)); }),
  };
}

}  // namespace trevio
