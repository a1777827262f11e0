/*
 * Reducer of the first-run wizard: reduce hands each action to the matching handle overload, which
 * changes State and returns an effect. Effects either send a follow-up action or run async client
 * work that reports back through InstallCompleted or LoginItemLoaded. Every path that might start
 * an installation (Show, Sync, ContinueTapped, AbletonScreenAppeared, RetryInstallTapped) sends
 * MaybeInstall, and MaybeInstall alone decides whether one starts. Sync copies the sibling
 * features' facts in, and both closing actions pass through close, which tells the root through
 * Delegate::dismissed.
 */
#include "core/features/onboarding/OnboardingFeature.h"

#include "core/runtime/Describe.h"

namespace trevio {

namespace {
using Feature = OnboardingFeature;
using Action = Feature::Action;
using State = Feature::State;
using Step = Feature::Step;
using Phase = Feature::AbletonPhase;
using E = Effect<Action>;

// Only the exact Missing status counts; every other install status keeps the Ableton screen.
bool isMissing(const DetectorSnapshot& detector) {
  return detector.installStatus == AbletonInstallStatus{AbletonInstallStatus::Missing{}};
}
}  // namespace

// The final return is reached only for a value outside the three enumerators, and yields an empty
// view.
std::string_view stepName(Step step) {
  switch (step) {
    case Step::ready:
      return "ready";
    case Step::ableton:
      return "ableton";
    case Step::welcome:
      return "welcome";
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, Step step) {
  return os << stepName(step);
}

// InstallError is printed with its message; every other case is named by its variant index, so
// names must follow the alternative order in AbletonPhase. For example, Blocked is index 3 and
// prints "blocked". Entry 0 is never read because InstallError returns above.
std::ostream& operator<<(std::ostream& os, const Phase& phase) {
  if (const auto* error = std::get_if<Phase::InstallError>(&phase.value)) {
    return os << "installError(" << error->message << ")";
  }
  static constexpr std::array<std::string_view, 7> names{
      "installError", "quitToInstall", "installing", "blocked",
      "openLive",     "pickTrevio",    "connected"};
  return os << names[phase.value.index()];
}

// installError and detector are rendered through describe; the shared setting is written as its
// value.
void to_json(nlohmann::json& json, const State& state) {
  json = {{"isVisible", state.isVisible},
          {"step", stepName(state.step)},
          {"installing", state.installing},
          {"installed", state.installed},
          {"installError", describe(state.installError)},
          {"installBlocked", state.installBlocked},
          {"startAtLogin", state.startAtLogin},
          {"steppingAsideForSettings", state.steppingAsideForSettings},
          {"dismissedThisSession", state.dismissedThisSession},
          {"signedIn", state.signedIn},
          {"accessibilityTrusted", state.accessibilityTrusted},
          {"detector", describe(state.detector)},
          {"bridgeHealthy", state.bridgeHealthy},
          {"hasSeenExplainer", state.hasSeenExplainer}};
}

std::vector<Step> State::steps() const {
  // When the install status is Missing, the list holds two steps (ready, welcome) instead of
  // three.
  if (isMissing(detector)) return {Step::ready, Step::welcome};
  return {Step::ready, Step::ableton, Step::welcome};
}

// The first rule that matches decides. A failure message stays hidden while Live runs.
Phase State::abletonPhase() const {
  // Example: not installed, not blocked, an error recorded and the detector reporting running. The
  // check on 502 fails because of the running test, so 503 yields QuitToInstall and the message
  // stays hidden.
  if (bridgeHealthy) return {Phase::Connected{}};
  if (installed) {
    if (detector.isRunning) return {Phase::PickTrevio{}};
    return {Phase::OpenLive{}};
  }
  if (installBlocked) return {Phase::Blocked{}};
  // installBlocked is tested first, so a block outranks a recorded error.
  if (installError && !detector.isRunning) return {Phase::InstallError{*installError}};
  if (detector.isRunning) return {Phase::QuitToInstall{}};
  return {Phase::Installing{}};
}

E Feature::reduce(State& state, const Action& action) const {
  return std::visit([&](const auto& a) { return handle(state, a); }, action.value);
}

// Reopening clears dismissedThisSession. Starting directly on the Ableton screen also tries an
// installation, because the ContinueTapped path that would send MaybeInstall is skipped.
E Feature::handle(State& state, const Action::Show& action) const {
  state.isVisible = true;
  state.step = action.startingAt;
  state.dismissedThisSession = false;
  if (action.startingAt == Step::ableton) {
    return E::merge(E::send(Action{Action::OnAppear{}}), E::send(Action{Action::MaybeInstall{}}));
  }
  return E::send(Action{Action::OnAppear{}});
}

// Live quitting while the Ableton screen is current starts the installation by itself, even
// when the wizard has been closed.
E Feature::handle(State& state, const Action::Sync& action) const {
  // Taken before the detector is overwritten, so the running-to-stopped edge can be seen.
  const bool wasRunning = state.detector.isRunning;
  state.signedIn = action.signedIn;
  state.accessibilityTrusted = action.accessibilityTrusted;
  state.detector = action.detector;
  state.bridgeHealthy = action.bridgeHealthy;
  // Fires only on that edge, and only while the step is the Ableton screen with nothing installed
  // or installing. MaybeInstall still applies its own guard.
  if (wasRunning && !state.detector.isRunning && state.step == Step::ableton && !state.installed &&
      !state.installing) {
    return E::send(Action{Action::MaybeInstall{}});
  }
  return E::none();
}

E Feature::handle(State& state, const Action::InstallCompleted& action) const {
  state.installing = false;
  // A Blocked outcome keeps an earlier error message, and a Failed outcome keeps an earlier block
  // mark; only Success clears both.
  if (std::holds_alternative<InstallOutcome::Success>(action.outcome.value)) {
    state.installed = true;
    state.installError.reset();
    state.installBlocked = false;
  } else if (std::holds_alternative<InstallOutcome::Blocked>(action.outcome.value)) {
    state.installBlocked = true;
  } else if (const auto* failed = std::get_if<InstallOutcome::Failed>(&action.outcome.value)) {
    state.installError = failed->message;
  }
  return E::none();
}

E Feature::handle(State& state, const Action::StartAtLoginToggled& action) const {
  // State changes right away, before the login item client is told; the next OnAppear reads the
  // real value back.
  state.startAtLogin = action.enabled;
  return E::run([loginItem = loginItem.get(), enabled = action.enabled](Send<Action>) -> Task<> {
    loginItem.setEnabled(enabled);
    co_return;
  });
}

E Feature::handle(State& state, const Action::LoginItemLoaded& action) const {
  state.startAtLogin = action.enabled;
  return E::none();
}

// Delegate actions are only notices for the parent, so the wizard changes nothing.
E Feature::handle(State&, const Action::Delegate&) const {
  return E::none();
}

// The switch shows the real registration again each time the wizard opens.
E Feature::handle(State&, const Action::OnAppear&) const {
  return E::run([loginItem = loginItem.get()](Send<Action> send) -> Task<> {
    loginItem.reconcile();
    const bool enabled = loginItem.isEnabled();
    send(Action{Action::LoginItemLoaded{enabled}});
    co_return;
  });
}

E Feature::handle(State& state, const Action::ContinueTapped&) const {
  switch (state.step) {
    case Step::ready:
      // From ready, the Ableton screen is skipped when no install is detected. Welcome is the last
      // step, so continuing there changes nothing.
      state.step = isMissing(state.detector) ? Step::welcome : Step::ableton;
      break;
    case Step::ableton:
      state.step = Step::welcome;
      break;
    case Step::welcome:
      break;
  }
  // Entering the Ableton screen tries an installation right away.
  if (state.step == Step::ableton) return E::send(Action{Action::MaybeInstall{}});
  return E::none();
}

E Feature::handle(State& state, const Action::SkipAbletonTapped&) const {
  state.step = Step::welcome;
  return E::none();
}

E Feature::handle(State&, const Action::AbletonScreenAppeared&) const {
  return E::send(Action{Action::MaybeInstall{}});
}

// One installation at a time, only on the Ableton screen and never while Live runs (it holds
// its Remote Scripts). An earlier block or failure does not stop a new attempt.
E Feature::handle(State& state, const Action::MaybeInstall&) const {
  // Each of these conditions blocks a start; a recorded error or block mark does not.
  if (state.step != Step::ableton || state.installed || state.installing ||
      state.detector.isRunning) {
    return E::none();
  }
  // Set before the effect runs, so a second MaybeInstall arriving before InstallCompleted returns
  // none.
  state.installing = true;
  return E::run([installer = installer.get()](Send<Action> send) -> Task<> {
    auto outcome = co_await installer.install();
    send(Action{Action::InstallCompleted{std::move(outcome)}});
  });
}

E Feature::handle(State& state, const Action::RetryInstallTapped&) const {
  // Both marks are cleared even if MaybeInstall then declines, for example because the detector
  // reports running, so abletonPhase moves to QuitToInstall instead of staying on Blocked or
  // InstallError.
  state.installError.reset();
  state.installBlocked = false;
  return E::send(Action{Action::MaybeInstall{}});
}

E Feature::handle(State&, const Action::SignInTapped&) const {
  return E::send(Action{Action::Delegate::signInRequested});
}

E Feature::handle(State& state, const Action::EnableAccessibilityTapped&) const {
  // Stays set until a Reactivated action arrives.
  state.steppingAsideForSettings = true;
  return E::run([accessibility = accessibility.get()](Send<Action>) -> Task<> {
    accessibility.openSettings();
    co_return;
  });
}

E Feature::handle(State& state, const Action::Reactivated&) const {
  state.steppingAsideForSettings = false;
  return E::none();
}

E Feature::handle(State&, const Action::OpenLiveTapped&) const {
  return E::run([detector = detector.get()](Send<Action>) -> Task<> {
    detector.openLive();
    co_return;
  });
}

E Feature::handle(State&, const Action::OpenAppManagementTapped&) const {
  return E::run([installer = installer.get()](Send<Action>) -> Task<> {
    installer.openAppManagementSettings();
    co_return;
  });
}

E Feature::handle(State& state, const Action::DismissTapped&) const {
  // Dismissing and finishing share close and record exactly the same things.
  return close(state);
}

E Feature::handle(State& state, const Action::FinishTapped&) const {
  return close(state);
}

// Closing counts as having seen the explainer only once the user is set up; otherwise the
// wizard comes back at the next launch.
E Feature::close(State& state) const {
  // Written through withLock because the setting is shared and kept across launches; when the user
  // is not set up, it is left unchanged.
  if (state.isSetUp()) state.hasSeenExplainer.withLock([](bool& seen) { seen = true; });
  state.dismissedThisSession = true;
  state.isVisible = false;
  return E::send(Action{Action::Delegate::dismissed});
}

}  // namespace trevio
