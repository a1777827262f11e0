// The root's composition: the panel first, then the four children, then the root's own step,
// then the change watchers that carry facts from one child to another, then the panel
// bookkeeping that ends a replaced or cleared panel's effects.
#include "core/features/app/AppFeature.h"

#include <utility>

#include "core/runtime/Describe.h"

namespace trevio {

namespace {
using Action = AppFeature::Action;
using State = AppFeature::State;
using E = Effect<Action>;
using PanelAction = PresentationAction<UploadFeature::Action>;

// True only when the bridge state holds the Healthy alternative; any other alternative counts as
// unhealthy in the wizard's inputs.
bool isHealthy(const BridgeConnectionState& state) {
  return std::holds_alternative<BridgeConnectionState::Healthy>(state.value);
}
}  // namespace

// Only the four children are given here; the upload panel, the shared automatic-upload setting
// (default true), the welcome flag and the cancelled stems keep their member defaults.
State::State(CaptureFeature::State capture, AuthFeature::State auth,
             EnvironmentFeature::State environment, OnboardingFeature::State onboarding)
    : capture(std::move(capture)),
      auth(std::move(auth)),
      environment(std::move(environment)),
      onboarding(std::move(onboarding)) {}

// Both conditions are needed: signed in with the switch off gives false, and so does signed out
// with the switch on.
bool State::uploadsAllowed() const {
  return auth.isSignedIn() && autoUploadEnabled.get();
}

// A snapshot of four facts from auth and environment; its defaulted equality lets the watcher send
// a Sync only when at least one of them differs.
AppFeature::OnboardingInputs AppFeature::OnboardingInputs::of(const State& state) {
  return {state.auth.isSignedIn(), state.environment.accessibilityTrusted,
          state.environment.detector, isHealthy(state.environment.bridge.state)};
}

// Wraps the child action as presented, so reducePresentation routes it into the panel's reducer.
Action Action::toPanel(UploadFeature::Action action) {
  return upload(PanelAction::presented(std::move(action)));
}

// The two closures convert between the root action and the panel's presentation action; the last
// one runs the rest of the root through watchChanges.
E AppFeature::reduce(State& state, const Action& action) const {
  return reducePresentation(
      uploadFeature_, state.upload, action,
      [](const Action& a) { return Action::upload.extract(a); },
      [](PanelAction a) { return Action::upload(std::move(a)); },
      [&] { return watchChanges(state, action); });
}

// Each scope gets the child's case path, so a child runs only on actions of its own case, and
// their effects are merged.
E AppFeature::children(State& state, const Action& action) const {
  return E::merge(scope(captureFeature_, state.capture, action, Action::capture),
                  scope(authFeature_, state.auth, action, Action::auth),
                  scope(environmentFeature_, state.environment, action, Action::environment),
                  scope(onboardingFeature_, state.onboarding, action, Action::onboarding));
}

// Overload resolution picks the handle matching the action's alternative.
E AppFeature::ownStep(State& state, const Action& action) const {
  return std::visit([&](const auto& a) { return handle(state, a); }, action.value);
}

// Each watcher takes its old value before the steps and the watchers ahead of it run, and its
// new value after them, so the outermost call is the last watcher.
E AppFeature::watchChanges(State& state, const Action& action) const {
  auto steps = [&] { return E::merge(children(state, action), ownStep(state, action)); };
  // Copies capture's exporting flag straight into environment state and returns no effect, so no
  // extra action is sent.
  auto exporting = [&] {
    return onChange<State, Action>(
        state, steps, [](const State& s) { return s.capture.isExporting(); },
        [](bool, bool now, State& s) {
          s.environment.isExporting = now;
          return E::none();
        });
  };
  // Tells environment of every sign-in or sign-out the wrapped steps produce.
  auto signedIn = [&] {
    return onChange<State, Action>(
        state, exporting, [](const State& s) { return s.auth.isSignedIn(); },
        [](bool, bool now, State&) {
          return E::send(
              Action::environment({EnvironmentFeature::Action::AuthenticatedChanged{now}}));
        });
  };
  // Compares the whole snapshot, so a change in any one field sends a Sync carrying all four
  // current values.
  auto onboardingInputs = [&] {
    return onChange<State, Action>(
        state, signedIn, [](const State& s) { return OnboardingInputs::of(s); },
        [](const OnboardingInputs&, const OnboardingInputs& now, State&) {
          return E::send(Action::onboarding({OnboardingFeature::Action::Sync{
              now.signedIn, now.accessibilityTrusted, now.detector, now.bridgeHealthy}}));
        });
  };
  // The outermost watcher sees isChecking change from true to false after everything inside has
  // run, so welcomeCheck reads sign-in, trust and wizard state as they stand after this action.
  return onChange<State, Action>(
      state, onboardingInputs, [](const State& s) { return s.auth.isChecking; },
      [](bool was, bool now, State& s) { return welcomeCheck(s, was, now); });
}

// Environment actions are left to the child and the watchers.
E AppFeature::handle(State&, const Action::Environment&) const {
  return E::none();
}

E AppFeature::handle(State& state, const Action::Upload& action) const {
  // Null when the panel action is a dismiss rather than an action for the panel.
  const UploadFeature::Action* child = action.action.presentedAction();
  // The panel's delegate notice means the panel has finished with its bounce.
  if (child != nullptr && isCase<UploadFeature::Action::Delegate>(*child)) {
    return panelDismissed(state);
  }
  // The leftovers are handed on with "upload" as the component label.
  if (const auto* cleanUp = child ? caseOf<UploadFeature::Action::CleanUp>(*child) : nullptr) {
    return cleanUpAfterPanel(cleanUp->leftovers, "upload");
  }
  // A dismiss request is the presentation's: it clears the panel without remembering it.
  return E::none();
}

// Readable forms.

void to_json(nlohmann::json& json, const State& state) {
  // Only upload starts as null; the other three are filled in below, and upload stays null when no
  // panel is open.
  nlohmann::json auth, environment, onboarding, upload = nullptr;
  to_json(auth, state.auth);
  to_json(environment, state.environment);
  to_json(onboarding, state.onboarding);
  if (state.upload) to_json(upload, *state.upload);
  // Capture is written through describe rather than its own to_json.
  json = {{"capture", describe(state.capture)},
          {"auth", auth},
          {"environment", environment},
          {"onboarding", onboarding},
          {"upload", upload},
          {"autoUploadEnabled", state.autoUploadEnabled},
          {"didInitialWelcomeCheck", state.didInitialWelcomeCheck},
          {"cancelledExportStems", state.cancelledExportStems}};
}

std::ostream& operator<<(std::ostream& os, const AppFeature::OnboardingInputs& value) {
  return os << "OnboardingInputs(signedIn: " << value.signedIn
            << ", accessibilityTrusted: " << value.accessibilityTrusted
            << ", detector: " << describe(value.detector)
            << ", bridgeHealthy: " << value.bridgeHealthy << ")";
}

std::ostream& operator<<(std::ostream& os, const Action& value) {
  struct Printer {
    std::ostream& os;
    void operator()(const Action::PresentUpload& a) { os << "presentUpload(" << a.draft << ")"; }
    void operator()(const Action::Capture& a) { os << "capture(" << a.action << ")"; }
    void operator()(const Action::Auth& a) { os << "auth(" << describe(a.action.value) << ")"; }
    void operator()(const Action::Environment& a) {
      os << "environment(" << describe(a.action.value) << ")";
    }
    void operator()(const Action::Onboarding& a) {
      os << "onboarding(" << describe(a.action.value) << ")";
    }
    void operator()(const Action::Upload& a) {
      const auto* child = a.action.presentedAction();
      // An Upload case with no presented action prints as "dismiss".
      os << "upload(" << (child ? "presented(" + describe(child->value) + ")" : "dismiss") << ")";
    }
    void operator()(const Action::OnLaunch&) { os << "onLaunch"; }
    void operator()(const Action::AutoUploadToggled&) { os << "autoUploadToggled"; }
    void operator()(const Action::CheckForUpdatesTapped&) { os << "checkForUpdatesTapped"; }
  };
  std::visit(Printer{os}, value.value);
  return os;
}

}  // namespace trevio
