// Launch, the automatic-upload switch, update checks, the analytics identity, the wizard's
// sign-in request and the once-only welcome check.
#include "core/features/app/AppFeature.h"

namespace trevio {

namespace {
using Action = AppFeature::Action;
using State = AppFeature::State;
using E = Effect<Action>;

AnalyticsProperties autoUploadProperty(bool enabled) {
  return {{"auto_upload_enabled", enabled}};
}
}  // namespace

// The three sends are handled in this order right after launch; the reconcile runs beside them.
E AppFeature::handle(State& state, const Action::OnLaunch&) const {
  analytics->registerProperties(autoUploadProperty(state.autoUploadEnabled.get()));
  return E::merge(E::send(Action::capture({CaptureFeature::Action::OnTask{}})),
                  E::send(Action::auth({AuthFeature::Action::OnTask{}})),
                  E::send(Action::environment({EnvironmentFeature::Action::Task{}})),
                  E::run([loginItem = loginItemClient.get()](Send<Action>) -> Task<> {
                    loginItem.reconcile();
                    co_return;
                  }));
}

// An open panel is left alone: the new value governs the next notices.
E AppFeature::handle(State& state, const Action::AutoUploadToggled&) const {
  bool enabled = false;
  state.autoUploadEnabled.withLock([&](bool& value) {
    value = !value;
    enabled = value;
  });
  analytics->registerProperties(autoUploadProperty(enabled));
  return E::none();
}

E AppFeature::handle(State&, const Action::CheckForUpdatesTapped&) const {
  return E::run([updater = updaterClient.get()](Send<Action>) -> Task<> {
    co_await updater.checkForUpdates();
  });
}

// Authentication has already stored the answer; only the identity is reported here.
E AppFeature::handle(State&, const Action::Auth& action) const {
  if (const auto* response = caseOf<AuthFeature::Action::CheckResponse>(action.action)) {
    if (response->user) analytics->identify(response->user);
  } else if (isCase<AuthFeature::Action::SignedOut>(action.action)) {
    analytics->identify(std::nullopt);
  }
  return E::none();
}

E AppFeature::handle(State&, const Action::Onboarding& action) const {
  const auto* notice = caseOf<OnboardingFeature::Action::Delegate>(action.action);
  if (notice != nullptr && *notice == OnboardingFeature::Action::Delegate::signInRequested) {
    return E::send(Action::auth({AuthFeature::Action::SignInTapped{}}));
  }
  return E::none();
}

// Runs once per process, when the first session check ends, whatever it decides; later checks
// (after a sign-in) never open the wizard by themselves.
E AppFeature::welcomeCheck(State& state, bool wasChecking, bool isChecking) {
  if (!wasChecking || isChecking || state.didInitialWelcomeCheck) return E::none();
  state.didInitialWelcomeCheck = true;
  const bool wanted = !state.auth.isSignedIn() || !state.environment.accessibilityTrusted ||
                      !state.onboarding.hasSeenExplainer.get();
  if (!wanted || state.onboarding.dismissedThisSession) return E::none();
  return E::send(
      Action::onboarding({OnboardingFeature::Action::Show{OnboardingFeature::Step::ready}}));
}

}  // namespace trevio
